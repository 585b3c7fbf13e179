// Built by scripts/build-web from web/src/app/*.js: edit those, not this file.

// ---- 00-base.js
// Shared helpers and page-wide state of the main page. The page script is one file built from the
// sources in this folder, joined in name order, so every top-level name here is visible to the
// views.

// The login-expired text, as the core words it; views compare error texts with it.
const EXPIRED = '登录过期了，请重新登录';

// The view container: every view replaces its whole content.
const app = document.getElementById('app');

// Page-wide state, kept while the page lives.
let onHome = false;    // the home view is the current view
let moreOpen = false;  // the home dock's "更多" cell is open
let homeData = null;   // the last account summary shown, or null
let known = [];        // the last client list read by the home view
let upd;               // version text of an update the core has installed
let paying = false;    // the top-up view waits for a payment; its view sets it

// Text of any value, safe to put into markup and attribute values.
function esc(v) {
  return (v == null ? '' : String(v)).replace(/[&<>"']/g, c => '&#' + c.charCodeAt(0) + ';');
}

function wait(ms, value) {
  return new Promise(resolve => setTimeout(() => resolve(value), ms));
}

// Display name of a key group.
function gname(group) {
  return group === 'auto' ? '自动' : group;
}

// Unix seconds of today's local midnight.
function midnight() {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

// Whether two masked keys denote the same key. The core keeps the first 7 and last 4 characters
// around "••••"; the account's mask has a longer middle, so only the ends can be compared.
function same(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  return a.slice(0, 7) === b.slice(0, 7) && a.slice(-4) === b.slice(-4);
}

// The number in a money text ("¥1,234.50" -> 1234.5).
function moneyNumber(text) {
  return Number(String(text).replace(/[^0-9.-]/g, ''));
}

// ---- 10-storage.js
// Local storage. The web view may refuse storage; a failed read counts as absent and a failed
// write is dropped, so no view ever sees a storage error.

function storeGet(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

// Answers whether the value was stored.
function storePut(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch (e) {
    return false;
  }
}

function pref(key, fallback) {
  const text = storeGet(key);
  if (text == null) return fallback;
  try {
    const value = JSON.parse(text);
    return value == null ? fallback : value;
  } catch (e) {
    return fallback;
  }
}

function setPref(key, value) {
  return storePut(key, JSON.stringify(value));
}

// Client ids the user marked as set up by hand ("加好了" in a guide).
function filled() {
  const ids = pref('filled', []);
  return Array.isArray(ids) ? ids.filter(id => typeof id === 'string' && id) : [];
}

function markFilled(id) {
  const ids = filled();
  if (!ids.includes(id)) setPref('filled', ids.concat(id));
}

function unmarkFilled(id) {
  setPref('filled', filled().filter(x => x !== id));
}

// ---- 20-bridge.js
// The way to the core. Inside the app the shell puts its bridge into the page before any script
// runs; a page on the app's own scheme without it is broken and must say so instead of showing
// made-up data. Only a page opened outside the app (an ordinary browser) runs in demo mode.

const HOST =
    window.__DURE__ && typeof window.__DURE__.invoke === 'function' ? window.__DURE__ : null;
const APP_SCHEME = 'dure:';
const ON_APP_SCHEME = String(document.URL).startsWith(APP_SCHEME);
const DEMO = !HOST && !ON_APP_SCHEME;
const NO_BRIDGE = '页面没连上 DUre，退出 DUre 再打开试试';
const NO_DEMO = '这个页面要在 DUre 里打开';

// A rejection is always one ready-to-show text, whatever the bridge threw.
function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string' && e.message) return e.message;
  return String(e);
}

function call(cmd, args = {}) {
  if (HOST) {
    return new Promise(resolve => resolve(HOST.invoke(cmd, args))).catch(e => {
      throw errorText(e);
    });
  }
  if (DEMO) return demoBackend(cmd, args);
  return Promise.reject(NO_BRIDGE);
}

// Demo switch point: outside the app every call goes here. The demo back end (`demoCall`, with
// the host's invoke contract) is a source file of its own.
function demoBackend(cmd, args) {
  if (typeof demoCall === 'function') return demoCall(cmd, args);
  return Promise.reject(NO_DEMO);
}

// Events from the core and the other pages; only the host delivers them.
function listen(event, handler) {
  if (!HOST || typeof HOST.listen !== 'function') return;
  Promise.resolve()
      .then(() => HOST.listen(event, e => handler(e ? e.payload : undefined)))
      .catch(() => {});
}

// ---- 30-theme.js
// Light and dark theme. The user's explicit choice is stored under "theme"; without one the page
// follows the system appearance and leaves the window's own appearance to the system too.

const darkQuery = matchMedia('(prefers-color-scheme: dark)');
let pinnedTheme = storedTheme();

function storedTheme() {
  const t = storeGet('theme');
  return t === 'light' || t === 'dark' ? t : null;
}

function systemTheme() {
  return darkQuery.matches ? 'dark' : 'light';
}

function applyTheme(theme) {
  document.documentElement.dataset.theme = theme;
}

function setWindowTheme(theme) {
  if (HOST) call('window|set_theme', {theme}).catch(() => {});
}

applyTheme(pinnedTheme || systemTheme());
if (pinnedTheme) setWindowTheme(pinnedTheme);

darkQuery.addEventListener('change', () => {
  if (!pinnedTheme) applyTheme(systemTheme());
});

document.getElementById('theme').addEventListener('click', () => {
  const next = document.documentElement.dataset.theme === 'dark' ? 'light' : 'dark';
  // The choice holds for this page even when it cannot be stored.
  pinnedTheme = next;
  applyTheme(next);
  setWindowTheme(next);
  storePut('theme', next);
});

// ---- 40-frame.js
// The view switch, the message view, the transient hint and the start of the page. Views are
// source files of their own; the frame calls a view only once its source is part of the page.

function closeCtx() {
  const ctx = document.getElementById('ctx');
  if (ctx) ctx.remove();
}

function view(cls, html) {
  if (cls !== 'home') moreOpen = false;
  onHome = false;
  // A view that scrolled down and then became shorter would otherwise stay drawn off position.
  app.scrollTop = 0;
  app.className = cls || '';
  app.innerHTML = html;
  closeCtx();
}

function goHome() {
  if (typeof homeView === 'function') homeView();
}

function messageView(title, text, bad, retry) {
  const hero = bad ? '<div class="hero bad">!</div>' : '<img class="hero" src="logo.png" alt="">';
  const again = retry ? '<button type="button" class="primary" id="retry">重试</button>' : '';
  view(
      'center',
      `${hero}<h1>${esc(title)}</h1><p class="sub">${esc(text)}</p>` +
          `<footer><button type="button" class="ghost" id="back">返回</button>${again}</footer>`);
  document.getElementById('back').onclick = goHome;
  if (retry) document.getElementById('retry').onclick = () => retry();
}

// Elements showing a hint: element -> {nodes: the content to bring back, timer}. The dock writes
// into `nodes` while a hint shows, so the line ends up showing what the pointer is on.
const hinted = new WeakMap();

function hint(el, text, cls = 'oops', ms = 4000) {
  if (!el) return;
  let h = hinted.get(el);
  if (!h) {
    // Nodes, not markup, so links inside keep their handlers.
    h = {nodes: Array.from(el.childNodes), timer: 0};
    hinted.set(el, h);
  }
  const b = document.createElement('b');
  b.className = cls;
  b.textContent = text;
  el.replaceChildren(b);
  clearTimeout(h.timer);
  h.timer = setTimeout(() => {
    hinted.delete(el);
    el.replaceChildren(...h.nodes);
  }, ms);
}

// Only the newest start may draw: a slow answer to an older start (say, the first one at page
// load) must not replace the view of a setup link that came in meanwhile.
let loadSeq = 0;

async function load() {
  const mine = ++loadSeq;
  let p;
  try {
    p = await call('preview');
  } catch (e) {
    if (mine === loadSeq) messageView('这条链接用不了', e, true);
    return;
  }
  if (mine !== loadSeq) return;
  if (p != null) {
    if (typeof confirmView === 'function') confirmView(p);
  } else {
    goHome();
  }
}

// ---- 50-events.js
// What the core tells the page: an installed update and the balance.

function onUpdated(version) {
  upd = version;
  if (onHome && typeof homeView === 'function') homeView(true);
}

function onBalance(payload) {
  if (!homeData || !Array.isArray(payload)) return;
  const balance = payload[0];
  const isLow = !!payload[1];
  if (homeData.balance === balance && homeData.low === isLow) return;
  const rose = moneyNumber(balance) > moneyNumber(homeData.balance);
  homeData.balance = balance;
  homeData.low = isLow;
  // The low-balance text and the agent state belong to the activity code, once it is present.
  if (typeof lowText === 'function' && typeof low !== 'undefined') low = lowText(homeData);
  if (typeof refresh === 'function') refresh();
  if (paying && rose) {
    paying = false;
    if (typeof homeView === 'function') homeView(false, '到账了，现在余额 ' + balance);
  } else if (onHome && typeof homeView === 'function') {
    homeView();
  }
}

// ---- 90-start.js
// Global listeners, the one-time back-fill and the start of the page. Runs last.

// The web view's own context menu only where the user edits or picks text to copy.
document.addEventListener('contextmenu', e => {
  const t = e.target instanceof Element ? e.target : e.target.parentElement;
  if (t && t.closest('input, textarea')) return;
  if (t && t.closest('.msg') && String(getSelection())) return;
  e.preventDefault();
});

document.addEventListener('click', closeCtx);
window.addEventListener('blur', closeCtx);
document.addEventListener('keydown', e => {
  if (e.key === 'Escape') closeCtx();
});

// Clients set up by hand before the image tool existed get its entry once. "1" is stored first,
// so a reload while the calls run never repeats them. A page that cannot reach the core keeps the
// back-fill for a later start.
function backfillImageTool() {
  if (!HOST && !DEMO) return;
  if (storeGet('img-filled') != null) return;
  if (!storePut('img-filled', '1')) return;
  for (const id of filled()) call('guide_mcp', {id}).catch(() => {});
}

backfillImageTool();

listen('link', () => load());
listen('updated', onUpdated);
listen('balance', onBalance);

load();
