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

// ---- 51-signin.js
// The sign-in view. Signing in happens in the browser: `login` opens the service's page and waits
// for the browser to come back; the view only shows what is going on.

function byId(id) {
  return document.getElementById(id);
}

// The login-expired text from any command leads to the sign-in view; answers whether it did.
function toLogin(e) {
  if (e !== EXPIRED) return false;
  loginView(EXPIRED);
  return true;
}

// Counts the sign-ins this page started; never reset, so the outcome of an older one (say, one
// that timed out after a newer one began) cannot change the screen.
let attempt = 0;

function loginView(err) {
  // A different account must not inherit the last one's check-in button.
  checkedIn = null;
  let pending = false;
  view(
      'center',
      `<img class="hero big signin" src="logo.png" alt="">` +
          `<h1>登录 Brastonvik</h1>` +
          `<p class="sub" id="sub">登录后看余额、一键把 Brastonvik 配到本机的 AI 软件。</p>` +
          `<p class="err" id="err">${esc(err || '')}</p>` +
          `<footer class="stack">` +
          `<button type="button" class="primary wide" id="login">登录</button>` +
          `<p class="line" id="again" hidden>没看到网页？<a href="#" id="reopen">再开一次</a></p>` +
          `<p class="line">还没有账号？<a href="#" id="signup">去注册</a></p>` +
          `</footer>`);
  const errLine = byId('err');

  // Opens the page of the sign-in that is still waiting; a new sign-in would make that page stale.
  const reopen = async () => {
    try {
      await call('login_again');
    } catch (e) {
      pending = false;
      errLine.textContent = e;
    }
  };

  byId('login').onclick = async () => {
    if (pending) return reopen();
    pending = true;
    const mine = ++attempt;
    errLine.textContent = '';
    byId('again').hidden = false;
    byId('sub').textContent =
        '浏览器里打开了 Brastonvik 网页：先登录网站，再点「授权」，会自动回到这里。';
    let welcome;
    try {
      welcome = await call('login');
    } catch (e) {
      if (mine === attempt) loginView(e);
      return;
    }
    if (mine === attempt || byId('login')) {
      homeView(false, welcome ? `DUre送你 ${welcome}，已到账` : undefined);
    }
  };
  byId('reopen').onclick = e => {
    e.preventDefault();
    reopen();
  };
  byId('signup').onclick = e => {
    e.preventDefault();
    call('open_page', {name: 'sign-up'}).catch(() => {});
  };
}

// ---- 55-home.js
// The home view: greeting band, client dock, balance row with check-in and top-up, tools, the
// redeem box and the bottom bar. It draws at once from what it read last time and refreshes
// quietly, so coming back to it is instant.

let refreshed = 0;     // page time of the last home draw
let checkedIn = null;  // null: no check-in button; false: can check in; true: done today
let checkinSeq = 0;    // drops check-in status answers that predate a press

// Where the invite link points: the service website the core talks to.
const WEBSITE = 'https://brastonvik.com';

const GREETINGS = [
  // [first hour, greeting, tip]
  [0, '夜深了', '注意休息，代码明天再写也不迟'],
  [5, '早上好', '新的一天，顺顺利利'],
  [9, '上午好', '今天也要高效哦'],
  [12, '中午好', '记得吃饭，午休一会儿'],
  [14, '下午好', '累了就起来走走，喝口水'],
  [18, '晚上好', '忙了一天，辛苦了'],
  [23, '夜深了', '注意休息，代码明天再写也不迟'],
];

function greet(name) {
  const hour = new Date().getHours();
  let row = GREETINGS[0];
  for (const r of GREETINGS) {
    if (hour >= r[0]) row = r;
  }
  return {text: row[1] + '，' + name, tip: row[2]};
}

// A money text with nothing left in it.
function isEmpty(money) {
  return !(moneyNumber(money) > 0);
}

function lowText(acct) {
  if (!acct || !acct.low) return false;
  return isEmpty(acct.balance) ? '余额用完了，充值或兑换后就能用' : '余额快用完了，记得充值';
}

// The agent state's current error record, for the help chat.
function errorRecord() {
  return typeof cur !== 'undefined' && Array.isArray(cur) && cur[0] === 'error' ? cur[1] :
                                                                                  undefined;
}

// Views of later pages are opened only once their sources are part of the page.
function openIf(name, ...args) {
  const fn = window[name];
  if (typeof fn === 'function') fn(...args);
}

function toolsBlock() {
  const cell = (id, title, line, tip) =>
      `<button type="button" id="${id}" data-tip="${tip}"><b>${title}</b><small>${line}</small>` +
      `</button>`;
  return `<div class="panel tools">` +
      cell('lines', '<i class="lamp" id="lamp"></i>线路', '<span id="linesSay">正在看…</span>',
           '你在用的模型现在线路怎么样，每分钟更新一次') +
      cell('tokens', '令牌管理', '管理你的 Brastonvik 令牌',
           '新建、改名、换分组、设额度和过期时间、停用、删除，和网站令牌页同步') +
      cell('plugins', '插件管理', '生图', '加在智能体里的本事，在这里开关。现在有生图') + `</div>`;
}

