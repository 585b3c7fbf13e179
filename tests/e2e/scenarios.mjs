// Scenarios of the main road (sign-in, home, dock, keys, confirm, results, restore), written once
// from the shapes of the commands' results. The browser tests answer the page with them through a
// scripted core; a real-app test seeds the fake service and a temporary home with the same data
// (the account, its keys with their full values and groups, the groups' models, the installed
// clients) and expects the same views.

// The rows' traits the page reads, sent only by the rows that have them.
const TRAITS = {
  dsh: {short: 'DeepSeek'},
  codex: {after_download: '装好后先别登录：回这里点 Codex 的「接入」，接好再打开。已经让你登录了就直接关掉它'},
  qoder: {shares: ['qoder-cn']},
  'qoder-cn': {guide: 'qoder', shares: ['qoder']},
  ima: {short: 'ima'},
};

// The client catalogue, in its order, with what the page sees of each row.
export const CATALOGUE = [
  ['dsh', 'DeepSeek Harness', 'DeepSeek 官方出品的桌面智能体', true, false, true],
  ['zcode', 'ZCode', '智谱出品，多个智能体协作写代码', true, false, true],
  ['workbuddy', 'WorkBuddy', '腾讯出品的 AI 办公助手', true, false, true],
  ['pi', 'pi', '极简开源的终端编程智能体', true, false, false],
  ['opencode', 'OpenCode', '开源的编程智能体，终端版和桌面版共用一份配置', true, false, true],
  ['codex', 'Codex', 'OpenAI 出品的编程智能体，装好后名字叫 ChatGPT', false, false, true],
  ['claude', 'Claude Code', 'Anthropic 出品的终端编程智能体', false, false, false],
  [
    'claude-desktop', 'Claude 桌面版',
    'Anthropic 官方桌面应用，聊天和写代码都在里面，只能用 Claude 模型', false, false, true
  ],
  ['hermes', 'Hermes', 'Nous 出品，越用越聪明的智能体', true, false, true],
  ['qianwen', '千问', '阿里出品，带智能体的千问桌面版', false, false, true],
  ['trae', 'Trae', '字节出品，内置智能体的 AI IDE', true, true, true],
  ['qoder', 'Qoder', '阿里出品，智能体自主完成编程任务', true, true, true],
  ['qoder-cn', 'Qoder CN', 'Qoder 国内版，阿里出品，智能体自主完成编程任务', true, true, true],
  ['cursor', 'Cursor', 'AI 编辑器，接 Brastonvik 要它的付费会员', false, true, true],
  ['ima', 'ima.copilot', '腾讯出品，知识库加智能体的 AI 工作台', true, true, true],
].map(([id, name, about, multi, manual, desktop]) => ({id, name, about, multi, manual, desktop,
                                                      traits: TRAITS[id] || {}}));

export const IDS = CATALOGUE.map(c => c.id);
export const row = id => CATALOGUE.find(c => c.id === id);

// The service's groups: description, note (only the image group has one) and the chat models a key
// of the group lists, in the service's order of `groups`.
export const GROUPS = [
  {
    name: '国模平价',
    desc: '国模平价：国产模型，价格最低',
    models: ['deepseek-v4.1-flash', 'deepseek-v4-pro', 'glm-5.3', 'kimi-k3.1-pro'],
  },
  {name: 'auto', desc: '', models: ['deepseek-v4.1-flash', 'gpt-6.1-sol']},
  {
    name: '国外满血',
    desc: '国外满血：官方直连，原汁原味',
    models: ['claude-sonnet-5-5', 'claude-opus-5', 'gpt-6.1-sol'],
  },
  {
    name: '生图',
    desc: '生图：画图专用',
    note: '不用选：接好的智能体里直接让它画，DUre自动用生图令牌',
    models: [],
  },
];

