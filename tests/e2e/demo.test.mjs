// Demo mode: the page served without the bridge answers from made-up data. Every mode renders
// without errors (screenshots into the artifacts folder, for a person to look at), and the modes'
// special paths and the demo's own refusals hold.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {artifact} from './chromium.mjs';
import {drain, open, text, useBrowser} from './kit.mjs';

useBrowser();

const MODES = ['', 'empty', 'nokeys', 'link', 'error', 'fail', 'old', 'low', 'new', 'update',
               'fresh', 'none', 'hand', 'bad', 'three', 'nine', 'twenty'];

// The page; page.failed keeps the addresses answered with an error as they come. The demo's
// answers still on their way are counted in __fake.pending.
// `reuse`: the page of an earlier case, shown afresh.
async function demoPage(mode, reuse) {
  if (reuse) reuse.failed = [];
  const page =
      await open({noBridge: true, counted: ['demoCall']}, {hash: mode ? '#' + mode : '', reuse});
  if (!reuse) {
    page.failed = [];
    page.on('response', r => {
      if (r.status() >= 400) page.failed.push(r.url());
    });
  }
  return page;
}

// Every address the page failed to load: those answered before the listener was there are in the
// page's resource timing (the browser's own favicon look is only there, and may come late).
async function failedLoads(page) {
  const timed = await page.evaluate(() => performance.getEntriesByType('resource')
                                        .filter(e => e.responseStatus >= 400).map(e => e.name));
  return [...new Set(timed.concat(page.failed))];
}

// The page's next console line or response, if one comes within 10 s.
function nextNews(page) {
  const events = ['console', 'response'].map(e => page.waitForEvent(e, {timeout: 10000}));
  for (const e of events) e.catch(() => {});
  return Promise.race(events).catch(() => {});
}

// Waits until the view shows without a loading line and no answer of the demo is on its way.
async function drawn(page) {
  await page.waitForFunction(
      () => app.innerHTML && !document.querySelector('#app .loading') && !__fake.pending);
  await drain(page);
}

describe('demo mode', () => {
  test('every mode renders without an error', async () => {
    for (const mode of MODES) {
      const page = await demoPage(mode);
      await drawn(page);
      await page.screenshot({path: artifact(`demo-${mode || 'plain'}.png`)});
      assert.equal(page.errors, undefined, mode);
      // The made-up clients of "#twenty" have no icons; nothing else may be missing.
      const made = /^\/icons\/x\d+\.png$/;
      // A failed load's console line and its response reach the test apart: while they disagree,
      // the next console line or response may bring the one that lags.
      let failed, loads;
      for (let round = 0; ; round++) {
        const news = nextNews(page);
        failed = await failedLoads(page);
        loads = (page.consoleErrors || []).filter(t => t.startsWith('Failed to load resource'));
        if (loads.length === failed.length || round === 5) break;
        await news;
      }
      const missing = failed.map(u => new URL(u).pathname).filter(p => p !== '/favicon.ico');
      assert.deepEqual(missing.filter(p => !(mode === 'twenty' && made.test(p))), [], mode);
      assert.deepEqual((page.consoleErrors || []).filter(t => !loads.includes(t)), [], mode);
      assert.equal(loads.length, failed.length, mode);
      await page.context().close();
    }
  });

  test('what the modes show first', async () => {
    const cases = [
      ['', 'main.home #grid', '#balance', '¥128.40'],
      ['empty', 'main.center #login', 'main h1', '登录 Brastonvik'],
      ['link', 'main h1', 'main h1', '一键配置 Brastonvik'],
      ['error', 'main.center h1', 'main .sub', '令牌格式不对'],
      ['low', 'main.home #grid', '#balance', '¥3.20'],
      ['new', 'main.home', '#balance', '¥0.00'],
    ];
    let page;
    for (const [mode, ready, sel, want] of cases) {
      page = await demoPage(mode, page);
      await page.waitForSelector(ready);
      assert.equal(await text(page, sel), want, mode);
      if (mode === 'error') assert.equal(await text(page, 'main h1'), '这条链接用不了');
    }
    await page.context().close();
  });

  test('the demo answers like the commands, and refuses names it does not know', async () => {
    const page = await demoPage('');
    await drawn(page);
    const r = await page.evaluate(async () => {
      const outcome = p => p.then(v => ({v}), e => ({e}));
      return {
        unknown: await outcome(call('aply', {ids: []})),
        redeemBlank: await outcome(call('redeem', {code: '  '})),
        redeemBad: await outcome(call('redeem', {code: 'bad'})),
        checkin: await outcome(call('checkin')),
        again: await outcome(call('checkin')),
        small: await outcome(call('topup', {amount: 3, method: 'alipay'})),
        topup: await outcome(call('topup', {amount: 30, method: 'alipay'})),
        info: await outcome(call('topup_info')),
        chat: await outcome(call('chat', {messages: [{role: 'user', content: '', images: ['a', 'b']}]})),
        apply: await outcome(call('apply', {ids: ['dsh', 'zcode', 'pi'], picks: [['m1', 'm2']], main: 0,
                                            default: 'm1'})),
      };
    });
    assert.deepEqual(r.unknown, {e: 'Command aply not found'});
    assert.deepEqual(r.redeemBlank, {e: '先填兑换码'});
    assert.deepEqual(r.redeemBad, {e: '无效的兑换码'});
    assert.deepEqual(r.checkin, {v: '¥0.05'});
    assert.deepEqual(r.again, {e: 'Already checked in today'});
    assert.deepEqual(r.small, {e: '金额太小了，最少充 ¥5'});
    assert.deepEqual(r.topup, {v: '30.00'});
    assert.equal(r.info.v.info.min_topup, 5);
    assert.match(r.chat.v, /^（演示）收到 2 张图。/);
    assert.deepEqual(r.apply.v, [
      {name: 'DeepSeek Harness', ok: true, msg: '已写入 2 个模型，默认 m1（演示模式没有真的改文件）'},
      {name: 'ZCode', ok: true, msg: '已写入 2 个模型，默认 m1（演示模式没有真的改文件）'},
    ]);
    await page.context().close();
  });

  test('#link: confirming connects the picked clients with key 1', async () => {
    const page = await demoPage('link');
    await page.waitForSelector('main h1');
    await drawn(page);
    const before = await page.evaluate(() => demo.preview.sets.map(s => s.key));
    assert.deepEqual(before, ['sk-Ab3x••••9fQz']);
    await page.screenshot({path: artifact('demo-link-confirm.png')});
    await page.evaluate(async () => {
      await call('apply', {ids: ['dsh', 'zcode'], picks: [['glm-5.3', 'deepseek-v4.1-flash']], main: 0,
                           default: 'deepseek-v4.1-flash'});
    });
    const rows = await page.evaluate(() => call('clients'));
    const zcode = rows.find(c => c.id === 'zcode');
    assert.deepEqual([zcode.keys, zcode.models], [['sk-Ab3x••••9fQz'], 2]);
    assert.equal(await page.evaluate(() => call('preview')), null);
    await page.context().close();
  });
});
