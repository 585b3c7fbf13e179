// What a tile of the home view's dock does, in headless Chromium against the scripted core: its
// menu, pins, names and removal, the launch and the running dots.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {answer, calls, cells, count, drain, home, stubbed, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

const line = page => text(page, '#dockTip');
const tile = id => `.cell[data-id="${id}"]`;

describe('menu, pins, names, removal', () => {
  test('context menu: pin and unpin, download and take off a missing client', async () => {
    const page = await home({pi: {installed: true, used: 2}, codex: {installed: true, used: 1}});
    await page.click(tile('codex'), {button: 'right'});
    const items = await page.locator('#ctx button').allTextContents();
    assert.deepEqual(items, ['打开', '置顶', '重命名', '移除…']);
    const box = await page.locator('#ctx').boundingBox();
    assert.ok(box.width >= 132 && box.x >= 8 && box.x + box.width <= 432);
    await page.click('#ctx button:has-text("置顶")');
    await page.waitForFunction(() => document.querySelector('#grid .cell').dataset.id === 'codex');
    assert.equal(await page.evaluate(() => localStorage.getItem('pins')), '["codex"]');
    assert.equal(await page.locator(tile('codex') + '.pinned').count(), 1);
    await page.click(tile('codex'), {button: 'right'});
    await page.click('#ctx button:has-text("取消置顶")');
    await page.waitForFunction(() => document.querySelector('#grid .cell').dataset.id === 'pi');
    assert.equal(await page.evaluate(() => localStorage.getItem('pins')), '[]');

    // A menu near the window's corner stays 8 px inside it; Escape closes it.
    await page.click('.cell.more .sq');
    await page.locator(tile('zcode')).dispatchEvent('contextmenu', {clientX: 435, clientY: 615});
    const near = await page.locator('#ctx').boundingBox();
    assert.ok(near.x + near.width <= 432 && near.y + near.height <= 612, JSON.stringify(near));
    assert.deepEqual(await page.locator('#ctx button').allTextContents(), ['下载', '从列表里拿掉']);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#ctx').count(), 0);
    await page.click(tile('zcode'), {button: 'right'});
    await page.click('#ctx button:has-text("从列表里拿掉")');
    await page.waitForFunction(() => localStorage.getItem('hid') === '["zcode"]');
    await page.waitForSelector('#hidLink');
    await page.click(tile('workbuddy'), {button: 'right'});
    await page.click('#ctx button:has-text("下载")');
    assert.deepEqual((await calls(page, 'download')).map(c => c.args), [{id: 'workbuddy'}]);
    // No menu on the placeholder or on a restore cell.
    await page.click('.cell.soon', {button: 'right'});
    assert.equal(await page.locator('#ctx').count(), 0);
    await page.context().close();
  });

  test('renaming a tile', async () => {
    const page = await home({codex: true, dsh: true});
    const rename = async (id, keys) => {
      await page.click(tile(id), {button: 'right'});
      await page.click('#ctx button:has-text("重命名")');
      const input = page.locator(tile(id) + ' input.rename');
      assert.equal(await input.getAttribute('maxlength'), '12');
      assert.equal(
          await input.evaluate(i => i.selectionEnd - i.selectionStart),
          (await input.inputValue()).length);
      await keys(input);
      await page.waitForSelector(tile(id) + ' .lbl');
      return page.evaluate(() => localStorage.getItem('names'));
    };
    assert.equal(
        await rename('dsh', async i => (await i.fill('  我的 DS  '), i.press('Enter'))),
        '{"dsh":"我的 DS"}');
    assert.equal(await text(page, tile('dsh') + ' .lbl'), '我的 DS');
    assert.equal(
        await rename('codex', async i => (await i.fill('写代码用'), i.press('Escape'))),
        '{"dsh":"我的 DS"}');
    assert.equal(
        await rename('codex', async i => (await i.fill('C'), page.mouse.click(5, 5))),
        '{"dsh":"我的 DS","codex":"C"}');
    // The default label (the short one for DeepSeek Harness) or nothing removes the entry.
    assert.equal(
        await rename('dsh', async i => (await i.fill(' DeepSeek '), i.press('Enter'))),
        '{"codex":"C"}');
    assert.equal(await rename('codex', async i => (await i.fill('   '), i.press('Enter'))), '{}');
    assert.equal(await text(page, tile('dsh') + ' .lbl'), 'DeepSeek');
    await page.context().close();
  });

  test('remove view: desktop and command-line clients, uninstall', async () => {
    const page =
        await home({codex: {installed: true, keys: [S.KEYS[0].key], models: 4}, claude: true}, {
          answers: {
            uninstall: [
              {err: 'Codex 正开着，先把它退出再卸载'},
              {ok: 'Codex 已经挪进回收站，后悔了可以从回收站拖回来'}
            ]
          }
        });
    await page.click(tile('claude'), {button: 'right'});
    await page.click('#ctx button:has-text("移除…")');
    assert.equal(
        await text(page, 'main .sub'),
        'Claude Code 是命令行工具，DUre 卸不了它；这里只是不在首页显示，想加回来点「本机客户端」右边的「已移除」。');
    assert.equal(await page.locator('#uninstall').count(), 0);
    await page.click('#cancel');
    await page.click(tile('codex'), {button: 'right'});
    await page.click('#ctx button:has-text("移除…")');
    assert.equal(
        await text(page, 'main .sub'),
        '「只从列表移除」不动软件，Codex 还在电脑上，想加回来点「本机客户端」右边的「已移除」。' +
            '「卸载」会把它从电脑上删掉（挪进回收站，后悔了能拖回来）。' +
            '它现在接着 Brastonvik，移除不会改它的配置；想让它回到接入前的样子，先点它下面的「修改」，里面有「恢复原样」。');
    await page.click('#uninstall');
    await page.waitForFunction(() => document.getElementById('err').textContent);
    assert.equal(await text(page, '#err'), 'Codex 正开着，先把它退出再卸载');
    assert.equal(await page.isEnabled('#uninstall'), true);
    await page.click('#uninstall');
    await page.waitForSelector('main.home #flash');
    assert.equal(await text(page, '#flash'), 'Codex 已经挪进回收站，后悔了可以从回收站拖回来');
    assert.equal(await page.evaluate(() => localStorage.getItem('hid')), null);
    await page.context().close();
  });

  test(
      'pills open the keys view with the tile\'s keys; downloads explain in the line', async () => {
        const codexKeys = [S.KEYS[0].key];
        const page = await home(
            {codex: {installed: true, keys: codexKeys, models: 4}}, {
              cfg: {views: ['keysView']},
              answers: {download: [{ok: null}, {err: '打不开浏览器：坏了'}]}
            },
            {clock: true});
        await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
        await page.click(tile('codex') + ' .pill');
        const v = (await stubbed(page)).at(-1);
        assert.deepEqual([v[0], v[2], v[3]], ['keysView', ['codex'], codexKeys.map(S.maskClient)]);
        await page.click('.cell.more .sq');
        await page.click(tile('cursor') + ' .pill');
        await page.click(tile('pi') + ' .ico');
        await drain(page);
        assert.deepEqual((await calls(page, 'download')).map(c => c.args.id), ['cursor', 'pi']);
        assert.equal(await line(page), '打不开浏览器：坏了');
        await page.clock.runFor(4001);
        await page.mouse.move(5, 5);
        assert.equal(await line(page), '已接入 1 个 · 日常 · 点图标打开');
        await answer(page, {download: {ok: null}});
        await page.click(tile('zcode') + ' .pill');
        await page.evaluate(() => download('codex'));
        await drain(page);
        const note =
            '装好后先别登录：回这里点 Codex 的「接入」，接好再打开。已经让你登录了就直接关掉它';
        assert.equal(await line(page), note);
        // Hovering while the hint shows changes what it brings back.
        await page.hover(tile('zcode') + ' .lbl');
        assert.equal(await line(page), note);
        await page.clock.runFor(12001);
        assert.equal(await line(page), 'ZCode · 智谱出品，多个智能体协作写代码');
        await page.context().close();
      });
});

