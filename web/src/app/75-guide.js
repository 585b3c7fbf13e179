// The guides of the clients set up by hand (Trae, Qoder and Qoder CN, Cursor, ima.copilot):
// numbered steps in the words of each client's own settings, a copy button beside every value to
// enter. The key never reaches the page; its button asks the core to copy it. Any copy, and
// "加好了", also asks the core to add the image tool to the client (not to ima, which reaches the
// service from its vendor's servers).

// Fill-ins: {url} {proto} {model} {key} {label} {name} {vision} {which}, {code: x}, {bold: x}.
const GUIDES = {
  trae: {
    open: '先登录 Trae，按 Ctrl+,（Mac 按 ⌘+,）打开设置，左边点「模型」，点「添加模型」，选最上面的「自定义模型」（有的版本叫「自定义配置」）。',
    steps: [
      ['「API 格式」选 {proto}'],
      ['「自定义请求地址」{url}（旁边「完整 URL」别打开）', 'url'],
      ['「模型 ID」{model}', 'model'],
      ['「模型展示名称」填 {label}', 'label'],
      ['「API 密钥」{key}', 'key'],
      ['展开「高级配置」，「上下文窗口（Token）」里「输入」填 {code: 1024000}', '1024000'],
      ['「输出」填 {code: 128000}；{vision}', '128000'],
      ['点「添加模型」（会先测一次能不能连上）。以后在对话框下面的模型选择里选 {name}。'],
    ],
    tip: '一个模型加一条，先加选好的这个就够用。想多加：再点一次「添加模型」，照上面再填一遍，「模型 ID」换一个。',
    proto: ['Anthropic Messages', 'OpenAI Responses API'],
    eye: '支持图片输入',
    on: '选「支持」',
    off: '选「不支持」',
    image: '生图：点上面任意一个「复制」时，DUre 会顺手把生图工具（brastonvik-image）加进 Trae。模型加好后，在自带的「Agent」里（老版本选「Builder with MCP」）直接说「画一张…」；问要不要运行就点「运行」，出图要一两分钟，DUre 得开着。没反应就到 Trae 的「设置」→「MCP」里看 brastonvik-image：不在或连不上，把 Trae 退出重开一次。',
  },
  qoder: {
    open: '先打开 Qoder 登录（要新版 Qoder 或 Qoder CN，不是 Qoder IDE），到「设置」→「模型」，点「添加模型」。',
    steps: [
      ['供应商选「自定义」里的 {proto}'],
      ['「接口地址（Base URL）」{url}', 'url'],
      ['「API Key」{key}', 'key'],
      ['「Model ID」{model}，点「下一步」', 'model'],
      ['「显示名称」填 {label}', 'label'],
      ['「支持的上下文窗口」勾上 {bold: 1M}，「默认上下文窗口」选 {bold: 1M}；{vision}'],
      ['「思考模式」打开，「思考强度」里把「最小」的勾去掉（有的模型不认，会报错），别的留着'],
      ['点「校验并添加模型」。以后在对话框的模型选择里选 {name}。'],
    ],
    tip: '同一个令牌想多加几个模型：点「添加 Model ID」，换一个模型再复制。另一套令牌要重新「添加模型」；两套令牌里同名的模型只能加一次。',
    proto: ['Anthropic Compatible', 'OpenAI Compatible，API 类型选 Responses API'],
    eye: '视觉',
    blind: /^gemini-/,
    image: '生图：点上面任意一个「复制」时，DUre 会顺手把生图工具（brastonvik-image）加进 Qoder，不用重启。模型加好后新开一个对话，说「用 Brastonvik 生图工具画一张…」就能出图、改图；出图要一两分钟，DUre 得开着。在 Qoder 的「扩展管理」→「连接器」里能看到它、能关掉。',
  },
  cursor: {
    why: 'Cursor 接 Brastonvik 要它的付费会员（Premium 及以上，或老的 Pro），免费版和 Plus 用不了',
    open: '先打开 Cursor 登录，按 Ctrl+Shift+J（Mac 按 ⌘+Shift+J）打开设置，左边点「Models」，拉到最下面点开「API Keys」。',
    steps: [
      ['点右边「复制」，粘贴到「OpenAI API Key」那块的「API Key」框里，按回车', 'key'],
      ['打开「Use OpenAI API Key」，弹窗里点「Enable OpenAI API Key」'],
      ['打开「Override OpenAI Base URL」，下面「Base URL」框里换成 {url}，按回车', 'url'],
      ['回到上面模型列表的搜索框（Add or search model），填 {model}，点「Add Custom Model」，再点「Add」', 'model'],
      ['点开对话框下面的模型选择，把最上面的「Auto」开关关掉，在搜索框里打模型名选它。'],
    ],
    tip: 'Cursor 只能填一个令牌，这里用的是{which}。开着「Use OpenAI API Key」时它自带的 Composer、Grok、GPT 这些模型都用不了（Auto 一般不受影响）；想用它们就关掉这个开关（Mac 按 ⌘+Shift+0，Windows 按 Ctrl+Shift+0 也能切换；地址和令牌还在），回来再打开。claude、gemini、gpt、grok 开头的模型 Cursor 走它自己的通道或格式不对，接不了，没列出来。想多加模型：搜索框填另一个模型名，点「Add Custom Model」，再点「Add」。',
    image: '生图：点上面任意一个「复制」时，DUre 会顺手把生图工具（brastonvik-image）加进 Cursor。填完把 Cursor 完全退出再打开，到设置的「Tools & MCP」（新版在左边栏的「Customize」）里看一眼 brastonvik-image 开着没有，没开就点开；然后在 Agent 里直接说「画一张…」。第一次它会问要不要运行，点允许；出图要一两分钟，DUre 得开着。',
  },
  ima: {
    open: '先打开 ima 登录，进「设置」，点「通用设置」里的「模型设置」（找不到「设置」就点对话框里的模型名，下拉最下面点「添加自定义模型」，有的版本叫「设置首选与自定义模型」），在「模型设置」页的「自定义模型」下面点「添加自定义模型」。',
    steps: [
      ['「模型厂商」点开，选最下面的「自定义」'],
      ['「接口地址」{url}', 'url'],
      ['「API Key」{key}', 'key'],
      ['「模型名称」{model}', 'model'],
      ['「高级配置」里「输入 (K)」填 {code: 1024}、「输出 (K)」填 {code: 128}。单位是千，别填成 1024000'],
      ['点「保存」，出现「保存成功」才算加上。'],
      ['{bold: 退出 ima 再打开}（不重开不生效），点对话框里的模型名，在「自定义模型」下面选刚加的这个。'],
    ],
    tip: '提示「校验失败」多半是令牌没余额或填错了，核对后再保存。有的账号只有「我的copilot」里能选自定义模型，「问问ima」里选不了，是 ima 那边还没放开。一个模型加一条，想多加就再点一次「添加自定义模型」，「模型名称」换一个。令牌保存在你的 ima 账号里，换电脑登录还在；ima 是从腾讯的服务器连 Brastonvik 的，DUre的生图在 ima 里用不了。',
    path: '/chat/completions',
  },
};