function homeMarkup(acct, list, flash) {
  const g = greet(acct.name);
  const empty = isEmpty(acct.balance);
  const hid = idList('hid');
  const hidN = list.filter(c => hid.includes(c.id)).length;
  const told = acct.today != null;
  const badge = acct.low ? `<span class="warn">${empty ? '用完了' : '快用完了'}</span>` : '';
  const detail = told || empty ? '明细' : '用量明细';
  let second = '';
  if (empty) {
    second = '充值或用兑换码兑换后就能用 · ';
  } else if (told) {
    second = `今日已用 ${esc(acct.today)} · `;
  }
  let right;
  if (flash) {
    right = `<span class="said">${esc(flash)}</span>`;
  } else if (upd) {
    right = `<a href="#" id="restart">新版本 ${esc(upd)} 已装好，点我重启</a>`;
  } else {
    right = `<a href="#" id="redeem"${empty ? ' class="strong"' : ''}>有兑换码？点我兑换</a>`;
  }
  const invite = acct.aff ?
      ` · <a href="#" id="invite" title="好友用你的链接注册、登录 DUre送 ¥5，之后好友每次充值你拿 10%">` +
          `邀请好友</a>` :
      '';
  return `<section class="hello">` +
      `<img class="wm" src="logo.png" alt="">` +
      `<canvas id="buddy" width="84" height="84" title="问问小助理"></canvas>` +
      `<a href="#" id="askme">有问题点我</a>` +
      `<p class="greet">${esc(g.text)}</p>` +
      `<p id="status" data-tip="${esc(g.tip)}">${esc(g.tip)}</p>` +
      `</section>` +
      `<h2><span>本机客户端</span>` +
      (hidN ?
           `<a href="#" id="hidLink" title="你从首页移除的，点开能加回来">已移除 ${hidN} 个</a>` :
           '') +
      `</h2>` + clientsBlock(list, acct.keys || []) +
      `<div class="panel balance"><div class="money">` +
      `<p>余额 <b id="balance">${esc(acct.balance)}</b>${badge}</p>` +
      `<p class="second" id="balLine">${second}<a href="#" id="logs">${detail}</a></p></div>` +
      `<button type="button" class="ghost" id="checkin" hidden>签到</button>` +
      `<button type="button" class="${acct.low ? 'primary' : 'ghost'}" id="wallet">充值</button>` +
      `</div>` + toolsBlock() + `<form class="redeem" id="redeemBox" hidden>` +
      `<div><input id="code" placeholder="粘贴兑换码" autocomplete="off" spellcheck="false">` +
      `<button type="submit" class="ghost" id="redeemGo">兑换</button></div>` +
      `<p class="err" id="redeemErr"></p></form>` +
      `<div class="bar"><span>${esc(acct.username)}${invite} · ` +
      `<a href="#" id="logout">退出登录</a></span><span id="flash">${right}</span></div>`;
}

async function homeView(quiet, flash) {
  let acct;
  let list;
  let up;
  // A draw after a wait must not replace a view the user moved to meanwhile.
  let mark = app.firstChild;
  if (!quiet && homeData) {
    acct = homeData;
    [list, up] = await Promise.all([call('clients'), call('updated')]).catch(() => [known, upd]);
    if (app.firstChild !== mark && !onHome) return;
    setTimeout(() => homeView(true, flash), 0);
  } else {
    if (!quiet) {
      view('center', '<p class="loading">正在读取账户…</p>');
      mark = app.firstChild;
    }
    try {
      [acct, list, up] = await Promise.all(
          [call('account', {since: midnight()}), call('clients'), call('updated')]);
    } catch (e) {
      if (quiet || app.firstChild !== mark) return;
      messageView('连不上 Brastonvik', e, true, () => homeView());
      return;
    }
    homeData = acct;
    if (quiet ? !onHome : app.firstChild !== mark && !onHome) return;
    if (acct == null) {
      loginView();
      return;
    }
  }
  drawHome(acct, list || [], up, flash);
}

function drawHome(acct, list, up, flash) {
  known = list;
  refreshed = Date.now();
  if (upd == null && up) upd = up;
  if (typeof low !== 'undefined') low = lowText(acct);
  view('home', homeMarkup(acct, list, flash));
  onHome = true;
  if (typeof refresh === 'function') refresh();
  wireHome(acct);
  wireDock();
  lights();
  checkinButton();
  paintHealth();
  if (moreOpen) openMore();
}

// The lines summary on the tools row, once the lines view is part of the page.
function paintHealth() {
  if (typeof loadHealth !== 'function' || typeof paintLines !== 'function') return;
  Promise.resolve().then(() => loadHealth()).then(h => paintLines(h)).catch(() => {});
}

function click(id, fn) {
  const el = byId(id);
  if (!el) return;
  el.onclick = e => {
    e.preventDefault();
    fn(el);
  };
}

function wireHome(acct) {
  const ask = () => openIf('chatView', errorRecord());
  click('buddy', ask);
  click('askme', ask);
  byId('status').onclick = e => {
    if (e.target instanceof Element && e.target.closest('#ask')) {
      e.preventDefault();
      ask();
    }
  };
  click('wallet', () => openIf('topupView'));
  click('logs', () => call('open_page', {name: 'logs'}).catch(() => {}));
  click('lines', () => openIf('linesView'));
  click('tokens', () => openIf('tokensView'));
  click('plugins', () => openIf('pluginsView'));
  click('restart', el => call('restart').catch(e => (el.textContent = e)));
  click('invite', () => {
    const link = WEBSITE + '/guide/clients/?aff=' + encodeURIComponent(acct.aff) + '#helper';
    call('copy', {
      text:
          '我在用 Brastonvik 的 DUre，点一下就把常用的 AI 编程工具接好。用我的链接下载、登录，送你 ¥5：' +
          link
    })
        .then(
            () => hint(
                byId('flash'), '邀请链接已复制，发给好友。好友每次充值，你拿 10%', 'note', 8000),
            e => hint(byId('flash'), e));
  });
  click('logout', async () => {
    await call('logout').catch(() => {});
    forgetUser();
    loginView();
  });
  click('hidLink', () => {
    moreOpen = true;
    openMore();
    const back = app.querySelector('.cell .pill[data-act="back"]');
    if (back) back.focus();
  });
  wireRedeem();
}

// Sign-out: what belonged to the signed-in user goes; the client list and the update stay. The
// chat and the agent records belong to their own sources, once those are part of the page.
function forgetUser() {
  const clear = v => {
    if (v instanceof Map || v instanceof Set) {
      v.clear();
    } else if (Array.isArray(v)) {
      v.length = 0;
    } else if (v && typeof v === 'object') {
      for (const k of Object.keys(v)) delete v[k];
    }
  };
  if (typeof chat !== 'undefined') clear(chat);
  if (typeof pics !== 'undefined') clear(pics);
  if (typeof live !== 'undefined') clear(live);
  if (typeof reqs !== 'undefined') clear(reqs);
  try {
    if (typeof chatCtx !== 'undefined') chatCtx = null;
    if (typeof asked !== 'undefined') asked = null;
  } catch (e) {
    // a constant of a later source: nothing to reset
  }
  checkedIn = null;
  homeData = null;
}

function paintCheckin() {
  const b = byId('checkin');
  if (!b) return;
  b.hidden = checkedIn == null;
  b.disabled = checkedIn === true;
  b.textContent = checkedIn === true ? '已签到' : '签到';
}

function checkinText(e) {
  if (e === 'Already checked in today') return '今天已经签过了';
  if (e === 'Check-in feature is not enabled') return '网站暂时没开签到';
  if (/[\u4e00-\u9fff]/.test(e)) return e;
  return '签到没成功，稍后再试';
}

