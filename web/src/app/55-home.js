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
  return Array.isArray(cur) && cur[0] === 'error' ? cur[1] : undefined;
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
      `<div class="bar"><span><span class="who">${esc(acct.username)}</span>${invite} · ` +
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
      // A login the service refused leads to the sign-in view with the reason, also from a
      // quiet refresh; any other failure of a quiet refresh shows nothing.
      if (quiet ? !onHome : app.firstChild !== mark) return;
      if (toLogin(e) || quiet) return;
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
  low = lowText(acct);
  view('home', homeMarkup(acct, list, flash));
  onHome = true;
  tell('home', acct);
  wireHome(acct);
  wireDock();
  lights();
  checkinButton();
  if (moreOpen) openMore();
  if (flash) revealBar();
}

// The bottom bar is the last thing of the home view: a message there (the answer to what the user
// just did) is scrolled into sight whole, however many lines it takes.
function revealBar() {
  if (onHome) app.scrollTop = app.scrollHeight;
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
  const ask = () => views.open('chat', errorRecord());
  click('buddy', ask);
  click('askme', ask);
  byId('status').onclick = e => {
    if (e.target instanceof Element && e.target.closest('#ask')) {
      e.preventDefault();
      ask();
    }
  };
  click('wallet', () => views.open('topup'));
  click('logs', () => call('open_page', {name: 'logs'}).catch(() => {}));
  click('lines', () => views.open('lines'));
  click('tokens', () => views.open('tokens'));
  click('plugins', () => views.open('plugins'));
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
            e => hint(byId('flash'), e))
        .then(revealBar);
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
// chat and the agent records go with their own parts' reset.
function forgetUser() {
  views.reset();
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
  if (onHome) tell('minute');
}, 60000);

views.add('home', {open: homeView});
