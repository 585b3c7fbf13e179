// The desktop pet: the character of buddy.js in a small transparent window that walks along the
// top edges of the clients' windows. The page learns the windows and screens only through
// `pet_targets` and moves its own window only through `pet_place`. Coordinates are global logical
// pixels, origin at the top-left of the main display, y downwards; `feet` is the point midway
// under the character's feet.
(function () {
'use strict';

// The way to the core (HOST, call, fire, listen, emit, emitTo) is the pages' shared bridge.

// The window's inner size, read once; the shell makes the window 110 x 100.
const W = window.innerWidth || 110;
const H = window.innerHeight || 100;
const FOOT = H * BVBuddy.BASE;  // from the window's top edge down to the feet
const INSET = 30;               // how far below a window's top the pet sits inside it
const MARGIN = 36;              // how close to a window's sides the feet may come
const SLOW = 22;                // strolling, px/s
const FAST = 420;               // running towards a new window, px/s
const POLL = 120;               // ms between window scans
const CALM = 2000;              // ms between scans while the core tells of every window change
const DODGE = 170;              // stepping out of the way, px/s
const BODY = 25;                // from the feet up to the middle of the body

const canvas = document.getElementById('c');
const ctx = canvas.getContext('2d');
const buddy = new BVBuddy({morphEvery: 45});
const linear = k => k;

let feet = null;
let surf = null;
let rel = 0.5;
let mode = 'rest';
let goal = null;
let jump = null;
let restUntil = 0;
let pending = null;
let candidate = null;
let state = 'idle';
let lastOrder = 0;
let ordered = null;   // the last ordering target sent
let restack = false;  // the windows changed since: the order may have too
let watched = false;  // the core tells of window changes ("pet-windows")
let watchAsked = false;
let scanTimer = null;
let scanning = false;
let changed = false;  // a change was told while a scan was under way
let lastScan = -Infinity;
let placed = '';
let latest = {wins: [], areas: [], fs: null, all: []};
let out = false;
let route = [];
let lookT0 = 0;
let drag = null;
let keep = null;
let chatting = false;
let clickTimer = null;
let drift = null;
let aim = null;
const spots = new Map();
let pin = null;
let ghost = false;
let pace = SLOW;
let hover = false;
let hoverSince = 0;
let solid = null;  // unknown until the page first says
let lostAt = 0;
let rejoinAt = -99;
let doneTimer = null;

const now = () => performance.now() / 1000;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const busy = () => ['working', 'waiting', 'error', 'finished'].includes(state);

function spot(s, r) {
  return {x: s.x0 + (s.x1 - s.x0) * clamp(r, 0, 1), y: s.y};
}
function relOf(s, x) {
  return s.x1 <= s.x0 ? 0.5 : clamp((x - s.x0) / (s.x1 - s.x0), 0, 1);
}
function holds(w, x, y) {
  return x >= w.x && x < w.x + w.w && y >= w.y && y < w.y + w.h;
}
function areaAt(areas, x) {
  return areas.find(a => x >= a.x && x < a.x + a.w) || areas[0] || null;
}
// The window spans a screen's work area and reaches beyond it at the top or bottom.
function fullOn(w, a) {
  return w.x <= a.x + 1 && w.x + w.w >= a.x + a.w - 1 &&
      (w.y < a.y - 1 || w.y + w.h > a.y + a.h + 1);
}
const keyOf = s => `${s.x0},${s.x1},${s.y}`;

function wake() {
  if (state === 'sleeping') emitTo('main', 'pet-wake');
}

// ---- surfaces ----

function deskOf(areas, x) {
  const a = areaAt(areas, x);
  if (!a) return null;
  const fs = latest.fs;
  return {kind: 'desk', x0: a.x + 2 * MARGIN, x1: a.x + a.w - 2 * MARGIN,
          y: fs ? fs.y + fs.h : a.y + a.h, inside: false, pin: false};
}

function surfaceOf(win, areas, top) {
  const a = areaAt(areas, win.x + win.w / 2);
  if (!top && pin && pin.wid === win.wid) {
    const floor = a ? a.y + FOOT + 2 : win.y + FOOT;
    const desk = deskOf(areas, win.x + win.w / 2);
    const ceil = Math.min(win.y + win.h, desk ? desk.y : Infinity);
    const y = Math.min(Math.max(win.y + pin.fy * win.h, floor), ceil);
    return {kind: 'win', wid: win.wid, x0: win.x + MARGIN, x1: win.x + win.w - MARGIN, y,
            inside: true, pin: true};
  }
  if (!a || win.y - 0.75 * FOOT >= a.y) {
    return {kind: 'win', wid: win.wid, x0: win.x + 36, x1: win.x + win.w - 36, y: win.y,
            inside: false, pin: false};
  }
  // No room above (maximized): inside, clear of the window buttons at the top left.
  return {kind: 'win', wid: win.wid, x0: win.x + 90, x1: win.x + win.w - 36,
          y: Math.max(win.y + INSET, a.y + FOOT + 2), inside: true, pin: false};
}

// The surface as the last scan has it (a window may have moved since it was chosen).
function fresh(s) {
  if (s.kind !== 'win') return s;
  const win = latest.wins.find(w => w.wid === s.wid);
  return win ? surfaceOf(win, latest.areas) : s;
}

// ---- the window scan ----

async function look() {
  const [all, areas, shown] = await call('pet_targets');
  const t = now();
  if (shown) {
    lostAt = 0;
  } else {
    if (lostAt === 0) lostAt = t;
    if (t - lostAt > 0.5 && t - rejoinAt > 10) {
      rejoinAt = t;
      fire('pet_rejoin');
    }
  }
  // A window sliding in or out during a desktop switch does not count yet.
  const wins = all.filter(w => w.client &&
                               areas.some(a => holds(a, w.x + w.w / 2, w.y + w.h / 2)));
  const fs = all.find(w => areas.some(a => fullOn(w, a))) || null;
  latest = {wins, areas, fs, all};
  ghost = !!fs && !fs.client && wins.length === 0;
  if (out) clickable();
}

// Scans follow each other while out: every POLL ms, or, while the core tells of each change,
// POLL ms after a change, every POLL ms while a decision waits for its time (a window settling,
// a new front window, the pet missing from this desktop) and every CALM ms besides, except
// while it sleeps: then only a change brings a scan.
async function poll() {
  scanTimer = null;
  if (!out) return;
  scanning = true;
  changed = false;
  try {
    await look();
    if (ghost) pin = null;
    else if (out) decide();
  } catch (e) {
    // The next scan follows.
  }
  scanning = false;
  lastScan = performance.now();
  const waiting = lostAt || drift || pending || candidate;
  if (!watched || changed || waiting) scanIn(POLL);
  else if (state !== 'sleeping') scanIn(CALM);
}

function scanIn(ms) {
  clearTimeout(scanTimer);
  scanTimer = out ? setTimeout(poll, ms) : null;
}

function windowsChanged() {
  if (!out) return;
  restack = true;
  loop.kick();
  if (scanning) changed = true;
  else scanIn(Math.max(0, lastScan + POLL - performance.now()));
}

function watch() {
  if (watchAsked) return;
  watchAsked = true;
  call('pet_watch').then(on => {
    watched = on === true;
  }).catch(() => {});
}

// ---- deciding where to be ----

function decide() {
  const {wins, areas} = latest;
  const front = wins[0] || null;
  const t = now();
  if (keep != null && (!front || front.wid !== keep)) keep = null;

  if (surf && surf.kind === 'win') {
    const win = wins.find(w => w.wid === surf.wid);
    if (!win) {
      surf = null;
      drift = null;
      pin = null;
    } else {
      const s = surfaceOf(win, areas);
      const key = keyOf(s);
      if (key === keyOf(surf)) {
        if (drift) restUntil = t + 1.5;
        drift = null;
      } else if (mode === 'jump') {
        // Compared again after landing.
      } else if (!drift) {
        drift = {key, at: t + 0.35};
        if (mode === 'walk') stop();
        restUntil = t + 30;
        const a = areaAt(areas, win.x + win.w / 2);
        if (a && win.x >= a.x - 1 && win.x + win.w <= a.x + a.w + 1) buddy.surprise();
      } else if (drift.key !== key) {
        drift = {key, at: t + 0.35};
      } else if (t >= drift.at && mode !== 'run') {
        drift = null;
        goTo(s, 'hop');
      }
    }
  }
  if (surf && surf.kind === 'desk' && feet) {
    const d = deskOf(areas, feet.x);
    if (d) Object.assign(surf, {x0: d.x0, x1: d.x1, y: d.y});
  }
  if (aim != null && !wins.some(w => w.wid === aim) && mode !== 'jump' && mode !== 'run') {
    aim = null;
    pending = null;
  }
  if (!feet || mode === 'jump' || mode === 'run' || mode === 'drag') return;

  if (!surf) {
    if (front) goTo(surfaceOf(front, areas), 'hop');
    else goTo(deskOf(areas, feet.x), 'fall');
    return;
  }
  if (surf.kind === 'desk' && front && front.wid !== keep) {
    if (lostAt && t - lostAt < 3) return;
    if (!pending || pending.wid !== front.wid) {
      pending = {wid: front.wid, at: t + 0.9};
      aim = front.wid;
      buddy.surprise();
      stop();
    } else if (t >= pending.at) {
      pending = null;
      goTo(surfaceOf(front, areas), 'run');
    }
    return;
  }
  pending = null;
  if (surf.kind === 'win' && front && front.wid !== surf.wid && front.wid !== keep) {
    if (!candidate || candidate.wid !== front.wid) {
      candidate = {wid: front.wid, at: t + 1.5};
    } else if (t >= candidate.at) {
      candidate = null;
      goTo(surfaceOf(front, areas), 'hop');
    }
  } else {
    candidate = null;
  }
}

// A walk or a look ends in rest, without its way back.
function stop() {
  if (mode !== 'walk' && mode !== 'look') return;
  mode = 'rest';
  route = [];
}

// ---- moving ----

function goTo(s, how, r0) {
  if (!s || !feet) return;
  aim = s.kind === 'win' ? s.wid : null;
  if (pin && pin.wid !== s.wid) pin = null;
  route = [];
  pace = SLOW;
  if (how !== 'fall') wake();
  let r;
  if (r0 != null) r = r0;
  else if (s.kind === 'desk') r = relOf(s, feet.x);
  else if (surf && surf.kind === 'win' && surf.wid === s.wid) r = rel;
  else if (spots.has(s.wid)) r = spots.get(s.wid);
  else r = 0.25 + Math.random() * 0.5;
  if (how === 'run' && surf && surf.kind === 'desk') {
    // Along the desktop first; the jump starts where the run ends.
    goal = relOf(surf, spot(s, r).x);
    mode = 'run';
    jump = {to: s, r, how, waiting: true};
    return;
  }
  leap(s, r, how);
}

function leap(s, r, how) {
  const to = spot(fresh(s), r);
  const d = Math.hypot(to.x - feet.x, to.y - feet.y);
  let h;
  if (how === 'fall') {
    h = Math.min(20, d);
    // A drop never rises above the point of release.
    if (to.y >= feet.y) h = Math.min(h, (to.y - feet.y) / Math.PI);
  } else {
    h = clamp(0.25 * d, 40, 160);
  }
  jump = {from: {x: feet.x, y: feet.y}, t0: now(), dur: clamp(d / 900, 0.45, 1.2), h, to: s, r, how};
  mode = 'jump';
  buddy.walking = 0;
  buddy.anim('sy', [[0.8, 90, linear], [1.1, 160, linear], [1, 200, linear]]);
}

// ---- every frame ----

function tick(dt) {
  const t = now();
  if (mode === 'drag') {
    buddy.walking *= 0.85;
    return;
  }
  if (!feet) return;
  if (mode === 'jump' && jump && !jump.waiting) {
    const k = clamp((t - jump.t0) / jump.dur, 0, 1);
    const target = spot(fresh(jump.to), jump.r);
    feet = {
      x: jump.from.x + (target.x - jump.from.x) * k,
      y: jump.from.y + (target.y - jump.from.y) * k - Math.sin(k * Math.PI) * jump.h,
    };
    if (k < 1) return;
    const how = jump.how;
    surf = fresh(jump.to);
    rel = jump.r;
    jump = null;
    aim = null;
    mode = 'rest';
    if (chatting) fire('pet_dock');
    restUntil = t + 2 + Math.random() * 3;
    if (how === 'run') buddy.cheer();
    else if (how === 'hop') buddy.greet();
    else buddy.land();
  }
  if (!surf) return;
  const len = Math.max(1, surf.x1 - surf.x0);
  if (mode === 'run') {
    const dir = Math.sign(goal - rel) || 1;
    buddy.walking = dir;
    buddy.lookX = dir;
    if (Math.abs(goal - rel) * len < FAST * dt || (dir < 0 ? rel <= 0 : rel >= 1)) {
      const j = jump;
      feet = spot(surf, rel);
      if (j) leap(j.to, j.r, j.how);
      else mode = 'rest';
      return;
    }
    rel = clamp(rel + dir * FAST * dt / len, 0, 1);
  } else if (mode === 'walk' && (!busy() || pace === DODGE)) {
    const dir = Math.sign(goal - rel) || 1;
    buddy.walking = dir * (pace === SLOW ? 0.25 : 0.7);
    buddy.lookX = dir * 0.8;
    if (Math.abs(goal - rel) * len < Math.max(1, pace * dt)) {
      rel = goal;
      mode = 'rest';
      if (pace !== SLOW) restUntil = t + 6;
      else if (route.length) restUntil = t + 0.6 + Math.random() * 0.8;
      else restUntil = t + 4 + Math.random() * 5;
      pace = SLOW;
    } else {
      rel = clamp(rel + dir * pace * dt / len, 0, 1);
    }
  } else if (mode === 'look' && !busy()) {
    const k = t - lookT0;
    buddy.lookX = Math.sin(2.4 * k) * 0.95;
    buddy.lookY = 0.15;
    if (k > 2.6) {
      mode = 'rest';
      buddy.lookX = 0;
      restUntil = t + 4 + Math.random() * 5;
    }
  } else {
    buddy.walking = 0;
    buddy.lookX = 0;
    buddy.lookY = 0;
    stop();
    if (hover && t - hoverSince > 1.2 && !chatting && !drag && !drift && covering()) {
      dodge();
    } else if (!busy() && state !== 'sleeping' && !hover && !chatting && t >= restUntil) {
      idle();
    }
  }
  feet = spot(surf, rel);
  if (surf.kind === 'win') {
    spots.set(surf.wid, rel);
    if (spots.size > 200) spots.clear();
  }
}

// The body hides something the user may want to click.
function covering() {
  if (surf && surf.inside) return true;
  return latest.all.some(w => holds(w, feet.x, feet.y - BODY));
}

function dodge() {
  const a = areaAt(latest.areas, feet.x);
  const lo = a ? relOf(surf, a.x + 36) : 0;
  const hi = a ? relOf(surf, a.x + a.w - 36) : 1;
  const d = 140 / Math.max(1, surf.x1 - surf.x0);
  let dir;
  if (rel + d > hi) dir = -1;
  else if (rel - d < lo) dir = 1;
  else dir = rel > (lo + hi) / 2 ? -1 : 1;
  goal = clamp(rel + dir * d, lo, hi);
  route = [];
  mode = 'walk';
  pace = DODGE;
  wake();
}

function idle() {
  const t = now();
  if (route.length) {
    goal = route.shift();
    mode = 'walk';
    return;
  }
  restUntil = t + 4 + Math.random() * 5;
  // A pinned pet does not stroll.
  const n = surf.pin ? 3 + Math.random() * 6 : Math.random() * 9;
  if (n < 3) {
    const len = Math.max(1, surf.x1 - surf.x0);
    const d = (25 + Math.random() * 45) / len;
    let dir;
    if (rel + d > 1) dir = -1;
    else if (rel - d < 0) dir = 1;
    else dir = Math.random() < 0.5 ? -1 : 1;
    route = [rel];
    goal = clamp(rel + dir * d, 0, 1);
    mode = 'walk';
    pace = SLOW;
  } else if (n < 5) {
    mode = 'look';
    lookT0 = t;
  } else if (n < 6) {
    buddy.stretch();
  } else if (n < 7) {
    buddy.hop(0.25);
  } else {
    buddy.yawn();
  }
}

// ---- the window ----

function place() {
  if (!feet) return;
  const x = Math.round(feet.x - W / 2);
  const y = Math.round(feet.y - FOOT);
  const t = now();
  // The ordering is repeated: the user may click the window the pet sits on, which then covers it.
  let target = 0;
  if (mode !== 'drag') target = aim != null ? aim : surf && surf.kind === 'win' ? surf.wid : 0;
  // Told of window changes, it orders itself when the target or the windows changed.
  let above = null;
  if (t - lastOrder > 0.2 && (!watched || restack || target !== ordered)) {
    above = target;
    lastOrder = t;
    ordered = target;
    restack = false;
  }
  const at = `${x},${y}`;
  if (at === placed && above === null) return;
  placed = at;
  fire('pet_place', {x, y, above});
}

// Whether the window can be seen: the core says "seen" false while it is unmapped, on another
// workspace or wholly covered. Frames are asked for only while out and seen.
let seen = true;
let blank = false;  // the canvas was cleared for another application's full-screen desktop
const loop = BVBuddy.pace(frame);
buddy.onChange = () => loop.kick();

function resume() {
  loop.run(out && seen);
}

// One frame: the pet moves, places its window and draws when the picture changed. Answers how
// many frames a second come next: the display's rate while the pet or the character moves.
function frame(dt) {
  if (!out || !seen) {
    loop.run(false);
    return 0;
  }
  if (ghost) {
    if (!blank) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      buddy.forget();
      blank = true;
    }
    return buddy.rate();
  }
  blank = false;
  // Wide eyes while the pointer is on the body.
  if (hover && !drag) buddy.emote('wide', 0.25);
  tick(Math.min(dt, 0.05));
  place();
  buddy.advance(dt);
  buddy.render(canvas, W, H);
  return mode !== 'rest' ? Infinity : buddy.rate();
}

// ---- coming out and going in ----

async function start(point) {
  out = true;
  surf = null;
  keep = null;
  pin = null;
  watch();
  clearTimeout(scanTimer);
  scanTimer = null;
  try {
    await look();
  } catch (e) {
    // The last scan stays.
  }
  if (!out) return;
  lastScan = performance.now();
  if (!scanning && !scanTimer) scanIn(watched ? CALM : POLL);
  clickable();
  const areas = latest.areas;
  if (point) feet = {x: point[0], y: point[1]};
  else if (areas.length) feet = {x: areas[0].x + areas[0].w - 160, y: areas[0].y + areas[0].h};
  else feet = {x: 400, y: 400};
  mode = 'rest';
  pace = SLOW;
  placed = '';
  ordered = null;
  jump = pending = candidate = aim = drift = drag = keep = null;
  route = [];
  place();
  resume();
  const front = latest.wins[0];
  if (front) goTo(surfaceOf(front, areas), 'hop');
  else goTo(deskOf(areas, feet.x), 'fall');
}

function goIn() {
  out = false;
  clearTimeout(scanTimer);
  scanTimer = null;
  clickable();
  feet = surf = aim = drag = null;
  if (mode === 'drag') mode = 'rest';
  resume();
}

function setState(name) {
  clearTimeout(doneTimer);
  doneTimer = null;
  const before = state;
  state = name;
  buddy.setState(name);
  if (busy() && mode === 'walk' && pace === SLOW) stop();
  if (name === 'idle' && before !== 'idle') restUntil = now() + 1.5;
  if (before === 'sleeping' && name !== 'sleeping' && out && !scanning && !scanTimer) scanIn(0);
  // The pet is in view and cheers only for a while; the main page keeps its own state.
  if (name === 'finished') doneTimer = setTimeout(() => setState('idle'), 8000);
}

// ---- the pointer ----

function setSolid(on) {
  if (on === solid) return;
  solid = on;
  fire('pet_solid', {on});
}

function setHover(on) {
  if (on && !hover) {
    buddy.blink();
    hoverSince = now();
  }
  hover = on;
  if (hover) buddy.emote('wide', 0.25);
  checkLeave();
}

// While out the window takes clicks on the body only (the core keeps its input to the body), so a
// click lands there however fast the pointer came, and passes to the windows behind everywhere
// else; on another application's full-screen desktop, or when in, it takes none.
function clickable() {
  const on = out && !ghost;
  if (!on) hover = false;
  setSolid(on);
}

function onBody(x, y) {
  return Math.abs(x - W / 2) < 0.32 * W && y > FOOT * 0.25 && y < FOOT + 4;
}

// The page's own mouse events say when the pointer comes onto the body. While it is there the
// core is asked once a second, for a leave the page was not told of; otherwise never.
let pointerTimer = null;

function checkLeave() {
  if (hover && out && !pointerTimer) pointerTimer = setTimeout(pointer, 1000);
}

async function pointer() {
  pointerTimer = null;
  try {
    if (hover && out && !drag) {
      const c = await call('cursor');
      if (Array.isArray(c) && out && !drag && !onBody(c[0], c[1])) setHover(false);
    }
  } catch (e) {
    // The hover state stays.
  }
  checkLeave();
}

function pointed() {
  if (out && !ghost && !drag) setHover(true);
}

function press(e) {
  if (e.button !== 0 || !feet) return;
  if (drag) drop();
  hover = false;
  drag = {sx: e.screenX, sy: e.screenY, fx: feet.x, fy: feet.y, moved: false};
}

function move(e) {
  if (!drag) return;
  if (e.buttons === 0) {
    drop();
    return;
  }
  const dx = e.screenX - drag.sx, dy = e.screenY - drag.sy;
  if (!drag.moved && Math.hypot(dx, dy) >= 4) {
    drag.moved = true;
    pin = null;
    mode = 'drag';
    surf = jump = pending = candidate = drift = aim = null;
    route = [];
    wake();
    buddy.emote('wide', 600);
    buddy.anim('sy', [[1.12, 160, linear]]);
  }
  if (!drag.moved) return;
  feet = {x: drag.fx + dx, y: drag.fy + dy};
  buddy.walking = clamp(buddy.walking + (e.movementX || 0) / 30, -1, 1);
}

function drop() {
  const d = drag;
  drag = null;
  if (!d) return;
  // No stepping aside right after a click or a drop, until the pointer leaves and comes back.
  hover = true;
  hoverSince = Infinity;
  checkLeave();
  if (!d.moved) {
    wake();
    buddy.poke();
    if (clickTimer) {
      clearTimeout(clickTimer);
      clickTimer = null;
      fire('pet_open');
    } else {
      clickTimer = setTimeout(() => {
        clickTimer = null;
        fire('pet_chat');
      }, 260);
    }
    return;
  }
  if (!feet) return;
  const {wins, areas, all} = latest;
  keep = wins[0] ? wins[0].wid : null;
  buddy.emote('dot', 0.5);
  mode = 'rest';
  const hidden = (win, top) => {
    const i = all.findIndex(w => w.wid === win.wid);
    return all.slice(0, i < 0 ? 0 : i).some(w => holds(w, feet.x, top.y - BODY));
  };
  const tops = wins.map(w => ({w, s: surfaceOf(w, areas, true)})).filter(o => !hidden(o.w, o.s));
  const near = tops.find(o => !o.s.inside && feet.x >= o.s.x0 - 20 && feet.x <= o.s.x1 + 20 &&
                              Math.abs(o.s.y - feet.y) <= BODY);
  if (near) return goTo(near.s, 'fall', relOf(near.s, feet.x));

  const under = all.find(w => holds(w, feet.x, feet.y - BODY));
  const win = under && under.client && wins.find(w => w.wid === under.wid);
  if (win) {
    const top = surfaceOf(win, areas, true);
    const shallow = feet.y - top.y <= (top.inside ? 25 : 45);
    pin = shallow && !hidden(win, top) ? null : {wid: win.wid, fy: (feet.y - win.y) / win.h};
    const s = surfaceOf(win, areas);
    return goTo(s, 'fall', relOf(s, feet.x));
  }
  const below = tops.filter(o => o.s.y >= feet.y - BODY && feet.x >= o.w.x && feet.x <= o.w.x + o.w.w)
                    .sort((a, b) => a.s.y - b.s.y)[0];
  const s = below ? below.s : deskOf(areas, feet.x);
  if (s) goTo(s, 'fall', relOf(s, feet.x));
}

canvas.addEventListener('mousedown', press);
document.addEventListener('mouseover', pointed);
document.addEventListener('mousemove', pointed);
document.documentElement.addEventListener('mouseleave', () => {
  if (!drag) setHover(false);
});
document.addEventListener('mousemove', move);
document.addEventListener('mouseup', e => {
  if (e.button === 0) drop();
});
document.addEventListener('contextmenu', e => {
  e.preventDefault();
  drag = null;
  fire('pet_menu');
});

// ---- start-up ----

listen('pet-chat', open => {
  chatting = !!open;
  // Stopped on its way, the pet stands where its last step put it, which may be after the bubble
  // was placed: the bubble comes beside it.
  if (chatting && mode === 'walk') {
    stop();
    fire('pet_dock');
  }
});
listen('pet-in', goIn);
listen('pet-state', setState);
listen('pet-windows', windowsChanged);
listen('seen', v => {
  seen = !!v;
  resume();
});
emit('pet-ready');
listen('pet-out', point => start(Array.isArray(point) ? point : null))
    .then(() => call('pet_hello'))
    .then(point => {
      if (Array.isArray(point) && !out) start(point);
    })
    .catch(() => {})
    .then(() => {
      clickable();
      resume();
    });
})();