function checkinButton() {
  const seq = ++checkinSeq;
  paintCheckin();
  call('checkin_status')
      .then(
          done => {
            if (seq === checkinSeq) checkedIn = !!done;
          },
          () => {
            if (seq === checkinSeq) checkedIn = null;
          })
      .then(paintCheckin);
  const b = byId('checkin');
  if (!b) return;
  b.onclick = async () => {
    checkinSeq++;
    b.disabled = true;
    b.classList.add('busy');
    let amount;
    try {
      amount = await call('checkin');
    } catch (e) {
      b.classList.remove('busy');
      if (toLogin(e)) return;
      if (e === 'Already checked in today') checkedIn = true;
      paintCheckin();
      hint(byId('balLine'), checkinText(e));
      return;
    }
    checkedIn = true;
    b.classList.remove('busy');
    paintCheckin();
    b.classList.add('pop');
    const gain = document.createElement('span');
    gain.className = 'gain';
    gain.textContent = '+' + amount;
    const balance = byId('balance');
    if (balance) balance.parentElement.append(gain);
    await wait(1100);
    const box = byId('redeemBox');
    if (onHome && (!box || box.hidden)) homeView(true, `签到成功，到账 ${amount}`);
  };
}

function redeemOpen() {
  const box = byId('redeemBox');
  return !!box && !box.hidden;
}

function wireRedeem() {
  const box = byId('redeemBox');
  const input = byId('code');
  const go = byId('redeemGo');
  const errLine = byId('redeemErr');
  click('redeem', link => {
    box.hidden = false;
    link.hidden = true;
    input.focus();
  });
  box.onsubmit = async e => {
    e.preventDefault();
    go.disabled = true;
    errLine.textContent = '';
    let amount;
    try {
      amount = await call('redeem', {code: input.value});
    } catch (err) {
      if (toLogin(err)) return;
      errLine.textContent = err;
      go.disabled = false;
      return;
    }
    homeView(true, `兑换成功，到账 ${amount}`);
  };
}

// A press outside an open, empty redeem box closes it; typed text or a redeem in flight keeps it.
document.addEventListener('pointerdown', e => {
  if (!onHome || !redeemOpen()) return;
  const box = byId('redeemBox');
  const link = byId('redeem');
  const t = e.target;
  if (t instanceof Node && (box.contains(t) || (link && link.contains(t)))) return;
  if (byId('code').value.trim() || byId('redeemGo').disabled) return;
  box.hidden = true;
  byId('redeemErr').textContent = '';
  if (link) link.hidden = false;
});

// Coming back to the window refreshes the home view, at most once per 10 s.
window.addEventListener('focus', () => {
  if (onHome && !redeemOpen() && Date.now() - refreshed > 10000) homeView(true);
});

// The lines summary follows every minute while the home view shows.
setInterval(() => {
  if (onHome) paintHealth();
}, 60000);

// ---- 60-dock.js
// The client dock of the home view: a grid of at most ten cells with the installed clients, a
// placeholder and a "更多" cell that holds the rest; a line under it explains the cell under the
// pointer or what to do next. A 3 s poll keeps the running dots and the list current.

const CELLS = 10;
const SHORT = {
  dsh: 'DeepSeek',
  ima: 'ima'
};
const SOON = {
  name: 'NUO',
  text: '即将推出'
};
const HOP = 600;      // one hop of the launch animation, as in the style sheet
const GRACE = 10000;  // a launched client may take this long to show up as running
const POLL = 3000;
const RANK = {
  bad: 0,
  idle: 1,
  hand: 2,
  ok: 3,
  filled: 3
};

let opening = {};       // client id -> page time of its last successful launch
let alive = new Set();  // ids the core last reported running
let asking = false;     // a poll is in flight
let dock = null;        // the drawn dock: clients by id and the summary line's nodes

function idList(key) {
  const v = pref(key, []);
  return Array.isArray(v) ? v.filter(x => typeof x === 'string') : [];
}

