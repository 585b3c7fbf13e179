// The character's maths under node: web/buddy.js loaded into a context of its own with a fixed
// date, page timers that run only when asked, and a 2D context that records every call.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = readFileSync(path.resolve(here, '../../web/buddy.js'), 'utf8');

// A fresh BVBuddy class whose "today" is `today` (local time), on a display of `ratio` device
// pixels a CSS pixel.
function load(today = '2030-06-15T12:00:00', ratio = 1) {
  const now = new Date(today).getTime();
  class FixedDate extends Date {
    constructor(...args) {
      if (args.length) super(...args);
      else super(now);
    }
    static now() {
      return now;
    }
  }
  const timers = [];
  const ctx = {
    Date: FixedDate,
    Math,
    devicePixelRatio: ratio,
    setTimeout: (fn, ms) => timers.push({fn, ms}),
  };
  vm.createContext(ctx);
  vm.runInContext(SOURCE, ctx);
  const B = ctx.BVBuddy;
  B.timers = timers;
  return B;
}

// A 2D context that records method calls as [name, ...args].
function recorder() {
  const calls = [];
  const gradient = {addColorStop() {}};
  return new Proxy({calls}, {
    get(target, name) {
      if (name in target) return target[name];
      if (name === 'createLinearGradient' || name === 'createRadialGradient') return () => gradient;
      return (...args) => calls.push([name, ...args]);
    },
    set(target, name, value) {
      target[name] = value;
      return true;
    },
  });
}

// R and the bottom line as drawn: the shadow is the first ellipse, centred 0.03 R below the
// ground line with a vertical radius of 0.08 R.
function layout(bot, W, H) {
  const ctx = recorder();
  bot.draw(ctx, W, H);
  const shadow = ctx.calls.find(c => c[0] === 'ellipse');
  const R = shadow[4] / 0.08;
  return {R, base: shadow[2] - 0.03 * R};
}

