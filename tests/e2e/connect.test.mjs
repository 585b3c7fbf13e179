// Connecting clients in headless Chromium, against the scripted core: keys and groups for a setup.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {calls, count, drain, home, keysFor, stubbed, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

const tile = id => `.cell[data-id="${id}"]`;
const checked = page => page.evaluate(
    () => Array.from(document.querySelectorAll('.panel.keys input:checked'), b => Number(b.value)));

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
    let page;
    for (const [pick, want] of cases) {
      page = await home({trae: true, codex: true}, {
        answers: {preview: [{ok: null}, {ok: link}]},
        cfg: {views: ['guideView', 'confirmView']},
      }, {reuse: page});
      await keysFor(page, pick);
      await page.click('#next');
      await drain(page);
      const v = (await stubbed(page)).at(-1);
      assert.equal(v[0], want, pick.join());
      assert.deepEqual(v[1], link);
      if (want === 'guideView') assert.equal(v[2].id, 'trae');
      if (want === 'confirmView') assert.deepEqual(v[3], pick);
    }
    await page.context().close();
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
        // Back in the first group, the key made for it serves again.
        await page.check('input[value="国模平价"]');
        await page.click('#make');
        await page.waitForSelector('#go');
        assert.deepEqual((await calls(page, 'create')).map(c => c.args),
                         [{group: '国模平价'}, {group: '国外满血'}]);
        assert.deepEqual((await calls(page, 'choose')).map(c => c.args.ids),
                         [[21, 12], [22, 11], [21, 12]]);
        assert.equal(await text(page, 'main h1 + .sub + #left'),
                     '先建的「DUre-国外满血」没用上，不要的话在首页「令牌管理」里删掉');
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
    let page;
    for (const c of cases) {
      page = await home(S.ROAD, {
        account: {keys},
        answers: {create: {ok: 21}, preview: [{ok: null}, {ok: S.preview([11], S.ROAD)}]},
      }, {reuse: page});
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
    }
    await page.context().close();
  });
});