function userLabels() {
  const v = pref('names', {});
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function shortName(c) {
  return SHORT[c.id] || c.name;
}

function labelOf(c) {
  const l = userLabels()[c.id];
  return typeof l === 'string' && l ? l : shortName(c);
}

function keysOf(c) {
  return Array.isArray(c.keys) ? c.keys : [];
}

// The name of the account key a client's masked key belongs to, else the masked key itself (a key
// of another account, or one deleted since).
function keyName(k, keys) {
  const a = keys.find(x => same(k, x.key));
  return a ? a.name : k;
}

function clientState(c, keys, fill) {
  const mine = keysOf(c);
  const match = keys.filter(a => mine.some(k => same(k, a.key)));
  if (match.length && match.every(a => a.note)) return {state: 'bad', note: match[0].note};
  if (mine.length) return {state: 'ok'};
  if (c.manual) return {state: fill.includes(c.id) ? 'filled' : 'hand'};
  return {state: 'idle'};
}

function isOn(id) {
  return alive.has(id) || (opening[id] != null && Date.now() - opening[id] < GRACE);
}

// The window shows: the activity code's test once it is part of the page, else the page's own.
function windowShows() {
  return typeof awake === 'function' ? !!awake() : document.visibilityState === 'visible';
}

function tileLine(c, st, keys) {
  switch (st.state) {
    case 'bad':
      return `${c.name} · 令牌用不了了（${st.note}），点「修改」换一个`;
    case 'ok':
      return `${c.name} · 已接入 · ${keysOf(c).map(k => keyName(k, keys)).join('、')} · ` +
          `${c.models} 个模型`;
    case 'filled':
      return `${c.name} · 填过了 · 要改再点修改`;
    case 'hand':
      return `${c.name} · ` +
          (c.multi === false ? '有它的付费会员才能接，要在它的设置里填一次，DUre带你填' :
                               '要在它的设置里填一次，DUre带你填');
    default:
      return `${c.name} · 已安装，还没接入`;
  }
}

// Which clients go where, in which order, and how many cells they take.
function dockLayout(list, keys) {
  const hid = idList('hid');
  const pins = idList('pins');
  const fill = filled();
  const hidden = list.filter(c => hid.includes(c.id));
  const missing = list.filter(c => !c.installed && !hid.includes(c.id));
  const pos = new Map(list.map((c, i) => [c.id, i]));
  const pin = c => (pins.includes(c.id) ? pins.indexOf(c.id) : Infinity);
  const tiles = list.filter(c => c.installed && !hid.includes(c.id)).map(c => {
    const st = clientState(c, keys, fill);
    return {c, ...st, pinned: pins.includes(c.id), line: tileLine(c, st, keys)};
  });
  tiles.sort(
      (a, b) => pin(a.c) - pin(b.c) || (Number(b.c.used) || 0) - (Number(a.c.used) || 0) ||
          RANK[a.state] - RANK[b.state] || pos.get(a.c.id) - pos.get(b.c.id));
  const rest = missing.length + hidden.length;
  const fit = tiles.length + 1 + (rest > 0 ? 1 : 0) <= CELLS;
  const shown = fit ? tiles.length : CELLS - 2;
  tiles.forEach((t, i) => (t.visible = i < shown));
  return {tiles, missing, hidden, fit, keys, more: tiles.length - shown + rest};
}

const TICK =
    '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M4.5 8.3l2.3 2.3 4.7-4.9"/></svg>';

function tileHtml(t) {
  const c = t.c;
  const badge = t.state === 'ok' ? `<i class="badge ok">${TICK}</i>` :
      t.state === 'bad' ? '<i class="badge bad" aria-hidden="true">!</i>' :
                          '';
  const pill = t.state === 'idle' || t.state === 'hand' ? '接入' : '修改';
  return `<div class="cell${t.pinned ? ' pinned' : ''}" data-id="${esc(c.id)}" ` +
      `data-line="${esc(t.line)}"${t.visible ? '' : ' hidden'}>` +
      `<button type="button" class="ico${isOn(c.id) ? ' on' : ''}" data-act="launch" ` +
      `title="打开 ${esc(c.name)}" aria-label="打开 ${esc(c.name)}">` +
      `<img src="icons/${esc(c.id)}.png" alt="">${badge}<i class="dot"></i></button>` +
      `<span class="lbl">${esc(labelOf(c))}</span>` +
      `<button type="button" class="pill ${t.state}" data-act="keys">${pill}</button></div>`;
}

function greyCell(c, act, verb, line, withId) {
  return `<div class="cell"${withId ? ` data-id="${esc(c.id)}"` : ''} data-line="${esc(line)}" ` +
      `hidden><button type="button" class="ico grey" data-act="${act}" data-for="${esc(c.id)}" ` +
      `title="${verb} ${esc(c.name)}" aria-label="${verb} ${esc(c.name)}">` +
      `<img src="icons/${esc(c.id)}.png" alt=""></button>` +
      `<span class="lbl">${esc(labelOf(c))}</span>` +
      `<button type="button" class="pill out" data-act="${act}" data-for="${esc(c.id)}">${verb}` +
      `</button></div>`;
}

function moreLine(d) {
  if (d.missing.length === 1 && d.fit) {
    return `还支持 ${d.missing[0].name}，装好打开一次就能接入`;
  }
  if (d.tiles.some(t => !t.visible)) return '其余的客户端，和还能下载的';
  return '还支持这些客户端，装好打开一次就能接入';
}

function clientsBlock(list, keys) {
  const d = dockLayout(list, keys);
  dock = {byId: new Map(list.map(c => [c.id, c])), layout: d};
  if (!d.tiles.length && !d.hidden.length) {
    dock.layout = null;
    return `<div class="panel dock-empty"><p class="empty">本机还没装能接入的客户端，装好打开一次就能接入：</p>` +
        d.missing
            .map(
                c =>
                    `<div class="client"><img class="avatar" src="icons/${esc(c.id)}.png" alt="">` +
                    `<span class="name">${esc(c.name)}<small>${esc(c.about)}</small></span>` +
                    `<button type="button" class="ghost sm" data-act="download" ` +
                    `data-for="${esc(c.id)}">去下载</button></div>`)
            .join('') +
        `</div>`;
  }
  let cells = d.tiles.map(tileHtml).join('');
  cells += `<div class="cell soon" data-line="${SOON.name} · ${SOON.text}">` +
      `<span class="sq">?</span><span class="lbl">${SOON.name}</span>` +
      `<span class="pill plain">${SOON.text}</span></div>`;
  if (d.more > 0) {
    cells += `<div class="cell more" data-line="${esc(moreLine(d))}">` +
        `<button type="button" class="sq" data-act="more" aria-label="更多">+${d.more}</button>` +
        `<span class="lbl">更多</span></div>`;
    cells += d.missing.map(c => greyCell(c, 'download', '下载', `${c.name} · ${c.about}`, true))
                 .join('');
    cells += d.hidden.map(c => greyCell(c, 'back', '加回', `${c.name} · 你从列表里拿掉的`, false))
                 .join('');
  }
  return `<div class="dock"><div class="grid" id="grid">${cells}</div>` +
      `<p id="dockTip"></p></div>`;
}

// The summary line: text first, then, when several clients wait, the one-click button.
function dockSummary(d) {
  const tiles = d.tiles;
  const idle = tiles.filter(t => t.state === 'idle');
  const multi = idle.filter(t => t.c.multi !== false);
  const bad = tiles.find(t => t.state === 'bad');
  let text;
  if (bad) {
    text = `${bad.c.name} 的令牌用不了了，点它下面的「修改」`;
  } else if (idle.length > 1) {
    text = multi.length ? `${multi.map(t => shortName(t.c)).join('、')} 还没接入` :
                          `还有 ${idle.length} 个没接入`;
  } else if (idle.length === 1) {
    text = `${idle[0].c.name} 还没接入，点它下面的「接入」`;
  } else {
    const hand = tiles.find(t => t.state === 'hand' && t.c.multi !== false);
    if (hand) {
      text = `${hand.c.name} 要手动填一次，点它下面的「接入」`;
    } else {
      const ok = tiles.filter(t => t.state === 'ok');
      const done = ok.length + tiles.filter(t => t.state === 'filled').length;
      const names = [];
      for (const t of ok) {
        for (const k of keysOf(t.c)) {
          const n = keyName(k, d.keys);
          if (!names.includes(n)) names.push(n);
        }
      }
      text = `已接入 ${done} 个` + (ok.length ? ' · ' + names.join('、') : '') + ' · 点图标打开';
    }
  }
  const nodes = [document.createTextNode(text)];
  if (idle.length > 1 && multi.length) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'primary sm oneclick';
    b.textContent = '一键接入 ' + (multi.length > 1 ? multi.length + '个' : shortName(multi[0].c));
    const ids = idle.map(t => t.c.id);
    b.onclick = () => keysView(homeData, ids);
    nodes.push(document.createTextNode(' '), b);
  }
  return nodes;
}

