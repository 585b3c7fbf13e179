// The lines page, the home view's lines summary, the official switch and the plug-ins page in
// headless Chromium, against the scripted core and a fixed clock.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {artifact} from './chromium.mjs';
import {calls, drain, home, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

const NOW = Date.parse('2030-01-01T09:00:00') / 1000;

const OFFICIALS = [
  {id: 'deepseek', name: 'DeepSeek', console: 'https://platform.deepseek.com/api_keys',
   models: [['deepseek-v4.1-flash', 'deepseek-flash'], ['deepseek-v4-pro', 'deepseek-v4-pro']],
   has_key: true},
  {id: 'zhipu', name: '智谱', console: 'https://open.bigmodel.cn/', models: [['glm-5.3', 'glm-5.3']],
   has_key: false},
];

const row = (group, model, status, first = 1.2) => ({group, model, status, first, n: 10});

// A home page whose core answers health, tokens and officials; `states` the clients.
function page(doc, {on = null, states = S.ROAD, tokens, answers = {}} = {}) {
  return home(states, {
    answers: {
      health: {ok: doc},
      tokens: {ok: tokens || S.tokens()},
      officials: {ok: [OFFICIALS, on]},
      ...answers,
    },
  }, {clock: true});
}

async function linesPage(p) {
  await p.click('#lines');
  await p.waitForSelector('main h1:text("线路")');
}

// The colour a lamp shows (the neutral grey without a state).
const GREY = 'rgb(156, 163, 175)';
const COLOURS = {ok: 'rgb(53, 196, 124)', slow: 'rgb(240, 168, 58)', down: 'rgb(236, 100, 96)'};
const lamp = p => p.evaluate(() => getComputedStyle(byId('lamp')).backgroundColor);

describe('lines', () => {
  test('the age of the document, the order of the rows and the official button', async () => {
    const cases = [[89, '刚更新'], [150, '3 分钟前更新']];
    const later = Date.parse('2030-01-01T10:00:00');
    for (const [age, said] of cases) {
      const p = await page({at: later / 1000 - age, models: [row('国模平价', 'glm-5.3', 'ok')]});
      await p.clock.pauseAt(new Date(later));
      await linesPage(p);
      assert.ok((await text(p, 'main .sub')).includes(said), said);
      await p.context().close();
    }
    const p = await page({
      at: NOW,
      models: [
        row('国模平价', 'glm-5.3', 'ok'), row('国模平价', 'kimi-k3.1-pro', 'unknown', 0),
        row('国模平价', 'deepseek-v4.1-flash', 'down', 0), row('国模特价', 'glm-5.3', 'down')
      ]
    });
    await linesPage(p);
    const rows = await p.locator('.lines .line').evaluateAll(
        ls => ls.map(l => [l.querySelector('b').textContent, l.querySelector('.state').textContent,
                           !!l.querySelector('button')]));
    assert.deepEqual(rows, [
      ['deepseek-v4.1-flash', '不稳', true], ['glm-5.3', '正常 · 1.2 秒出字', true],
      ['kimi-k3.1-pro', '没数据', false]
    ]);
    // Each row's lamp in its state's colour, as the app's policy lets it be painted.
    for (const scheme of ['light', 'dark']) {
      await p.emulateMedia({colorScheme: scheme});
      await p.screenshot({path: artifact(`lines-lamps-${scheme}.png`)});
      assert.deepEqual(
          await p.locator('.lines .line .lamp')
              .evaluateAll(ls => ls.map(l => getComputedStyle(l).backgroundColor)),
          [COLOURS.down, COLOURS.ok, GREY], scheme);
    }
    await p.context().close();
  });

  test('the home summary: no data, groups of interest, an active provider', async () => {
    const unknown = await page({at: NOW, models: [row('国模平价', 'glm-5.3', 'unknown')]});
    await unknown.waitForFunction(() => byId('linesSay').textContent !== '正在看…');
    assert.equal(await text(unknown, '#linesSay'), '最近没数据');
    assert.equal(await lamp(unknown), GREY);
    await unknown.context().close();

    // A client connected with the key of the automatic group: its two groups count too.
    const doc = {
      at: NOW,
      models: [
        row('国模平价', 'glm-5.3', 'ok'), row('国模企业满血', 'kimi-k3', 'slow'),
        row('国模特价', 'glm-5.3', 'down'), row('国外满血', 'claude-opus-5', 'down')
      ]
    };
    const auto = await page(doc, {
      states: {claude: {installed: true, keys: [S.KEYS[2].key], models: 2}},
    });
    await auto.waitForFunction(() => byId('linesSay').textContent !== '正在看…');
    assert.equal(await text(auto, '#linesSay'), 'kimi-k3 有点慢');
    assert.equal(await lamp(auto), COLOURS.slow);
    await linesPage(auto);
    assert.deepEqual(await auto.locator('.lines .line b').allTextContents(), ['kimi-k3', 'glm-5.3']);
    await auto.context().close();

    const active = await page(doc, {on: 'deepseek'});
    await active.waitForFunction(() => byId('linesSay').textContent !== '正在看…');
    assert.equal(await text(active, '#linesSay'), '在用 DeepSeek 官方');
    assert.equal(await lamp(active), COLOURS.slow);
    await active.context().close();
  });

  test('switching with the saved key, failures kept, and the way back', async () => {
    const doc = {at: NOW, models: [row('国模平价', 'deepseek-v4.1-flash', 'down')]};
    const failed = [{name: 'Codex', ok: false, msg: '没找到官方那套'}];
    const p = await page(doc, {answers: {official_switch: [{err: 'x'}, {ok: failed}]}});
    await linesPage(p);
    await p.click('.lines button');
    await p.waitForSelector('#okey');
    assert.equal(await text(p, 'main h1'), '切到 DeepSeek 官方');
    await p.fill('#okey', 'sk-pasted');
    await p.click('#go');
    await p.waitForFunction(() => byId('oerr').textContent === 'x');
    // After a failure the pasted key is still there.
    assert.equal(await p.inputValue('#okey'), 'sk-pasted');
    await p.fill('#okey', '  ');
    await p.click('#go');
    await p.waitForSelector('main.center .results');
    assert.deepEqual((await calls(p, 'official_switch')).map(c => c.args), [
      {model: 'deepseek-v4.1-flash', key: 'sk-pasted'}, {model: 'deepseek-v4.1-flash', key: null}
    ]);
    // Every client failed: the provider is not taken as switched on.
    assert.equal(await p.evaluate(() => offs[1]), null);
    await p.context().close();

    const on = await page(doc, {on: 'deepseek', answers: {official_back: [{err: '切不回去'}, {ok: []}]}});
    await linesPage(on);
    await on.click('#backBv');
    await on.waitForFunction(() => byId('backBv').textContent === '切不回去');
    await on.clock.runFor(4001);
    assert.equal(await text(on, '#backBv'), '切回 Brastonvik');
    await on.click('#backBv');
    await on.waitForSelector('main.center .hero');
    assert.equal(await text(on, 'main h1'), '切回 Brastonvik 了');
    assert.equal(await on.evaluate(() => offs[1]), null);
    await on.context().close();
  });

  test('the plug-ins switch flips back when the core cannot keep it', async () => {
    const p = await page(null, {answers: {image_on: {ok: true}, set_image: [{ok: null}, {err: '写不了'}]}});
    await p.click('#plugins');
    await p.waitForSelector('#img');
    await p.click('.plugin');
    await drain(p);
    assert.equal(await p.isChecked('#img'), false);
    assert.equal(await text(p, '#imgSay'), '生图关了：新开的会话里智能体就看不到这个工具了');
    await p.click('.plugin');
    await drain(p);
    assert.equal(await p.isChecked('#img'), false);
    assert.equal(await text(p, '#imgSay'), '写不了');
    assert.deepEqual((await calls(p, 'set_image')).map(c => c.args), [{on: false}, {on: true}]);
    await p.context().close();
  });
});
