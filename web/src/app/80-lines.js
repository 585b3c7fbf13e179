// How the service's lines are doing for the user's models (the lines page and the summary on the
// home view's "线路" button), the switch of every connected client to a model's official provider
// and back, and the image-tool switch of the plug-ins page.

const LAMP = {ok: '正常', slow: '有点慢', down: '不稳', unknown: '没数据'};
// The states a lamp has a colour for; the colours are the lamp's classes in style.css, since
// the page's policy refuses inline styles.
const LAMP_LIT = ['ok', 'slow', 'down'];

function lampClass(status) {
  return LAMP_LIT.includes(status) ? `lamp ${status}` : 'lamp';
}

let healthDoc = null;  // the last health document received
let healthAt = 0;      // page time it was received
let myGroups = null;   // the groups the user works with, once the account's keys were read
let offs = [[], null];  // [the official providers, the id switched to or null]

function officialOf(model) {
  return offs[0].find(o => Array.isArray(o.models) && o.models.some(pair => pair[0] === model));
}

function activeOfficial() {
  return offs[1] == null ? undefined : offs[0].find(o => o.id === offs[1]);
}

// The groups of the account keys a local client is connected with; all of them when none is.
function groupsInUse(tokens) {
  const keys = tokens.filter(t => t && typeof t.key === 'string');
  const used = keys.filter(t => known.some(c => (c.keys || []).some(k => same(k, t.key))));
  const groups = [];
  for (const t of used.length ? used : keys) {
    if (t.group && !groups.includes(t.group)) groups.push(t.group);
  }
  return groups;
}

async function loadHealth(force) {
  if (!force && healthDoc && Date.now() - healthAt < 55000) return healthDoc;
  const quiet = p => p.then(v => v, () => undefined);
  const [doc, tokens, officials] = await Promise.all([
    quiet(call('health')),
    myGroups == null ? quiet(call('tokens')) : Promise.resolve(undefined),
    quiet(call('officials')),
  ]);
  if (Array.isArray(officials) && Array.isArray(officials[0])) offs = [officials[0], officials[1]];
  // `tokens` answers {sign, list}.
  if (myGroups == null && tokens && Array.isArray(tokens.list)) myGroups = groupsInUse(tokens.list);
  if (doc && Array.isArray(doc.models)) {
    healthDoc = doc;
    healthAt = Date.now();
  }
  return healthDoc;
}

function myLines(h) {
  const want = (myGroups || []).slice();
  if (want.includes('auto')) want.push('国模平价', '国模企业满血');
  const rows = h && Array.isArray(h.models) ? h.models : [];
  return rows.filter(r => r.group !== '国模特价' && (!want.length || want.includes(r.group)));
}

function paintLines(h) {
  const lamp = byId('lamp');
  const say = byId('linesSay');
  if (!lamp || !say) return;
  const rows = myLines(h).filter(r => r.status !== 'unknown');
  const bad = rows.find(r => r.status === 'down') || rows.find(r => r.status === 'slow');
  const active = activeOfficial();
  let state = '';
  let text;
  if (active) {
    state = 'slow';
    text = `在用 ${active.name} 官方`;
  } else if (!h) {
    text = '暂时看不到';
  } else if (bad) {
    state = bad.status;
    text = `${bad.model} ${LAMP[bad.status]}`;
  } else if (rows.length) {
    state = 'ok';
    text = '都正常';
  } else {
    text = '最近没数据';
  }
  lamp.className = lampClass(state);
  say.textContent = text;
}

function summary() {
  loadHealth(false).then(paintLines);
}
on('home', summary);
on('minute', summary);

const ORDER = {down: 0, slow: 1, ok: 2, unknown: 3};

async function linesView() {
  view('center', '<p class="loading">正在看线路…</p>');
  const mark = app.firstChild;
  const h = await loadHealth(true);
  if (app.firstChild !== mark) return;
  const rows = myLines(h)
                   .map((r, i) => [r, i])
                   .sort((a, b) => (ORDER[a[0].status] ?? 3) - (ORDER[b[0].status] ?? 3) || a[1] - b[1])
                   .map(([r]) => r);
  let sub = '暂时看不到线路情况，过一会儿再来';
  if (h) {
    const age = Math.max(0, Math.floor(Date.now() / 1000 - Number(h.at)));
    sub = '你在用的分组里每个模型现在的情况，' +
        (age < 90 ? '刚更新' : Math.round(age / 60) + ' 分钟前更新') + '。看的是大家最近 10 分钟的真实请求';
  }
  const active = activeOfficial();
  const panel = active ?
      `<div class="panel official"><p>现在走的是 <b>${esc(active.name)} 官方</b>` +
          `（你自己的 key，按官方原价）。Brastonvik 好了就切回来。</p>` +
          `<button type="button" class="primary sm" id="backBv">切回 Brastonvik</button></div>` :
      '';
  const line = (r, i) => {
    const seen = r.status in LAMP && r.status !== 'unknown';
    const time = seen && typeof r.first === 'number' && r.first !== 0 ? ` · ${r.first} 秒出字` : '';
    const off = officialOf(r.model);
    return `<div class="line"><i class="${lampClass(r.status)}"></i>` +
        `<p><b>${esc(r.model)}</b><small>${esc(gname(r.group))}</small></p>` +
        `<span class="state ${esc(r.status)}">${esc(LAMP[r.status] || LAMP.unknown)}${esc(time)}</span>` +
        (off ? `<button type="button" class="ghost sm" data-i="${i}" ` +
                 `title="Brastonvik 不稳时，用你自己的官方 key 先顶上">切官方</button>` :
               '') +
        `</div>`;
  };
  const body = rows.length ? `<div class="panel lines">${rows.map(line).join('')}</div>` :
      h                    ? '<p class="empty">最近没人用这些分组，没有数据</p>' :
                             '';
  view('', `<h1>线路</h1><p class="sub">${esc(sub)}</p>${panel}${body}` +
               `<footer><button type="button" class="ghost" id="back">返回</button></footer>`);
  byId('back').onclick = goHome;
  for (const b of app.querySelectorAll('button[data-i]')) {
    b.onclick = () => {
      const r = rows[Number(b.dataset.i)];
      officialView(r.model, officialOf(r.model));
    };
  }
  const backBv = byId('backBv');
  if (backBv) {
    backBv.onclick = async () => {
      backBv.disabled = true;
      backBv.textContent = '正在切回…';
      let results;
      try {
        results = await call('official_back');
      } catch (e) {
        backBv.disabled = false;
        backBv.textContent = '切回 Brastonvik';
        hint(backBv, e);
        return;
      }
      offs = [offs[0], null];
      doneView(results, '切回 Brastonvik 了',
               '已经开着的软件要先退出、再打开才生效。官方那套还留在智能体里当备用，下次不稳时在线路页点「切官方」就行。');
    };
  }
}