// Puts nodes into the dock line; while a hint shows there, they become what the hint brings back.
function setLine(nodes) {
  const line = byId('dockTip');
  if (!line) return;
  const h = hinted.get(line);
  if (h) {
    h.nodes = nodes;
  } else {
    line.replaceChildren(...nodes);
  }
}

function openMore() {
  const more = app.querySelector('.cell.more');
  if (!more) return;
  for (const c of app.querySelectorAll('#grid .cell[hidden]')) c.hidden = false;
  more.remove();
}

function download(id) {
  call('download', {id}).then(() => {
    if (id === 'codex') {
      hint(
          byId('dockTip'),
          '装好后先别登录：回这里点 Codex 的「接入」，接好再打开。已经让你登录了就直接关掉它',
          'note', 12000);
    }
  }, e => hint(byId('dockTip'), e));
}

function putBack(id) {
  setPref('hid', idList('hid').filter(x => x !== id));
  homeView();
}

function takeOff(id) {
  const hid = idList('hid');
  if (!hid.includes(id)) setPref('hid', hid.concat(id));
}

function wireDock() {
  const d = dock && dock.layout;
  if (!d) {
    for (const b of app.querySelectorAll('.dock-empty [data-act="download"]')) {
      b.onclick = () => download(b.dataset.for);
    }
    return;
  }
  const grid = byId('grid');
  const summary = dockSummary(d);
  setLine(summary);
  const show = target => {
    const cell = target instanceof Element && target.closest('.cell');
    if (cell && grid.contains(cell)) setLine([document.createTextNode(cell.dataset.line)]);
  };
  grid.addEventListener('mouseover', e => show(e.target));
  grid.addEventListener('focusin', e => show(e.target));
  grid.addEventListener('mouseleave', () => setLine(summary));
  grid.addEventListener('focusout', e => {
    if (!(e.relatedTarget instanceof Node && grid.contains(e.relatedTarget))) setLine(summary);
  });
  grid.addEventListener('click', e => {
    const b = e.target instanceof Element && e.target.closest('[data-act]');
    if (!b) return;
    const cell = b.closest('.cell');
    const c = dock.byId.get(cell.dataset.id || b.dataset.for);
    switch (b.dataset.act) {
      case 'launch':
        return launch(b);
      case 'keys':
        return keysView(homeData, [c.id], keysOf(c));
      case 'download':
        return download(c.id);
      case 'back':
        return putBack(c.id);
      case 'more':
        moreOpen = true;
        return openMore();
    }
  });
  grid.addEventListener('contextmenu', e => {
    const cell = e.target instanceof Element && e.target.closest('.cell[data-id]');
    if (!cell) return;
    e.preventDefault();
    clientMenu(e, dock.byId.get(cell.dataset.id));
  });
}

function closeMenu() {
  closeCtx();
}