// Models a single-key client (Cursor) cannot use through the service.
function usableInCursor(model) {
  return !/^(claude-|gemini-|gpt-|grok-|o[0-9])/.test(model);
}

// The sets a guide shows: every held set, or for a single-key client the first one that keeps a
// model it can use (reduced to those models), each with the link index its key copies by.
function guideSets(p, c) {
  const sets = (Array.isArray(p.sets) ? p.sets : []).map((s, i) => ({
                                                           group: s.group,
                                                           key: s.key,
                                                           models: Array.isArray(s.models) ? s.models : [],
                                                           vision: Array.isArray(s.vision) ? s.vision : [],
                                                           def: s.default,
                                                           link: i,
                                                         }));
  if (c.multi !== false) return sets;
  for (const s of sets) {
    const keep = s.models.map((m, j) => [m, s.vision[j]]).filter(([m]) => usableInCursor(m));
    if (!keep.length) continue;
    const models = keep.map(([m]) => m);
    return [{...s, models, vision: keep.map(([, v]) => v),
             def: models.includes(s.def) ? s.def : models[0]}];
  }
  return [];
}

// The text with its fill-ins as markup; the current values are written in by `paint`.
function guideText(text, c) {
  return esc(text).replace(/\{(\w+)(?::\s*([^}]*))?\}/g, (all, name, arg) => {
    switch (name) {
      case 'code': return `<code>${arg}</code>`;
      case 'bold': return `<b>${arg}</b>`;
      case 'url': return '<code class="g-url"></code>';
      case 'proto': return '<b class="g-proto"></b>';
      case 'label': return '<code class="g-label"></code>';
      case 'name': return '<b class="g-label"></b>';
      case 'vision': return '<b class="g-vision"></b>';
      case 'key': return '点右边「复制」，粘贴进去';
      case 'model': return '<select id="gmodel"></select>';
      default: return all;
    }
  });
}