describe('launch and running dots', () => {
  test('a launch hops at least two hops and ends on a hop boundary', async () => {
    const cases = [
      // [answer delay, still hopping at, stopped at]
      [100, 1199, 1200],
      [1500, 1799, 1800],
      [0, 1199, 1200],
    ];
    for (const [delay, busy, done] of cases) {
      const page = await home({codex: true}, {answers: {launch: {ok: null, delay}}}, {clock: true});
      await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
      const hopping = () => page.$eval(tile('codex') + ' img', i => i.classList.contains('hop'));
      await page.click(tile('codex') + ' .ico');
      assert.equal(await hopping(), true);
      await page.click(tile('codex') + ' .ico');  // ignored while it hops
      await page.clock.runFor(busy);
      assert.equal(await hopping(), true, `${delay}: ${busy}`);
      await page.clock.runFor(done - busy);
      assert.equal(await hopping(), false, `${delay}: ${done}`);
      assert.equal(await count(page, 'launch'), 1);
      assert.equal(
          await page.$eval(tile('codex') + ' .ico', b => b.classList.contains('on')), true);
      assert.equal(
          await page.$eval(tile('codex') + ' .dot', d => d.classList.contains('lit')), true);
      await page.context().close();
    }
  });

  test(
      'a failed launch shakes and explains; a launched client keeps its dot for 10 s', async () => {
        const page = await home(
            {codex: true, pi: true},
            {answers: {launch: [{err: '没找到 Codex，可能已经删掉了'}, {ok: null}]}},
            {clock: true});
        await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
        await page.click(tile('codex') + ' .ico');
        await page.clock.runFor(1200);
        assert.equal(
            await page.$eval(tile('codex') + ' img', i => i.classList.contains('nope')), true);
        assert.equal(
            await page.$eval(tile('codex') + ' .ico', b => b.classList.contains('on')), false);
        assert.equal(await line(page), '没找到 Codex，可能已经删掉了');
        await page.clock.runFor(4001);
        assert.notEqual(await line(page), '没找到 Codex，可能已经删掉了');

        // Launched at t; the core never reports it running: the dot holds at every poll before
        // t + 10 s and is gone at the first poll after.
        await page.click(tile('pi') + ' .ico');
        await page.clock.runFor(1200);
        const on = () => page.$eval(tile('pi') + ' .ico', b => b.classList.contains('on'));
        assert.equal(await on(), true);
        await page.clock.runFor(9900);  // every poll so far came before t + 10 s
        assert.equal(await on(), true);
        await page.clock.runFor(6000);  // the second poll from here comes after it
        assert.equal(await on(), false);
        // A client the core reports running gets its dot at the next poll.
        await answer(page, {running: {ok: ['codex']}});
        await page.clock.runFor(3000);
        assert.equal(
            await page.$eval(tile('codex') + ' .ico', b => b.classList.contains('on')), true);
        await page.context().close();
      });

  test('the 3 s poll runs only while the home view shows and the window is visible', async () => {
    const page = await home({codex: true}, {cfg: {switchable: true}}, {clock: true});
    await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
    const polls = () => count(page, 'running');
    const cases = [
      // [what happens, then ms, new polls]
      ['nothing', () => {}, 3000, 1],
      ['nothing', () => {}, 6000, 2],
      ['window hidden', () => (window.__visible = false), 9000, 0],
      ['window shown', () => (window.__visible = true), 3000, 1],
      ['another view', () => keysView(homeData, ['codex']), 9000, 0],
      ['message view', () => messageView('x', 'y'), 3000, 0],
    ];
    for (const [name, act, ms, want] of cases) {
      await page.evaluate(act);
      const before = await polls();
      await page.clock.runFor(ms);
      assert.equal(await polls() - before, want, name);
    }
    // A slow poll is never doubled.
    await answer(page, {running: {ok: [], delay: 7000}});
    const before = await polls();
    await page.evaluate(() => homeView());
    await page.clock.runFor(6900);
    assert.equal(await polls() - before, 1);
    await page.context().close();
  });

  test('the poll redraws only when the list changed', async () => {
    const page = await home({codex: true, pi: true}, {}, {clock: true});
    await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
    const accounts = () => count(page, 'account');
    const base = await accounts();
    await page.clock.runFor(6000);
    assert.equal(await accounts(), base, 'same list: no redraw');
    const cases = [
      ['keys', {codex: {installed: true, keys: [S.KEYS[0].key], models: 4}, pi: true}],
      [
        'installed',
        {codex: {installed: true, keys: [S.KEYS[0].key], models: 4}, pi: true, zcode: true}
      ],
      ['uninstalled', {codex: {installed: true, keys: [S.KEYS[0].key], models: 4}}],
    ];
    for (const [name, states] of cases) {
      await answer(page, {clients: {ok: S.clients(states)}});
      const before = await accounts();
      await page.clock.runFor(3000);
      await drain(page);
      assert.equal(await accounts() - before, 1, name);
      assert.equal(
          (await cells(page)).filter(x => S.IDS.includes(x)).sort().join(),
          Object.keys(states).sort().join(), name);
    }
    assert.equal(await text(page, tile('codex') + ' .pill'), '修改');
    // Models alone do not count.
    await answer(page, {
      clients: {ok: S.clients({codex: {installed: true, keys: [S.KEYS[0].key], models: 9}})},
    });
    const before = await accounts();
    await page.clock.runFor(3000);
    await drain(page);
    assert.equal(await accounts(), before);
    await page.context().close();
  });
});
