// The agents' activity: the "agent" reports of the hooks and of the service's feed, the service's
// count of requests in flight and the low balance, folded every second into one overall state.
// It drives the character (BVBuddy) on the home and chat views, the home view's status line, the
// desktop pet ("pet-state") and the top line of the pet's chat bubble ("chat-html").

// Lifetimes of the agent records, in ms; `seen`: a finished record after it was first seen.
const TTL = {working: 180000, waiting: 1800000, error: 60000, finished: 600000, seen: 8000};
const API_ERROR_TTL = 180000;  // as long as a working record: see overall()
const REQ_TTL = 180000;
const SLEEP_AFTER = 1200000;
const WORK = ['UserPromptSubmit', 'PreToolUse', 'PostToolUse', 'PostToolUseFailure', 'turn/start',
              'tool/call', 'approval/decided'];
const WAIT = ['PermissionRequest', 'approval/asked'];

// The one character of the page, drawn into whatever canvas #buddy the current view has.
const bot = typeof BVBuddy === 'function' ? new BVBuddy({morphEvery: 30}) : null;
let mouse = null;         // last pointer position {x, y} in page coordinates
let live = new Map();     // client:session -> agent record
let reqs = new Map();     // request id -> {model, at}: started on the service, not yet ended
let seenAt = new Map();   // client:session -> `at` of the last hook event taken
let waited = new Set();   // request ids of approval requests already taken
let spent = 0;            // timer of the balance refresh after work
let inflight = 0;         // the service's count (authoritative) ...
let inflightAt = 0;       // ... and when it came
let apiAt = 0;            // when a request last started on the service
let lastEvent = Date.now();
let bubbleHtml = '';      // the conversation last sent to the bubble
cur = ['idle'];

// ---- the records ----

function kindOf(ev) {
  const e = ev.event;
  if (WORK.includes(e) || (e === 'agent/status' && ev.detail === 'running')) return 'working';
  if (WAIT.includes(e)) return 'waiting';
  if (e === 'Stop' || (e === 'turn/end' && ev.detail === 'completed')) return 'finished';
  if (e === 'turn/end' || (e === 'agent/status' && ev.detail === 'idle')) return 'end';
  return null;
}

function onAgent(ev) {
  if (!ev || typeof ev !== 'object') return;
  const now = Date.now();
  const api = ev.client === 'api';
  // The service reports the help chat's own requests too, up to one poll later.
  if (api && (thinking || now - chatEnd < 12000)) return;
  // WorkBuddy asks again after the user approved; only the first per tool use counts.
  if (ev.event === 'PermissionRequest' && ev.request != null) {
    if (waited.has(ev.request)) return;
    if (waited.size > 500) waited.clear();
    waited.add(ev.request);
  }
  const key = ev.client + ':' + (ev.session == null ? '-' : ev.session);
  if (ev.source === 'hook') {
    // Reports can arrive late or out of order; the core stamps them on receipt.
    if (seenAt.has(key) && ev.at < seenAt.get(key)) return;
    if (seenAt.size > 500) seenAt.clear();
    seenAt.set(key, ev.at);
  }
  lastEvent = now;

  const become = state => live.set(key, {
    state,
    client: ev.client,
    model: ev.model,
    tool: ev.tool,
    status: ev.status,
    error: ev.error,
    time: ev.at || now,
    at: now,
  });
  const drop = (state, match = () => true) => {
    for (const [k, r] of live) {
      if (r.client === ev.client && r.state === state && match(k, r)) live.delete(k);
    }
  };
  const failed = !!ev.error || (typeof ev.status === 'number' && ev.status >= 400);
  if (api) {
    if (ev.event === 'start') {
      reqs.set(ev.request, {model: ev.model, at: now});
      apiAt = now;
      drop('error');
    } else if (ev.event === 'end') {
      reqs.delete(ev.request);
    }
    if (failed) become('error');
  } else if (ev.error) {
    become('error');
  } else {
    const kind = kindOf(ev);
    if (kind === 'working') {
      drop('error');
      // A new turn: approvals of other sessions left for a minute were most likely cancelled.
      if (ev.event === 'UserPromptSubmit' || ev.event === 'turn/start') {
        drop('waiting', (k, r) => k !== key && now - r.at > 60000);
      }
      become('working');
    } else if (kind === 'waiting' || kind === 'finished') {
      become(kind);
    } else if (kind === 'end') {
      drop('working', k => ev.session == null || k === key);
    }
  }
  refresh();
}