function guideView(p, c, back) {
  const g = GUIDES[c.guide || c.id];
  if (!g) return false;
  const sets = guideSets(p, c);
  if (!sets.length) {
    messageView(`${c.name} 用不了这个令牌`,
                `这个令牌的模型都是 claude、gemini、gpt、grok 开头的，${
                    c.name} 里走不了 Brastonvik。换一个国产模型分组的令牌再接。`,
                true);
    return true;
  }
  const many = sets.length > 1;
  const title = (s, i) => (s.group ? gname(s.group) : `令牌 ${i + 1}`);
  const which = sets[0].group ? `「${gname(sets[0].group)}」那个` : sets[0].key;
  const steps = [`<li><p>${esc(g.open)}</p>` +
                 `<button type="button" class="primary sm" id="gopen">打开 ${esc(c.name)}</button></li>`]
                    .concat(g.steps.map(
                        ([text, copy]) => `<li><p>${guideText(text, c)}</p>` +
                            (copy ? `<button type="button" class="ghost sm" data-copy="${copy}">复制</button>` :
                                    '') +
                            `</li>`));
  const sub = (g.why || `${c.name} 的自定义模型存在它的账号里，DUre写不进去`) +
      `，要在它的设置里填一次。每项点「复制」，再到 ${c.name} 里粘贴。`;
  view(
      'guide',
      `<h1>接入 ${esc(c.name)}</h1><p class="sub">${esc(sub)}</p>` +
          `<ol class="panel steps">${steps.join('')}</ol>` +
          `<p class="tip">${esc(g.tip.replace('{which}', which))}</p>` +
          (g.image ? `<p class="tip" id="imgNote">${esc(g.image)}</p>` +
                   `<p class="tip"><a href="#" id="unimg">不想用了？去掉 DUre 给 ${
                       esc(c.name)} 加的生图工具</a></p>` :
                     '') +
          `<footer><span class="err" id="gerr"></span>` +
          `<button type="button" class="ghost" id="back">${back ? '返回' : '取消'}</button>` +
          `<button type="button" class="primary" id="gdone">加好了</button></footer>`);

  const select = byId('gmodel');
  if (select) {
    const option = (s, i) => s.models.map(
        (m, j) => `<option value="${i}:${j}">${esc(m)}</option>`).join('');
    select.innerHTML = many ?
        sets.map((s, i) => `<optgroup label="${esc(title(s, i))}">${option(s, i)}</optgroup>`).join('') :
        option(sets[0], 0);
    const first = sets[0].models.indexOf(sets[0].def);
    select.value = `0:${first < 0 ? 0 : first}`;
  }
  const errLine = byId('gerr');
  const note = byId('imgNote');

  // The selection: [set index, model index]; without a drop-down the first set's default.
  const picked = () => {
    if (select && select.value) return select.value.split(':').map(Number);
    const j = sets[0].models.indexOf(sets[0].def);
    return [0, j < 0 ? 0 : j];
  };
  const current = () => {
    const [i, j] = picked();
    const s = sets[i];
    const model = s.models[j];
    const anthropic = !!g.proto && model.startsWith('claude-');
    let url = String(p.baseUrl || '');
    if (anthropic) url = url.replace(/\/v1$/, '');
    url += g.path || '';
    const setTitle = s.group ? gname(s.group) : `令牌${i + 1}`;
    const label = many ? `BV ${setTitle}·${model}` : `BV·${model}`;
    const sees = !!s.vision[j] && !(g.blind && g.blind.test(model));
    const vision = `「${g.eye}」` +
        (sees ? g.on || '打开' : (g.off || '关掉') + `（这个模型在 ${c.name} 里看不了图）`);
    return {set: s, model, url, label, vision, proto: g.proto ? g.proto[anthropic ? 0 : 1] : ''};
  };
  const paint = () => {
    const v = current();
    for (const el of app.querySelectorAll('.g-url')) el.textContent = v.url;
    for (const el of app.querySelectorAll('.g-proto')) el.textContent = v.proto;
    for (const el of app.querySelectorAll('.g-label')) el.textContent = v.label;
    for (const el of app.querySelectorAll('.g-vision')) el.textContent = v.vision;
  };
  if (select) select.onchange = paint;
  paint();

  // One image-tool call per view: a pending or successful one is shared, a failed one forgotten.
  let mcp = null;
  const imageTool = () => {
    if (!g.image) return Promise.resolve(null);
    if (!mcp) {
      mcp = call('guide_mcp', {id: c.id})
                .then(
                    () => {
                      if (note) note.textContent = g.image;
                      return null;
                    },
                    e => {
                      const text = '生图工具没装上：' + e;
                      if (note) note.textContent = text;
                      mcp = null;
                      return text;
                    });
    }
    return mcp;
  };

  for (const b of app.querySelectorAll('button[data-copy]')) {
    let timer = 0;
    b.onclick = async () => {
      imageTool();
      const v = current();
      const kind = b.dataset.copy;
      const text = {url: v.url, model: v.model, label: v.label}[kind] || kind;
      try {
        await (kind === 'key' ? call('copy_key', {set: v.set.link}) : call('copy', {text}));
      } catch (e) {
        errLine.textContent = e;
        return;
      }
      errLine.textContent = '';
      b.textContent = '已复制';
      clearTimeout(timer);
      timer = setTimeout(() => (b.textContent = '复制'), 1500);
    };
  }
  byId('gopen').onclick = () =>
      call('open_guide', {id: c.id}).catch(e => (errLine.textContent = e));
  byId('back').onclick = () => (back ? back() : homeView());
  const unimg = byId('unimg');
  if (unimg) {
    unimg.onclick = e => {
      e.preventDefault();
      views.open('restore', c, () => guideView(p, c, back));
    };
  }
  byId('gdone').onclick = async () => {
    const done = byId('gdone');
    done.disabled = true;
    const failed = await imageTool();
    markFilled(c.id);
    views.open('home', false, failed || undefined);
  };
  return true;
}

views.add('guide', {open: guideView});
