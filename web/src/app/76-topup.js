// The top-up view: amount tiers as the service's wallet page offers them (or fixed amounts when
// this login cannot read them), a free amount, the payment method, the order, and the wait for
// the balance to rise while the payment window is open.

// The last answer of topup_info; the next opening draws from it at once.
let topupInfo;

const TOPUP_METHODS = ['alipay', 'wxpay', 'qqpay'];
const TOPUP_FIXED = [10, 30, 50, 100, 200, 500];

// A number rounded to two decimals, without trailing zeros (10, 9.5, 12.35).
function nt(x) {
  return String(Number(x.toFixed(2)));
}

// A number of the answer, or the fallback when it is missing, not a number or 0.
function orOne(v, fallback) {
  const x = Number(v);
  return v == null || !Number.isFinite(x) || x === 0 ? fallback : x;
}

function topupRows(d) {
  const info = d && d.info;
  const amounts = info && Array.isArray(info.amount_options) ? info.amount_options : [];
  if (!amounts.length) return null;
  const rate = orOne(d.rate, 1);
  const price = orOne(d.price, 1);
  let show = rate;
  let ratio = price;
  if (d.display === 'CNY') {
    show = 1;
    ratio = price / rate;
  } else if (d.display === 'USD') {
    show = 1;
  }
  const first = (Number(info.first_topup_bonus) || 0) * show;
  const discount = info.discount && typeof info.discount === 'object' ? info.discount : {};
  const methods = Array.isArray(info.pay_methods) ? info.pay_methods : [];
  return {
    first: first > 0 ? nt(first) : false,
    min: Number(info.min_topup) || 0,
    methods: methods.filter(m => m && TOPUP_METHODS.includes(m.type)),
    rows: amounts.map(v => {
      const disc = orOne(discount[v], 1);
      const got = v * show;
      const bonus = got * (1 - disc) + first;
      return {v, got: nt(got + first), bonus: bonus > 0 ? nt(bonus) : false, pay: nt(v * ratio * disc)};
    }),
  };
}

function chipMarkup(c, i, on) {
  const inner = c.got == null ?
      `<b>¥${esc(c.v)}</b>` :
      `<b>到账 ¥${esc(c.got)}</b>` + (c.bonus ? `<span class="bonus">多送 ¥${esc(c.bonus)}</span>` : '') +
          `<small>付 ¥${esc(c.pay)}</small>`;
  return `<button type="button" class="chip${on ? ' on' : ''}" data-i="${i}">${inner}</button>`;
}

function topupView(msg) {
  const T = topupRows(topupInfo);
  const chips = T ? T.rows : TOPUP_FIXED.map(v => ({v}));
  let picked = chips.length > 1 ? 1 : 0;
  const methods = T && T.methods.length ? T.methods :
                                          [{type: 'alipay', name: '支付宝'}, {type: 'wxpay', name: '微信'}];
  const balance = homeData && homeData.balance ? homeData.balance : '—';
  view(
      'center',
      `<img class="hero" src="logo.png" alt=""><h1>充值</h1>` +
          `<p class="sub">现在余额 ${esc(balance)}。选个金额，扫码付款，到账后这里自动更新</p>` +
          (T && T.first ? `<p class="first">首充多送 ¥${esc(T.first)}，已经算在下面每一档里</p>` : '') +
          `<div class="chips" id="chips">${chips.map((c, i) => chipMarkup(c, i, i === picked)).join('')}</div>` +
          `<input class="amount" id="amount" inputmode="numeric" maxlength="5" autocomplete="off"` +
          ` placeholder="别的金额（元）${T && T.min ? '，最少 ' + esc(T.min) : ''}">` +
          `<div class="methods">` +
          methods
              .map((m, i) => `<label><input type="radio" name="method" value="${esc(m.type)}"` +
                       `${i ? '' : ' checked'}>${esc(m.name)}</label>`)
              .join('') +
          `</div><p class="err" id="err">${esc(msg || '')}</p>` +
          `<p class="line"><a href="#" id="web">去网站充值</a></p>` +
          `<footer><button type="button" class="ghost" id="back">返回</button>` +
          `<button type="button" class="primary" id="pay">去支付</button></footer>`);
  const amountIn = byId('amount');
  const payBtn = byId('pay');
  const paint = () => {
    for (const b of app.querySelectorAll('.chip')) b.classList.toggle('on', Number(b.dataset.i) === picked);
  };
  for (const b of app.querySelectorAll('.chip')) {
    b.onclick = () => {
      picked = Number(b.dataset.i);
      amountIn.value = '';
      paint();
    };
  }
  amountIn.oninput = () => {
    const digits = amountIn.value.replace(/\D/g, '');
    if (digits !== amountIn.value) amountIn.value = digits;
    if (digits) {
      picked = -1;
      paint();
    }
  };
  byId('back').onclick = () => goHome();
  byId('web').onclick = e => {
    e.preventDefault();
    call('open_page', {name: 'wallet'}).catch(() => {});
  };
  payBtn.onclick = async () => {
    const amount = amountIn.value ? Number(amountIn.value) : (chips[picked] || {}).v;
    if (!amount) {
      byId('err').textContent = '先选个金额';
      return;
    }
    const method = (app.querySelector('input[name="method"]:checked') || {}).value;
    payBtn.disabled = true;
    payBtn.textContent = '正在下单…';
    let money;
    try {
      money = await call('topup', {amount, method});
    } catch (e) {
      topupView(e);
      return;
    }
    paying = true;
    payWaitView(money);
  };
  if (msg !== undefined) return;
  call('topup_info').then(d => {
    if (JSON.stringify(d) === JSON.stringify(topupInfo)) return;
    topupInfo = d;
    if (payBtn.isConnected && !payBtn.disabled && !amountIn.value) topupView(null);
  }, () => {});
}

function payWaitView(money) {
  view(
      'center',
      `<img class="hero" src="logo.png" alt=""><h1>在弹出的窗口里扫码付款</h1>` +
          `<p class="sub">${money ? `应付 ¥${esc(money)}。` : ''}付完这里会自动更新，不用手动刷新</p>` +
          `<footer><button type="button" class="ghost" id="back">返回</button>` +
          `<button type="button" class="primary" id="done">我付好了</button></footer>`);
  byId('back').onclick = () => {
    paying = false;
    goHome();
  };
  byId('done').onclick = () => {
    call('watch_balance').catch(() => {});
    call('refresh_balance').catch(() => {});
    goHome();
  };
}

views.add('topup', {open: topupView});
