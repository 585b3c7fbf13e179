// The shapes of the core's answers to the commands the pages call, as the core builds them. The
// page tests' scripted answers are held to them (chromium.mjs), and contract.test.mjs holds the
// real core's answers, through dure-cli against the fake service, to the same table, so neither
// side can drift from the other unnoticed.
//
// A shape is one of:
//   'string' | 'number' | 'boolean' | 'null'; a trailing '?' also admits null ('string?');
//   [S]                  a list whose every item is S;
//   {k: S, 'k?': S}      an object with exactly these keys; a key written with a trailing '?' may
//                        be absent; '...': true admits any other keys (documents the core passes
//                        on from the service as they came);
//   {$tuple: [S, ...]}   a list of exactly these items;
//   {$either: [S, ...]}  any one of them;
//   {$map: S}            an object of any keys, each value S.

const orNull = s => ({$either: ['null', s]});
const pair = s => ({$tuple: [s, s]});

const RESULTS = [{name: 'string', ok: 'boolean', msg: 'string'}];
const RECT = {x: 'number', y: 'number', w: 'number', h: 'number'};

export const SHAPES = {
  // Application shell.
  'copy': 'null',
  'clipboard_image': 'string?',
  'cursor': orNull(pair('number')),
  'image_on': 'boolean',
  'set_image': 'null',
  'open_page': 'null',
  'watch_balance': 'null',
  'login_again': 'null',
  'official_console': 'null',
  'updated': 'string?',
  'restart': 'null',
  'window|is_visible': 'boolean',
  'window|set_theme': 'null',
  // Service account.
  'login': 'string?',
  'logout': 'null',
  'account': orNull({
    username: 'string',
    name: 'string',
    keys: [{id: 'number', name: 'string', key: 'string', group: 'string', note: 'string'}],
    balance: 'string',
    low: 'boolean',
    today: 'string?',
    aff: 'string',
  }),
  'refresh_balance': 'null',
  'topup': 'string',
  'topup_info': {
    info: orNull({
      'amount_options?': ['number'],
      'discount?': {$map: 'number'},
      'first_topup_bonus?': 'number',
      'min_topup?': 'number',
      'pay_methods?': [{type: 'string', name: 'string'}],
      '...': true,
    }),
    display: 'string?',
    rate: 'number?',
    price: 'number?',
  },
  'redeem': 'string',
  'checkin_status': 'boolean',
  'checkin': 'string',
  'tokens': {
    sign: 'string',
    list: [{
      id: 'number',
      name: 'string',
      key: 'string',
      group: 'string',
      status: 'number',
      note: 'string',
      used: 'string',
      left: 'string?',
      limit: 'number?',
      expires: 'number',
    }],
  },
  'token_save': 'number',
  'token_status': 'null',
  'token_delete': 'null',
  'token_copy': 'null',
  'create': 'number',
  'groups': [{name: 'string', desc: 'string', note: 'string'}],
  'choose': 'null',
  'health': orNull({
    at: 'number',
    models: [{group: 'string', model: 'string', status: 'string', first: 'number?', 'n?': 'number'}],
  }),
  'chat': 'string',
  // Client connection core.
  'clients': [{
    id: 'string',
    name: 'string',
    about: 'string',
    installed: 'boolean',
    keys: ['string'],
    models: 'number',
    multi: 'boolean',
    manual: 'boolean',
    used: 'number',
    desktop: 'boolean',
    'short?': 'string',
    'guide?': 'string',
    'shares?': ['string'],
    'after_download?': 'string',
  }],
  'download': 'null',
  'launch': 'null',
  'running': ['string'],
  'restore': 'string',
  'uninstall': 'string',
  'preview': orNull({
    sets: [{
      key: 'string',
      group: 'string',
      models: ['string'],
      default: 'string',
      vision: ['boolean'],
    }],
    baseUrl: 'string',
    clients: [{id: 'string', name: 'string', installed: 'boolean', multi: 'boolean', manual: 'boolean'}],
  }),
  'copy_key': 'null',
  'guide_mcp': 'null',
  'open_guide': 'null',
  'apply': RESULTS,
  'officials': {
    $tuple: [
      [{
        id: 'string',
        name: 'string',
        console: 'string',
        models: [pair('string')],
        has_key: 'boolean',
      }],
      'string?',
    ],
  },
  'official_switch': RESULTS,
  'official_back': RESULTS,
  // Desktop pet.
  'pet_open': 'null',
  'pet_menu': 'null',
  'pet_chat': 'null',
  'pet_dock': 'null',
  'pet_place': 'null',
  'pet_hello': orNull(pair('number')),
  'pet_solid': 'null',
  'pet_rejoin': 'null',
  'pet_targets': {
    $tuple: [[{client: 'string?', wid: 'number', ...RECT}], [RECT], 'boolean'],
  },
  'pet_watch': 'boolean',
};

