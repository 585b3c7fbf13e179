// The confirm view, the results and the restore view in headless Chromium, against the scripted
// core.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {calls, home, keysFor, open, release, stubbed, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

const tile = id => `.cell[data-id="${id}"]`;

describe('confirm view', () => {
  // Clients of a machine: all writable, with Codex and Claude Code taking one provider each.
  const many = {codex: true, claude: true, pi: true, opencode: true, trae: true};

  test('which clients start ticked, headings and notes', async () => {
    const cases = [
      {
        name: 'from a link',
        keys: [11],
        pick: undefined,
        ticked: ['pi', 'opencode'],
        h1: '一键配置 Brastonvik'
      },
      {
        name: 'one-click',
        keys: [11],
        pick: ['pi', 'codex'],
        ticked: ['pi'],
        h1: '一键配置 Brastonvik'
      },
      {name: 'from Codex', keys: [11, 12], pick: ['codex'], ticked: ['codex'], h1: '接入 Codex'},
      {
        name: 'the only writable client',
        keys: [11],
        states: {codex: true, trae: true},
        ticked: ['codex']
      },
    ];
    let page;
    for (const c of cases) {
      const states = c.states || many;
      page = await open({views: ['homeView']}, {reuse: page});
      await page.evaluate(
          ([p, pick]) => confirmView(p, undefined, pick), [S.preview(c.keys, states), c.pick]);
      const rows = await page.locator('input[data-client]')
                       .evaluateAll(
                           bs => bs.map(
                               b =>
                                   [b.dataset.client, b.checked,
                                    b.closest('label').querySelector('small')?.textContent]));
      assert.deepEqual(rows.filter(r => r[1]).map(r => r[0]), c.ticked, c.name);
      if (c.h1) assert.equal(await text(page, 'main h1'), c.h1, c.name);
      const codex = rows.find(r => r[0] === 'codex');
      assert.equal(
          codex[2],
          '同时只接一家服务：勾上就改走 Brastonvik' +
              (c.keys.length > 1 ? '（接默认模型那套）' : '') + '，「恢复原样」能换回',
          c.name);
      assert.equal(rows.find(r => r[0] === 'pi')?.[2], undefined);
    }

    page = await open({views: ['homeView']}, {reuse: page});
    await page.evaluate(p => confirmView(p), S.preview([11, 12], many));
    assert.deepEqual(
        await page.locator('.info .kv span').allTextContents(),
        ['国模平价', '国外满血', '接口地址']);
    assert.equal(await page.locator('.info.wide').count(), 1);
    assert.deepEqual(await page.locator('main h3').allTextContents(), ['国模平价', '国外满血']);
    assert.equal(await text(page, '#back'), '取消');
    assert.equal(
        await text(page, '.tip'),
        '多数软件只是加上 Brastonvik 并设成默认；Codex、Claude Code 会换掉默认模型和模型列表。不想用了点「修改」能恢复原样。');
    await page.evaluate(p => confirmView(p, () => {}), S.preview([11], {pi: true}));
    assert.deepEqual(await page.locator('.info .kv span').allTextContents(), ['令牌', '接口地址']);
    assert.equal(await page.locator('main h3').count(), 0);
    assert.equal(await text(page, '#back'), '返回');
    assert.equal(
        await text(page, '.tip'),
        '会把 Brastonvik 加进去并设成默认模型，你原来的其他设置不动。不想用了点「修改」能恢复原样。');
    await page.context().close();
  });

  test('only manual clients, or none: the panel explains and nothing can be sent', async () => {
    const cases = [
      [{trae: true}, 'Trae 要在它的设置里手动填一次：回首页点它下面的「接入」，DUre一步步带你填。'],
      [
        {trae: true, cursor: true},
        'Trae、Cursor 要在它们的设置里手动填一次：回首页点它下面的「接入」，DUre一步步带你填。'
      ],
      [{}, '本机还没装能接入的客户端，回首页看看怎么装。'],
    ];
    let page;
    for (const [states, said] of cases) {
      page = await open({views: ['homeView']}, {reuse: page});
      await page.evaluate(p => confirmView(p, () => {}, ['trae']), S.preview([11], states));
      assert.equal(await text(page, '.panel .empty'), said);
      assert.equal(await text(page, '#back'), '回首页');
      assert.equal(await page.isDisabled('#go'), true);
      assert.equal(await text(page, '#why'), '');
      await page.click('#back');
      assert.deepEqual((await stubbed(page)).at(-1), ['homeView']);
    }
    await page.context().close();
  });

  test('the default model follows the ticks; select all; reasons', async () => {
    const page = await open({views: ['homeView']});
    // The second set lists its own default last.
    const p = S.preview([11, 12], {pi: true, codex: true});
    p.sets[1].models.reverse();
    await page.evaluate(p => confirmView(p, undefined, ['pi']), p);
    const state = () => page.evaluate(
        () => ({
          def: Array.from(document.querySelectorAll('button.def'))
                   .filter(b => b.classList.contains('on'))
                   .map(b => `${b.dataset.set}:${b.previousElementSibling.textContent}`),
          shown: document.querySelectorAll('button.def:not([hidden])').length,
          all: document.getElementById('all').textContent,
          go: document.getElementById('go').disabled,
          why: document.getElementById('why').textContent,
        }));
    const box = (set, model) =>
        `.client.model:has(code:text-is("${model}")) input[data-set="${set}"]`;
    let s = await state();
    assert.deepEqual(
        s, {def: ['0:deepseek-v4.1-flash'], shown: 7, all: '全不选', go: false, why: ''});
    assert.equal(await page.locator('button.def.on').textContent(), '默认');
    // Unticking the default moves it to the first ticked model of that set.
    await page.uncheck(box(0, 'deepseek-v4.1-flash'));
    s = await state();
    assert.deepEqual([s.def, s.shown, s.all], [['0:deepseek-v4-pro'], 6, '全选']);
    // A chosen default in the second set; unticking all of the first set leaves it there.
    await page.click('.client.model:has(code:text-is("gpt-6.1-sol")) button.def');
    for (const m of ['deepseek-v4-pro', 'glm-5.3', 'kimi-k3.1-pro']) await page.uncheck(box(0, m));
    assert.deepEqual((await state()).def, ['1:gpt-6.1-sol']);
    // Unticking it prefers its set's own default.
    await page.uncheck(box(1, 'gpt-6.1-sol'));
    assert.deepEqual((await state()).def, ['1:claude-sonnet-5-5']);
    await page.uncheck(box(1, 'claude-sonnet-5-5'));
    assert.deepEqual((await state()).def, ['1:claude-opus-5']);
    await page.uncheck(box(1, 'claude-opus-5'));
    s = await state();
    assert.deepEqual(s, {def: [], shown: 0, all: '全选', go: true, why: '至少勾一个模型'});
    await page.click('#all');
    s = await state();
    assert.deepEqual(
        s, {def: ['0:deepseek-v4.1-flash'], shown: 7, all: '全不选', go: false, why: ''});
    await page.uncheck('input[data-client="pi"]');
    s = await state();
    assert.deepEqual([s.go, s.why], [true, '至少勾一个客户端']);
    await page.click('#all');
    s = await state();
    assert.deepEqual([s.all, s.go, s.why], ['全选', true, '至少勾一个模型']);
    await page.context().close();
  });

  test('"确认配置" sends the ticks and shows the writers\' messages', async () => {
    const states = {codex: true, claude: true, pi: true};
    const results = S.applyResults(['codex', 'claude'], 'claude-sonnet-5-5', 2, states);
    const page = await home(states, {
      answers: {
        preview: [{ok: null}, {ok: S.preview([11, 12], states)}],
        apply: {ok: results, hold: true},
      },
    });
    await keysFor(page, ['claude'], [S.maskClient(S.KEYS[0].key)]);
    await page.check('.panel.keys input[value="12"]');
    await page.click('#next');
    await page.waitForSelector('#go');
    // Claude Code and Codex, the first set's models off, two of the second's on.
    await page.check('input[data-client="codex"]');
    await page.click('#all');
    await page.check('.client.model:has(code:text-is("claude-sonnet-5-5")) input');
    await page.check('.client.model:has(code:text-is("gpt-6.1-sol")) input');
    await page.click('#go');
    assert.equal(await text(page, '#go'), '配置中…');
    assert.equal(await page.isDisabled('#go'), true);
    await page.check('.client.model:has(code:text-is("claude-opus-5")) input');
    assert.equal(await page.isDisabled('#go'), true, 'ticking cannot re-enable it');
    await release(page, 'apply');
    await page.waitForSelector('main .results');
    assert.deepEqual((await calls(page, 'apply')).map(c => c.args), [{
                       ids: ['codex', 'claude'],
                       picks: [[], ['claude-sonnet-5-5', 'gpt-6.1-sol']],
                       main: 1,
                       default: 'claude-sonnet-5-5',
                     }]);
    assert.equal(await text(page, 'main h1'), '配置好了');
    assert.equal(
        await text(page, 'main .sub'),
        '已经开着的软件要先退出、再打开才生效。在软件里换模型时，选带 BV 或 Brastonvik 字样的。');
    const rows = await page.locator('.result').evaluateAll(
        rs => rs.map(
            r =>
                [r.querySelector('.mark').textContent, r.querySelector('b').textContent,
                 r.querySelector('small').textContent, r.classList.contains('bad')]));
    assert.deepEqual(rows, results.map(r => ['✓', r.name, r.msg, false]));
    await page.click('#done');
    await page.waitForSelector('main.home #grid');
    await page.context().close();
  });

  test('results: titles and texts', async () => {
    const good = {name: 'pi', ok: true, msg: '默认模型 glm-5.3，共 3 个模型'};
    const bad = {name: 'Codex', ok: false, msg: '没装或没打开过'};
    const some =
        '配好的已经能用（开着的先退出再打开）。没配好的看下面原因，处理完回首页点它下面的按钮再来一次。';
    const none = '没配好的看下面原因，处理完回首页点它下面的按钮再来一次。';
    const cases = [
      [[good], [], '配置好了', undefined, '✓'],
      [[], [], '配置好了', undefined, '✓'],
      [[good, bad], [], '有的没配好', some, '!'],
      [[bad], [], '没配好', none, '!'],
      [[good], ['换好了', '都走官方了'], '换好了', '都走官方了', '✓'],
    ];
    const page = await open({views: ['homeView']});
    for (const [list, args, h1, sub, hero] of cases) {
      await page.evaluate(([l, a]) => doneView(l, ...a), [list, args]);
      assert.equal(await text(page, 'main h1'), h1);
      assert.equal(
          await text(page, 'main .sub'),
          sub ??
              '已经开着的软件要先退出、再打开才生效。在软件里换模型时，选带 BV 或 Brastonvik 字样的。');
      assert.equal(await text(page, 'main .hero'), hero);
      assert.equal(await page.locator('.result.bad').count(), list.filter(r => !r.ok).length);
    }
    await page.context().close();

    // A failure of the whole apply.
    const failing = await open({
      views: ['homeView'],
      answers: {apply: {err: '选了两个同分组的令牌，同一个分组选一个就够了'}}
    });
    await failing.evaluate(p => confirmView(p), S.preview([11], {pi: true}));
    await failing.click('#go');
    await failing.waitForSelector('main .hero.bad');
    assert.equal(await text(failing, 'main h1'), '没配成功');
    assert.equal(await text(failing, 'main .sub'), '选了两个同分组的令牌，同一个分组选一个就够了');
    assert.equal(await failing.locator('#retry').count(), 0);
    await failing.context().close();
  });
});