function clientMenu(e, c) {
  closeMenu();
  const cell = app.querySelector(`.cell[data-id="${CSS.escape(c.id)}"]`);
  let items;
  if (c.installed) {
    const pins = idList('pins');
    const pinned = pins.includes(c.id);
    items = [
      ['打开', () => cell && launch(cell.querySelector('[data-act="launch"]'))],
      [
        pinned ? '取消置顶' : '置顶',
        () => {
          const rest = pins.filter(x => x !== c.id);
          setPref('pins', pinned ? rest : [c.id].concat(rest));
          homeView();
        },
      ],
      ['重命名', () => renameClient(c)],
      ['移除…', () => removeView(c)],
    ];
  } else {
    items = [
      ['下载', () => download(c.id)],
      [
        '从列表里拿掉',
        () => {
          takeOff(c.id);
          homeView();
        },
      ],
    ];
  }
  const menu = document.createElement('div');
  menu.id = 'ctx';
  menu.className = 'menu';
  menu.setAttribute('role', 'menu');
  for (const [text, act] of items) {
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.textContent = text;
    b.onclick = () => {
      closeMenu();
      act();
    };
    menu.append(b);
  }
  document.body.append(menu);
  const r = menu.getBoundingClientRect();
  menu.style.left = Math.max(8, Math.min(e.clientX, innerWidth - r.width - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(e.clientY, innerHeight - r.height - 8)) + 'px';
}

function renameClient(c) {
  const lbl = app.querySelector(`.cell[data-id="${CSS.escape(c.id)}"] .lbl`);
  if (!lbl) return;
  const input = document.createElement('input');
  input.className = 'rename';
  input.maxLength = 12;
  input.value = labelOf(c);
  lbl.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  const end = save => {
    if (done) return;
    done = true;
    if (save) {
      const text = input.value.trim();
      const names = userLabels();
      if (!text || text === shortName(c)) {
        delete names[c.id];
      } else {
        names[c.id] = text;
      }
      setPref('names', names);
    }
    homeView();
  };
  input.addEventListener('keydown', e => {
    if (e.key === 'Enter') end(true);
    if (e.key === 'Escape') end(false);
  });
  input.addEventListener('blur', () => end(true));
}

function removeView(c) {
  let text = c.desktop ?
      `「只从列表移除」不动软件，${c.name} 还在电脑上，想加回来点「本机客户端」右边的「已移除」。` +
          `「卸载」会把它从电脑上删掉（挪进废纸篓，后悔了能拖回来）。` :
      `${c.name} 是命令行工具，DUre 卸不了它；这里只是不在首页显示，想加回来点「本机客户端」右边的「已移除」。`;
  if (keysOf(c).length) {
    text +=
        '它现在接着 Brastonvik，移除不会改它的配置；想让它回到接入前的样子，先点它下面的「修改」，里面有「恢复原样」。';
  }
  view(
      'center',
      `<img class="hero" src="icons/${esc(c.id)}.png" alt="">` +
          `<h1>把 ${esc(c.name)} 从首页拿掉？</h1><p class="sub">${esc(text)}</p>` +
          `<p class="err" id="err"></p><footer>` +
          `<button type="button" class="ghost" id="cancel">取消</button>` +
          (c.desktop ? '<button type="button" class="ghost danger" id="uninstall">卸载</button>' :
                       '') +
          `<button type="button" class="primary" id="drop">只从列表移除</button></footer>`);
  byId('cancel').onclick = () => homeView();
  byId('drop').onclick = () => {
    takeOff(c.id);
    homeView();
  };
  const un = byId('uninstall');
  if (!un) return;
  un.onclick = async () => {
    un.disabled = true;
    let said;
    try {
      said = await call('uninstall', {id: c.id});
    } catch (e) {
      if (toLogin(e)) return;
      byId('err').textContent = e;
      un.disabled = false;
      return;
    }
    homeView(false, said);
  };
}

async function launch(btn) {
  if (!btn || btn.dataset.hopping) return;
  const id = btn.closest('.cell').dataset.id;
  const img = btn.querySelector('img');
  const dot = btn.querySelector('.dot');
  btn.dataset.hopping = '1';
  img.classList.remove('nope');
  dot.classList.remove('lit');
  img.classList.add('hop', 'ripple');
  const start = Date.now();
  let err = null;
  try {
    await call('launch', {id});
  } catch (e) {
    err = e;
  }
  // At least two hops, and never stop in mid-air.
  const spent = Date.now() - start;
  await wait(spent < 2 * HOP ? 2 * HOP - spent : HOP - (spent % HOP));
  img.classList.remove('hop', 'ripple');
  void img.offsetWidth;  // the same animation can run again
  delete btn.dataset.hopping;
  if (err == null) {
    opening[id] = Date.now();
    btn.classList.add('on');
    dot.classList.add('lit');
  } else {
    img.classList.add('nope');
    hint(byId('dockTip'), err);
  }
}

// A changed list in what the dock shows: ids, installed flags or keys, in order.
function listChanged(a, b) {
  if (a.length !== b.length) return true;
  return a.some(
      (c, i) => c.id !== b[i].id || c.installed !== b[i].installed ||
          JSON.stringify(keysOf(c)) !== JSON.stringify(keysOf(b[i])));
}

async function lights() {
  if (asking || !onHome || !windowShows()) return;
  asking = true;
  try {
    const [running, list] = await Promise.all([call('running'), call('clients')]);
    alive = new Set(Array.isArray(running) ? running : []);
    for (const b of app.querySelectorAll('.cell[data-id] [data-act="launch"]')) {
      b.classList.toggle('on', isOn(b.closest('.cell').dataset.id));
    }
    if (onHome && known.length && Array.isArray(list) && listChanged(list, known)) homeView(true);
  } catch (e) {
    // the next poll tries again
  } finally {
    asking = false;
  }
}

setInterval(lights, POLL);

// ---- 65-keys.js
// Which keys a client shall use: the key list, the group list that makes a new key, and the step
// that turns the chosen keys into a pending setup and opens the confirm view or the guide.

function checkedIds(scope) {
  return Array.from(scope.querySelectorAll('input[type="checkbox"]:checked'), b => Number(b.value));
}

function keysView(acct, pick, cur = []) {
  const keys = (acct && Array.isArray(acct.keys)) ? acct.keys : [];
  const usable = keys.filter(k => !k.note);
  let pre = usable.filter(k => cur.some(c => same(c, k.key)));
  const had = pre.length > 0;
  if (!had) pre = usable.slice(0, 1);
  const one = pick.length === 1 ? known.find(c => c.id === pick[0]) : null;
  const rows = keys.map(k => {
    const on = pre.includes(k) ? ' checked' : '';
    return `<label class="client${k.note ? ' off' : ''}">` +
        `<input type="checkbox" value="${esc(k.id)}"${on}${k.note ? ' disabled' : ''}>` +
        `<span class="name">${esc(k.name)}<small class="mono">${esc(k.key)}</small></span>` +
        `<span class="tag">${esc(k.note || gname(k.group))}</span></label>`;
  });
  view(
      '',
      `<h1>用哪个令牌</h1><p class="sub">` +
          (usable.length ? '客户端用这个令牌调用 Brastonvik，费用从余额扣。一般勾一个就行。' :
                           '还没有能用的令牌，先点下面「新建一个令牌」。') +
          `</p><div class="panel keys">${rows.join('')}` +
          `<button type="button" class="add${usable.length ? '' : ' hot'}" id="add">` +
          `<i aria-hidden="true">+</i>新建一个令牌</button></div>` +
          (cur.length && one ? `<p class="undo"><a href="#" id="undo">不想用了？恢复 ${
                                   esc(one.name)} 原来的设置</a></p>` :
                               '') +
          `<footer><span class="err" id="err"></span>` +
          `<button type="button" class="ghost" id="back">返回</button>` +
          `<button type="button" class="primary" id="next"${usable.length ? '' : ' disabled'}>` +
          `下一步</button></footer>`);
  const panel = app.querySelector('.panel.keys');
  const first = panel.querySelector('input:checked');
  if (first) first.closest('label').scrollIntoView({block: 'nearest'});
  const again = () => keysView(acct, pick, cur);
  let touched = false;
  panel.addEventListener('change', () => {
    touched = true;
    byId('next').disabled = !checkedIds(panel).length;
  });
  byId('add').onclick = () => groupsView(acct, pick, cur, had || touched ? checkedIds(panel) : []);
  byId('back').onclick = () => homeView();
  const undo = byId('undo');
  if (undo) {
    undo.onclick = e => {
      e.preventDefault();
      restoreView(one, again);
    };
  }
  byId('next').onclick = () => {
    const ids = checkedIds(panel);
    const groups = ids.map(id => (keys.find(k => k.id === id) || {}).group);
    if (new Set(groups).size < groups.length) {
      byId('err').textContent = '勾了两个同一分组的令牌，留一个就行';
      return;
    }
    use(byId('next'), '下一步', () => ids, again, pick);
  };
}

// Chooses the keys, reads the pending setup and opens the next view. Every control that is on
// goes off while it runs, so nothing can start it twice; a failure turns them back on.
async function use(btn, label, getIds, back, pick) {
  const off = Array.from(app.querySelectorAll('button, input')).filter(x => !x.disabled);
  for (const x of off) x.disabled = true;
  btn.textContent = '读取中…';
  const errLine = app.querySelector('footer .err');
  if (errLine) errLine.textContent = '';
  try {
    const ids = await getIds();
    await call('choose', {ids: [].concat(ids)});
    const one = pick.length === 1 ? known.find(c => c.id === pick[0]) : null;
    const p = await call('preview');
    if (one && one.manual) {
      // The guide comes with its own source; until then the step ends where it began.
      if (typeof guideView !== 'function') throw '';
      guideView(p, one, back);
    } else {
      confirmView(p, back, pick);
    }
  } catch (e) {
    if (toLogin(e)) return;
    if (errLine) errLine.textContent = e;
    for (const x of off) x.disabled = false;
    btn.textContent = label;
  }
}

// A group's description without its leading name ("平价：..." -> "...").
function groupText(desc) {
  const text = desc == null ? '' : String(desc);
  const i = text.indexOf('：');
  return i > 0 ? text.slice(i + 1) : text;
}

async function groupsView(acct, pick, cur, keep = []) {
  view('center', '<p class="loading">正在读取分组…</p>');
  const mark = app.firstChild;
  let groups;
  try {
    groups = await call('groups');
  } catch (e) {
    if (app.firstChild !== mark || toLogin(e)) return;
    messageView('读不到分组', e, true, () => groupsView(acct, pick, cur, keep));
    return;
  }
  if (app.firstChild !== mark) return;
  groups = Array.isArray(groups) ? groups : [];
  const free = groups.find(g => !g.note);
  const rows = groups.map(
      g => `<label class="client${g.note ? ' off' : ''}">` +
          `<input type="radio" name="group" value="${esc(g.name)}"` +
          `${g === free ? ' checked' : ''}${g.note ? ' disabled' : ''}>` +
          `<span class="name">${esc(gname(g.name))}<small>${
               esc(groupText(g.desc))}</small></span>` +
          (g.note ? `<span class="tag note">${esc(g.note)}</span>` : '') + `</label>`);
  view(
      '',
      `<h1>新建令牌</h1><p class="sub">选个分组，分组决定能用哪些模型和价格。用多少扣多少余额，不用不扣；网站上随时能改。</p>` +
          `<div class="panel">${rows.join('')}</div>` +
          `<footer><span class="err" id="err"></span>` +
          `<button type="button" class="ghost" id="back">返回</button>` +
          `<button type="button" class="primary" id="make"${free ? '' : ' disabled'}>建好并下一步` +
          `</button></footer>`);
  byId('back').onclick = () => keysView(acct, pick, cur);
  const keys = (acct && Array.isArray(acct.keys)) ? acct.keys : [];
  const groupOf = id => (keys.find(k => k.id === id) || {}).group;
  // The key made in this rendering: a retry after a failed step reuses it, in its group.
  let made = null;
  const makeKey = async () => {
    const checked = app.querySelector('input[name="group"]:checked');
    const group = made ? made.group : checked && checked.value;
    const kept = keep.filter(id => groupOf(id) !== group);
    const kg = kept.map(groupOf);
    if (new Set(kg).size < kg.length) throw '勾了两个同一分组的令牌，返回去掉一个再新建';
    if (!made) made = {id: await call('create', {group}), group};
    return [made.id].concat(kept);
  };
  byId('make').onclick = () => use(byId('make'), '建好并下一步', makeKey, () => homeView(), pick);
}

// ---- 70-confirm.js
// Connecting clients: the confirm view (keys, models, the default model and the clients to
// write), the results of `apply`, and the restore of one client.

const ALL_GOOD =
    '已经开着的软件要先退出、再打开才生效。在软件里换模型时，选带 BV 或 Brastonvik 字样的。';

function confirmView(p, back, pick) {
  const sets = Array.isArray(p.sets) ? p.sets : [];
  const clients = Array.isArray(p.clients) ? p.clients : [];
  const have = clients.filter(c => c.installed && !c.manual);
  const hand = clients.filter(c => c.installed && c.manual);
  const solo = have.filter(c => c.multi === false);
  const one = pick && pick.length === 1 ? have.find(c => c.id === pick[0]) : null;
  const many = sets.length > 1;
  const title = (s, i) => (s.group ? gname(s.group) : `令牌 ${i + 1}`);
  const models = s => (Array.isArray(s.models) ? s.models : []);
  // A single-provider client is ticked only when it is the one the user started from or the only
  // one that can be written: connecting it replaces its default model.
  const ticked = c => (!pick || pick.includes(c.id)) && (c.multi || !!one || have.length === 1);

  const info = sets.map(
      (s, i) => `<div class="kv"><span>${many ? esc(title(s, i)) : '令牌'}</span>` +
          `<code>${esc(s.key)}</code></div>`);
  info.push(`<div class="kv"><span>接口地址</span><code>${esc(p.baseUrl)}</code></div>`);
  const modelPanels = sets.map(
      (s, i) => (many ? `<h3>${esc(title(s, i))}</h3>` : '') + `<div class="panel">` +
          models(s)
              .map(
                  (m, j) => `<div class="client model"><label>` +
                      `<input type="checkbox" data-set="${i}" data-i="${j}" checked>` +
                      `<code>${esc(m)}</code></label>` +
                      `<button type="button" class="def" data-set="${i}" data-i="${j}">设为默认` +
                      `</button></div>`)
              .join('') +
          `</div>`);
  let clientRows;
  if (have.length) {
    const note = '同时只接一家服务：勾上就改走 Brastonvik' + (many ? '（接默认模型那套）' : '') +
        '，「恢复原样」能换回';
    clientRows = have.map(
        c => `<label class="client"><input type="checkbox" data-client="${esc(c.id)}"` +
            `${ticked(c) ? ' checked' : ''}>` +
            `<img class="avatar" src="icons/${esc(c.id)}.png" alt="">` +
            `<span class="name">${esc(c.name)}` +
            (c.multi === false ? `<small>${note}</small>` : '') + `</span></label>`);
  } else if (hand.length) {
    clientRows =
        [`<p class="empty">${esc(hand.map(c => c.name).join('、'))} 要在${
             hand.length > 1 ? '它们' : '它'}` +
         `的设置里手动填一次：回首页点它下面的「接入」，DUre一步步带你填。</p>`];
  } else {
    clientRows = ['<p class="empty">本机还没装能接入的客户端，回首页看看怎么装。</p>'];
  }
  const tip = (solo.length ? `多数软件只是加上 Brastonvik 并设成默认；${
                                 solo.map(c => c.name).join('、')} 会换掉默认模型和模型列表。` :
                             '会把 Brastonvik 加进去并设成默认模型，你原来的其他设置不动。') +
      '不想用了点「修改」能恢复原样。';
  view(
      '',
      `<h1>${one ? `接入 ${esc(one.name)}` : '一键配置 Brastonvik'}</h1>` +
          `<p class="sub">确认后，勾选的客户端就能直接用上 Brastonvik，打开就是选好的默认模型。</p>` +
          `<div class="panel info${many ? ' wide' : ''}">${info.join('')}</div>` +
          `<h2><span>模型 <small>都勾着就行</small></span><a href="#" id="all">全选</a></h2>` +
          modelPanels.join('') + `<h2><span>配置到</span></h2>` +
          `<div class="panel">${clientRows.join('')}</div>` +
          `<p class="tip">${esc(tip)}</p>` +
          `<footer><span class="why" id="why"></span>` +
          `<button type="button" class="ghost" id="back">` +
          `${
              !have.length ? '回首页' :
                  back     ? '返回' :
                             '取消'}</button>` +
          `<button type="button" class="primary" id="go">确认配置</button></footer>`);

  let def = [0, sets.length ? sets[0].default : undefined];
  let sending = false;
  const boxes = Array.from(app.querySelectorAll('input[data-set]'));
  const buttons = Array.from(app.querySelectorAll('button.def'));
  const clientBoxes = Array.from(app.querySelectorAll('input[data-client]'));
  const modelOf = el => models(sets[el.dataset.set])[el.dataset.i];
  const isTicked = (i, m) =>
      boxes.some(b => Number(b.dataset.set) === i && modelOf(b) === m && b.checked);
  const tickedIn = i => boxes.filter(b => Number(b.dataset.set) === i && b.checked).map(modelOf);

  const sync = () => {
    if (!isTicked(def[0], def[1])) {
      let i = sets.findIndex((s, k) => tickedIn(k).length > 0);
      if (i < 0) i = 0;
      const on = tickedIn(i);
      const own = sets[i] && sets[i].default;
      def = [i, on.includes(own) ? own : on[0]];
    }
    for (const b of buttons) {
      const mine = Number(b.dataset.set) === def[0] && modelOf(b) === def[1];
      b.textContent = mine ? '默认' : '设为默认';
      b.classList.toggle('on', mine);
      b.hidden = !isTicked(Number(b.dataset.set), modelOf(b));
    }
    const all = boxes.every(b => b.checked);
    byId('all').textContent = all && boxes.length ? '全不选' : '全选';
    const anyModel = boxes.some(b => b.checked);
    const anyClient = clientBoxes.some(b => b.checked);
    byId('go').disabled = sending || !anyModel || !anyClient;
    byId('why').textContent = !anyModel ? '至少勾一个模型' :
        have.length && !anyClient       ? '至少勾一个客户端' :
                                          '';
  };

  for (const b of boxes.concat(clientBoxes)) b.addEventListener('change', sync);
  for (const b of buttons) {
    b.onclick = () => {
      def = [Number(b.dataset.set), modelOf(b)];
      sync();
    };
  }
  byId('all').onclick = e => {
    e.preventDefault();
    const all = boxes.every(b => b.checked);
    for (const b of boxes) b.checked = !all;
    sync();
  };
  byId('back').onclick = () => (back ? back() : homeView());
  byId('go').onclick = async () => {
    sending = true;
    const go = byId('go');
    go.disabled = true;
    go.textContent = '配置中…';
    const ids = clientBoxes.filter(b => b.checked).map(b => b.dataset.client);
    const picks = sets.map((s, i) => tickedIn(i));
    let results;
    try {
      results = await call('apply', {ids, picks, main: def[0], default: def[1]});
    } catch (e) {
      if (!toLogin(e)) messageView('没配成功', e, true);
      return;
    }
    doneView(results);
  };
  sync();
}

function doneView(results, title = '配置好了', good = ALL_GOOD) {
  const list = Array.isArray(results) ? results : [];
  const allGood = list.every(r => r.ok);
  const noneGood = list.every(r => !r.ok);
  let sub = good;
  if (!allGood) {
    sub = (noneGood ? '' : '配好的已经能用（开着的先退出再打开）。') +
        '没配好的看下面原因，处理完回首页点它下面的按钮再来一次。';
  }
  const rows = list.map(
      r => `<div class="result${r.ok ? '' : ' bad'}">` +
          `<i class="mark" aria-hidden="true">${r.ok ? '✓' : '✕'}</i>` +
          `<p><b>${esc(r.name)}</b><small>${esc(r.msg)}</small></p></div>`);
  view(
      'center',
      (allGood ? '<div class="hero">✓</div>' : '<div class="hero bad">!</div>') +
          `<h1>${
              allGood      ? esc(title) :
                  noneGood ? '没配好' :
                             '有的没配好'}</h1>` +
          `<p class="sub">${esc(sub)}</p>` +
          (rows.length ? `<div class="panel results">${rows.join('')}</div>` : '') +
          `<footer><button type="button" class="primary" id="done">完成</button></footer>`);
  byId('done').onclick = () => homeView();
}

function restoreView(c, back) {
  const text = c.manual ?
      `会去掉 DUre 给 ${c.name} 加的生图工具。模型是你自己填的，要在它的设置里删。` :
      '会去掉 Brastonvik，默认模型换回接入前的。你自己的其他设置不动，想再用随时点「接入」。';
  view(
      'center',
      `<img class="hero" src="icons/${esc(c.id)}.png" alt="">` +
          `<h1>恢复 ${esc(c.name)} 原来的设置？</h1><p class="sub">${esc(text)}</p>` +
          `<footer><button type="button" class="ghost" id="cancel">取消</button>` +
          `<button type="button" class="primary" id="restore">恢复</button></footer>`);
  const cancel = byId('cancel');
  const go = byId('restore');
  cancel.onclick = () => back();
  go.onclick = async () => {
    cancel.disabled = true;
    go.disabled = true;
    go.textContent = '恢复中…';
    let said;
    try {
      said = await call('restore', {id: c.id});
    } catch (e) {
      if (!toLogin(e)) messageView('没恢复成', e, true, () => restoreView(c, back));
      return;
    }
    if (c.manual) {
      // Qoder and Qoder CN can share one settings file, so both lose the mark.
      for (const id of c.id.startsWith('qoder') ? ['qoder', 'qoder-cn'] : [c.id]) unmarkFilled(id);
    }
    messageView(`${c.name} 恢复好了`, said, false);
  };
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