const kind = v => v === null ? 'null' : Array.isArray(v) ? 'list' : typeof v;

// The shape in a few words, for the messages.
export function describe(shape) {
  if (typeof shape === 'string') return shape;
  if (Array.isArray(shape)) return `[${describe(shape[0])}]`;
  if (shape.$tuple) return `[${shape.$tuple.map(describe).join(', ')}]`;
  if (shape.$either) return shape.$either.map(describe).join(' | ');
  if (shape.$map) return `{*: ${describe(shape.$map)}}`;
  return `{${Object.keys(shape).join(', ')}}`;
}

// Where `value` departs from `shape`: a message naming the place ("answer.list[0].group") and
// the difference, or null when it fits.
export function misfit(shape, value, at = 'answer') {
  const differs = () => {
    const text = String(JSON.stringify(value)).slice(0, 80);
    const found = {list: `a list ${text}`, object: `an object ${text}`}[kind(value)] || text;
    return `${at}: expected ${describe(shape)}, found ${found}`;
  };
  if (typeof shape === 'string') {
    const nullable = shape.endsWith('?');
    const type = nullable ? shape.slice(0, -1) : shape;
    if (value === null) return nullable || type === 'null' ? null : differs();
    return kind(value) === type ? null : differs();
  }
  if (Array.isArray(shape)) {
    if (!Array.isArray(value)) return differs();
    for (let i = 0; i < value.length; i++) {
      const m = misfit(shape[0], value[i], `${at}[${i}]`);
      if (m) return m;
    }
    return null;
  }
  if (shape.$either) {
    const fits = shape.$either.map(s => misfit(s, value, at));
    if (fits.includes(null)) return null;
    // A value that is not null against "null or S" differs from S: S says best where.
    const others = shape.$either.filter(s => s !== 'null');
    return value !== null && others.length === 1 ? misfit(others[0], value, at) : differs();
  }
  if (shape.$tuple) {
    if (!Array.isArray(value) || value.length !== shape.$tuple.length) return differs();
    for (let i = 0; i < value.length; i++) {
      const m = misfit(shape.$tuple[i], value[i], `${at}[${i}]`);
      if (m) return m;
    }
    return null;
  }
  if (kind(value) !== 'object') return differs();
  if (shape.$map) {
    for (const [k, v] of Object.entries(value)) {
      const m = misfit(shape.$map, v, `${at}.${k}`);
      if (m) return m;
    }
    return null;
  }
  const open = '...' in shape;
  const known = new Set();
  for (const [key, s] of Object.entries(shape)) {
    if (key === '...') continue;
    const optional = key.endsWith('?');
    const name = optional ? key.slice(0, -1) : key;
    known.add(name);
    if (!(name in value)) {
      if (optional) continue;
      return `${at}: has no key "${name}" (expected ${describe(shape)})`;
    }
    const m = misfit(s, value[name], `${at}.${name}`);
    if (m) return m;
  }
  const extra = Object.keys(value).filter(k => !known.has(k));
  if (extra.length && !open) {
    return `${at}: has keys the core never sends: ${extra.join(', ')} (expected ${describe(shape)})`;
  }
  return null;
}

// Checks one command's scripted answer in the fake bridge's form ({ok: value}, {err: text},
// {throws: text}, {sync: text}, or a list of those used in turn); throws naming the command.
export function checkScripted(cmd, scripted) {
  const shape = SHAPES[cmd];
  if (!shape) throw new Error(`a scripted answer for \`${cmd}\`, which no page calls`);
  for (const [i, a] of (Array.isArray(scripted) ? scripted : [scripted]).entries()) {
    const where = Array.isArray(scripted) ? `answer #${i + 1}` : 'answer';
    let m = null;
    if (a && 'ok' in a) {
      m = misfit(shape, a.ok, where);
    } else if (a && 'err' in a) {
      // A command's failure always reaches the page as one ready-to-show text.
      m = typeof a.err === 'string' ? null : `${where}: a failure that is not a text`;
    }
    if (m) throw new Error(`the scripted answer of \`${cmd}\` is not the core's: ${m}`);
  }
}
