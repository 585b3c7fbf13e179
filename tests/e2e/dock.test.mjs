// The client dock of the home view in headless Chromium, against the scripted core.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {calls, cells, drain, home, stubbed, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

const installed = ids => Object.fromEntries(ids.map(id => [id, true]));
const line = page => text(page, '#dockTip');
const tile = id => `.cell[data-id="${id}"]`;

describe('order and fit', () => {
  test('tiles are ordered by pins, use, state and the catalogue', async () => {
    const bad = {installed: true, keys: [S.KEYS[2].key]};  // its key is disabled
    const ok = {installed: true, keys: [S.KEYS[0].key], models: 4};
    const cases = [
      {
        name: 'use first, then the catalogue',
        states: {pi: {installed: true, used: 1}, codex: {installed: true, used: 9.5}, zcode: true},
        want: ['codex', 'pi', 'zcode', '?', '+'],
      },
      {
        name: 'equal use: bad, idle, hand, then ok and filled',
        states: {claude: ok, codex: true, trae: true, qoder: true, hermes: bad, ima: true},
        storage: {filled: '["ima"]'},
        want: ['hermes', 'codex', 'trae', 'qoder', 'claude', 'ima', '?', '+'],
      },
      {
        name: 'pinned first, the one pinned last leading',
        states: {pi: {installed: true, used: 5}, codex: {installed: true, used: 9}, zcode: true},
        storage: {pins: '["zcode","pi"]'},
        want: ['zcode', 'pi', 'codex', '?', '+'],
      },
    ];
    let page;
    for (const c of cases) {
      page = await home(c.states, {}, {storage: c.storage, reuse: page});
      assert.deepEqual((await cells(page)).filter(x => !x.startsWith('-')), c.want, c.name);
    }
    await page.context().close();
  });

  test('ten cells at most: tiles, the placeholder and "+N"', async () => {
    const all = S.IDS;
    const cases = [
      {
        name: 'eight installed, some missing: all fit',
        states: installed(all.slice(1, 9)),
        visible: 8,
        more: '+6',
      },
      {
        name: 'nine installed, five missing',
        states: installed(all.slice(1, 10)),
        visible: 8,
        more: '+6',
      },
      {name: 'all fifteen installed', states: installed(all), visible: 8, more: '+7'},
    ];
    let page;
    for (const c of cases) {
      page = await home(c.states, {}, {reuse: page});
      const got = await cells(page);
      const shown = got.filter(x => !x.startsWith('-'));
      assert.equal(shown.length, 10, c.name);
      assert.equal(shown.slice(0, c.visible).every(x => S.IDS.includes(x)), true, c.name);
      assert.deepEqual(shown.slice(-2), ['?', '+'], c.name);
      assert.equal(await text(page, '.cell.more .sq'), c.more, c.name);
      // "更多" shows every other cell and goes away.
      await page.click('.cell.more .sq');
      const opened = await cells(page);
      assert.equal(opened.some(x => x.startsWith('-') || x === '+'), false, c.name);
      assert.equal(await page.evaluate(() => moreOpen), true);
    }

    // Only Codex installed, then taken off the list: the grid stays, Codex waits behind "+N".
    page = await home({codex: true}, {}, {reuse: page});
    await page.click(tile('codex'), {button: 'right'});
    await page.click('#ctx button:has-text("移除…")');
    assert.equal(await text(page, 'main h1'), '把 Codex 从首页拿掉？');
    await page.click('#drop');
    await page.waitForSelector('main.home #grid');
    assert.deepEqual(await page.evaluate(() => localStorage.getItem('hid')), '["codex"]');
    assert.deepEqual((await cells(page)).filter(x => !x.startsWith('-')), ['?', '+']);
    assert.equal(await text(page, '.cell.more .sq'), '+14');
    assert.equal(await text(page, '#hidLink'), '已移除 1 个');
    await page.click('#hidLink');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '加回');
    assert.equal(await line(page), 'Codex · 你从列表里拿掉的');
    // "更多" stays open through the next redraw.
    await page.evaluate(() => homeView(true));
    await drain(page);
    assert.equal(await page.locator('.cell.more').count(), 0);
    assert.equal(await page.locator('.cell [data-act="back"].pill').count(), 1);
    await page.click('.cell [data-act="back"].pill');
    await page.waitForFunction(() => document.querySelector('.cell[data-id="codex"]'));
    assert.equal(await page.evaluate(() => localStorage.getItem('hid')), '[]');
    assert.equal(await page.locator('#hidLink').count(), 0);
    await page.context().close();
  });

  test('with nothing installed the dock lists the clients to download', async () => {
    const page =
        await home({}, {answers: {download: [{ok: null}, {err: '打不开浏览器：没有浏览器'}]}});
    assert.equal(await page.locator('#grid').count(), 0);
    assert.equal(
        await text(page, '.dock-empty .empty'), '本机还没装能接入的客户端，装好打开一次就能接入：');
    assert.equal(await page.locator('.dock-empty .client').count(), 14);
    await page.click('.dock-empty [data-for="codex"]');
    await page.click('.dock-empty [data-for="pi"]');
    assert.deepEqual((await calls(page, 'download')).map(c => c.args.id), ['codex', 'pi']);
    assert.equal(await page.locator('main.home').count(), 1);
    await page.context().close();
  });
});

