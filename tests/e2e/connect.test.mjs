// Connecting clients in headless Chromium, against the scripted core: keys and groups for a setup,
// the confirm view, the results and the restore view.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {answer, calls, count, home, open, settle, stubbed, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

const tile = id => `.cell[data-id="${id}"]`;
const checked = page => page.evaluate(
    () => Array.from(document.querySelectorAll('.panel.keys input:checked'), b => Number(b.value)));

// Opens the keys view for these clients from a home page.
async function keysFor(page, pick, cur = []) {
  await page.evaluate(([p, c]) => keysView(homeData, p, c), [pick, cur]);
  await page.waitForSelector('#next');
}

describe('keys and groups', () => {
  test('preselection, tags and the restore link', async () => {
    const k = S.KEYS.map(x => S.maskClient(x.key));
    const cases = [
      {name: 'not connected: the first usable key', cur: [], want: [11], undo: false},
      {name: 'connected with two keys', cur: [k[1], k[0]], want: [11, 12], undo: true},
      {name: 'connected with a disabled key', cur: [k[2]], want: [11], undo: true},
      {name: 'a key of another account', cur: ['sk-Zz99••••Uu44'], want: [11], undo: true},
      {
        name: 'one-click for two clients',
        cur: [k[0]],
        pick: ['pi', 'codex'],
        want: [11],
        undo: false
      },
    ];
    const page = await home(S.ROAD);
    for (const c of cases) {
      await keysFor(page, c.pick || ['claude'], c.cur);
      assert.deepEqual(await checked(page), c.want, c.name);
      assert.equal(await page.locator('#undo').count(), c.undo ? 1 : 0, c.name);
    }
    assert.equal(await text(page, 'main h1'), '用哪个令牌');
    assert.equal(
        await text(page, 'main .sub'),
        '客户端用这个令牌调用 Brastonvik，费用从余额扣。一般勾一个就行。');
    const rows =
        await page.locator('.panel.keys label')
            .evaluateAll(
                ls => ls.map(
                    l =>
                        [l.querySelector('.name').firstChild.textContent,
                         l.querySelector('small').textContent, l.querySelector('.tag').textContent,
                         l.classList.contains('off'), l.querySelector('input').disabled]));
    assert.deepEqual(rows, [
      ['日常', S.maskAccount(S.KEYS[0].key), '国模平价', false, false],
      ['写代码', S.maskAccount(S.KEYS[1].key), '国外满血', false, false],
      ['旧的', S.maskAccount(S.KEYS[2].key), '已禁用', true, true],
    ]);
    // Nothing checked: "下一步" goes off.
    await page.uncheck('.panel.keys input[value="11"]');
    assert.equal(await page.isDisabled('#next'), true);
    await page.check('.panel.keys input[value="12"]');
    assert.equal(await page.isEnabled('#next'), true);
    await page.click('#back');
    await page.waitForSelector('main.home #grid');
    await page.context().close();

    // An account without usable keys.
    const none = await home(S.ROAD, {account: {keys: [S.KEYS[2]]}});
    await keysFor(none, ['claude']);
    assert.equal(await text(none, 'main .sub'), '还没有能用的令牌，先点下面「新建一个令牌」。');
    assert.equal(await none.isDisabled('#next'), true);
    assert.equal(await none.locator('#add.hot').count(), 1);
    assert.deepEqual(await checked(none), []);
    await none.context().close();
  });

  test('"下一步": same-group keys refused; choose, preview and the confirm view', async () => {
    const keys = [
      ...S.KEYS,
      {id: 14, name: '备用', key: 'sk-Mm55Nn66Oo77Pp88Qq99RrSs', group: '国模平价', status: 1}
    ];
    const page = await home(S.ROAD, {
      account: {keys},
      answers: {
        choose: [{err: '这个令牌没有能用的模型'}, {ok: null}],
        preview: [{ok: null}, {ok: S.preview([11, 12], S.ROAD)}],
      },
    });
    await page.click(tile('claude') + ' .pill');
    await page.waitForSelector('#next');
    await page.check('.panel.keys input[value="14"]');
    await page.click('#next');
    assert.equal(await text(page, '#err'), '勾了两个同一分组的令牌，留一个就行');
    assert.equal(await count(page, 'choose'), 0);
    await page.uncheck('.panel.keys input[value="14"]');
    await page.check('.panel.keys input[value="12"]');
    await page.click('#next');
    await page.waitForFunction(() => document.getElementById('err').textContent);
    assert.equal(await text(page, '#err'), '这个令牌没有能用的模型');
    assert.equal(await text(page, '#next'), '下一步');
    assert.equal(await page.isEnabled('#next'), true);
    assert.equal(await page.isEnabled('.panel.keys input[value="12"]'), true);
    assert.equal(
        await page.isDisabled('.panel.keys input[value="13"]'), true, 'a disabled key stays off');
    await page.click('#next');
    await page.waitForSelector('#go');
    assert.deepEqual(
        (await calls(page, 'choose')).map(c => c.args), [{ids: [11, 12]}, {ids: [11, 12]}]);
    assert.equal(await text(page, 'main h1'), '接入 Claude Code');
    // Its back button renders the key list again.
    assert.equal(await text(page, '#back'), '返回');
    await page.click('#back');
    await page.waitForSelector('#next');
    assert.equal(await text(page, 'main h1'), '用哪个令牌');
    await page.context().close();
  });

  test('a manual client goes to its guide, several clients to the confirm view', async () => {
    const link = S.preview([11], {trae: true, codex: true});
    const cases = [
      [['trae'], 'guideView'],
      [['trae', 'codex'], 'confirmView'],
    ];
    for (const [pick, want] of cases) {
      const page = await home({trae: true, codex: true}, {
        answers: {preview: [{ok: null}, {ok: link}]},
        cfg: {views: ['guideView', 'confirmView']},
      });
      await keysFor(page, pick);
      await page.click('#next');
      await settle(page);
      const v = (await stubbed(page)).at(-1);
      assert.equal(v[0], want, pick.join());
      assert.deepEqual(v[1], link);
      if (want === 'guideView') assert.equal(v[2].id, 'trae');
      if (want === 'confirmView') assert.deepEqual(v[3], pick);
      await page.context().close();
    }
  });

  test(
      'groups: listing, the image group, a new key with the kept ones, a new one per group',
      async () => {
        const unusable = '这个令牌没有能用的模型';
        const page = await home(S.ROAD, {
          answers: {
            groups: [{err: '连不上 Brastonvik：超时了'}, {ok: S.groups()}],
            create: [{ok: 21}, {ok: 22}],
            choose: [{err: unusable}, {err: unusable}, {ok: null}],
            preview: [{ok: null}, {ok: S.preview([12], S.ROAD)}],
          },
        });
        // From "修改" of a client connected with keys 11 and 12.
        await keysFor(page, ['claude'], [S.maskClient(S.KEYS[0].key), S.maskClient(S.KEYS[1].key)]);
        await page.click('#add');
        await page.waitForSelector('main .hero.bad');
        assert.equal(await text(page, 'main h1'), '读不到分组');
        await page.click('#retry');
        await page.waitForSelector('#make');
        assert.equal(await text(page, 'main h1'), '新建令牌');
        const rows =
            await page.locator('main .panel label')
                .evaluateAll(
                    ls => ls.map(
                        l =>
                            [l.querySelector('.name').firstChild.textContent,
                             l.querySelector('small').textContent, l.querySelector('input').checked,
                             l.querySelector('input').disabled,
                             l.querySelector('.tag')?.textContent ?? '']));
        assert.deepEqual(rows, [
          ['国模平价', '国产模型，价格最低', true, false, ''],
          ['自动', '', false, false, ''],
          ['国外满血', '官方直连，原汁原味', false, false, ''],
          ['生图', '画图专用', false, true, '不用选：接好的智能体里直接让它画，DUre自动用生图令牌'],
        ]);
        // The new key in 国模平价 takes the place of key 11; key 12 stays, after it.
        const failed = async () => {
          await page.waitForFunction(() => document.getElementById('err').textContent);
          assert.equal(await text(page, '#err'), unusable);
          assert.equal(await text(page, '#make'), '建好并下一步');
        };
        await page.click('#make');
        await failed();
        assert.equal(await page.isHidden('#left'), true);
        // Another group gets a key of its own; the first one is named so it can be removed.
        await page.check('input[value="国外满血"]');
        await page.click('#make');
        await failed();
        const left = '先建的「DUre-国模平价」没用上，不要的话在首页「令牌管理」里删掉';
        assert.equal(await page.isVisible('#left'), true);
        assert.equal(await text(page, '#left'), left);
        // A retry in the same group uses the key made for it.
        await page.evaluate(() => (document.getElementById('err').textContent = ''));
        await page.click('#make');
        await page.waitForSelector('#go');
        assert.deepEqual((await calls(page, 'create')).map(c => c.args),
                         [{group: '国模平价'}, {group: '国外满血'}]);
        assert.deepEqual((await calls(page, 'choose')).map(c => c.args.ids),
                         [[21, 12], [22, 11], [22, 11]]);
        assert.equal(await text(page, 'main h1 + .sub + #left'), left);
        // Its back button goes home: the new key is not in the summary the key list had.
        await page.click('#back');
        await page.waitForSelector('main.home #grid');
        await page.context().close();
      });

  test('which keys go with the new one', async () => {
    const k = S.KEYS.map(x => S.maskClient(x.key));
    const keys = [
      ...S.KEYS,
      {id: 14, name: '备用', key: 'sk-Mm55Nn66Oo77Pp88Qq99RrSs', group: '国外满血', status: 1}
    ];
    const cases = [
      {name: 'automatic preselection, untouched', cur: [], group: '国外满血', ids: [21]},
      {
        name: 'automatic preselection, touched',
        cur: [],
        touch: true,
        group: '国外满血',
        ids: [21, 11]
      },
      {name: 'disabled key connected', cur: [k[2]], group: '国外满血', ids: [21]},
      {name: 'connected keys, one replaced', cur: [k[0], k[1]], group: 'auto', ids: [21, 11, 12]},
      {
        name: 'two kept keys of one group',
        cur: [k[1], 'sk-Mm55••••RrSs'],
        group: '国模平价',
        err: '勾了两个同一分组的令牌，返回去掉一个再新建',
      },
    ];
    for (const c of cases) {
      const page = await home(S.ROAD, {
        account: {keys},
        answers: {create: {ok: 21}, preview: [{ok: null}, {ok: S.preview([11], S.ROAD)}]},
      });
      await keysFor(page, ['claude'], c.cur);
      if (c.touch) {
        await page.uncheck('.panel.keys input[value="11"]');
        await page.check('.panel.keys input[value="11"]');
      }
      await page.click('#add');
      await page.check(`input[value="${c.group}"]`);
      await page.click('#make');
      if (c.err) {
        await page.waitForFunction(() => document.getElementById('err').textContent);
        assert.equal(await text(page, '#err'), c.err, c.name);
        assert.equal(await count(page, 'create'), 0, c.name);
      } else {
        await page.waitForSelector('#go');
        assert.deepEqual((await calls(page, 'choose'))[0].args.ids, c.ids, c.name);
      }
      await page.context().close();
    }
  });
});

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
    for (const c of cases) {
      const states = c.states || many;
      const page = await open({views: ['homeView']});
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
      await page.context().close();
    }

    const page = await open({views: ['homeView']});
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
    for (const [states, said] of cases) {
      const page = await open({views: ['homeView']});
      await page.evaluate(p => confirmView(p, () => {}, ['trae']), S.preview([11], states));
      assert.equal(await text(page, '.panel .empty'), said);
      assert.equal(await text(page, '#back'), '回首页');
      assert.equal(await page.isDisabled('#go'), true);
      assert.equal(await text(page, '#why'), '');
      await page.click('#back');
      assert.deepEqual((await stubbed(page)).at(-1), ['homeView']);
      await page.context().close();
    }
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
        apply: {ok: results, delay: 2000},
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
          {restore: [{err: 'config.toml 解析不了：第 3 行'}, {ok: S.RESTORED.codex, delay: 2000}]}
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
    for (const [id, before, after] of cases) {
      const name = S.row(id).name;
      const page = await open(
          {views: ['homeView'], answers: {restore: {ok: '生图工具已经去掉。模型是你自己填的，'}}},
          {storage: {filled: before, 'img-filled': '1'}});
      await page.evaluate(
          ([id, name]) => restoreView({id, name, manual: true}, () => {}), [id, name]);
      assert.equal(
          await text(page, 'main .sub'),
          `会去掉 DUre 给 ${name} 加的生图工具。模型是你自己填的，要在它的设置里删。`);
      await page.click('#restore');
      await page.waitForSelector('main img.hero[src="logo.png"]');
      assert.equal(await text(page, 'main h1'), `${name} 恢复好了`);
      assert.equal(await page.evaluate(() => localStorage.getItem('filled')), after, id);
      await page.context().close();
    }
  });
});