function officialView(model, o) {
  const pair = o.models.find(m => m[0] === model);
  const official = pair ? pair[1] : model;
  view(
      '',
      `<h1>切到 ${esc(o.name)} 官方</h1>` +
          `<p class="sub">Brastonvik 这条线路不稳时，可以先用你自己在 ${esc(o.name)} 官方的 key 顶上：` +
          `接着 Brastonvik 的智能体都换成官方的 ${esc(official)}，按官方原价扣你在官方的余额。` +
          `Brastonvik 好了，在线路页一键切回来。</p>` +
          `<div class="panel form"><label>官方 key<input type="password" id="okey" autocomplete="off" ` +
          `spellcheck="false" placeholder="${
              o.has_key ? '用上次存的就不用填；换一个就粘新的' :
                          esc(`粘贴 ${o.name} 官方的 API key`)}"></label></div>` +
          `<p class="tip">还没有？<a href="#" id="console">去 ${esc(o.name)} 开放平台拿一个</a>` +
          `（要先在那边充值）。key 只存在这台电脑上，不会上传。</p>` +
          `<footer><span class="err" id="oerr"></span>` +
          `<button type="button" class="ghost" id="back">返回</button>` +
          `<button type="button" class="primary" id="go">切过去</button></footer>`);
  byId('console').onclick = e => {
    e.preventDefault();
    call('official_console', {id: o.id}).catch(() => {});
  };
  byId('back').onclick = () => linesView();
  const go = byId('go');
  const errLine = byId('oerr');
  go.onclick = async () => {
    const field = byId('okey');
    const key = field.value.trim();
    if (!key && !o.has_key) {
      errLine.textContent = `先粘贴 ${o.name} 官方的 key`;
      return;
    }
    go.disabled = true;
    go.textContent = '正在切…';
    errLine.textContent = '';
    let results;
    try {
      results = await call('official_switch', {model, key: key || null});
    } catch (e) {
      // The pasted key stays in the field, so it need not be pasted again.
      errLine.textContent = e;
      go.disabled = false;
      go.textContent = '切过去';
      return;
    }
    field.value = '';
    if (Array.isArray(results) && results.some(r => r.ok)) offs = [offs[0], o.id];
    doneView(results, `切到 ${o.name} 官方了`,
             `已经开着的软件要先退出、再打开才生效。现在用的是你自己的 ${
                 o.name} 官方 key；Brastonvik 好了，在首页「线路」里点「切回 Brastonvik」。`);
  };
}

async function pluginsView() {
  const on = await call('image_on').then(v => v !== false, () => true);
  view('', `<h1>插件管理</h1><p class="sub">加在智能体里的本事，在这里开关</p>` +
               `<label class="panel plugin"><p><b>生图</b><small>在你的智能体（DeepSeek、WorkBuddy、Codex 等）` +
               `里说「画一张…」，能带参考图改图。使用你的 BV 额度，按张计费</small></p>` +
               `<input type="checkbox" class="switch" id="img"${on ? ' checked' : ''}></label>` +
               `<p class="tip" id="imgSay">${on ? '' : '生图关着：智能体里看不到这个工具'}</p>` +
               `<footer><button type="button" class="ghost" id="back">返回</button></footer>`);
  byId('back').onclick = goHome;
  const box = byId('img');
  const say = byId('imgSay');
  box.onchange = async () => {
    const want = box.checked;
    try {
      await call('set_image', {on: want});
    } catch (e) {
      box.checked = !want;
      say.textContent = e;
      return;
    }
    say.textContent = want ? '生图开了：新开的会话里智能体就能用' : '生图关了：新开的会话里智能体就看不到这个工具了';
  };
}

views.add('lines', {
  open: linesView,
  reset() {
    myGroups = null;
  },
});
views.add('official', {open: officialView});
views.add('plugins', {open: pluginsView});
