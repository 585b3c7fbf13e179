// Key management: the account's keys as the website's key page lists them, and the form that
// makes a new key or changes one. Every change ends by drawing the list anew from the core.

// The date of Unix seconds in the local time zone as year/month/day, no leading zeros.
function day(sec) {
  const d = new Date(sec * 1000);
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;
}

// A date as the date input's value: yyyy-mm-dd in local time.
function ymd(d) {
  const two = n => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// Names of the local clients connected with this key, in the order of the last client list.
function usedBy(k) {
  return known.filter(c => Array.isArray(c.keys) && c.keys.some(x => same(x, k.key)))
      .map(c => c.name);
}

function tokenLine(k) {
  const parts = [k.note ? k.note : gname(k.group), '已用 ' + k.used,
                 k.left == null ? '不限额度' : '剩 ' + k.left];
  if (k.expires !== -1) parts.push(day(k.expires) + '到期');
  const users = usedBy(k);
  if (users.length) parts.push(users.join('、') + ' 在用');
  return parts.join(' · ');
}

// Milliseconds between the first click on "删除" and a second click that counts.
const CONFIRM_PAUSE = 400;

async function tokensView(flash = '') {
  const read = await readFirst('正在读取令牌…', 'tokens', '读不到令牌', () => tokensView());
  if (!read) return;
  const res = read.v;
  const sign = res && res.sign;
  const list = res && Array.isArray(res.list) ? res.list : [];
  const rows = list.map(
      (k, i) => `<div class="client tok">` +
          `<span class="name${k.note ? ' dim' : ''}">${esc(k.name)}<small>${esc(tokenLine(k))}</small></span>` +
          `<button type="button" class="ghost sm" data-copy="${i}">复制</button>` +
          `<button type="button" class="ghost sm" data-edit="${i}">修改</button></div>`);
  view(
      '',
      `<h1>令牌管理</h1><p class="sub">和网站令牌页是同一份，这里改了网站上也跟着变。</p>` +
          `<div class="panel keys tokens">${rows.join('')}` +
          `<button type="button" class="add${list.length ? '' : ' hot'}" id="add">` +
          `<i aria-hidden="true">+</i>新建令牌</button></div>` +
          `<footer><span class="said" id="flash">${esc(flash)}</span>` +
          `<button type="button" class="ghost" id="back">返回</button></footer>`);
  const flashLine = byId('flash');
  for (const b of app.querySelectorAll('[data-copy]')) {
    b.onclick = () => {
      call('token_copy', {id: list[Number(b.dataset.copy)].id})
          .then(() => '令牌已复制', e => e)
          .then(said => {
            flashLine.textContent = said;
          });
    };
  }
  for (const b of app.querySelectorAll('[data-edit]')) {
    b.onclick = () => tokenEditView(sign, list[Number(b.dataset.edit)]);
  }
  byId('add').onclick = () => tokenEditView(sign);
  byId('back').onclick = () => goHome();
}

async function tokenEditView(sign, k) {
  const read = await readFirst('正在读取分组…', 'groups', '读不到分组', () => tokenEditView(sign, k));
  if (!read) return;
  const groups = Array.isArray(read.v) ? read.v.slice() : [];
  // Opening the form never moves a key out of a group the service no longer offers.
  if (k && !groups.some(g => g.name === k.group)) groups.push({name: k.group});
  const group = k ? k.group : (groups[0] || {}).name;
  const name = k ? k.name : 'DUre-' + (groups.length ? gname(groups[0].name) : '');
  const noLimit = !k || k.limit == null;
  const never = !k || k.expires === -1;
  const users = k ? usedBy(k) : [];
  const options = groups.map(
      g => `<option value="${esc(g.name)}"${g.name === group ? ' selected' : ''}>` +
          `${esc(gname(g.name))}</option>`);
  const actions = k ?
      `<p class="acts"><a href="#" id="toggle">${k.status === 2 ? '启用这个令牌' : '停用这个令牌'}</a>` +
          ` · <a href="#" id="del" class="bad">删除</a></p>` +
          (users.length ?
               `<p class="note">${esc(users.join('、'))} 正用着它，停用或删除后要在首页重新接入</p>` :
               '') :
      '';
  view(
      '',
      `<h1>${k ? '修改令牌' : '新建令牌'}</h1><p class="sub">` +
          (k ? `<span class="mono">${esc(k.key)}</span> · 已用 ${esc(k.used)}` :
               '用多少扣多少余额，不用不扣。') +
          `</p><form class="panel tokform" id="form">` +
          `<label><span>名字</span><input id="name" maxlength="50" value="${esc(name)}"` +
          ` autocomplete="off" spellcheck="false"></label>` +
          `<label><span>分组</span><select id="group">${options.join('')}</select></label>` +
          `<label><span>额度上限</span><input id="limit" type="number" min="0" step="0.01"` +
          ` placeholder="${esc(sign || '')}" value="${noLimit ? '' : esc(k.limit)}"` +
          `${noLimit ? ' disabled' : ''}>` +
          `<span class="box"><input type="checkbox" id="nolimit"${noLimit ? ' checked' : ''}>不限</span>` +
          `</label>` +
          `<label><span>到期</span><input id="date" type="date"` +
          ` value="${never ? '' : esc(ymd(new Date(k.expires * 1000)))}"${never ? ' disabled' : ''}>` +
          `<span class="box"><input type="checkbox" id="never"${never ? ' checked' : ''}>永不</span>` +
          `</label></form>${actions}` +
          `<footer><span class="err" id="err"></span>` +
          `<button type="button" class="ghost" id="back">返回</button>` +
          `<button type="button" class="primary" id="save">${k ? '保存' : '新建'}</button></footer>`);
  const nameIn = byId('name');
  const groupIn = byId('group');
  const limitIn = byId('limit');
  const dateIn = byId('date');
  const noLimitBox = byId('nolimit');
  const neverBox = byId('never');
  const errLine = byId('err');
  let typed = false;
  nameIn.oninput = () => {
    typed = true;
  };
  groupIn.onchange = () => {
    if (!k && !typed) nameIn.value = 'DUre-' + gname(groupIn.value);
  };
  noLimitBox.onchange = () => {
    limitIn.disabled = noLimitBox.checked;
    if (!noLimitBox.checked) limitIn.focus();
  };
  neverBox.onchange = () => {
    dateIn.disabled = neverBox.checked;
    if (!neverBox.checked && !dateIn.value) dateIn.value = ymd(new Date(Date.now() + 30 * 86400000));
  };

  // Runs an action with the form's controls off; a failure turns them back on.
  const busy = async (action, flash) => {
    const off = Array.from(app.querySelectorAll('button, input, select')).filter(x => !x.disabled);
    for (const x of off) x.disabled = true;
    errLine.textContent = '';
    try {
      await action();
    } catch (e) {
      if (toLogin(e)) return;
      errLine.textContent = e;
      for (const x of off) x.disabled = false;
      return;
    }
    tokensView(flash);
  };
  byId('save').onclick = () => {
    let limit = null;
    if (!noLimitBox.checked) {
      limit = limitIn.value === '' ? NaN : Number(limitIn.value);
      if (!(limit > 0)) {
        errLine.textContent = '额度要大于 0，不想限就勾「不限」';
        return;
      }
    }
    let expires = -1;
    if (!neverBox.checked) {
      const [y, m, d] = dateIn.value.split('-').map(Number);
      if (!dateIn.value || !y) {
        errLine.textContent = '选个到期日期，或者勾「永不」';
        return;
      }
      expires = Math.floor(new Date(y, m - 1, d, 23, 59, 59).getTime() / 1000);
      if (expires * 1000 < Date.now()) {
        errLine.textContent = '到期日期已经过了';
        return;
      }
    }
    const edit = {id: k ? k.id : null, name: nameIn.value, group: groupIn.value, limit, expires};
    busy(() => call('token_save', {edit}), k ? '已保存' : '建好了，点「复制」拿令牌');
  };
  byId('back').onclick = () => tokensView();
  if (!k) return;
  const toggle = byId('toggle');
  toggle.onclick = e => {
    e.preventDefault();
    const on = k.status === 2;
    busy(() => call('token_status', {id: k.id, on}), on ? '已启用' : '已停用');
  };
  const del = byId('del');
  // The confirming click counts only after a short pause, so a habitual double click cannot
  // delete the key without the user reading the warning.
  let armed = false;
  let ready = false;
  del.onclick = e => {
    e.preventDefault();
    if (!armed) {
      armed = true;
      del.textContent = '再点一次确认删除（删了找不回）';
      del.classList.add('wait');
      setTimeout(() => {
        ready = true;
        del.classList.remove('wait');
      }, CONFIRM_PAUSE);
      return;
    }
    if (ready) busy(() => call('token_delete', {id: k.id}), '已删除');
  };
}

views.add('tokens', {open: tokensView});
