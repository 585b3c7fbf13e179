// Key management in headless Chromium against the scripted core: the list, the form's checks and
// the actions, in a fixed time zone with a fake clock.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {artifact} from './chromium.mjs';
import {answer, calls, drain, EXPIRED, home, release, signIn, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

const TIME = {clock: '2030-01-01T09:00:00Z', timezoneId: 'Asia/Shanghai'};  // 17:00 local
const END_OF_TODAY = 1893513599;  // 2030-01-01 23:59:59 in Shanghai

const ROWS = [
  {id: 7, name: '写代码', key: 'sk-Ab12************KlMn', group: 'auto', status: 1, note: '',
   used: '¥12.30', left: null, limit: null, expires: -1},
  {id: 8, name: '国外', key: 'sk-Zy98************PoNm', group: '国外满血', status: 1, note: '',
   used: '¥40.00', left: '¥60.00', limit: 100, expires: 1893513599},
  {id: 9, name: '旧的', key: 'sk-Qq11************YyUu', group: '平价', status: 2, note: '已停用',
   used: '¥5.00', left: '¥0.00', limit: 5, expires: -1},
];
const GROUPS = [{name: '国模平价', desc: '', note: ''}, {name: 'auto', desc: '', note: ''},
                {name: '国外满血', desc: '', note: ''}];

// Two local clients connected with the key 国外 (pi also with a key of another account), one not
// connected.
const MACHINE = {
  codex: {installed: true, keys: [S.KEYS[1].key]},
  pi: {installed: true, keys: [S.KEYS[1].key, 'sk-Zz00AAAAAAAAAAAA0000']},
  hermes: true,
};

async function tokensPage(over = {}) {
  const page = await home(MACHINE, {
    answers: {
      tokens: {ok: {sign: '¥', list: ROWS}},
      groups: {ok: GROUPS},
      token_save: {ok: 10},
      ...over,
    },
  }, TIME);
  await page.click('#tokens');
  await page.waitForSelector('#add');
  return page;
}

const lines = page => page.locator('.client.tok').evaluateAll(rs => rs.map(
    r => [r.querySelector('.name').firstChild.textContent, r.querySelector('small').textContent,
          r.querySelector('.name').classList.contains('dim')]));

async function form(page, row) {
  if (row == null) {
    await page.click('#add');
  } else {
    await page.click(`[data-edit="${row}"]`);
  }
  await page.waitForSelector('#save');
}

describe('key management', () => {
  test('the list: parts of each line, copying, an empty account', async () => {
    const page = await tokensPage({token_copy: [{ok: null}, {err: '复制不了：没有剪贴板'}]});
    assert.equal(await text(page, 'main h1'), '令牌管理');
    assert.equal(await text(page, 'main .sub'), '和网站令牌页是同一份，这里改了网站上也跟着变。');
    assert.deepEqual(await lines(page), [
      ['写代码', '自动 · 已用 ¥12.30 · 不限额度', false],
      ['国外', '国外满血 · 已用 ¥40.00 · 剩 ¥60.00 · 2030/1/1到期 · pi、Codex 在用', false],
      ['旧的', '已停用 · 已用 ¥5.00 · 剩 ¥0.00', true],
    ]);
    await page.screenshot({path: artifact('tokens-list-light.png')});
    await page.click('[data-copy="1"]');
    await page.waitForFunction(() => document.getElementById('flash').textContent);
    assert.equal(await text(page, '#flash'), '令牌已复制');
    await page.click('[data-copy="0"]');
    await page.waitForFunction(() => document.getElementById('flash').textContent !== '令牌已复制');
    assert.equal(await text(page, '#flash'), '复制不了：没有剪贴板');
    assert.deepEqual((await calls(page, 'token_copy')).map(c => c.args), [{id: 8}, {id: 7}]);

    await answer(page, {tokens: {ok: {sign: '$', list: []}}});
    await page.click('#back');
    await page.click('#tokens');
    await page.waitForSelector('#add.hot');
    assert.equal(await page.locator('.client.tok').count(), 0);
    await page.context().close();
  });

  test('a new key: its name follows the group, and the form checks limit and date', async () => {
    const page = await tokensPage();
    await form(page);
    assert.equal(await text(page, 'main h1'), '新建令牌');
    assert.equal(await text(page, 'main .sub'), '用多少扣多少余额，不用不扣。');
    assert.equal(await page.inputValue('#name'), 'DUre-国模平价');
    assert.equal(await page.isDisabled('#limit'), true);
    assert.equal(await page.isDisabled('#date'), true);
    await page.selectOption('#group', 'auto');
    assert.equal(await page.inputValue('#name'), 'DUre-自动');
    await page.screenshot({path: artifact('tokens-new-light.png')});

    const errAfterSave = async () => {
      await page.click('#save');
      return text(page, '#err');
    };
    await page.uncheck('#nolimit');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'limit');
    assert.equal(await errAfterSave(), '额度要大于 0，不想限就勾「不限」');
    await page.fill('#limit', '0');
    assert.equal(await errAfterSave(), '额度要大于 0，不想限就勾「不限」');
    await page.fill('#limit', '0.01');
    await page.uncheck('#never');
    assert.equal(await page.inputValue('#date'), '2030-01-31');
    await page.fill('#date', '');
    assert.equal(await errAfterSave(), '选个到期日期，或者勾「永不」');
    await page.fill('#date', '2029-12-31');
    assert.equal(await errAfterSave(), '到期日期已经过了');
    assert.equal((await calls(page, 'token_save')).length, 0);

    await page.fill('#name', '我的');
    await page.selectOption('#group', '国外满血');
    assert.equal(await page.inputValue('#name'), '我的');
    await page.fill('#date', '2030-01-01');
    await page.click('#save');
    await page.waitForSelector('#add');
    assert.deepEqual((await calls(page, 'token_save')).map(c => c.args.edit), [
      {id: null, name: '我的', group: '国外满血', limit: 0.01, expires: END_OF_TODAY},
    ]);
    assert.equal(await text(page, '#flash'), '建好了，点「复制」拿令牌');
    await page.context().close();
  });

  test('an existing key: save, enable, disable, two-click delete, failures', async () => {
    const page = await tokensPage({
      token_save: [{err: '已经用了 ¥40.00，额度要比这个大', hold: true}, {ok: 8}],
      token_status: {ok: null},
      token_delete: [{err: EXPIRED}],
    });
    await form(page, 1);
    assert.equal(await text(page, 'main h1'), '修改令牌');
    assert.equal(await text(page, 'main .sub'), 'sk-Zy98************PoNm · 已用 ¥40.00');
    assert.equal(await page.inputValue('#limit'), '100');
    assert.equal(await page.inputValue('#date'), '2030-01-01');
    assert.equal(await text(page, '#toggle'), '停用这个令牌');
    assert.equal(await text(page, 'p.note'), 'pi、Codex 正用着它，停用或删除后要在首页重新接入');
    await page.screenshot({path: artifact('tokens-edit-light.png')});
    await page.selectOption('#group', 'auto');
    assert.equal(await page.inputValue('#name'), '国外');
    await page.fill('#limit', '30');
    await page.click('#save');
    assert.equal(await page.isDisabled('#name'), true);
    await release(page, 'token_save');
    await page.waitForSelector('#err:not(:empty)');
    assert.equal(await text(page, '#err'), '已经用了 ¥40.00，额度要比这个大');
    assert.equal(await page.isDisabled('#name'), false);
    assert.equal(await page.isDisabled('#date'), false);
    await page.click('#save');
    await page.waitForSelector('#add');
    assert.equal(await text(page, '#flash'), '已保存');
    assert.deepEqual((await calls(page, 'token_save'))[1].args.edit,
                     {id: 8, name: '国外', group: 'auto', limit: 30, expires: END_OF_TODAY});

    await form(page, 1);
    await page.click('#toggle');
    await page.waitForSelector('#add');
    assert.equal(await text(page, '#flash'), '已停用');
    await form(page, 2);
    assert.equal(await text(page, '#toggle'), '启用这个令牌');
    // A group the service no longer offers stays chosen.
    assert.equal(await page.inputValue('#group'), '平价');
    await page.click('#toggle');
    await page.waitForSelector('#add');
    assert.equal(await text(page, '#flash'), '已启用');
    assert.deepEqual((await calls(page, 'token_status')).map(c => c.args),
                     [{id: 8, on: false}, {id: 9, on: true}]);

    await form(page, 0);
    await page.click('#del');
    assert.equal(await text(page, '#del'), '再点一次确认删除（删了找不回）');
    assert.equal((await calls(page, 'token_delete')).length, 0);
    await page.clock.runFor(400);
    await page.click('#del');
    assert.equal(await signIn(page), EXPIRED);
    assert.deepEqual((await calls(page, 'token_delete')).map(c => c.args), [{id: 7}]);
    await page.context().close();
  });

  test('a double click on 删除 cannot skip the confirmation', async () => {
    const page = await tokensPage({token_delete: {ok: null}});
    await page.clock.pauseAt(new Date('2030-01-01T10:00:00Z'));
    await form(page, 0);
    await page.dblclick('#del');
    assert.equal(await text(page, '#del'), '再点一次确认删除（删了找不回）');
    // Clicks within the pause after the first one do not count.
    await page.clock.runFor(399);
    await page.click('#del');
    await drain(page);
    assert.equal((await calls(page, 'token_delete')).length, 0);
    assert.equal(await text(page, 'main h1'), '修改令牌');
    await page.clock.runFor(1);
    await page.click('#del');
    await page.waitForSelector('#add');
    assert.equal(await text(page, '#flash'), '已删除');
    assert.deepEqual((await calls(page, 'token_delete')).map(c => c.args), [{id: 7}]);
    await page.context().close();
  });

  test('unreadable keys or groups lead to the message view with a retry', async () => {
    const page = await tokensPage();
    await answer(page, {tokens: {err: '连不上 Brastonvik：x'}});
    await page.click('#back');
    await page.click('#tokens');
    await page.waitForSelector('#retry');
    assert.equal(await text(page, 'main h1'), '读不到令牌');
    assert.equal(await text(page, 'main .sub'), '连不上 Brastonvik：x');
    await answer(page, {tokens: {ok: {sign: '¥', list: ROWS}}, groups: {err: EXPIRED}});
    await page.click('#retry');
    await page.waitForSelector('#add');
    await page.click('[data-edit="0"]');
    assert.equal(await signIn(page), EXPIRED);
    await page.context().close();
  });
});