function onInflight(n) {
  const now = Date.now();
  const count = typeof n === 'number' && Number.isFinite(n) ? n : 0;
  // The help chat's own request is counted by the service too.
  const next = Math.max(0, count - (thinking ? 1 : 0));
  if (inflight !== 0 && next === 0) {
    clearTimeout(spent);
    spent = setTimeout(() => {
      spent = 0;
      call('refresh_balance').catch(() => {});
    }, 4000);
  }
  inflight = next;
  inflightAt = now;
  if (next === 0) {
    reqs.clear();
  } else {
    // Requests running after an approval request mean the user has answered it.
    for (const [k, r] of live) {
      if (r.state === 'waiting' && now - r.at > 2000) live.set(k, {...r, state: 'working', at: now});
    }
  }
  refresh();
}

function latest(state) {
  let best = null;
  for (const r of live.values()) {
    if (r.state === state && (!best || r.at >= best.at)) best = r;
  }
  return best;
}

function overall() {
  const now = Date.now();
  for (const [k, r] of live) {
    let left;
    if (r.state === 'finished' && r.seen) left = r.seen + TTL.seen;
    // An API error lives as long as a working record, so a client whose errors come without a
    // hook does not show working again first.
    else if (r.state === 'error' && r.client === 'api') left = r.at + API_ERROR_TTL;
    else left = r.at + TTL[r.state];
    if (now > left) live.delete(k);
  }
  for (const [k, q] of reqs) {
    if (now - q.at > REQ_TTL) reqs.delete(k);
  }
  for (const state of ['waiting', 'error', 'working']) {
    const r = latest(state);
    if (r) return [state, r];
  }
  const done = latest('finished');
  const busy = (inflight > 0 && now - inflightAt < REQ_TTL) || reqs.size > 0;
  // The service reports the end of a request only at its next poll: a client's finish shows
  // first; 15 s later, requests still running belong to another session.
  if (busy && !(done && done.at > apiAt && now - done.at < 15000)) {
    let model;
    let started = -Infinity;
    for (const q of reqs.values()) {
      if (q.at >= started) {
        started = q.at;
        model = q.model;
      }
    }
    return ['working', {client: 'api', model}];
  }
  if (done) {
    if (onHome && document.hasFocus() && !done.seen) done.seen = now;
    return ['finished', done];
  }
  if (low) return ['low'];
  return [now - lastEvent > SLEEP_AFTER ? 'sleeping' : 'idle'];
}

function refresh() {
  const next = overall();
  const changed = !cur || next[0] !== cur[0];
  const before = statusText(cur);
  if (changed) {
    if (bot) bot.setState(next[0]);
    toPet(next[0]);
  }
  cur = next;
  paintStatus();
  if (changed || statusText(cur) !== before) toBubble();
  wake();
}

function toPet(name) {
  emitTo('pet', 'pet-state', name);
}

function toBubble(html) {
  if (html === undefined) {
    if (!bubbleHtml) return;
    html = bubbleHtml;
  }
  bubbleHtml = html;
  const name = cur ? cur[0] : 'idle';
  const status = ['waiting', 'error', 'low'].includes(name) ? statusText(cur) : '';
  emitTo('petchat', 'chat-html', {html, thinking, status});
}

// ---- the status texts ----

// The client of a record as the client list names it: its label, or its full name.
function clientOf(id) {
  return known.find(c => c.id === id) || {};
}

function who(r) {
  const c = clientOf(r && r.client);
  return c.short || c.name || 'AI';
}

function statusText(c) {
  if (!Array.isArray(c)) return '';
  const [name, r] = c;
  switch (name) {
    case 'working':
      return who(r) + ' 正在干活…';
    case 'waiting':
      return who(r) + ' 等你去它窗口里点允许';
    case 'error':
      return broke(r) ? '余额不足，充值或兑换后才能接着用' : who(r) + ' 出错了';
    case 'finished':
      return who(r) + ' 跑完了';
    case 'low':
      return low || '';
    default:
      return '';
  }
}

// The raw error (mostly English) for the tooltip: the status first when the text lacks it.
function errText(r) {
  let text = r && r.error != null ? String(r.error) : '';
  if (r && r.status != null && !text.startsWith(String(r.status))) text = r.status + ' ' + text;
  text = text.trim();
  return text || '未知错误';
}

function statusHtml(c) {
  const text = statusText(c);
  if (!text) return '';
  const error = c[0] === 'error';
  const tip = error ? errText(c[1]) : text;
  return `<span title="${esc(tip)}">${esc(text)}</span>` +
      (error ? ` <a href="#" id="ask">问问小助理</a>` : '');
}

function paintStatus() {
  const el = document.getElementById('status');
  if (!el) return;
  const html = statusHtml(cur) || `<span>${esc(el.dataset.tip || '')}</span>`;
  // Rewritten only on a change, so the link never flickers under the pointer.
  if (el.dataset.html === html) return;
  el.dataset.html = html;
  el.innerHTML = html;
}

// ---- the character on the page ----

