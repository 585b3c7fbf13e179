// The sign-in view, its way to the home view and back, in headless Chromium against the scripted
// core.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {answer, calls, count, EXPIRED, home, open, release, signIn, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

describe('sign-in', () => {
  test('no account leads to the sign-in view; a sign-in arrives at the home view', async () => {
    const cases = [
      {welcome: null, flash: '有兑换码？点我兑换'},
      {welcome: '¥5.00', flash: 'DUre送你 ¥5.00，已到账'},
    ];
    let page;
    for (const c of cases) {
      page = await open({
        answers: {
          ...S.homeAnswers(),
          account: [{ok: null}, {ok: S.account()}],
          login: {ok: c.welcome, hold: true},
        },
      }, {reuse: page});
      assert.equal(await signIn(page), '');
      assert.equal(await page.isVisible('#again'), false);
      await page.click('#login');
      // A second click opens the waiting page again instead of starting a new sign-in.
      await page.click('#login');
      assert.equal(
          await text(page, '#sub'),
          '浏览器里打开了 Brastonvik 网页：先登录网站，再点「授权」，会自动回到这里。');
      assert.equal(await page.isVisible('#again'), true);
      await release(page, 'login');
      await page.waitForSelector('main.home #grid');
      assert.equal(await count(page, 'login'), 1);
      assert.equal(await count(page, 'login_again'), 1);
      assert.equal(await text(page, '.greet'), await page.evaluate(() => greet('小明').text));
      assert.equal(await text(page, '#balance'), '¥128.40');
      assert.equal(await text(page, '#flash'), c.flash, String(c.welcome));
    }
    await page.context().close();
  });

  test('a failed reopen frees the button; failures of older sign-ins change nothing', async () => {
    const page = await open({
      answers: {
        ...S.homeAnswers(),
        account: [{ok: null}, {ok: S.account()}],
        login: [{err: '等了 5 分钟没等到浏览器授权，再点一次登录', hold: true}, {ok: null, hold: true}],
        login_again: {err: '授权页已经过期了，点「登录」重新开'},
      },
    });
    await signIn(page);
    await page.click('#login');
    await page.click('#reopen');
    await page.waitForFunction(() => document.getElementById('err').textContent !== '');
    assert.equal(await text(page, '#err'), '授权页已经过期了，点「登录」重新开');
    await page.click('#login');  // starts a new sign-in
    assert.equal(await count(page, 'login'), 2);
    await release(page, 'login');  // the first one fails meanwhile
    assert.equal(await page.isVisible('#again'), true, 'the waiting screen stays');
    assert.equal(await text(page, '#err'), '');
    await release(page, 'login');
    await page.waitForSelector('main.home #grid');
    await page.context().close();

    // A sign-in that fails while it is the newest one shows its text in a new rendering.
    const failing = await open({
      answers: {...S.homeAnswers(), account: {ok: null}, login: {err: '你在网页上取消了授权'}},
    });
    await signIn(failing);
    await failing.click('#login');
    await failing.waitForFunction(() => document.getElementById('err').textContent !== '');
    assert.equal(await text(failing, '#err'), '你在网页上取消了授权');
    assert.equal(await failing.isVisible('#again'), false);
    assert.equal(
        await text(failing, '#sub'), '登录后看余额、一键把 Brastonvik 配到本机的 AI 软件。');
    await failing.click('#signup');
    assert.deepEqual((await calls(failing, 'open_page')).map(c => c.args), [{name: 'sign-up'}]);
    await failing.context().close();
  });

  test('the login-expired text from any command leads to the sign-in view', async () => {
    const keysPage = async page => {
      await page.click('.cell[data-id="claude"] .pill');
      await page.waitForSelector('#next');
    };
    const cases = [
      ['checkin', {checkin: {err: EXPIRED}}, page => page.click('#checkin')],
      [
        'redeem', {redeem: {err: EXPIRED}},
        async page => {
          await page.click('#redeem');
          await page.fill('#code', 'ABC');
          await page.click('#redeemGo');
        }
      ],
      [
        'choose', {choose: {err: EXPIRED}},
        async page => (await keysPage(page), page.click('#next'))
      ],
      [
        'preview', {preview: [{ok: null}, {err: EXPIRED}]},
        async page => (await keysPage(page), page.click('#next'))
      ],
      [
        'groups', {groups: {err: EXPIRED}}, async page => (await keysPage(page), page.click('#add'))
      ],
      [
        'create', {create: {err: EXPIRED}},
        async page => {
          await keysPage(page);
          await page.click('#add');
          await page.click('#make');
        }
      ],
      [
        'account, a quiet refresh', {},
        async page => {
          await answer(page, {account: {err: EXPIRED}});
          await page.evaluate(() => homeView(true));
        }
      ],
      [
        'account, a full read', {},
        async page => {
          await answer(page, {account: {err: EXPIRED}});
          await page.evaluate(() => ((homeData = null), homeView()));
        }
      ],
      [
        'the core dropped the login', {},
        async page => {
          await answer(page, {account: {err: EXPIRED}});
          await page.evaluate(e => __fake.fire('signed-out', e), EXPIRED);
        }
      ],
      [
        'apply', {preview: [{ok: null}, {ok: S.preview([11], S.ROAD)}], apply: {err: EXPIRED}},
        async page => {
          await keysPage(page);
          await page.click('#next');
          await page.click('#go');
        }
      ],
    ];
    let page;
    for (const [name, answers, act] of cases) {
      page = await home(S.ROAD, {answers}, {reuse: page});
      await page.waitForSelector('#checkin:not([hidden])');
      await act(page);
      assert.equal(await signIn(page), EXPIRED, name);
      assert.equal(
          await text(page, '#sub'), '登录后看余额、一键把 Brastonvik 配到本机的 AI 软件。');
    }
    await page.context().close();
  });

  test(
      'sign-out clears the account and the check-in state; the next sign-in starts over',
      async () => {
        const page = await home(S.ROAD, {answers: {checkin_status: {ok: true}}});
        await page.waitForSelector('#checkin:not([hidden])');
        await page.click('#logout');
        await signIn(page);
        const r = await page.evaluate(() => ({homeData, checkedIn, known: known.length}));
        assert.deepEqual(r, {homeData: null, checkedIn: null, known: 14});
        assert.equal(await count(page, 'logout'), 1);
        // The next home view reads the account anew, with the loading line first.
        await answer(page, {
          checkin_status: {ok: false, hold: true},
          account: {ok: S.account(), hold: true},
        });
        await page.evaluate(() => {
          homeView();
        });
        assert.equal(await text(page, 'main'), '正在读取账户…');
        await release(page, 'account');
        await page.waitForSelector('main.home');
        assert.equal(await page.isVisible('#checkin'), false, 'no button until the status came');
        await release(page, 'checkin_status');
        await page.waitForSelector('#checkin:not([hidden])');
        await page.context().close();
      });
});
