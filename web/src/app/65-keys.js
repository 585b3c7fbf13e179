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
// `after` (optional) runs once the next view is drawn.
async function use(btn, label, getIds, back, pick, after) {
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
      // Without the guide's source the step ends where it began.
      if (!views.open('guide', p, one, back)) throw '';
    } else {
      confirmView(p, back, pick);
    }
    if (after) after();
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
  const read = await readFirst('正在读取分组…', 'groups', '读不到分组',
                               () => groupsView(acct, pick, cur, keep));
  if (!read) return;
  const groups = Array.isArray(read.v) ? read.v : [];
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
          `<div class="panel">${rows.join('')}</div><p class="tip" id="left" hidden></p>` +
          `<footer><span class="err" id="err"></span>` +
          `<button type="button" class="ghost" id="back">返回</button>` +
          `<button type="button" class="primary" id="make"${free ? '' : ' disabled'}>建好并下一步` +
          `</button></footer>`);
  byId('back').onclick = () => keysView(acct, pick, cur);
  const keys = (acct && Array.isArray(acct.keys)) ? acct.keys : [];
  const groupOf = id => (keys.find(k => k.id === id) || {}).group;
  // Keys made in this rendering, by group: a retry in a group reuses its key; the keys of the
  // other groups are left behind and named, so the user can remove them.
  const made = new Map();
  let group = null;  // the group of the last press
  const leftNote = () => {
    const names = [...made.keys()].filter(g => g !== group).map(g => `「DUre-${g}」`);
    return names.length ? `先建的${names.join('、')}没用上，不要的话在首页「令牌管理」里删掉` : '';
  };
  const makeKey = async () => {
    const checked = app.querySelector('input[name="group"]:checked');
    group = checked && checked.value;
    const kept = keep.filter(id => groupOf(id) !== group);
    const kg = kept.map(groupOf);
    if (new Set(kg).size < kg.length) throw '勾了两个同一分组的令牌，返回去掉一个再新建';
    const note = byId('left');
    note.textContent = leftNote();
    note.hidden = !note.textContent;
    if (!made.has(group)) made.set(group, await call('create', {group}));
    return [made.get(group)].concat(kept);
  };
  // The next view names the keys left behind under its sub line.
  const nameLeft = () => {
    const sub = app.querySelector('h1 + .sub');
    const text = leftNote();
    if (!text || !sub) return;
    const p = document.createElement('p');
    p.className = 'tip';
    p.id = 'left';
    p.textContent = text;
    sub.after(p);
  };
  byId('make').onclick =
      () => use(byId('make'), '建好并下一步', makeKey, () => homeView(), pick, nameLeft);
}

views.add('keys', {open: keysView});
views.add('groups', {open: groupsView});