// A canvas whose 2D context records what each paint draws.
function canvas() {
  const c = {width: 0, height: 0, ctx: null};
  c.getContext = () => (c.ctx = c.ctx || recorder());
  return c;
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} != ${b}`);

test('the outfit of a date', () => {
  const B = load();
  const cases = [
    ['2030-12-31', 'party'], ['2031-01-01', 'party'], ['2031-01-02', 'party'],
    ['2030-12-27', null], ['2030-12-30', null], ['2031-01-03', null],
    ['2030-12-01', 'santa'], ['2030-12-26', 'santa'], ['2030-11-30', null],
    // Spring Festival 2031 falls on January 23: its eve up to the Lantern Festival.
    ['2031-01-21', null], ['2031-01-22', 'cny'], ['2031-02-06', 'cny'], ['2031-02-07', null],
    ['2027-02-05', 'cny'], ['2027-02-20', 'cny'], ['2027-02-21', null],
    ['2028-01-25', 'cny'], ['2029-02-27', 'cny'], ['2030-02-17', 'cny'],
    // Years outside the table have no Spring Festival outfit.
    ['2026-02-17', null], ['2032-02-11', null],
  ];
  for (const [day, outfit] of cases) {
    const [y, m, d] = day.split('-').map(Number);
    assert.equal(B.seasonal(new Date(y, m - 1, d, 12)), outfit, day);
  }
});

test('size and ground line in the pet window and on the home view', () => {
  const B = load();
  const bot = new B({outfit: null});
  let l = layout(bot, 110, 100);
  near(l.R, 27, 'R in 110 x 100');
  near(l.base, 74, 'bottom in 110 x 100');
  l = layout(bot, 84, 84);
  near(l.R, 22.68, 'R in 84 x 84');
  near(l.base, 62.16, 'bottom in 84 x 84');
});

test('a date outfit is worn from the first frame and makes the character smaller', () => {
  const B = load('2030-12-25T10:00:00');
  const auto = new B();
  assert.equal(auto.outfit, 'santa');
  assert.equal(auto.hat, 1);
  near(layout(auto, 110, 100).R, 27 * 0.94, 'R under a hat');

  // Without a hat on Christmas, for good: the date is never consulted.
  const bare = new B({outfit: null});
  for (let i = 0; i < 70; i++) bare.update(1);
  assert.equal(bare.outfit, null);
  assert.equal(bare.hat, 0);
  near(layout(bare, 110, 100).R, 27, 'R without a hat');
});

test('state changes play their reaction once; unknown names and repeats do nothing', () => {
  const B = load();
  const bot = new B({morphEvery: 0});
  const played = [];
  const anim = bot.anim.bind(bot);
  bot.anim = (prop, keys, done) => {
    played.push(prop);
    anim(prop, keys, done);
  };
  bot.setState('working');
  assert.deepEqual(played, ['open']);
  for (let i = 0; i < 20; i++) bot.update(0.02);  // the blink is over; no new one is due yet
  bot.setState('working');
  bot.setState('dancing');
  assert.deepEqual(played, ['open']);
  assert.equal(bot.state, 'working');
  assert.equal(bot.cfg.eye, 'pill');
  bot.setState('error');
  assert.deepEqual(played, ['open', 'ox']);
  assert.equal(bot.cfg.badge, '×');
});

test('update(0) moves nothing, even in the middle of a reaction', () => {
  const B = load();
  const bot = new B({morphEvery: 0});
  bot.lookX = 1;
  bot.setState('finished');
  for (const t of B.timers.splice(0)) t.fn();  // the hop's jump and the sparks
  bot.cheer();
  for (let i = 0; i < 12; i++) bot.update(0.016);
  const before = JSON.stringify(bot);
  bot.update(0);
  assert.equal(JSON.stringify(bot), before);
});

test('morph: to the current shape or no shape nothing happens; another shape glides there', () => {
  const B = load();
  const bot = new B({shape: 'round', morphEvery: 0});
  const start = JSON.stringify(bot);
  bot.morph('round');
  bot.morph('triangle');
  assert.equal(JSON.stringify(bot), start);
  assert.equal(B.timers.length, 0);

  bot.morph('rocket');
  assert.equal(bot.shape, 'rocket');
  for (let i = 0; i < 40; i++) bot.update(0.02);  // 0.12 s delay + 0.45 s glide
  assert.deepEqual({rx: bot.sp.rx, ry: bot.sp.ry, fins: bot.sp.fins}, {rx: 0.84, ry: 1.12, fins: 1});
  assert.equal(bot.morphFrom, null);
});

test('idle morphs come only while idle, and never with morphEvery 0', () => {
  const B = load();
  const still = new B({morphEvery: 0});
  const busy = new B({morphEvery: 1});
  busy.setState('working');
  const idle = new B({morphEvery: 1});
  const seen = [new Set(), new Set(), new Set()];
  for (let i = 0; i < 100; i++) {
    [still, busy, idle].forEach((b, k) => {
      b.update(0.05);
      seen[k].add(b.shape);
    });
  }
  assert.deepEqual([...seen[0]], ['squircle']);
  assert.deepEqual([...seen[1]], ['squircle']);
  assert.ok(seen[2].size > 1, 'an idle character changes shape');
});

test('the body colour travels the short way round the hue circle', () => {
  const B = load();
  const bot = new B({morphEvery: 0});
  bot.setState('error');  // from green (hue ~164) to red (hue ~2): down through yellow-green
  const hues = [];
  for (let i = 0; i < 60; i++) {
    bot.update(0.02);
    hues.push(bot.col.h);
  }
  assert.ok(hues.every((h, i) => i === 0 || h <= hues[i - 1] + 1e-9), 'hue falls steadily');
  assert.ok(hues.every(h => h >= 0 && h < 360));
  assert.ok(bot.col.s > 40, 'never through grey');
});

// BVBuddy and its frame loop on a clock of the test's own: timers, and animation frames at 60 a
// second.
function clocked() {
  let now = 0, ids = 0;
  const queue = [];
  const add = (at, fn) => {
    queue.push({at, fn, id: ++ids});
    return ids;
  };
  const ctx = {
    Date, Math,
    performance: {now: () => now},
    setTimeout: (fn, ms) => add(now + Math.max(0, ms || 0), fn),
    clearTimeout: id => {
      const i = queue.findIndex(q => q.id === id);
      if (i >= 0) queue.splice(i, 1);
    },
    requestAnimationFrame: fn => add(Math.floor(now * 0.06 + 1) / 0.06, () => fn(now)),
  };
  vm.createContext(ctx);
  vm.runInContext(SOURCE, ctx);
  const run = ms => {
    const end = now + ms;
    for (;;) {
      queue.sort((a, b) => a.at - b.at || a.id - b.id);
      if (!queue.length || queue[0].at > end) break;
      const q = queue.shift();
      now = q.at;
      q.fn();
    }
    now = end;
  };
  return {B: ctx.BVBuddy, run, now: () => now};
}

test('at rest frames come slowly yet show every blink, and an action is drawn at once', () => {
  const {B, run, now} = clocked();
  const bot = new B({morphEvery: 0});
  const frames = [];
  const loop = B.pace(dt => {
    bot.advance(dt);
    frames.push({at: now(), open: bot.open});
    return bot.rate();
  });
  bot.onChange = () => loop.kick();
  let blinks = 0;
  const blink = bot.blink;
  bot.blink = function() {
    if (!this.tweens.open) blinks++;
    return blink.call(this);
  };
  loop.run(true);
  run(30000);
  const begun = blinks;
  run(400);  // the last blink plays to its end
  assert.ok(begun >= 6, `${begun} blinks in 30 s`);
  // Each blink is seen: a run of frames with the eyes mostly shut.
  const shut = frames.filter((f, i) => f.open < 0.5 && !(i && frames[i - 1].open < 0.5)).length;
  assert.ok(shut >= begun && shut <= blinks, `${shut} blinks seen of ${begun}`);
  assert.ok(frames.length / 30 <= 15, `${frames.length / 30} frames a second at rest`);

  // A poke between two frames is drawn at the display's next frame, not at the resting rate.
  run(5);
  const before = frames.length;
  const at = now();
  bot.poke();
  run(40);
  assert.ok(frames.length > before && frames[before].at - at <= 1000 / 60 + 1e-6);
  loop.run(false);
  const stopped = frames.length;
  run(5000);
  assert.equal(frames.length, stopped);
});

test('a slow move is painted at each device pixel it reaches; a smaller change not at all', () => {
  for (const ratio of [1, 2]) {
    const B = load(undefined, ratio);
    const bot = new B({outfit: null, morphEvery: 0});
    const c = canvas();
    const R = 27, px = R * ratio;  // device pixels in the body unit, in a 110 x 100 canvas
    // The shadow's centre, in device pixels from the middle, as the last paint drew it.
    const shown = () => c.ctx.calls.find(call => call[0] === 'ellipse')[1] * ratio - 55 * ratio;
    assert.equal(bot.render(c, 110, 100), true);
    const painted = [];
    let at = 0;
    // 20 device pixels to the right at a twentieth of a pixel a frame.
    for (let i = 1; i <= 400; i++) {
      bot.ox = (i * 0.05) / px;
      c.ctx.calls.length = 0;
      if (bot.render(c, 110, 100)) {
        painted.push(i);
        at = shown();
      } else {
        assert.equal(c.ctx.calls.length, 0, 'a frame not painted draws nothing');
      }
      assert.ok(Math.abs(at - i * 0.05) <= 0.5 + 1e-9, `@${ratio}: ${at} px shown at ${i * 0.05}`);
      assert.ok(Math.abs(at - Math.round(at)) < 1e-9, `@${ratio}: whole pixels, ${at}`);
    }
    assert.equal(painted.length, 20, `@${ratio}: painted at ${painted}`);

    // From rest (at a lightness of 40 %), changes of a quarter of a device pixel are not painted;
    // of a pixel and a half, they are: the place, the height (the top of the body), the eyes'
    // opening, the colour's lightness (a quarter of a level, then one and a half).
    const cases = [
      ['ox', d => (bot.ox += d / px)],
      ['sy', d => (bot.sy += d / (2 * 0.94 * px))],
      ['open', d => (bot.open -= d / (0.33 * px))],
      ['colour', d => (bot.col = {...bot.col, l: bot.col.l + (d * 100) / 255})],
    ];
    for (const [what, change] of cases) {
      const fresh = new B({outfit: null, morphEvery: 0});
      Object.assign(bot, {ox: fresh.ox, sy: fresh.sy, open: fresh.open, col: {...fresh.col, l: 40}});
      bot.render(c, 110, 100);
      change(0.25);
      assert.equal(bot.render(c, 110, 100), false, `@${ratio}: a quarter pixel of ${what}`);
      change(1.25);
      assert.equal(bot.render(c, 110, 100), true, `@${ratio}: a pixel and a half of ${what}`);
    }
  }
});
