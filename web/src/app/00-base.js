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
// The agent-activity state, which the activity part of the page keeps: the low-balance text
// (false while the balance is fine), the overall state ([kind, record] or null) and whether the
// main window is shown.
let low = false;
let cur = null;
let shown = true;
// The help chat: a question waits for its answer; page time of its last answer.
let thinking = false;
let chatEnd = 0;

// The main window is shown and the page is not hidden.
function awake() {
  return shown && document.visibilityState === 'visible';
}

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