describe('restore view', () => {
  test('restore from the keys view: texts, retry, success', async () => {
    const page = await home({codex: {installed: true, keys: [S.KEYS[0].key], models: 4}}, {
      answers:
          {restore: [{err: 'config.toml 解析不了：第 3 行'}, {ok: S.RESTORED.codex, hold: true}]}
    });
    await page.click(tile('codex') + ' .pill');
    await page.click('#undo');
    assert.equal(await text(page, 'main h1'), '恢复 Codex 原来的设置？');
    assert.equal(
        await text(page, 'main .sub'),
        '会去掉 Brastonvik，默认模型换回接入前的。你自己的其他设置不动，想再用随时点「接入」。');
    assert.equal(await page.getAttribute('main img.hero', 'src'), 'icons/codex.png');
    await page.click('#cancel');
    await page.waitForSelector('#next');
    await page.click('#undo');
    await page.click('#restore');
    await page.waitForSelector('main .hero.bad');
    assert.equal(await text(page, 'main h1'), '没恢复成');
    assert.equal(await text(page, 'main .sub'), 'config.toml 解析不了：第 3 行');
    // The retry keeps the back action.
    await page.click('#retry');
    await page.click('#cancel');
    await page.waitForSelector('#next');
    await page.click('#undo');
    await page.click('#restore');
    assert.equal(await text(page, '#restore'), '恢复中…');
    assert.equal(await page.isDisabled('#cancel'), true);
    await release(page, 'restore');
    await page.waitForSelector('main img.hero[src="logo.png"]');
    assert.equal(await text(page, 'main h1'), 'Codex 恢复好了');
    assert.equal(await text(page, 'main .sub'), S.RESTORED.codex);
    assert.deepEqual(
        (await calls(page, 'restore')).map(c => c.args), [{id: 'codex'}, {id: 'codex'}]);
    await page.click('#back');
    await page.waitForSelector('main.home #grid');
    await page.context().close();
  });

  test('manual clients: their text and marks', async () => {
    const cases = [
      ['qoder-cn', '["trae","qoder","qoder-cn"]', '["trae"]'],
      ['qoder', '["qoder","qoder-cn"]', '[]'],
      ['trae', '["trae","cursor"]', '["cursor"]'],
    ];
    let page;
    for (const [id, before, after] of cases) {
      const name = S.row(id).name;
      page = await open(
          {views: ['homeView'], answers: {restore: {ok: '生图工具已经去掉。模型是你自己填的，'}}},
          {storage: {filled: before, 'img-filled': '1'}, reuse: page});
      // The row as the client list gives it, with the rows that share its settings.
      await page.evaluate(c => restoreView(c, () => {}), S.clientEntry(id));
      assert.equal(
          await text(page, 'main .sub'),
          `会去掉 DUre 给 ${name} 加的生图工具。模型是你自己填的，要在它的设置里删。`);
      await page.click('#restore');
      await page.waitForSelector('main img.hero[src="logo.png"]');
      assert.equal(await text(page, 'main h1'), `${name} 恢复好了`);
      assert.equal(await page.evaluate(() => localStorage.getItem('filled')), after, id);
    }
    await page.context().close();
  });
});
