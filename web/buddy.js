// The character "小助理": a soft blob drawn with 2D canvas paths only, whose colour, eyes and
// motion follow the agents' overall state. Each page owns its own instances; a page sets the
// inputs (lookX, lookY, walking), calls update(dt) and then draw(ctx, W, H) on every frame.
(function(global) {
'use strict';

const TAU = Math.PI * 2;

function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

const Ease = {
  out: t => 1 - Math.pow(1 - t, 3),
  inOut: t => (t < 0.5 ? 4 * t * t * t : 1 - Math.pow(2 - 2 * t, 3) / 2),
  back: t => 1 + 2.7 * Math.pow(t - 1, 3) + 1.7 * Math.pow(t - 1, 2),
};

// A frame-rate independent pull: after one second only `base` of the distance is left.
function approach(v, target, base, dt) {
  return v + (target - v) * (1 - Math.pow(base, dt));
}

// '#rrggbb' -> {h: 0-360, s: 0-100, l: 0-100}
function hsl(hex) {
  const n = parseInt(hex.slice(1), 16);
  const r = ((n >> 16) & 255) / 255, g = ((n >> 8) & 255) / 255, b = (n & 255) / 255;
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0, s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
  }
  return {h, s: s * 100, l: l * 100};
}

// The signed shortest way round the hue circle from a colour to a goal, in degrees.
function hueGap(c, goal) {
  return ((goal.h - c.h + 540) % 360) - 180;
}

// The longest update: a longer gap between frames is split into updates of this size.
const STEP = 0.05;
// Frames a second while the character rests (the breath moves it by a fraction of a pixel), while
// it sleeps or something floats off it, and while only its eyelids move (a blink takes 0.2 s); the
// most seconds one frame moves its clock.
const REST = 4;
const DRIFT = 10;
const BLINK = 30;
const CATCH_UP = 1;

function hslText(c, dl = 0) {
  const l = clamp(c.l + dl, 0, 100);
  return `hsl(${c.h.toFixed(1)},${c.s.toFixed(1)}%,${l.toFixed(1)}%)`;
}

const INK = '#0f2620';
const BADGE = {'!': '#f5a524', '×': '#f4505e', '¥': '#fb923c'};

const STATES = {
  idle: {color: '#3aae8f', eye: 'pill'},
  working: {color: '#16987a', eye: 'pill', busy: true, gaze: [0, -0.45]},
  finished: {color: '#35c47c', eye: 'happy', blush: 1},
  waiting: {color: '#f0a83a', eye: 'wide', badge: '!', bounce: true},
  error: {color: '#ec6460', eye: 'flat', badge: '×'},
  low: {color: '#ef8b4a', eye: 'tired', badge: '¥', sweat: true},
  sleeping: {color: '#7d93a8', eye: 'closed', zz: true, breathe: true},
};

const PARAM_KEYS = ['rx', 'ry', 'nTop', 'nBottom', 'taper', 'eyeY', 'fins', 'leaf'];
const PARAMS = {
  squircle: [1.06, 0.94, 3.6, 4.4, 0, 0.1, 0, 0],
  round: [1.1, 0.9, 2.3, 2.9, 0, 0.12, 0, 0],
  gumdrop: [1.08, 1.0, 2.2, 4.2, 0.32, 0.2, 0, 0],
  bean: [1.28, 0.78, 2.5, 3.4, 0, 0.08, 0, 0],
  rocket: [0.84, 1.12, 1.75, 3.0, 0, 0.02, 1, 0],
  sprout: [1.04, 0.92, 3.2, 4.4, 0, 0.12, 0, 1],
};
const SHAPES = {
  squircle: '软方块',
  round: '圆团',
  gumdrop: '软糖',
  bean: '豆豆',
  rocket: '小火箭',
  sprout: '发芽方块',
};
const OUTFITS = {santa: '圣诞帽', party: '派对帽', cny: '拜年帽'};
// The first day of the lunar year: [month, day].
const CNY = {2027: [2, 6], 2028: [1, 26], 2029: [2, 13], 2030: [2, 3], 2031: [1, 23]};

function params(key) {
  const p = {};
  PARAM_KEYS.forEach((k, i) => (p[k] = PARAMS[key][i]));
  return p;
}

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

function seasonal(date) {
  const m = date.getMonth() + 1, d = date.getDate(), y = date.getFullYear();
  if ((m === 12 && d === 31) || (m === 1 && (d === 1 || d === 2))) return 'party';
  if (m === 12 && d <= 26) return 'santa';
  const first = CNY[y];
  if (first) {
    const a = new Date(y, first[0] - 1, first[1]);
    const b = new Date(y, m - 1, d);
    const days = Math.round((b - a) / 86400000);
    if (days >= -1 && days <= 14) return 'cny';
  }
  return null;
}

const FONT = 'system-ui, -apple-system, "PingFang SC", "Microsoft YaHei", sans-serif';

class BVBuddy {
  constructor(opts = {}) {
    opts = opts || {};
    this.lookX = 0;
    this.lookY = 0;
    this.walking = 0;
    this.state = 'idle';
    this.cfg = STATES.idle;
    this.shape = has(PARAMS, opts.shape) ? opts.shape : 'squircle';
    this.sp = params(this.shape);
    this.morphFrom = null;
    this.morphStart = 0;
    this.morphEvery = opts.morphEvery == null ? 30 : opts.morphEvery;
    this.nextMorph = this.morphEvery * (0.6 + Math.random() * 0.8);
    this.t = 0;
    this.open = 1;
    this.sx = 1;
    this.sy = 1;
    this.ox = 0;
    this.oy = 0;
    this.roll = 0;
    this.tilt = 0;
    this.yaw = 0;
    this.pitch = 0;
    this.blush = 0;
    this.busy = 0;
    this.jump = 0;
    this.col = hsl(STATES.idle.color);
    this.eyeOverride = null;
    this.eyeUntil = 0;
    this.badgeOverride = null;
    this.badgeUntil = 0;
    this.tweens = {};
    this.particles = [];
    this.jx = 0;
    this.jvx = 0;
    this.jy = 0;
    this.jvy = 0;
    this.prevYaw = 0;
    this.prevOy = 0;
    this.nextBlink = 1.2;
    this.lastAmbient = 0;
    this.walkPhase = 0;
    this.autoOutfit = !has(opts, 'outfit');
    const o = this.autoOutfit ? seasonal(new Date()) : opts.outfit;
    this.outfit = has(OUTFITS, o) ? o : null;
    this.hat = this.outfit ? 1 : 0;
    this.lastSeason = 0;
  }

  // ---- actions ----

  anim(prop, keys, done) {
    this.tweens[prop] = {keys, i: 0, from: this[prop], start: this.t, done};
    this.changed();
  }

  emote(eye, seconds) {
    this.eyeOverride = eye;
    this.eyeUntil = this.t + seconds;
    this.changed();
  }

  // An action began: a page waiting for its next frame at the resting rate draws it now
  // (`onChange`, set by the page's frame loop).
  changed() {
    if (this.onChange) this.onChange();
  }

  emit(type, n) {
    this.changed();
    for (let i = 0; i < n; i++) {
      let p;
      if (type === 'spark') {
        const a = (Math.random() * 2 - 1) * 1.1;
        p = {x: 0, y: -1.05, vx: Math.sin(a) * 2.2, vy: -Math.cos(a) * 2.2, life: 0.9,
             size: 0.16 + Math.random() * 0.08};
      } else if (type === 'sweat') {
        p = {x: 0.85, y: -0.6, vx: 0.25, vy: -0.3, life: 1.1, size: 0.13};
      } else if (type === 'z') {
        p = {x: 0.6, y: -0.9, vx: 0.35, vy: -0.55, life: 2.2, size: 0.22 + Math.random() * 0.06};
      } else {
        return;
      }
      p.type = type;
      p.age = 0;
      p.rot = Math.random() * 6;
      this.particles.push(p);
    }
  }

  shade(dl) {
    return hslText(this.col, dl);
  }

  hop(h) {
    this.anim('sy', [[0.82, 80, Ease.out], [1.12, 140, Ease.out], [1, 220, Ease.back]]);
    this.anim('sx', [[1.14, 80, Ease.out], [0.94, 140, Ease.out], [1, 220, Ease.back]]);
    setTimeout(() => {
      this.anim('oy', [[-h, 220, Ease.out], [0, 260, Ease.inOut]], () => this.land());
    }, 80);
  }

  land() {
    this.anim('sy', [[0.88, 70, Ease.out], [1, 200, Ease.back]]);
    this.anim('sx', [[1.1, 70, Ease.out], [1, 200, Ease.back]]);
  }

  blink() {
    if (this.tweens.open) return;
    this.anim('open', [[0.06, 70, Ease.inOut], [1, 130, Ease.out]]);
  }

  greet() {
    this.hop(0.4);
    this.emote('happy', 1.4);
    this.anim('blush', [[1, 200, Ease.out], [1, 900, Ease.out], [0, 400, Ease.inOut]]);
    this.anim('tilt', [[-0.14, 180, Ease.out], [0.1, 220, Ease.inOut], [-0.06, 200, Ease.inOut],
                       [0, 220, Ease.out]]);
  }

  poke() {
    this.emote('dot', 0.6);
    this.anim('sy', [[0.74, 70, Ease.out], [1.12, 130, Ease.out], [1, 180, Ease.inOut]]);
    this.anim('sx', [[1.2, 70, Ease.out], [0.94, 130, Ease.out], [1, 180, Ease.inOut]]);
  }

  morph(name) {
    if (!has(PARAMS, name) || name === this.shape) return;
    this.shape = name;
    this.morphFrom = Object.assign({}, this.sp);
    this.morphStart = this.t + 0.12;
    this.emote('dot', 0.25);
    this.anim('sy', [[0.7, 120, Ease.out], [1.18, 260, Ease.out], [0.92, 160, Ease.inOut],
                     [1, 220, Ease.back]]);
    this.anim('sx', [[1.25, 120, Ease.out], [0.88, 260, Ease.out], [1.06, 160, Ease.inOut],
                     [1, 220, Ease.back]]);
    setTimeout(() => {
      this.emit('spark', 5);
      this.emote('happy', 0.7);
    }, 200);
  }

  wear(name) {
    const next = has(OUTFITS, name) ? name : null;
    if (next === this.outfit) return;
    const put = () => {
      this.outfit = next;
      this.hat = 0;
      if (next) this.anim('hat', [[1, 420, Ease.back]]);
    };
    if (this.hat > 0.01) {
      this.anim('hat', [[0, 180, Ease.out]], put);
    } else {
      delete this.tweens.hat;
      put();
    }
  }

  surprise() {
    this.emote('wide', 1.1);
    this.badgeOverride = '!';
    this.badgeUntil = this.t + 1.1;
    this.hop(0.35);
  }

  cheer() {
    this.hop(0.45);
    setTimeout(() => this.hop(0.3), 520);
    this.emote('happy', 1.8);
    this.anim('roll', [[TAU, 800, Ease.inOut]], () => (this.roll = 0));
    this.anim('blush', [[1, 200, Ease.out], [1, 1200, Ease.out], [0, 400, Ease.inOut]]);
    this.emit('spark', 7);
    setTimeout(() => this.emit('spark', 5), 520);
  }

  stretch() {
    this.emote('closed', 1.1);
    this.anim('sy', [[1.2, 420, Ease.out], [1.2, 300, Ease.out], [0.9, 160, Ease.inOut],
                     [1, 260, Ease.back]]);
    this.anim('sx', [[0.88, 420, Ease.out], [0.88, 300, Ease.out], [1.08, 160, Ease.inOut],
                     [1, 260, Ease.back]]);
  }

  yawn() {
    this.emote('tired', 1.6);
    this.anim('tilt', [[-0.12, 500, Ease.inOut], [-0.12, 600, Ease.out], [0, 400, Ease.inOut]]);
    setTimeout(() => {
      this.blink();
      setTimeout(() => this.blink(), 230);
    }, 1650);
  }

  setState(name) {
    if (!has(STATES, name) || name === this.state) return;
    this.state = name;
    this.cfg = STATES[name];
    if (name === 'finished') {
      this.hop(0.5);
      this.anim('roll', [[TAU, 900, Ease.inOut]], () => (this.roll = 0));
      setTimeout(() => this.emit('spark', 6), 450);
    } else if (name === 'error') {
      this.anim('ox', [[0.1, 50, Ease.out], [-0.1, 70, Ease.inOut], [0.06, 70, Ease.inOut],
                       [0, 90, Ease.out]]);
    } else if (name === 'waiting') {
      this.hop(0.25);
    } else if (name === 'low') {
      this.emit('sweat', 1);
    } else {
      this.blink();
    }
  }

  // ---- time ----

  update(dt) {
    const br0 = this.breath();
    this.t += dt;
    const t = this.t;

    // Tweens: one key step per update at most.
    for (const prop of Object.keys(this.tweens)) {
      const tw = this.tweens[prop];
      const [target, ms, ease] = tw.keys[tw.i];
      const p = clamp(((t - tw.start) * 1000) / ms, 0, 1);
      this[prop] = tw.from + (target - tw.from) * ease(p);
      if (p >= 1) {
        tw.from = target;
        tw.i++;
        tw.start = t;
        if (tw.i >= tw.keys.length) {
          if (this.tweens[prop] === tw) delete this.tweens[prop];
          if (tw.done) tw.done();
        }
      }
    }

    // Morph between the eight parameters of two shapes.
    if (this.morphFrom) {
      const k = Ease.inOut(clamp((t - this.morphStart) / 0.45, 0, 1));
      const to = params(this.shape);
      for (const key of PARAM_KEYS) this.sp[key] = this.morphFrom[key] + (to[key] - this.morphFrom[key]) * k;
      if (k >= 1) this.morphFrom = null;
    }

    // Idle morphs; other states keep their shape so they stay readable.
    if (this.morphEvery && t > this.nextMorph) {
      if (this.state === 'idle') {
        const others = Object.keys(PARAMS).filter(k => k !== this.shape);
        this.morph(others[Math.floor(Math.random() * others.length) % others.length]);
      }
      this.nextMorph = t + this.morphEvery * (0.6 + Math.random() * 0.8);
    }

    // Gaze.
    const cfg = this.cfg;
    const [ty, tp] = this.gaze();
    this.yaw = approach(this.yaw, ty, 0.003, dt);
    this.pitch = approach(this.pitch, tp, 0.003, dt);

    // Rest values, unless a tween owns the field.
    const free = k => !this.tweens[k];
    if (free('oy')) this.oy = approach(this.oy, 0, 0.0008, dt);
    if (free('ox')) this.ox = approach(this.ox, 0, 0.0008, dt);
    // The scale settles onto the breath, which it then follows without lagging behind, so the
    // breath and what swings with it cross a pixel in the same frame.
    const br = this.breath();
    if (free('sy')) this.sy = 1 + br + approach(this.sy - 1 - br0, 0, 0.0008, dt);
    if (free('sx')) this.sx = 1 - 0.6 * br + approach(this.sx - 1 + 0.6 * br0, 0, 0.0008, dt);
    if (free('tilt')) this.tilt = approach(this.tilt, 0.1 * this.walking, 0.0008, dt);
    if (free('blush')) this.blush = approach(this.blush, cfg.blush || 0, 0.01, dt);
    this.busy = approach(this.busy, cfg.busy ? 1 : 0, 0.002, dt);
    this.jump = approach(this.jump, cfg.bounce ? 1 : 0, 0.002, dt);

    this.walkPhase += dt * (3 + 5 * Math.abs(this.walking));

    // Colour: round the hue circle the short way, never through grey.
    const goal = hsl(cfg.color);
    const k = 1 - Math.pow(0.003, dt);
    const dh = hueGap(this.col, goal);
    this.col = {
      h: (((this.col.h + k * dh) % 360) + 360) % 360,
      s: this.col.s + k * (goal.s - this.col.s),
      l: this.col.l + k * (goal.l - this.col.l),
    };

    if (t > this.nextBlink) {
      if (this.state !== 'sleeping') {
        this.blink();
        if (Math.random() < 0.22) setTimeout(() => this.blink(), 230);
      }
      this.nextBlink = t + 2.2 + Math.random() * 3.2;
    }

    if (this.eyeOverride && t > this.eyeUntil) this.eyeOverride = null;
    if (this.badgeOverride && t > this.badgeUntil) this.badgeOverride = null;

    if (this.autoOutfit && t - this.lastSeason > 60) {
      this.lastSeason = t;
      this.wear(seasonal(new Date()));
    }

    if (t - this.lastAmbient > 1.3) {
      this.lastAmbient = t;
      if (this.state === 'sleeping') this.emit('z', 1);
      if (this.state === 'low' && Math.random() < 0.6) this.emit('sweat', 1);
    }

    for (const p of this.particles) {
      p.age += dt;
      p.x += p.vx * dt;
      p.y += p.vy * dt;
      if (p.type === 'sweat') p.vy += 3 * dt;
      if (p.type === 'spark' && dt > 0) {
        p.vx *= 0.94;
        p.vy = p.vy * 0.94 + 0.8 * dt;
      }
    }
    this.particles = this.particles.filter(p => p.age < p.life);

    // The jelly spring: the upper body lags behind turns and jumps and swings back.
    if (dt > 0) {
      const tx = clamp((-0.35 * (this.yaw - this.prevYaw)) / dt - 2 * this.tilt, -1, 1);
      const tyv = clamp((0.5 * (this.oy - this.prevOy)) / dt, -1, 1);
      this.jvx += (60 * (tx - this.jx) - 9 * this.jvx) * dt;
      this.jx += this.jvx * dt;
      this.jvy += (60 * (tyv - this.jy) - 9 * this.jvy) * dt;
      this.jy += this.jvy * dt;
      this.prevYaw = this.yaw;
      this.prevOy = this.oy;
    }
  }

  // Where the head turns to: the pointer, a state's own bias, or down while asleep.
  gaze() {
    if (this.state === 'sleeping') return [0, -0.2];
    const ty = 0.6 * this.lookX, tp = 0.45 * this.lookY;
    const bias = this.cfg.gaze;
    return bias ? [0.3 * ty + bias[0], 0.3 * tp + bias[1]] : [ty, tp];
  }

  // The breathing's share of the vertical scale.
  breath() {
    return this.depth() * this.inhale();
  }

  depth() {
    return this.state === 'sleeping' ? 0.045 : 0.014;
  }

  // Where the breath is, from -1 to 1: the hat and the sprout's leaves swing with it.
  inhale() {
    return Math.sin((this.state === 'sleeping' ? 1.6 : 2.2) * this.t);
  }

  // Advances the clock by `seconds` in updates of at most 0.05 s, so a longer gap between two
  // frames moves everything as far as its time allows and no spring overshoots.
  advance(seconds) {
    let left = Math.max(0, seconds);
    do {
      const dt = Math.min(left, STEP);
      this.update(dt);
      left -= dt;
    } while (left > 1e-9);
  }

  // How many frames a second the picture needs: the display's rate (Infinity) while it moves,
  // BLINK while only the eyelids move, REST while it rests.
  // At rest the next frame comes sooner when a change is due before it: a blink, the eyes or the
  // badge going back, a morph, a floating "z".
  rate() {
    if (this.moving()) return Infinity;
    if (this.tweens.open) return BLINK;
    const rest = this.state === 'sleeping' || this.particles.length ? DRIFT : REST;
    const due = this.due();
    return due < 1 / rest ? Math.max(rest, 1 / Math.max(due, 0.001)) : rest;
  }

  // Seconds until the next change the clock brings by itself.
  due() {
    const at = [this.nextBlink];
    if (this.state === 'sleeping' || this.state === 'low') at.push(this.lastAmbient + 1.3);
    if (this.eyeOverride) at.push(this.eyeUntil);
    if (this.badgeOverride) at.push(this.badgeUntil);
    if (this.morphEvery && this.state === 'idle') at.push(this.nextMorph);
    return Math.max(0, Math.min(...at) - this.t);
  }

  // Whether the picture changes faster than a character at rest: an action or a morph playing,
  // sparks or sweat, walking, the working and waiting looks, or the gaze, the colour, the jelly,
  // the cheeks or the body still settling. At rest only the breath, the floating "z" and the
  // badge's slow pulse change, by a fraction of a pixel a frame at a low rate.
  moving() {
    if (this.morphFrom || Object.keys(this.tweens).some(k => k !== 'open')) return true;
    if (this.particles.some(p => p.type !== 'z')) return true;
    if (Math.abs(this.walking) > 1e-3 || this.busy > 0.02 || this.jump > 0.02) return true;
    const [ty, tp] = this.gaze();
    const br = this.breath();
    const far = (v, target, by) => Math.abs(v - target) > by;
    if (far(this.yaw, ty, 0.005) || far(this.pitch, tp, 0.005)) return true;
    if (far(this.ox, 0, 0.003) || far(this.oy, 0, 0.003) || far(this.tilt, 0.1 * this.walking, 0.003))
      return true;
    // The scale follows the breath; more than 0.015 off it is a squash still springing back.
    if (far(this.sy, 1 + br, 0.015) || far(this.sx, 1 - 0.6 * br, 0.015)) return true;
    if (far(this.blush, this.cfg.blush || 0, 0.01)) return true;
    if (Math.abs(this.jx) + Math.abs(this.jy) > 0.005 || Math.abs(this.jvx) + Math.abs(this.jvy) > 0.05)
      return true;
    const goal = hsl(this.cfg.color);
    return Math.abs(hueGap(this.col, goal)) > 0.3 || far(this.col.s, goal.s, 0.3) ||
        far(this.col.l, goal.l, 0.3);
  }

  // The picture as drawn into a W x H canvas at `ratio` device pixels a CSS pixel: a view of this
  // character whose moving values are rounded to steps that move no point of the drawing by more
  // than a device pixel (no colour by more than a level), with `key`, the steps themselves. Two
  // poses with the same key paint the same pixels, so a move slower than a pixel a frame is
  // painted once each time it reaches the next pixel.
  pose(W, H, ratio = 1) {
    const px = 0.27 * Math.min(W, H) * ratio;  // device pixels in the body unit, hat off
    const eye = this.eyeOverride || this.cfg.eye, badge = this.badgeOverride || this.cfg.badge;
    const key = [W, H, ratio, eye, badge, this.outfit];
    // `reach`: how many body units a point of the drawing moves at most when the value moves by 1;
    // `alpha`: how much an opacity moves. The step depends on nothing but what the key holds.
    const snap = (value, reach, alpha = 0) => {
      const per = Math.max(1, Math.ceil(px * reach), Math.ceil(255 * alpha));
      const n = Math.round(value * per);
      key.push(n);
      return n / per;
    };
    // What swings with the breath by `amp` either side of `rest` has the edges of its steps
    // placed so that the swing crosses as few as it can: a swing of 0.5 to 1 step is painted
    // twice a breath, as it crosses the rest value, rather than four times (up, back, down,
    // back); one of 1 to 1.5 steps four times rather than six. All of it crosses in the same
    // frames.
    const mid = (value, reach, rest, amp) => {
      const per = Math.max(1, Math.ceil(px * reach));
      const edge = (amp * per) % 1 < 0.5 ? 0.5 : 0;
      const n = Math.floor((value - rest) * per + edge) + 0.5 - edge;
      key.push(n);
      return rest + n / per;
    };
    // The body's height with a hat or a sprout on it, and its half width with fins.
    const tall = this.outfit ? 3.1 : 2.5, wide = 1.6;
    const v = Object.create(this);
    v.sp = {};
    for (const k of PARAM_KEYS) v.sp[k] = snap(this.sp[k], tall);
    v.sx = mid(this.sx, wide, 1, 0.6 * this.depth());
    v.sy = mid(this.sy, tall, 1, this.depth());
    v.jx = snap(this.jx, 0.12 * tall);
    v.jy = snap(this.jy, 0.06 * tall);
    v.ox = snap(this.ox, 1);
    v.up = snap(this.oy - this.rise(), 1);
    v.roll = snap(this.roll, tall);
    v.tilt = snap(this.tilt, tall);
    v.yaw = snap(this.yaw, wide);
    v.pitch = snap(this.pitch, wide);
    v.open = snap(this.open, 0.4);
    v.cheek = snap(Math.max(this.blush, 0.5), 0, 0.7);
    v.hat = snap(this.hat, 0.8, 1.5);
    v.col = {h: snap(this.col.h, 0, 2 / 255), s: snap(this.col.s, 0, 2.55 / 255),
             l: snap(this.col.l, 0, 2.55 / 255)};
    // What the clock swings: the hat, the sprout's leaves, the badge's pulse, the typing dots.
    if (this.outfit) v.sway = mid(0.04 * this.inhale() - 0.18 * this.jx, 1, 0, 0.04);
    if (v.sp.leaf > 0.01) v.swing = mid(0.12 * this.inhale() - 0.4 * this.jx, 0.6, 0, 0.12);
    if (badge) v.pulse = snap(0.05 * Math.sin(6 * this.t), 0.3);
    v.busy = snap(this.busy, 0.1, 1);
    v.dots = [];
    if (v.busy > 0.02) {
      for (let i = 0; i < 3; i++) {
        v.dots.push(snap(Math.max(0, Math.sin(7 * this.t - 0.8 * i)), 0.07, 0.6));
      }
    }
    v.particles = this.particles.map(p => {
      const f = p.age / p.life;
      key.push(p.type);
      return {
        type: p.type, x: snap(p.x, 1), y: snap(p.y, 1), size: snap(p.size, 1),
        alpha: snap(f < 0.15 ? f / 0.15 : Math.max(0, (1 - f) / 0.85), 0, 1),
        turn: p.type === 'spark' ? snap(p.rot + 4 * p.age, 0.3) : 0,
      };
    });
    v.key = key.join(',');
    return v;
  }

  // Paints into the canvas at up to twice its logical size W x H, unless the picture painted last
  // there is the same; answers whether it painted. `forget` makes the next call paint.
  render(canvas, W, H) {
    const ratio = Math.min(2, global.devicePixelRatio || 1);
    const px = Math.round(W * ratio), py = Math.round(H * ratio);
    if (canvas.width !== px || canvas.height !== py) {
      canvas.width = px;
      canvas.height = py;
      this.shown = null;
    }
    const pose = this.pose(W, H, ratio);
    if (this.shown && this.shown.canvas === canvas && this.shown.key === pose.key) return false;
    this.shown = {canvas, key: pose.key};
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, W, H);
    this.draw(ctx, W, H, pose);
    return true;
  }

  forget() {
    this.shown = null;
  }

  // How far the body is lifted by the walking bob, the working nod and the waiting bounce, in R.
  rise() {
    const t = this.t;
    const bob = Math.min(1, 3 * Math.abs(this.walking)) * Math.abs(Math.sin(Math.PI * this.walkPhase)) * 0.1;
    const nod = this.busy * Math.abs(Math.sin(4 * t)) * 0.08;
    const bounce = this.jump * Math.abs(Math.sin(5.2 * t)) * 0.09;
    return bob + nod + bounce;
  }

  // ---- drawing ----

  // Draws a pose of the character (by default as it is now, at one device pixel a CSS pixel).
  draw(ctx, W, H, pose = this.pose(W, H)) {
    pose.paint(ctx, W, H);
  }

  // Paints the picture of a pose: only a pose has the swinging values (`up`, `sway`, ...).
  paint(ctx, W, H) {
    const sp = this.sp;
    const hatOn = !!this.outfit;
    const R = 0.27 * Math.min(W, H) * (hatOn ? 1 - 0.06 * clamp(this.hat, 0, 1) : 1);
    const rx = R * sp.rx, ry = R * sp.ry;
    const baseY = H * BVBuddy.BASE;
    const cx = W / 2 + this.ox * R;

    const up = this.up;
    const bottom = baseY + up * R;

    // Shadow on the ground line: smaller and fainter while in the air.
    const lift = clamp(-2 * up, 0, 1);
    ctx.save();
    ctx.globalAlpha = 0.14 * (1 - 0.6 * lift);
    ctx.fillStyle = '#000';
    ctx.beginPath();
    ctx.ellipse(W / 2 + this.ox * R, baseY + 0.03 * R, rx * (0.8 - 0.25 * lift), 0.08 * R, 0, 0, TAU);
    ctx.fill();
    ctx.restore();

    ctx.save();
    ctx.translate(cx, bottom);
    ctx.rotate(this.tilt);
    ctx.scale(this.sx, this.sy * (1 + 0.06 * this.jy));
    ctx.transform(1, 0, -0.12 * this.jx, 1, 0, 0);
    ctx.translate(0, -ry);
    if (this.roll) ctx.rotate(this.roll);

    if (sp.fins > 0.01) this.drawFins(ctx, rx, ry, sp.fins);
    const leaf = sp.leaf * (hatOn ? 1 - clamp(this.hat, 0, 1) : 1);
    if (leaf > 0.01) this.drawSprout(ctx, R, ry, leaf);

    const body = () => {
      ctx.beginPath();
      for (let i = 0; i <= 72; i++) {
        const a = (TAU * i) / 72;
        const c = Math.cos(a), s = Math.sin(a);
        const n = s < 0 ? sp.nTop : sp.nBottom;
        let x = rx * Math.sign(c) * Math.pow(Math.abs(c), 2 / n);
        const y = ry * Math.sign(s) * Math.pow(Math.abs(s), 2 / n);
        if (s < 0) x *= 1 - sp.taper * (-y / ry);
        if (i === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      ctx.closePath();
    };

    // Body, lit from the upper right.
    body();
    const fill = ctx.createLinearGradient(0.7 * rx, -0.9 * ry, -0.8 * rx, 0.95 * ry);
    fill.addColorStop(0, this.shade(22));
    fill.addColorStop(0.55, this.shade(0));
    fill.addColorStop(1, this.shade(-9));
    ctx.fillStyle = fill;
    ctx.fill();

    ctx.save();
    body();
    ctx.clip();
    const edge = ctx.createRadialGradient(0.1 * rx, -0.15 * ry, 0.2 * R, 0, 0, 1.35 * R);
    edge.addColorStop(0, 'rgba(0,40,30,0)');
    edge.addColorStop(0.6, 'rgba(0,40,30,0)');
    edge.addColorStop(1, 'rgba(0,40,30,0.28)');
    ctx.fillStyle = edge;
    ctx.fillRect(-2 * rx, -2 * ry, 4 * rx, 4 * ry);
    const shine = ctx.createLinearGradient(0, 0.6 * ry, 0, ry);
    shine.addColorStop(0, 'rgba(255,255,255,0)');
    shine.addColorStop(1, 'rgba(210,255,240,0.22)');
    ctx.fillStyle = shine;
    ctx.fillRect(-2 * rx, 0.6 * ry, 4 * rx, 0.4 * ry);
    const hi = ctx.createRadialGradient(0.38 * rx, -0.5 * ry, 0, 0.38 * rx, -0.5 * ry, 0.5 * R);
    hi.addColorStop(0, 'rgba(255,255,255,0.7)');
    hi.addColorStop(1, 'rgba(255,255,255,0)');
    ctx.fillStyle = hi;
    ctx.fillRect(-2 * rx, -2 * ry, 4 * rx, 4 * ry);
    ctx.fillStyle = 'rgba(255,255,255,0.85)';
    ctx.beginPath();
    ctx.ellipse(0.38 * rx + 0.1 * R, -0.5 * ry - 0.06 * R, 0.11 * R, 0.055 * R, -0.5, 0, TAU);
    ctx.fill();

    this.drawFace(ctx, R, rx, ry);
    ctx.restore();

    if (hatOn && this.hat > 0.01) this.drawHat(ctx, R, rx, ry);
    ctx.restore();

    const badge = this.badgeOverride || this.cfg.badge;
    if (badge) this.drawBadge(ctx, badge, cx + 0.9 * rx, bottom - 2 * ry + 0.1 * R, 0.24 * R);
    if (this.dots.length) this.drawTyping(ctx, cx + 0.95 * rx, bottom - 2 * ry - 0.08 * R, R);
    this.drawParticles(ctx, cx, bottom - ry, R);
  }

  drawFace(ctx, R, rx, ry) {
    const w = 0.27 * R, h = 0.33 * R;
    const eye = this.eyeOverride || this.cfg.eye;
    for (const s of [-1, 1]) {
      const a = 0.37 * s + this.yaw;
      const p = -0.12 + this.pitch;
      if (Math.cos(a) * Math.cos(p) <= 0.05) continue;
      const x = Math.sin(a) * Math.cos(p) * rx;
      const y = this.sp.eyeY * ry - Math.sin(p) * ry - 0.12 * ry;
      const fx = Math.max(0.2, Math.cos(a)), fy = Math.max(0.2, Math.cos(p));
      ctx.save();
      ctx.globalAlpha = 0.7 * this.cheek;
      ctx.fillStyle = 'rgb(255,110,145)';
      ctx.beginPath();
      ctx.ellipse(x + 0.55 * s * w * fx, y + 0.95 * h, 0.15 * R * fx, 0.08 * R, 0, 0, TAU);
      ctx.fill();
      ctx.restore();
      ctx.save();
      ctx.translate(x, y);
      ctx.scale(fx, fy);
      drawEye(ctx, eye, w, h, this.open);
      ctx.restore();
    }
  }

  drawFins(ctx, rx, ry, k) {
    ctx.fillStyle = this.shade(-14);
    for (const s of [-1, 1]) {
      ctx.save();
      ctx.translate(s * 0.6 * rx, 0.5 * ry);
      ctx.scale(k, k);
      ctx.beginPath();
      ctx.moveTo(-0.05 * s * rx, -0.35 * ry);
      ctx.quadraticCurveTo(0.75 * s * rx, -0.05 * ry, 0.58 * s * rx, 0.5 * ry);
      ctx.quadraticCurveTo(0.3 * s * rx, 0.45 * ry, -0.05 * s * rx, 0.35 * ry);
      ctx.closePath();
      ctx.fill();
      ctx.restore();
    }
  }

  drawSprout(ctx, R, ry, k) {
    ctx.save();
    ctx.translate(0, -0.9 * ry);
    ctx.rotate(this.swing);
    ctx.scale(k, k);
    ctx.strokeStyle = '#1f8a6f';
    ctx.lineWidth = 0.07 * R;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(0, 0.05 * R);
    ctx.lineTo(0, -0.22 * R);
    ctx.stroke();
    ctx.fillStyle = '#3cc49c';
    for (const s of [-1, 1]) {
      const a = s * 0.75;
      ctx.save();
      ctx.translate(Math.sin(a) * 0.17 * R, -0.22 * R - Math.cos(a) * 0.17 * R);
      ctx.rotate(a);
      ctx.beginPath();
      ctx.ellipse(0, 0, 0.1 * R, 0.19 * R, 0, 0, TAU);
      ctx.fill();
      ctx.restore();
    }
    ctx.restore();
  }

  // The brim line: where the body is still 0.62 rx wide, so flat tops wear the hat high.
  brim(rx, ry) {
    const sp = this.sp;
    const half = y => {
      const u = Math.min(1, Math.abs(y) / ry);
      return rx * Math.pow(Math.max(0, 1 - Math.pow(u, sp.nTop)), 1 / sp.nTop) * (1 - sp.taper * u);
    };
    let by = -0.5 * ry;
    for (let a = 0.96; a > 0.5; a = Math.round((a - 0.01) * 100) / 100) {
      if (half(a * ry) >= 0.62 * rx) {
        by = -a * ry;
        break;
      }
    }
    return {by, bw: 1.06 * half(by)};
  }

  drawHat(ctx, R, rx, ry) {
    const {by, bw} = this.brim(rx, ry);
    const sway = this.sway * R;
    ctx.save();
    ctx.translate(0.18 * rx * Math.sin(this.yaw), -0.12 * ry * this.pitch);
    ctx.rotate(0.1 * this.yaw);
    ctx.translate(0, -(1 - Math.min(1, this.hat)) * 0.7 * R);
    ctx.globalAlpha = clamp(1.5 * this.hat, 0, 1);
    if (this.outfit === 'santa') drawSanta(ctx, R, by, bw, sway);
    else if (this.outfit === 'party') drawParty(ctx, R, by, bw, sway);
    else if (this.outfit === 'cny') drawCny(ctx, R, by, bw);
    ctx.restore();
  }

  drawBadge(ctx, glyph, x, y, r0) {
    const r = r0 * (1 + this.pulse);
    ctx.save();
    ctx.beginPath();
    ctx.arc(x, y, r, 0, TAU);
    ctx.fillStyle = BADGE[glyph];
    ctx.fill();
    ctx.lineWidth = 0.22 * r;
    ctx.strokeStyle = '#fff';
    ctx.stroke();
    ctx.fillStyle = '#fff';
    ctx.font = `800 ${1.3 * r}px ${FONT}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(glyph, x, y + 0.06 * r);
    ctx.restore();
  }

  drawTyping(ctx, x, y, R) {
    const bw = 0.8 * R, bh = 0.38 * R;
    ctx.save();
    ctx.globalAlpha = this.busy;
    ctx.shadowColor = 'rgba(0,0,0,0.15)';
    ctx.shadowBlur = 0.08 * R;
    ctx.fillStyle = '#fff';
    roundRect(ctx, x - bw / 2, y - bh / 2, bw, bh, bh / 2);
    ctx.fill();
    ctx.shadowColor = 'transparent';
    ctx.shadowBlur = 0;
    ctx.fillStyle = '#0e7c66';
    for (let i = 0; i < 3; i++) {
      const p = this.dots[i];
      ctx.globalAlpha = this.busy * (0.4 + 0.6 * p);
      ctx.beginPath();
      ctx.arc(x + (i - 1) * bw / 4, y - p * 0.16 * bh, 0.15 * bh, 0, TAU);
      ctx.fill();
    }
    ctx.restore();
  }

  drawParticles(ctx, cx, cy, R) {
    for (const p of this.particles) {
      const x = cx + p.x * R, y = cy + p.y * R, s = p.size * R;
      ctx.save();
      ctx.globalAlpha = p.alpha;
      ctx.translate(x, y);
      if (p.type === 'spark') {
        ctx.rotate(p.turn);
        ctx.fillStyle = '#ffd166';
        ctx.beginPath();
        for (let i = 0; i < 16; i++) {
          const r = i % 2 ? 0.35 * s : s;
          const a = (Math.PI * i) / 8;
          if (i) ctx.lineTo(Math.sin(a) * r, -Math.cos(a) * r);
          else ctx.moveTo(Math.sin(a) * r, -Math.cos(a) * r);
        }
        ctx.closePath();
        ctx.fill();
      } else if (p.type === 'sweat') {
        ctx.fillStyle = '#7cc4ff';
        ctx.beginPath();
        ctx.moveTo(0, -s);
        ctx.quadraticCurveTo(0.8 * s, 0.1 * s, 0, 0.6 * s);
        ctx.quadraticCurveTo(-0.8 * s, 0.1 * s, 0, -s);
        ctx.closePath();
        ctx.fill();
      } else {
        ctx.fillStyle = '#94a3b8';
        ctx.font = `800 ${1.6 * s}px ${FONT}`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillText('z', 0, 0);
      }
      ctx.restore();
    }
  }
}

function roundRect(ctx, x, y, w, h, r) {
  r = Math.min(r, w / 2, h / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function drawEye(ctx, eye, w, h, open) {
  ctx.fillStyle = INK;
  ctx.strokeStyle = INK;
  ctx.lineCap = 'round';
  const pill = (pw, ph) => {
    roundRect(ctx, -pw / 2, -ph / 2, pw, ph, Math.min(pw, ph) / 2);
    ctx.fill();
  };
  switch (eye) {
    case 'wide':
      pill(1.15 * w, Math.max(1.12 * h * open, 0.3 * w));
      break;
    case 'dot':
      ctx.beginPath();
      ctx.arc(0, 0, 0.45 * w, 0, TAU);
      ctx.fill();
      break;
    case 'flat':
      roundRect(ctx, -0.72 * w, -0.2 * w, 1.44 * w, 0.4 * w, 0.2 * w);
      ctx.fill();
      break;
    case 'happy':
      ctx.lineWidth = 0.5 * w;
      ctx.beginPath();
      ctx.arc(0, 0.18 * h, 0.82 * w, 1.12 * Math.PI, 1.88 * Math.PI);
      ctx.stroke();
      break;
    case 'closed':
      ctx.lineWidth = 0.36 * w;
      ctx.beginPath();
      ctx.arc(0, -0.08 * h, 0.78 * w, 0.15 * Math.PI, 0.85 * Math.PI);
      ctx.stroke();
      break;
    case 'tired':
      roundRect(ctx, -w / 2, -0.02 * h, w, 0.38 * h, Math.min(w, 0.38 * h) / 2);
      ctx.fill();
      roundRect(ctx, -0.62 * w, -0.1 * h - 0.11 * w, 1.24 * w, 0.22 * w, 0.11 * w);
      ctx.fill();
      break;
    default:
      pill(w, Math.max(h * open, 0.3 * w));
  }
}

function drawSanta(ctx, R, by, bw, sway) {
  const cone = ctx.createLinearGradient(bw, by - 0.8 * R, -bw, by);
  cone.addColorStop(0, '#ef4a52');
  cone.addColorStop(1, '#a8141d');
  ctx.fillStyle = cone;
  const tipX = -1.05 * bw + sway, tipY = by - 0.55 * R;
  ctx.beginPath();
  ctx.moveTo(-0.9 * bw, by);
  ctx.quadraticCurveTo(-0.5 * bw, by - 0.85 * R, tipX, tipY);
  ctx.quadraticCurveTo(0.2 * bw, by - 1.05 * R, 0.9 * bw, by);
  ctx.closePath();
  ctx.fill();
  const fur = ctx.createLinearGradient(0, by - 0.12 * R, 0, by + 0.12 * R);
  fur.addColorStop(0, '#ffffff');
  fur.addColorStop(1, '#d9dee5');
  ctx.fillStyle = fur;
  ctx.strokeStyle = 'rgba(15,38,32,0.18)';
  ctx.lineWidth = 0.02 * R;
  roundRect(ctx, -bw, by - 0.11 * R, 2 * bw, 0.22 * R, 0.11 * R);
  ctx.fill();
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(tipX, tipY, 0.13 * R, 0, TAU);
  ctx.fill();
  ctx.stroke();
}

function drawParty(ctx, R, by, bw, sway) {
  const w = 0.27 * R, h = 0.6 * R;
  ctx.save();
  ctx.translate(-0.28 * bw, by + 0.04 * R);
  ctx.rotate(-0.28 + sway / R);
  const cone = () => {
    ctx.beginPath();
    ctx.moveTo(-w, 0);
    ctx.lineTo(0, -h);
    ctx.lineTo(w, 0);
    ctx.quadraticCurveTo(0, 0.35 * w, -w, 0);
    ctx.closePath();
  };
  cone();
  ctx.fillStyle = '#ffd166';
  ctx.fill();
  ctx.save();
  cone();
  ctx.clip();
  ctx.strokeStyle = '#ef476f';
  ctx.lineWidth = 0.08 * R;
  for (let i = -3; i <= 3; i++) {
    ctx.beginPath();
    ctx.moveTo(-w + 0.2 * R * i, 0);
    ctx.lineTo(-w + 0.2 * R * i + 0.5 * R, -h);
    ctx.stroke();
  }
  ctx.restore();
  ctx.fillStyle = '#06d6a0';
  ctx.beginPath();
  ctx.arc(0, -h, 0.09 * R, 0, TAU);
  ctx.fill();
  ctx.restore();
}

function drawCny(ctx, R, by, bw) {
  const cy = by + 0.05 * R;
  const cap = ctx.createLinearGradient(0.6 * bw, cy - 0.36 * R, -0.6 * bw, cy);
  cap.addColorStop(0, '#e8323a');
  cap.addColorStop(1, '#9d0b14');
  ctx.fillStyle = cap;
  ctx.beginPath();
  ctx.ellipse(0, cy, bw, 0.36 * R, 0, Math.PI, TAU);
  ctx.closePath();
  ctx.fill();
  ctx.strokeStyle = 'rgba(244,197,66,0.85)';
  ctx.lineWidth = 0.025 * R;
  for (const s of [-1, 1]) {
    ctx.beginPath();
    ctx.moveTo(0, cy - 0.36 * R);
    ctx.quadraticCurveTo(s * 0.5 * bw, cy - 0.27 * R, s * 0.55 * bw, cy);
    ctx.stroke();
  }
  ctx.fillStyle = '#f4c542';
  roundRect(ctx, -bw, cy - 0.05 * R, 2 * bw, 0.1 * R, 0.05 * R);
  ctx.fill();
  ctx.fillStyle = '#d81e2a';
  ctx.beginPath();
  ctx.arc(0, cy - 0.36 * R - 0.06 * R, 0.085 * R, 0, TAU);
  ctx.fill();
  ctx.fillStyle = 'rgba(255,255,255,0.55)';
  ctx.beginPath();
  ctx.arc(0.025 * R, cy - 0.36 * R - 0.085 * R, 0.025 * R, 0, TAU);
  ctx.fill();
}

// A frame loop that asks for frames only as fast as the picture changes. `step(seconds)` runs one
// frame of the page, given the time since the last frame (0 at the first, at most CATCH_UP), and
// answers how many frames a second the picture needs next (Infinity: the display's rate; see
// `rate`). `run(on)` starts the loop or stops it; a stopped loop asks for nothing, and its first
// frame after a start moves the clock by the time that passed, capped, so the character goes on
// from where it would be without replaying what nobody saw.
function pace(step) {
  let on = false, asked = false, last = null, timer = null, stepping = false;
  const ask = () => {
    timer = null;
    if (!on || asked) return;
    asked = true;
    global.requestAnimationFrame(frame);
  };
  // A frame at rest runs from its timer: no animation frame is asked for, so the display's
  // refresh is not watched between two of them.
  const later = () => {
    timer = null;
    if (on && !asked) frame();
  };
  function frame() {
    asked = false;
    if (!on) return;
    const now = global.performance.now() / 1000;
    const dt = last == null ? 0 : Math.min(CATCH_UP, Math.max(0, now - last));
    last = now;
    stepping = true;
    let rate;
    try {
      rate = step(dt);
    } finally {
      stepping = false;
    }
    if (!on) return;
    if (rate === Infinity) ask();
    else timer = setTimeout(later, 1000 / rate);
  }
  return {
    run(want) {
      want = !!want;
      if (want === on) return;
      on = want;
      if (on) {
        ask();
      } else if (timer) {
        clearTimeout(timer);
        timer = null;
      }
    },
    // Something changed between frames: the next frame comes at the display's next paint
    // instead of at the resting rate.
    kick() {
      if (!on || stepping || asked) return;
      if (timer) {
        clearTimeout(timer);
        timer = null;
      }
      ask();
    },
    get running() {
      return on;
    },
  };
}

BVBuddy.BASE = 0.74;
BVBuddy.pace = pace;
BVBuddy.SHAPES = SHAPES;
BVBuddy.OUTFITS = OUTFITS;
BVBuddy.seasonal = seasonal;
BVBuddy.STATES = STATES;
BVBuddy.Ease = Ease;
BVBuddy.approach = approach;

global.BVBuddy = BVBuddy;
})(typeof window !== 'undefined' ? window : globalThis);
