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
      // Rows that can read the same settings file (Qoder and Qoder CN) all lose the mark.
      for (const id of [c.id].concat(c.shares || [])) unmarkFilled(id);
    }
    messageView(`${c.name} 恢复好了`, said, false);
  };
}

views.add('confirm', {open: confirmView});
views.add('done', {open: doneView});
views.add('restore', {open: restoreView});