// The account's keys as the service holds them (full values; status 1 enabled, 2 disabled).
export const KEYS = [
  {id: 11, name: '日常', key: 'sk-Ab12Cd34Ef56Gh78Ij90KlMn', group: '国模平价', status: 1},
  {id: 12, name: '写代码', key: 'sk-Zy98Xw76Vu54Ts32Rq10PoNm', group: '国外满血', status: 1},
  {id: 13, name: '旧的', key: 'sk-Qq11Ww22Ee33Rr44Tt55YyUu', group: 'auto', status: 2},
];

export const NOTES = {
  2: '已禁用',
  3: '已过期',
  4: '额度用完'
};

// A key as the service lists it (prefix, 4 characters, a run of "*", last 4) and as the core
// reads it out of a client's files (first 7 and last 4 around "••••").
export const maskAccount = key => key.slice(0, 7) + '*'.repeat(12) + key.slice(-4);
export const maskClient = key => key.slice(0, 7) + '••••' + key.slice(-4);
export const keyById = id => KEYS.find(k => k.id === id);

const DEFAULTS = [
  'deepseek-v4.1-flash', 'claude-sonnet-5-5', 'gpt-6.1-sol', 'kimi-k3.1-pro', 'glm-5.3-flash',
  'qwen3.8-max'
];
export const pickDefault = models => DEFAULTS.find(m => models.includes(m)) || models[0];
export const groupModels = name => (GROUPS.find(g => g.name === name) || {models: []}).models;

// `account`: the summary, members in the core's order.
export function account(over = {}) {
  const keys = (over.keys || KEYS).map(k => ({
                                         id: k.id,
                                         name: k.name,
                                         key: maskAccount(k.key),
                                         group: k.group,
                                         note: k.status === 1 ? '' : NOTES[k.status] || '不可用',
                                       }));
  return {
    username: over.username ?? 'xiaoming',
    name: over.name ?? '小明',
    keys,
    balance: over.balance ?? '¥128.40',
    low: over.low ?? false,
    today: over.today === undefined ? '¥3.25' : over.today,
    aff: over.aff ?? 'Xm7Q',
  };
}

// One `clients` row. `state`: installed, keys (full keys the client's files hold), models, used.
export function clientEntry(id, state = {}) {
  const c = row(id);
  return {
    id: c.id,
    name: c.name,
    about: c.about,
    installed: !!state.installed,
    keys: (state.keys || []).map(maskClient),
    models: state.models ?? 0,
    multi: c.multi,
    manual: c.manual,
    used: state.used ?? 0,
    desktop: c.desktop,
    ...c.traits,
  };
}

// `clients`: every catalogue row, DeepSeek Harness only when it is installed. `states` maps ids to
// clientEntry states; a bare `true` means installed.
export function clients(states = {}) {
  return IDS.filter(id => id !== 'dsh' || states.dsh)
      .map(id => clientEntry(id, states[id] === true ? {installed: true} : states[id] || {}));
}

// `tokens`: the key page's list of the account's keys, unlimited and without an end.
export function tokens(keys = KEYS) {
  const notes = {1: '', 2: '已停用', 3: '已过期', 4: '额度用完'};
  return {
    sign: '¥',
    list: keys.map(k => ({
                     id: k.id,
                     name: k.name,
                     key: maskAccount(k.key),
                     group: k.group,
                     status: k.status,
                     note: notes[k.status] ?? '不可用',
                     used: '¥0.00',
                     left: null,
                     limit: null,
                     expires: -1,
                   })),
  };
}

// `groups`: {name, desc, note}.
export const groups = () => GROUPS.map(g => ({name: g.name, desc: g.desc, note: g.note || ''}));

// `preview` after `choose` with these key ids, on a machine with these clients.
export function preview(keyIds, states = {}, baseUrl = 'https://api.brastonvik.com/v1') {
  const sets = keyIds.map(id => {
    const k = keyById(id);
    const models = groupModels(k.group).slice();
    return {
      key: maskClient(k.key),
      group: k.group,
      models,
      default: pickDefault(models),
      vision: models.map(m => m !== 'deepseek-v4-pro' && m !== 'glm-5.3'),
    };
  });
  const list = IDS.map(id => {
    const c = row(id);
    const s = states[id];
    return {
      id,
      name: c.name,
      installed: !!(s === true || (s && s.installed)),
      multi: c.multi,
      manual: c.manual
    };
  });
  return {sets, baseUrl, clients: list};
}