describe('states and the line', () => {
  test('each state: badge, pill and the line for the tile', async () => {
    const other = 'sk-Zz99Yy88Xx77Ww66Vv55Uu44';  // a key of another account
    const states = {
      zcode: {installed: true, keys: [S.KEYS[2].key]},
      hermes: {installed: true, keys: [S.KEYS[0].key, other], models: 7},
      opencode: {installed: true, keys: [other], models: 2},
      pi: true,
      codex: true,
      trae: true,
      cursor: true,
      ima: true,
    };
    const page = await home(states, {}, {storage: {filled: '["ima"]'}});
    const cases = [
      ['zcode', 'bad', '修改', 'ZCode · 令牌用不了了（已禁用），点「修改」换一个'],
      ['hermes', 'ok', '修改', 'Hermes · 已接入 · 日常、sk-Zz99••••Uu44 · 7 个模型'],
      ['opencode', 'ok', '修改', 'OpenCode · 已接入 · sk-Zz99••••Uu44 · 2 个模型'],
      ['ima', null, '修改', 'ima.copilot · 填过了 · 要改再点修改'],
      ['trae', null, '接入', 'Trae · 要在它的设置里填一次，DUre带你填'],
      ['cursor', null, '接入', 'Cursor · 有它的付费会员才能接，要在它的设置里填一次，DUre带你填'],
      ['pi', null, '接入', 'pi · 已安装，还没接入'],
    ];
    await page.click('.cell.more .sq');
    for (const [id, badge, pill, said] of cases) {
      const r =
          await page.$eval(tile(id), c => ({
                                       badge: c.querySelector('.badge')?.classList[1] ?? null,
                                       pill: c.querySelector('.pill').textContent,
                                       pillClass: c.querySelector('.pill').className,
                                       title: c.querySelector('.ico').getAttribute('aria-label'),
                                     }));
      assert.deepEqual([r.badge, r.pill], [badge, pill], id);
      await page.hover(tile(id) + ' .lbl');
      assert.equal(await line(page), said, id);
    }
    assert.equal(await page.getAttribute(tile('pi') + ' .ico', 'aria-label'), '打开 pi');
    assert.equal(await text(page, tile('ima') + ' .lbl'), 'ima');
    // Leaving the grid brings the summary back.
    await page.mouse.move(5, 5);
    assert.equal(await line(page), 'ZCode 的令牌用不了了，点它下面的「修改」 一键接入 pi');
    await page.context().close();
  });

  test('summary line and the one-click button', async () => {
    const ok = {installed: true, keys: [S.KEYS[0].key], models: 4};
    const ok2 = {installed: true, keys: [S.KEYS[1].key, S.KEYS[0].key], models: 3};
    const cases = [
      [
        {pi: true, opencode: true, codex: true}, 'pi、OpenCode 还没接入', '一键接入 2个',
        ['pi', 'opencode', 'codex']
      ],
      [{pi: true, codex: true}, 'pi 还没接入', '一键接入 pi', ['pi', 'codex']],
      [{claude: true, codex: true}, '还有 2 个没接入', null],
      [{codex: true, pi: ok}, 'Codex 还没接入，点它下面的「接入」', null],
      [{trae: true, cursor: true, pi: ok}, 'Trae 要手动填一次，点它下面的「接入」', null],
      [{cursor: true, pi: ok, hermes: ok2}, '已接入 2 个 · 日常、写代码 · 点图标打开', null],
      [{ima: true, pi: ok}, '已接入 2 个 · 日常 · 点图标打开', null, [], {filled: '["ima"]'}],
      [{ima: true}, '已接入 1 个 · 点图标打开', null, [], {filled: '["ima"]'}],
    ];
    let page;
    for (const [states, said, button, ids, storage] of cases) {
      page = await home(states, {cfg: {views: ['keysView']}}, {storage, reuse: page});
      const b = page.locator('#dockTip button');
      assert.equal(await line(page), said + (button ? ' ' + button : ''), JSON.stringify(states));
      assert.equal(await b.count(), button ? 1 : 0);
      if (button) {
        await b.click();
        const v = (await stubbed(page)).at(-1);
        assert.deepEqual([v[0], v[2]], ['keysView', ids]);
        assert.equal(v[1].username, 'xiaoming');
      }
    }
    await page.context().close();
  });

  test('the "更多" cell\'s line text', async () => {
    // Thirteen installed with seven taken off: six tiles, and only ima.copilot is missing.
    const off = JSON.stringify(S.IDS.slice(1, 8));
    const cases = [
      [installed(S.IDS.slice(1, 14)), '还支持 ima.copilot，装好打开一次就能接入', {hid: off}],
      [installed(S.IDS.slice(1, 14)), '其余的客户端，和还能下载的'],
      [installed(S.IDS.slice(1, 10)), '其余的客户端，和还能下载的'],
      [installed(['codex']), '还支持这些客户端，装好打开一次就能接入'],
    ];
    let page;
    for (const [states, said, storage] of cases) {
      page = await home(states, {}, {storage, reuse: page});
      await page.hover('.cell.more .sq');
      assert.equal(await line(page), said);
    }
    await page.context().close();
  });
});
