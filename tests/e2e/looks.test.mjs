// Every view of the main road at the window's size (440 x 620), light and dark: screenshots into
// the artifacts folder, and a check that no text is cut off inside its box.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {artifact} from './chromium.mjs';
import {answer, drain, home, open, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

// A machine with a bit of everything: connected, broken, manual, pinned and waiting clients.
const MACHINE = {
  ...S.ROAD_DONE,
  zcode: {installed: true, keys: [S.KEYS[2].key], used: 2},
  opencode: {installed: true, used: 1},
  pi: {installed: true},
  trae: true,
  hermes: {installed: true, keys: [S.KEYS[1].key], models: 3},
};

// Runs in the page: elements whose text does not fit their box (clipped or ellipsised).
function cutOff() {
  const out = [];
  for (const el of document.querySelectorAll('main *, #ctx *')) {
    if (!el.childNodes.length || el.closest('[hidden]')) continue;
    const hasText = Array.from(el.childNodes).some(n => n.nodeType === 3 && n.textContent.trim());
    if (!hasText) continue;
    const st = getComputedStyle(el);
    const clips = st.overflowX !== 'visible' || st.textOverflow === 'ellipsis';
    if (clips && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)) {
      out.push(
          `${el.tagName.toLowerCase()}#${el.id}.${el.className}: ${el.textContent.slice(0, 30)}`);
    }
  }
  // A placeholder wider than the room inside its empty field, measured in the field's font.
  const pen = document.createElement('canvas').getContext('2d');
  for (const el of document.querySelectorAll('main input[placeholder]')) {
    if (!el.offsetParent || el.value) continue;
    const st = getComputedStyle(el);
    pen.font = st.font;
    const room = el.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
    if (pen.measureText(el.placeholder).width > room + 1) out.push(`placeholder of #${el.id}: ${el.placeholder}`);
  }
  // A tip box drawn with nothing in it.
  for (const el of document.querySelectorAll('main .tip')) {
    if (el.offsetParent && !el.textContent.trim()) out.push(`empty tip #${el.id}`);
  }
  return out;
}

// Runs in the page: the lines of the element's text that are not inside the view's visible box.
function linesOutOfSight(sel) {
  const box = app.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(document.querySelector(sel));
  const lines = Array.from(range.getClientRects());
  return {
    lines: new Set(lines.map(q => Math.round(q.top))).size,
    out: lines.filter(q => q.top < box.top - 0.5 || q.bottom > box.bottom + 0.5).length,
  };
}

async function shoot(page, name, scheme) {
  await page.waitForFunction(() => Array.from(document.images).every(i => i.complete));
  // Animations and transitions end where they rest.
  await page.evaluate(() => document.getAnimations().forEach(a => a.finish()));
  await page.screenshot({path: artifact(`views-${name}-${scheme}.png`)});
  assert.deepEqual(await page.evaluate(cutOff), [], `${name} ${scheme}: text cut off`);
  assert.deepEqual(page.errors, undefined, name);
  assert.deepEqual(await page.evaluate(() => __fake.blocked), [], `${name}: the policy holds`);
}