// What the writers answer for a first connection with one key set (of `group`, without Claude
// models for ZCode), by client; `apply` adds "没装或没打开过" for a client that is not installed.
export const NOTE_HOOKS = '；任务进度提示已打开';
export const NOTE_IMAGE = '；能直接让它用 Brastonvik 生图了';
export function writerMessage(id, model, count, group = '') {
  switch (id) {
    case 'zcode':
      return `已加供应商 Brastonvik${group && ' ' + group}（${
                 count} 个模型），新项目里新建任务默认用 ${
                 model}（用过的项目沿用上次的模型，在输入框下面切到 Brastonvik 的就行）` +
          NOTE_HOOKS + NOTE_IMAGE + '（新建的任务里才有；原来开着的任务要退出 ZCode 重开）';
    case 'workbuddy':
      return `已加 ${count} 个模型（显示成 BV:模型名），WorkBuddy 会打开并切到 ${
                 model}；想一直用它，在输入框下面的模型列表里点一下 BV:${
                 model}（不点的话重启 WorkBuddy 会变回原来的模型）` +
          NOTE_HOOKS + '；生图工具已装上，WorkBuddy 开着的话退出重开一下才能用';
    case 'claude-desktop':
      return `默认模型 ${model}，共 ${count} 个 Claude 模型，不用登录 Claude 账号；` +
          '已经开着的 Claude 桌面版退出重开生效';
    case 'claude':
      return `默认模型 ${model}，/model 里只列这套的 ${
                 count} 个模型；已经开着的 Claude Code 退出重开生效` +
          NOTE_HOOKS + NOTE_IMAGE;
    case 'codex':
      return `默认模型 ${model}，模型列表只列这套的 ${count} 个；Codex 桌面版开着的话退出重开，` +
          '模型列表才会换过来；能直接让它用 Brastonvik 生图了';
    default:
      return `默认模型 ${model}，共 ${count} 个模型` + NOTE_IMAGE;
  }
}

export function applyResults(ids, model, count, states = {}, group = '') {
  return IDS.filter(id => ids.includes(id)).map(id => {
    const s = states[id];
    const installed = !!(s === true || (s && s.installed));
    return installed ? {name: row(id).name, ok: true, msg: writerMessage(id, model, count, group)} :
                       {name: row(id).name, ok: false, msg: '没装或没打开过'};
  });
}

export const RESTORED = {
  claude: '以后要在里面 /login 登录或填别家的地址才能用；Claude Code 开着的话退出重开一下',
  codex: '原来的登录还在；Codex 开着的话退出重开一下',
  zcode: '开着的话退出重开一下',
  workbuddy: '开着的话退出重开一下，在 WorkBuddy 里重新选一下模型',
  'claude-desktop': '以后打开要登录 Claude 账号；Claude 桌面版 开着的话退出重开一下',
};

// The machine of the real-app road: Claude Code and Codex installed, nothing connected yet.
export const ROAD = {
  claude: {installed: true, used: 3},
  codex: {installed: true, used: 1}
};

// The same machine after the road's connection with key 11.
export const ROAD_DONE = {
  claude: {installed: true, used: 3, keys: [KEYS[0].key], models: 4},
  codex: {installed: true, used: 1, keys: [KEYS[0].key], models: 4},
};

// The scripted core's answers for a signed-in home view on a machine (the fake bridge's form:
// command -> {ok: value} or {err: text}).
export function homeAnswers(states = ROAD, over = {}) {
  return {
    preview: {ok: null},
    account: {ok: account(over.account)},
    clients: {ok: clients(states)},
    updated: {ok: null},
    checkin_status: {ok: false},
    running: {ok: []},
    groups: {ok: groups()},
    ...over.answers,
  };
}
