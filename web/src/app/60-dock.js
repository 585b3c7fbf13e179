// The client dock of the home view: a grid of at most ten cells with the installed clients, a
// placeholder and a "更多" cell that holds the rest; a line under it explains the cell under the
// pointer or what to do next. A 3 s poll keeps the running dots and the list current.

const CELLS = 10;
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
  return c.short || c.name;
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

// A client whose row says what to do after its download gets that said beside the dock.
function download(id) {
  const note = ((dock && dock.byId.get(id)) || {}).after_download;
  call('download', {id}).then(() => {
    if (note) hint(byId('dockTip'), note, 'note', 12000);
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
          `「卸载」会把它从电脑上删掉（挪进回收站，后悔了能拖回来）。` :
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
  if (asking || !onHome || !awake()) return;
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
