// The scripted core against the real one. Every command the pages call has a shape in
// shapes.mjs; the real core's answer to each, through dure-cli against the fake service in a
// temporary home, fits it; the demo's made-up answers fit it too; and a scripted answer that does
// not fit is refused naming the command and what differs.

import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {chmodSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {WEB} from './chromium.mjs';
import {open, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';
import {checkScripted, misfit, SHAPES} from './shapes.mjs';

const CLI = process.env.DURE_CLI;
const FAKE_SERVICE = process.env.DURE_FAKE_SERVICE;
const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURES = path.join(here, '..', 'fixtures');
const FAKEBIN = path.join(here, '..', 'fakebin');

useBrowser();

// The commands the served scripts call: call('x'), invoke('x'), fire('x') (the pet's and the
// bubble's answerless calls) and the command of readFirst(line, 'x', ...).
function pageCommands() {
  const names = new Set();
  for (const file of ['app.js', 'pet.js', 'bubble.js']) {
    const text = readFileSync(path.join(WEB, file), 'utf8');
    for (const m of text.matchAll(/\b(?:call|invoke|fire)\(\s*'([\w|-]+)'/g)) names.add(m[1]);
    for (const m of text.matchAll(/\breadFirst\(\s*'[^']*',\s*'([\w|-]+)'/g)) names.add(m[1]);
  }
  return [...names].sort();
}

const KEY = S.KEYS[0];
const LINK = `brastonvik://setup?key=${KEY.key}&models=${
    S.groupModels(KEY.group).join(',')}&group=${encodeURIComponent(KEY.group)}`;
const CHOICE = {
  ids: ['codex', 'claude'],
  picks: [S.groupModels(KEY.group)],
  main: 0,
  default: S.pickDefault(S.groupModels(KEY.group)),
};

// One run of dure-cli per command, in an order that makes each succeed against the fake's demo
// account (the setup link first, the sign-out last): [command, args, options].
const RUNS = [
  ['account', {since: 0}],
  ['tokens'],
  ['groups'],
  ['health'],
  ['topup_info'],
  ['checkin_status'],
  ['checkin'],
  ['redeem', {code: 'DEMO-10'}],
  ['topup', {amount: 10, method: 'alipay'}],
  ['refresh_balance'],
  ['watch_balance'],
  ['create', {group: '国模平价'}],
  ['token_save', {edit: {id: null, name: '新的', group: 'default', limit: 5, expires: -1}}],
  ['token_status', {id: 3, on: false}],
  ['token_copy', {id: 1}],
  ['token_delete', {id: 4}],
  ['choose', {ids: [2]}],
  ['chat', {messages: [{role: 'user', content: '怎么接 Codex？'}], context: null}],
  ['clients'],
  ['running'],
  ['download', {id: 'zcode'}],
  ['launch', {id: 'cursor'}],
  ['preview', {}, {link: true}],
  ['copy_key', {set: 0}, {link: true}],
  ['apply', CHOICE, {link: true}],
  ['officials'],
  // The official provider's key check (once) answers on the fake service.
  ['official_switch', {model: 'deepseek-v4.1-flash', key: 'sk-official-1'},
   {script: {path: '/v1/models', status: 200, body: {data: []}, times: 1}}],
  ['official_back'],
  ['restore', {id: 'claude'}],
  ['uninstall', {id: 'cursor'}],
  ['guide_mcp', {id: 'ima'}],
  ['open_guide', {id: 'trae'}],
  ['open_page', {name: 'logs'}],
  ['official_console', {id: 'deepseek'}],
  ['copy', {text: '邀请链接'}],
  ['clipboard_image'],
  ['image_on'],
  ['set_image', {on: true}],
  ['updated'],
  ['cursor'],
  ['window|is_visible', {}, {page: true}],
  ['window|set_theme', {theme: 'dark'}, {page: true}],
  ['pet_targets', {}, {window: 'pet'}],
  ['pet_hello', {}, {window: 'pet'}],
  ['pet_place', {x: 10, y: 20, above: null}, {window: 'pet'}],
  ['pet_solid', {on: true}, {window: 'pet'}],
  ['pet_open', {}, {window: 'pet'}],
  ['pet_chat', {}, {window: 'pet'}],
  ['pet_dock', {}, {window: 'pet'}],
  ['pet_rejoin', {}, {window: 'pet'}],
  ['pet_watch', {}, {window: 'pet'}],
  ['login', {}, {browser: true}],
  ['logout'],
];

// Commands whose success no single dure-cli run can see, with the reason.
const UNREACHED = {
  restart: 'its success ends the process, so only its failure text ever reaches a page',
  login_again: 'it reopens the page of a sign-in waiting in the same process',
  pet_menu: 'it pops the menu up on the pet\'s window, which a headless run has none of',
};

// The fake service as a process on a free loopback port: {origin, login, stop}.
async function startService() {
  const proc = spawn(FAKE_SERVICE, ['--port', '0'], {stdio: ['ignore', 'pipe', 'inherit']});
  const info = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the fake service did not start')), 30000);
    proc.stdout.on('data', d => {
      out += d;
      const got = Object.fromEntries(out.split('\n').map(l => l.split(' ')));
      if (got.origin && got.login && out.split('\n').length > 3) {
        clearTimeout(timer);
        resolve(got);
      }
    });
    proc.on('exit', () => reject(new Error('the fake service ended at once')));
  });
  return {...info, stop: () => proc.kill()};
}

function run(file, args, env) {
  return new Promise(resolve => {
    execFile(file, args, {env, encoding: 'utf8', timeout: 120000}, (error, stdout, stderr) => {
      const last = stdout.split('\n').filter(l => l.startsWith('{"result"') || l.startsWith('{"error"'))
                       .pop();
      resolve(last ? JSON.parse(last) : {error: `no answer (${error?.message || ''} ${stderr})`});
    });
  });
}

describe('the scripted core speaks the real core\'s shapes', () => {
  test('every command the pages call has a shape, and only those', () => {
    assert.deepEqual(pageCommands(), Object.keys(SHAPES).sort());
    const covered = RUNS.map(([cmd]) => cmd).concat(Object.keys(UNREACHED)).sort();
    assert.deepEqual(covered, Object.keys(SHAPES).sort(), 'every shape is held to the real core');
  });

  test('the check names the command and what differs', () => {
    const row = S.tokens().list[0];
    const cases = [
      // [command, scripted answer, the message's end or null when it fits]
      ['tokens', {ok: [{key: row.key, group: row.group}]},
       'answer: expected {sign, list}, found a list [{"key"'],
      ['tokens', {ok: {sign: '¥', list: [{...row, group: null}]}},
       'answer.list[0].group: expected string, found null'],
      ['tokens', {ok: {sign: '¥', list: [row], page: 1}}, 'keys the core never sends: page'],
      ['health', {ok: {at: 1, models: [{group: 'g', model: 'm', status: 'ok', first: null}]}}, null],
      ['health', {ok: {at: 1}}, 'answer: has no key "models"'],
      ['officials', {ok: [[]]}, 'answer: expected [[{id, name, console, models, has_key}], string?]'],
      ['cursor', [{ok: null}, {ok: [1, 'x']}], 'answer #2[1]: expected number, found "x"'],
      ['account', {err: {message: 'x'}}, 'answer: a failure that is not a text'],
      ['tokens', {err: '登录过期了，请重新登录'}, null],
      ['no_such', {ok: null}, '`no_such`, which no page calls'],
    ];
    for (const [cmd, scripted, says] of cases) {
      if (says == null) {
        assert.doesNotThrow(() => checkScripted(cmd, scripted), cmd);
      } else {
        assert.throws(() => checkScripted(cmd, scripted), e => e.message.includes(says) &&
                          e.message.includes(`\`${cmd}\``), says);
      }
    }
  });

  test(
      'the real core\'s answers fit the shapes', {skip: !(CLI && FAKE_SERVICE) && 'DURE_CLI or DURE_FAKE_SERVICE not set'},
      async () => {
        const root = mkdtempSync(path.join(tmpdir(), 'dure-contract-'));
        const service = await startService();
        try {
          const home = path.join(root, 'home');
          const data = path.join(home, '.local', 'share');
          for (const id of ['claude', 'codex']) {
            cpSync(path.join(FIXTURES, id, 'typical', 'home'), home, {recursive: true});
          }
          mkdirSync(path.join(data, 'ai.brastonvik.helper'), {recursive: true, mode: 0o700});
          writeFileSync(path.join(data, 'ai.brastonvik.helper', 'session'), service.login);
          // Cursor as an AppImage in the home folder, with the user's own desktop entry: one
          // that launches (and ends at once) and that uninstall moves to the trash.
          const appimage = path.join(home, 'Applications', 'Cursor-1.2.AppImage');
          mkdirSync(path.dirname(appimage), {recursive: true});
          writeFileSync(appimage, '#!/bin/sh\nexit 0\n');
          chmodSync(appimage, 0o755);
          mkdirSync(path.join(data, 'applications'), {recursive: true});
          writeFileSync(path.join(data, 'applications', 'cursor.desktop'),
                        `[Desktop Entry]\nType=Application\nName=Cursor\nExec=${appimage} %U\n`);
          // The default browser: the real-app tests' fake one, which approves the sign-in.
          const browser = path.join(root, 'browser');
          writeFileSync(browser, `#!/bin/sh\nexec python3 ${
                                     JSON.stringify(path.join(here, 'fake_browser.py'))} "$1"\n`);
          chmodSync(browser, 0o755);
          const env = {
            PATH: `${FAKEBIN}:${process.env.PATH}`,
            HOME: home,
            XDG_DATA_HOME: data,
            XDG_DATA_DIRS: path.join(home, 'usr', 'share'),
            XDG_CONFIG_HOME: path.join(home, '.config'),
            DURE_LOGIN_STORE: 'file',
            DURE_WEBSITE_ORIGIN: service.origin,
            DURE_API_BASE: service.api_base,
            DURE_DOH_RESOLVER: service.origin,
          };
          const wrong = [];
          for (const [cmd, args = {}, opts = {}] of RUNS) {
            const argv = ['--set', `official_origin_deepseek=${service.origin}`];
            if (opts.link) argv.push('--link', LINK);
            if (opts.browser) argv.push('--browser', browser);
            if (opts.page) argv.push('--origin', 'dure://app');
            if (opts.window) argv.push('--window', opts.window);
            if (opts.script) {
              await fetch(`${service.origin}/__fake/script`, {
                method: 'POST',
                headers: {'content-type': 'application/json'},
                body: JSON.stringify(opts.script),
              });
            }
            const answer = await run(CLI, [...argv, cmd, JSON.stringify(args)], env);
            if ('error' in answer) {
              wrong.push(`${cmd}: the real core failed: ${answer.error}`);
              continue;
            }
            const m = misfit(SHAPES[cmd], answer.result);
            if (m) wrong.push(`${cmd}: ${m}`);
          }
          assert.deepEqual(wrong, []);
        } finally {
          service.stop();
          rmSync(root, {recursive: true, force: true});
        }
      });

  test('the demo\'s answers fit the shapes', async () => {
    // What the main page calls; the window calls and the pet's never reach the demo.
    const calls = RUNS.filter(([cmd]) => !cmd.startsWith('window|') && !cmd.startsWith('pet_'))
                      .map(([cmd, args = {}]) => [cmd, args]);
    const wrong = [];
    // The modes whose answers differ in shape: no top-up info, no keys, no today's use, an
    // update, a setup link.
    for (const mode of ['', 'low', 'new', 'old', 'update', 'link']) {
      const page = await open({noBridge: true}, {hash: mode ? '#' + mode : ''});
      const answers = await page.evaluate(
          list => Promise.all(
              list.map(([cmd, args]) => demoCall(cmd, args).then(ok => ({ok}), err => ({err})))),
          calls);
      answers.forEach((a, i) => {
        try {
          checkScripted(calls[i][0], a);
        } catch (e) {
          wrong.push(`#${mode}: ${e.message}`);
        }
      });
      await page.context().close();
    }
    assert.deepEqual(wrong, []);
  });
});