let polling = false;
// Whether the window can be seen: the core says "seen" false while it is unmapped, minimized, on
// another workspace or wholly covered by other windows.
let seen = true;

function canvas() {
  const c = document.getElementById('buddy');
  return c && c.clientWidth ? c : null;
}

// The character is drawn only while somebody can see it.
function visible() {
  return awake() && seen;
}

// Starts the frame loop and the pointer poll when there is something to show; both stop by
// themselves while the window is hidden, unseen or the view has no character, so such a window
// costs nothing but the state's one computation a second.
function wake() {
  if (!bot || !visible() || !canvas()) return;
  loop.run(true);
  if (HOST && !polling) {
    polling = true;
    setTimeout(pollPointer, 50);
  }
}

const loop = bot ? BVBuddy.pace(frame) : null;
if (bot) bot.onChange = () => loop.kick();

// One frame: the gaze follows the pointer, the clock moves on, and the canvas is drawn when the
// picture changed. Answers how many frames a second the character needs next.
function frame(dt) {
  const c = visible() ? canvas() : null;
  if (!c) {
    loop.run(false);
    return 0;
  }
  const box = c.getBoundingClientRect();
  if (mouse) {
    bot.lookX = Math.max(-1, Math.min(1, (mouse.x - (box.left + box.width / 2)) / 300));
    bot.lookY = Math.max(-1, Math.min(1, (box.top + 0.55 * box.height - mouse.y) / 300));
  }
  bot.advance(dt);
  bot.render(c, c.clientWidth, c.clientWidth);
  return bot.rate();
}

// The pointer, also outside the window (the character sits at its right edge). Over the window
// the page's own mouse events carry it; outside, `cursor` is asked 20 times a second while the
// pointer moves and 4 times a second once it has stood still for 2 s. A move draws at once.
let movedAt = 0;
let over = false;     // the pointer is over the page: its mouse events say where
let checkedAt = 0;    // when `cursor` was last asked while the pointer was over the page

function pointTo(next) {
  if (next === mouse || (next && mouse && next.x === mouse.x && next.y === mouse.y)) return;
  mouse = next;
  movedAt = performance.now();
  if (loop) loop.kick();
}

function pollPointer() {
  if (!visible() || !canvas()) {
    polling = false;
    return;
  }
  const t = performance.now();
  // Over the page only a slow check: a leave the page was not told of is found within a second.
  if (!over || t - checkedAt > 1000) {
    if (over) checkedAt = t;
    call('cursor').then(
        p => {
          if (!Array.isArray(p)) {
            if (p == null) pointTo(null);
            return;
          }
          over = p[0] >= 0 && p[1] >= 0 && p[0] < innerWidth && p[1] < innerHeight;
          pointTo({x: p[0], y: p[1]});
        },
        () => {});
  }
  setTimeout(pollPointer, t - movedAt < 2000 ? 50 : 250);
}

document.addEventListener('mousemove', e => {
  over = true;
  pointTo({x: e.clientX, y: e.clientY});
});
document.documentElement.addEventListener('mouseleave', () => {
  over = false;
  if (HOST) return;  // the poll follows the pointer outside
  mouse = null;
  if (bot) {
    bot.lookX = 0;
    bot.lookY = 0;
  }
});

// ---- events ----

if (HOST) {
  // The web view may report a hidden window as visible: the core's "shown" is what counts.
  let told = false;
  shown = false;
  Promise.resolve()
      .then(() => HOST.invoke('window|is_visible', {}))
      .then(v => !!v, () => true)
      .then(v => {
        if (!told) shown = v;
        wake();
      });
  listen('shown', v => {
    told = true;
    shown = !!v;
    wake();
  });
  listen('seen', v => {
    seen = !!v;
    wake();
  });
}
document.addEventListener('visibilitychange', wake);

listen('agent', onAgent);
listen('inflight', onInflight);
listen('pet-ready', () => toPet(cur[0]));
listen('pet-wake', () => {
  lastEvent = Date.now();
  refresh();
});
listen('bubble-ready', opened => {
  if (opened === true) askErr(cur[0] === 'error' ? cur[1] : undefined);
  else drawChat();
});
listen('bubble-ask', m => {
  if (thinking || !m || typeof m !== 'object') return;
  ask(String(m.text == null ? '' : m.text), Array.isArray(m.images) ? m.images : []);
});

on('home', refresh);
on('balance', refresh);
views.add('activity', {
  reset() {
    live.clear();
    reqs.clear();
  },
});

// Outside the app: try the character from the developer console.
if (!HOST) {
  window.demoAgent = ev => onAgent(Object.assign(
      {source: ev && ev.client === 'api' ? 'api' : 'hook',
       at: Date.now()},
      ev));
  window.demoInflight = onInflight;
}

setInterval(refresh, 1000);
