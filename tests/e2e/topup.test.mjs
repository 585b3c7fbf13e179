// The top-up view in headless Chromium against the scripted core: the tier table, the choice of an
// amount, the order and the wait for the balance.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {artifact} from './chromium.mjs';
import {answer, calls, drain, home, release, text, useBrowser} from './kit.mjs';

useBrowser();

const info = (over = {}) => ({
  info: {
    amount_options: [10, 30, 100],
    discount: {100: 0.95},
    first_topup_bonus: 0,
    min_topup: 5,
    pay_methods: [{type: 'alipay', name: '支付宝'}, {type: 'stripe', name: 'Stripe'},
                  {type: 'wxpay', name: '微信'}],
    ...over.info,
  },
  display: 'CNY',
  rate: 7,
  price: 7,
  ...over.top,
});

// Opens the top-up view and lets it handle the answer of topup_info.
async function openTopup(page) {
  await page.click('#wallet');
  await page.waitForSelector('#pay');
  await drain(page);
}

const chips = page => page.locator('.chip').evaluateAll(
    cs => cs.map(c => (c.classList.contains('on') ? '*' : '') + c.innerText.replace(/\s+/g, ' ')));

describe('top-up', () => {
  test('tier rows from the service settings', async () => {
    const page = await home();
    const rows = (d) => page.evaluate(d => topupRows(d), d);
    const cases = [
      {name: 'yuan, discount on 100', d: info(),
       want: [[10, '10', false, '10'], [30, '30', false, '30'], [100, '100', '5', '95']]},
      {name: 'first top-up bonus 2', d: info({info: {first_topup_bonus: 2}}),
       want: [[10, '12', '2', '10'], [30, '32', '2', '30'], [100, '102', '7', '95']], first: '2'},
      {name: 'dollars at 7.3', d: info({top: {display: 'USD', price: 7.3}}),
       want: [[10, '10', false, '73'], [30, '30', false, '219'], [100, '100', '5', '693.5']]},
      {name: 'another display: amounts shown at the rate', d: info({top: {display: 'TOKENS', rate: 2}}),
       want: [[10, '20', false, '70'], [30, '60', false, '210'], [100, '200', '10', '665']]},
      {name: 'rate and price missing or 0 count as 1', d: info({top: {rate: 0, price: null}}),
       want: [[10, '10', false, '10'], [30, '30', false, '30'], [100, '100', '5', '95']]},
    ];
    for (const c of cases) {
      const T = await rows(c.d);
      assert.deepEqual(T.rows.map(r => [r.v, r.got, r.bonus, r.pay]), c.want, c.name);
      assert.equal(T.first, c.first || false, c.name);
      assert.equal(T.min, 5, c.name);
      assert.deepEqual(T.methods.map(m => m.type), ['alipay', 'wxpay'], c.name);
    }
    for (const d of [{info: null}, info({info: {amount_options: []}}), {}, null]) {
      assert.equal(await rows(d), null, JSON.stringify(d));
    }
    await page.context().close();
  });

  test('without tiers: fixed amounts, choosing and typing an amount', async () => {
    const page = await home(undefined, {answers: {topup_info: {ok: {info: null, display: 'CNY', rate: 7, price: 7}}}});
    await openTopup(page);
    assert.deepEqual(await chips(page), ['¥10', '*¥30', '¥50', '¥100', '¥200', '¥500']);
    assert.deepEqual(await page.locator('.methods label').allInnerTexts(), ['支付宝', '微信']);
    assert.equal(await page.getAttribute('#amount', 'placeholder'), '别的金额（元）');
    assert.equal(await text(page, 'main .sub'), '现在余额 ¥128.40。选个金额，扫码付款，到账后这里自动更新');
    await page.locator('#amount').pressSequentially('5a0');
    assert.equal(await page.inputValue('#amount'), '50');
    assert.deepEqual((await chips(page)).filter(c => c.startsWith('*')), []);
    await page.click('.chip[data-i="3"]');
    assert.equal(await page.inputValue('#amount'), '');
    assert.equal((await chips(page))[3], '*¥100');
    await page.fill('#amount', '0');
    await page.click('#pay');
    assert.equal(await text(page, '#err'), '先选个金额');
    assert.equal((await calls(page, 'topup')).length, 0);
    await page.screenshot({path: artifact('topup-fixed-light.png')});
    await page.context().close();
  });

  test('an order waits for the balance to rise and returns home', async () => {
    const page = await home(undefined, {
      answers: {
        topup_info: {ok: info({info: {first_topup_bonus: 2}})},
        topup: [{err: '金额太小了，最少充 ¥5', hold: true}, {ok: '95.00'}],
      },
    });
    await openTopup(page);
    assert.equal(await text(page, '.first'), '首充多送 ¥2，已经算在下面每一档里');
    assert.deepEqual(await chips(page), ['到账 ¥12 多送 ¥2 付 ¥10', '*到账 ¥32 多送 ¥2 付 ¥30',
                                         '到账 ¥102 多送 ¥7 付 ¥95']);
    assert.equal(await page.getAttribute('#amount', 'placeholder'), '别的金额（元），最少 5');
    assert.deepEqual(await page.locator('.methods label').allInnerTexts(), ['支付宝', '微信']);
    await page.screenshot({path: artifact('topup-tiers-light.png')});
    await page.click('.methods label:nth-child(2)');
    await page.click('#pay');
    assert.equal(await text(page, '#pay'), '正在下单…');
    await release(page, 'topup');
    await page.waitForSelector('#err:not(:empty)');
    assert.equal(await text(page, '#err'), '金额太小了，最少充 ¥5');
    assert.equal((await chips(page))[1].startsWith('*'), true);

    await page.click('.chip[data-i="2"]');
    await page.click('#pay');
    await page.waitForSelector('#done');
    assert.deepEqual((await calls(page, 'topup')).map(c => c.args),
                     [{amount: 30, method: 'wxpay'}, {amount: 100, method: 'alipay'}]);
    assert.equal(await text(page, 'main h1'), '在弹出的窗口里扫码付款');
    assert.equal(await text(page, 'main .sub'), '应付 ¥95.00。付完这里会自动更新，不用手动刷新');
    assert.equal(await page.evaluate(() => paying), true);
    await page.screenshot({path: artifact('topup-waiting-light.png')});

    // The same balance changes nothing; a higher one ends the wait with the flash line.
    await page.evaluate(() => __fake.fire('balance', ['¥128.40', false]));
    await drain(page);
    assert.equal(await page.isVisible('#done'), true);
    await page.evaluate(() => __fake.fire('balance', ['¥230.40', false]));
    await page.waitForSelector('main.home #flash .said');
    assert.equal(await text(page, '#flash'), '到账了，现在余额 ¥230.40');
    assert.equal(await page.evaluate(() => paying), false);
    await page.context().close();
  });

  test('"我付好了" keeps waiting for the balance; "返回" stops', async () => {
    const page = await home(undefined, {answers: {topup_info: {ok: info()}, topup: {ok: ''}}});
    await openTopup(page);
    await page.click('#pay');
    await page.waitForSelector('#done');
    assert.equal(await text(page, 'main .sub'), '付完这里会自动更新，不用手动刷新');
    await page.click('#done');
    await page.waitForSelector('main.home');
    assert.deepEqual((await calls(page)).map(c => c.cmd).filter(c => /balance/.test(c)),
                     ['watch_balance', 'refresh_balance']);
    assert.equal(await page.evaluate(() => paying), true);
    await page.evaluate(() => __fake.fire('balance', ['¥140.00', false]));
    await page.waitForSelector('main.home #flash .said');
    assert.equal(await text(page, '#flash'), '到账了，现在余额 ¥140.00');

    await openTopup(page);
    await page.click('#pay');
    await page.waitForSelector('#done');
    await page.click('#back');
    assert.equal(await page.evaluate(() => paying), false);
    await page.context().close();
  });

  test('late tiers redraw only an untouched view; the next opening draws them at once', async () => {
    const page = await home(undefined, {answers: {topup_info: {ok: info(), hold: true}}});
    await page.click('#wallet');
    await page.waitForSelector('#pay');
    await page.fill('#amount', '42');
    await release(page, 'topup_info');
    assert.equal((await chips(page)).length, 6);
    assert.equal(await page.inputValue('#amount'), '42');
    await page.click('#back');
    // Never answered: the next opening draws from the tiers it has.
    await answer(page, {topup_info: {ok: {...info(), info: null}, hold: true}});
    await page.click('#wallet');
    await page.waitForSelector('#pay');
    assert.equal((await chips(page)).length, 3);
    // A failed refresh keeps the known tiers.
    await answer(page, {topup_info: {err: 'x'}});
    await page.click('#back');
    await openTopup(page);
    assert.equal((await chips(page)).length, 3);
    assert.equal(page.errors, undefined);
    await page.context().close();
  });
});