for (const scheme of ['light', 'dark']) {
  describe(`views, ${scheme}`, () => {
    const opts = extra => ({colorScheme: scheme, clock: '2030-01-01T09:30:00', ...extra});

    test('sign-in', async () => {
      const page =
          await open({answers: {account: {ok: null}, login: {ok: null, hold: true}}}, opts());
      await page.waitForSelector('#login');
      await page.evaluate(() => loginView('登录过期了，请重新登录'));
      await shoot(page, 'signin', scheme);
      await page.click('#login');
      await shoot(page, 'signin-waiting', scheme);
      await page.context().close();
    });

    test('home', async () => {
      const page = await home(
          MACHINE, {
            account: {balance: '¥3.10', low: true},
            answers: {updated: {ok: null}},
          },
          opts({storage: {pins: '["hermes"]', names: '{"opencode":"OC 桌面"}'}}));
      await shoot(page, 'home', scheme);
      await page.hover('#tokens');
      await page.waitForFunction(
          () => getComputedStyle(document.getElementById('tokens'), '::after').content !== 'none');
      await shoot(page, 'home-tooltip', scheme);
      await page.click('.cell.more .sq');
      await page.click('.cell[data-id="codex"]', {button: 'right'});
      await shoot(page, 'home-more-menu', scheme);
      await page.keyboard.press('Escape');
      await answer(page, {redeem: {err: '兑换码不对，看看有没有输错'}});
      await page.click('#redeem');
      await page.fill('#code', 'BV-2030-XYZ');
      await page.click('#redeemGo');
      await page.waitForFunction(() => document.getElementById('redeemErr').textContent);
      await shoot(page, 'home-redeem', scheme);
      await page.context().close();
    });

    test('home with nothing installed, an empty balance and a flash', async () => {
      const page = await home(
          {}, {
            account: {balance: '¥0.00', low: true, today: null, aff: ''},
            answers: {checkin_status: {ok: true}, updated: {ok: '0.5.0'}},
          },
          opts());
      await shoot(page, 'home-empty', scheme);
      await page.evaluate(() => (app.scrollTop = app.scrollHeight));
      await shoot(page, 'home-empty-end', scheme);
      await page.evaluate(() => homeView(false, '签到成功，到账 ¥0.50'));
      await page.evaluate(() => (app.scrollTop = app.scrollHeight));
      await shoot(page, 'home-flash', scheme);
      await page.evaluate(() => {
        view('center', '<p class="loading">正在读取账户…</p>');
      });
      await shoot(page, 'loading', scheme);
      await page.context().close();
    });

    test('keys, groups and the remove view', async () => {
      const page = await home(MACHINE, {}, opts());
      await page.evaluate(k => keysView(homeData, ['claude'], k), [S.maskClient(S.KEYS[0].key)]);
      await shoot(page, 'keys', scheme);
      await page.evaluate(a => keysView(a, ['claude']), S.account({keys: [S.KEYS[2]]}));
      await shoot(page, 'keys-none', scheme);
      await page.evaluate(() => groupsView(homeData, ['claude']));
      await page.waitForSelector('#make');
      await shoot(page, 'groups', scheme);
      await page.evaluate(() => removeView(known.find(c => c.id === 'codex')));
      await shoot(page, 'remove', scheme);
      await page.context().close();
    });

    test('a two-line message in the bottom bar, the top-up minimum, the plug-ins switched on',
         async () => {
           const page = await home(MACHINE, {
             answers: {
               updated: {ok: null},
               image_on: {ok: true},
               topup_info: {
                 ok: {
                   info: {amount_options: [10, 30, 100], min_topup: 100,
                          pay_methods: [{type: 'alipay', name: '支付宝'}]},
                   display: 'CNY', rate: 1, price: 1,
                 },
               },
             },
           }, opts());
           // The answer to what the user just did, drawn again by the refresh that follows.
           await page.evaluate(async m => {
             await homeView(false, m);
             await new Promise(done => setTimeout(done, 0));
           }, 'Cursor 已经挪进回收站，后悔了可以从回收站拖回来');
           await drain(page);
           await shoot(page, 'home-two-line-message', scheme);
           assert.deepEqual(await page.evaluate(linesOutOfSight, '#flash'), {lines: 2, out: 0});

           await page.click('#wallet');
           await page.waitForSelector('#pay');
           await drain(page);
           assert.equal(await page.getAttribute('#amount', 'placeholder'), '别的金额（元），最少 100');
           await shoot(page, 'topup-minimum', scheme);

           await page.evaluate(() => goHome());
           await page.waitForSelector('main.home #plugins');
           await page.click('#plugins');
           await page.waitForSelector('#img:checked');
           await shoot(page, 'plugins-on', scheme);
           await page.context().close();
         });

    test('confirm, results and restore', async () => {
      const states = {...MACHINE, trae: true};
      const page = await home(MACHINE, {}, opts());
      await page.evaluate(
          p => confirmView(p, () => {}, ['codex', 'pi', 'opencode']), S.preview([11, 12], states));
      await shoot(page, 'confirm', scheme);
      await page.evaluate(() => (app.scrollTop = app.scrollHeight));
      await shoot(page, 'confirm-end', scheme);
      await page.evaluate(p => confirmView(p), S.preview([11], {trae: true}));
      await shoot(page, 'confirm-manual', scheme);
      const results =
          S.applyResults(['codex', 'claude', 'qianwen'], 'deepseek-v4.1-flash', 4, states);
      await page.evaluate(r => doneView(r), results);
      await shoot(page, 'results-some', scheme);
      await page.evaluate(r => doneView(r), results.slice(0, 2));
      await shoot(page, 'results', scheme);
      await page.evaluate(() => restoreView({id: 'codex', name: 'Codex', manual: false}, () => {}));
      await shoot(page, 'restore', scheme);
      await page.context().close();
    });
  });
}
