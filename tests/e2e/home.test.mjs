// The home view in headless Chromium, against the scripted core.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {answer, calls, count, drain, held, home, open, release, signIn, stubbed, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

describe('home view', () => {
  test('greeting and tip by the local hour', async () => {
    const page = await open({answers: S.homeAnswers()}, {clock: '2030-01-01T04:59:00'});
    await page.waitForSelector('main.home');
    const cases = [
      ['00:00', '夜深了', '注意休息，代码明天再写也不迟'],
      ['04:59', '夜深了', '注意休息，代码明天再写也不迟'],
      ['05:00', '早上好', '新的一天，顺顺利利'],
      ['08:59', '早上好', '新的一天，顺顺利利'],
      ['09:00', '上午好', '今天也要高效哦'],
      ['11:59', '上午好', '今天也要高效哦'],
      ['12:00', '中午好', '记得吃饭，午休一会儿'],
      ['13:59', '中午好', '记得吃饭，午休一会儿'],
      ['14:00', '下午好', '累了就起来走走，喝口水'],
      ['17:59', '下午好', '累了就起来走走，喝口水'],
      ['18:00', '晚上好', '忙了一天，辛苦了'],
      ['22:59', '晚上好', '忙了一天，辛苦了'],
      ['23:00', '夜深了', '注意休息，代码明天再写也不迟'],
    ];
    for (const [at, hello, tip] of cases) {
      await page.clock.setFixedTime(new Date(`2030-01-01T${at}:00`));
      assert.deepEqual(
          await page.evaluate(() => greet('<小明>')), {text: hello + '，<小明>', tip}, at);
    }
    // Drawn: the greeting line, and the tip as the status line's tip and content.
    await page.evaluate(() => homeView());
    await page.waitForSelector('main.home');
    assert.equal(await text(page, '.greet'), '夜深了，小明');
    assert.equal(await page.getAttribute('#status', 'data-tip'), '注意休息，代码明天再写也不迟');
    assert.equal(await text(page, '#status'), '注意休息，代码明天再写也不迟');
    await page.context().close();
  });

  test('balance row and low-balance texts', async () => {
    const cases = [
      {
        account: {balance: '¥0.00', low: true},
        badge: '用完了',
        second: '充值或用兑换码兑换后就能用 · 明细',
        low: '余额用完了，充值或兑换后就能用',
        strong: true,
        wallet: 'primary',
      },
      {
        account: {balance: '-$0.20', low: true, today: null},
        badge: '用完了',
        second: '充值或用兑换码兑换后就能用 · 明细',
        low: '余额用完了，充值或兑换后就能用',
        strong: true,
        wallet: 'primary',
      },
      {
        account: {balance: '¥3.10', low: true},
        badge: '快用完了',
        second: '今日已用 ¥3.25 · 明细',
        low: '余额快用完了，记得充值',
        strong: false,
        wallet: 'primary',
      },
      {
        account: {balance: '¥1,128.40', today: null},
        badge: null,
        second: '用量明细',
        low: false,
        strong: false,
        wallet: 'ghost',
      },
      {
        account: {balance: '¥128.40', today: '¥0.00'},
        badge: null,
        second: '今日已用 ¥0.00 · 明细',
        low: false,
        strong: false,
        wallet: 'ghost',
      },
    ];
    let page;
    for (const c of cases) {
      page = await home(S.ROAD, {account: c.account, cfg: {hooks: ['home'], globals: {low: 'x'}}},
                        {reuse: page});
      const r = await page.evaluate(
          () => ({
            badge: document.querySelector('.warn')?.textContent ?? null,
            second: document.getElementById('balLine').textContent,
            strong: document.getElementById('redeem').classList.contains('strong'),
            wallet: document.getElementById('wallet').className,
            low,
            refreshed: __fake.views.filter(v => v[0] === 'home').length,
          }));
      assert.deepEqual(
          r, {
            badge: c.badge,
            second: c.second,
            low: c.low,
            strong: c.strong,
            wallet: c.wallet,
            refreshed: 1
          },
          c.account.balance);
      await page.click('#logs');
      assert.deepEqual((await calls(page, 'open_page')).map(x => x.args), [{name: 'logs'}]);
    }
    await page.context().close();
  });

  test('check-in: status, success with its amount, failures translated', async () => {
    // Status answers decide the button.
    const shown = [
      [{ok: false}, {hidden: false, disabled: false, text: '签到'}],
      [{ok: true}, {hidden: false, disabled: true, text: '已签到'}],
      [{err: 'Check-in feature is not enabled'}, {hidden: true, disabled: false, text: '签到'}],
    ];
    let page;
    for (const [status, want] of shown) {
      page = await home(S.ROAD, {answers: {checkin_status: status}}, {reuse: page});
      await drain(page);
      const r = await page.$eval(
          '#checkin', b => ({hidden: b.hidden, disabled: b.disabled, text: b.textContent}));
      assert.deepEqual(r, want, JSON.stringify(status));
    }
    await page.context().close();

    const fails = [
      ['Already checked in today', '今天已经签过了', '已签到'],
      ['Check-in feature is not enabled', '网站暂时没开签到', '签到'],
      ['签到太频繁了', '签到太频繁了', '签到'],
      ['internal error 500', '签到没成功，稍后再试', '签到'],
    ];
    for (const [err, said, button] of fails) {
      const page = await home(S.ROAD, {answers: {checkin: {err}}}, {clock: true});
      await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
      await page.waitForSelector('#checkin:not([hidden])');
      await page.click('#checkin');
      await drain(page);
      assert.equal(await text(page, '#balLine'), said, err);
      assert.equal(await text(page, '#checkin'), button, err);
      assert.equal(await page.$eval('#checkin', b => b.classList.contains('busy')), false);
      await page.clock.runFor(4001);
      assert.equal(await text(page, '#balLine'), '今日已用 ¥3.25 · 明细');
      await page.context().close();
    }

    // Success: "已签到", the amount floats over the balance, then a quiet redraw with the flash.
    // A status answer still on its way when the button was pressed cannot undo it.
    page = await home(
        S.ROAD,
        {answers: {checkin_status: [{ok: false}, {ok: false, hold: true}], checkin: {ok: '¥0.50'}}},
        {clock: true});
    await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
    await page.waitForSelector('#checkin:not([hidden])');
    await page.evaluate(() => checkinButton());  // a status request now in flight
    await page.click('#checkin');
    await drain(page);
    assert.equal(await text(page, '#checkin'), '已签到');
    assert.equal(await text(page, '.gain'), '+¥0.50');
    assert.equal(await page.$eval('#checkin', b => b.classList.contains('pop')), true);
    const before = await count(page, 'account');
    await release(page, 'checkin_status');
    assert.equal(await text(page, '#checkin'), '已签到', 'the late status answer is dropped');
    await page.clock.runFor(1200);
    await drain(page);
    assert.equal(await count(page, 'account'), before + 1);
    assert.equal(await text(page, '#flash'), '签到成功，到账 ¥0.50');
    await page.context().close();
  });

  test('redeem box: open, errors, closing by a press outside, success', async () => {
    const page = await home(S.ROAD, {
      answers: {redeem: [{err: '先填兑换码'}, {err: '兑换码已经用过了'}, {ok: '¥10.00'}]},
    });
    await page.click('#redeem');
    assert.equal(await page.isVisible('#redeemBox'), true);
    assert.equal(await page.isVisible('#redeem'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
    await page.click('#redeemGo');
    await page.waitForFunction(() => document.getElementById('redeemErr').textContent);
    assert.equal(await text(page, '#redeemErr'), '先填兑换码');
    // Empty box: a press elsewhere closes it and brings the link back.
    await page.mouse.click(30, 80);
    assert.equal(await page.isVisible('#redeemBox'), false);
    assert.equal(await page.isVisible('#redeem'), true);
    assert.equal(await text(page, '#redeemErr'), '');
    // Typed text keeps it open.
    await page.click('#redeem');
    await page.fill('#code', '  BV-2030-XYZ ');
    await page.mouse.click(30, 80);
    assert.equal(await page.isVisible('#redeemBox'), true);
    await page.press('#code', 'Enter');
    await page.waitForFunction(() => document.getElementById('redeemErr').textContent);
    assert.equal(await text(page, '#redeemErr'), '兑换码已经用过了');
    assert.equal(await page.isEnabled('#redeemGo'), true);
    await page.click('#redeemGo');
    await page.waitForFunction(
        () => document.getElementById('flash')?.textContent.startsWith('兑换'));
    assert.equal(await text(page, '#flash'), '兑换成功，到账 ¥10.00');
    assert.deepEqual(
        (await calls(page, 'redeem')).map(c => c.args.code),
        ['', '  BV-2030-XYZ ', '  BV-2030-XYZ ']);
    await page.context().close();
  });

  test(
      'window focus refreshes quietly at most once per 10 s, not with the redeem box open',
      async () => {
        const page = await home(S.ROAD, {}, {clock: true});
        await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
        await page.evaluate(() => homeView(true));
        await drain(page);
        const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
        const cases = [
          // [ms to advance, redeem box open, refreshes]
          [5000, false, 0],
          [5001, true, 0],
          [0, false, 1],
          [9000, false, 0],
          [1001, false, 1],
        ];
        for (const [ms, boxOpen, want] of cases) {
          await page.clock.runFor(ms);
          await page.evaluate(
              open => (document.getElementById('redeemBox').hidden = !open), boxOpen);
          const before = await count(page, 'account');
          await focus();
          await drain(page);
          assert.equal(await count(page, 'account') - before, want, `${ms} ${boxOpen}`);
        }
        await page.context().close();
      });

  test('quiet refreshes show no errors; a full read that fails offers a retry', async () => {
    const page = await home(S.ROAD, {}, {clock: true});
    await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
    await answer(page, {
      account: {err: '连不上 Brastonvik：超时了'},
      clients: {err: '找不到用户目录'},
      running: {err: '进程表读不到'},
    });
    await page.clock.runFor(11000);  // polls fail
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.evaluate(() => homeView(true));
    await drain(page);
    assert.equal(await page.locator('main.home #grid').count(), 1, 'the last drawn state stays');
    // Coming back from another view draws at once from the last account, then refreshes quietly.
    await page.evaluate(() => keysView(homeData, ['claude']));
    await page.evaluate(() => homeView());
    await drain(page);
    assert.equal(await page.locator('main.home #grid').count(), 1);
    // Without a cached account the failure is shown, with a retry.
    await page.evaluate(() => (homeData = null));
    await page.evaluate(() => homeView());
    await page.waitForSelector('main .hero.bad');
    assert.equal(await text(page, 'main h1'), '连不上 Brastonvik');
    assert.equal(await text(page, 'main .sub'), '连不上 Brastonvik：超时了');
    await answer(page, S.homeAnswers());
    await page.click('#retry');
    await page.waitForSelector('main.home #grid');
    // A null account on a quiet refresh means the login is gone.
    await answer(page, {account: {ok: null}});
    await page.evaluate(() => homeView(true));
    assert.equal(await signIn(page), '');
    await page.context().close();
  });

  test('bottom bar: invite, sign-out link, update and restart', async () => {
    const page = await home(
        S.ROAD, {answers: {copy: [{ok: null}, {err: '复制不了：没有剪贴板'}]}}, {clock: true});
    await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
    assert.equal(await text(page, '.bar > span'), 'xiaoming · 邀请好友 · 退出登录');
    assert.equal(
        await page.getAttribute('#invite', 'title'),
        '好友用你的链接注册、登录 DUre送 ¥5，之后好友每次充值你拿 10%');
    await page.click('#invite');
    await drain(page);
    assert.deepEqual((await calls(page, 'copy'))[0].args, {
      text:
          '我在用 Brastonvik 的 DUre，点一下就把常用的 AI 编程工具接好。用我的链接下载、登录，送你 ¥5：' +
          'https://brastonvik.com/guide/clients/?aff=Xm7Q#helper',
    });
    assert.equal(await text(page, '#flash'), '邀请链接已复制，发给好友。好友每次充值，你拿 10%');
    await page.clock.runFor(7999);
    assert.equal(await text(page, '#flash'), '邀请链接已复制，发给好友。好友每次充值，你拿 10%');
    await page.clock.runFor(2);
    assert.equal(await text(page, '#flash'), '有兑换码？点我兑换');
    await page.click('#invite');
    await drain(page);
    assert.equal(await text(page, '#flash'), '复制不了：没有剪贴板');
    await page.context().close();

    // No invite code: no invite link and no separator. An installed update offers a restart.
    const other = await home(S.ROAD, {
      account: {aff: '', username: 'a&b<c>'},
      answers: {updated: {ok: '0.5.0'}, restart: {err: '新版本打不开：权限不够'}},
    });
    assert.equal(await text(other, '.bar > span'), 'a&b<c> · 退出登录');
    assert.equal(await text(other, '#restart'), '新版本 0.5.0 已装好，点我重启');
    await other.click('#restart');
    await other.waitForFunction(
        () => document.getElementById('restart').textContent.includes('权限'));
    assert.equal(await text(other, '#restart'), '新版本打不开：权限不够');
    await other.context().close();
  });

  test('a long message or name in the bottom bar never hides the sign-out link', async () => {
    const long = '邀请链接已复制，发给好友。好友每次充值，你拿 10%'.repeat(2);
    const cases = [
      {name: 'a long message', username: 'xiaoming', flash: long},
      {name: 'a long name', username: 'x'.repeat(80), flash: ''},
      {name: 'both', username: '很长的用户名'.repeat(10), flash: long},
    ];
    let page;
    for (const c of cases) {
      page = await home(S.ROAD, {account: {username: c.username}}, {reuse: page});
      await page.evaluate(f => homeView(false, f || undefined), c.flash);
      await page.waitForSelector('main.home #logout');
      const seen = await page.evaluate(() => {
        const box = e => e.getBoundingClientRect();
        const link = box(document.getElementById('logout'));
        const side = box(document.querySelector('.bar > span'));
        const flash = box(document.getElementById('flash'));
        return {
          inside: link.left >= side.left && link.right <= side.right + 0.5,
          inWindow: link.right <= innerWidth - 24,
          clear: link.right <= flash.left,
          flash: document.getElementById('flash').textContent,
        };
      });
      assert.deepEqual(seen, {inside: true, inWindow: true, clear: true, flash: c.flash || '有兑换码？点我兑换'},
                       c.name);
    }
    await page.context().close();
  });

  test('tools and the character open their views once those are part of the page', async () => {
    const views = ['topupView', 'linesView', 'tokensView', 'pluginsView', 'chatView'];
    const page = await home(S.ROAD, {cfg: {views}});
    // An agent's error is the current state.
    await page.evaluate(() => __fake.fire(
        'agent', {source: 'hook', client: 'claude', event: 'Stop', error: 'x', at: Date.now()}));
    for (const id of ['wallet', 'lines', 'tokens', 'plugins', 'askme', 'buddy'])
      await page.click('#' + id);
    const got = (await stubbed(page)).map(v => v.map(x => (typeof x === 'object' ? x.client : x)));
    assert.deepEqual(got, [
      ['topupView'], ['linesView'], ['tokensView'], ['pluginsView'], ['chatView', 'claude'],
      ['chatView', 'claude']
    ]);
    assert.equal(
        await page.getAttribute('#lines', 'data-tip'),
        '你在用的模型现在线路怎么样，每分钟更新一次');
    await page.context().close();

    // Without them the buttons do nothing and nothing breaks.
    const bare = await home(S.ROAD, {cfg: {without: ['topupView', 'tokensView', 'chatView']}});
    for (const id of ['wallet', 'tokens', 'askme']) await bare.click('#' + id);
    assert.equal(await bare.locator('main.home').count(), 1);
    assert.deepEqual(bare.errors, undefined);
    await bare.context().close();
  });

  test('a link event while home shows leads to the confirm view', async () => {
    const link = S.preview([12], S.ROAD);
    const page = await home(S.ROAD, {answers: {preview: [{ok: null}, {ok: link}]}});
    await page.evaluate(() => __fake.fire('link'));
    await page.waitForSelector('#go');
    assert.equal(await text(page, 'main h1'), '一键配置 Brastonvik');
    assert.equal(await text(page, '.info code'), S.maskClient(S.KEYS[1].key));
    assert.equal(await text(page, '#back'), '取消');
    await page.click('#back');
    await page.waitForSelector('main.home #grid');
    await page.context().close();

    // A link that arrives while the first home read is still on its way keeps its view.
    const slow = await open({
      answers: {
        ...S.homeAnswers(),
        preview: [{ok: null}, {ok: link}],
        account: {ok: S.account(), hold: true}
      },
    });
    await held(slow, 'account');
    await slow.evaluate(() => __fake.fire('link'));
    await slow.waitForSelector('#go');
    await release(slow, 'account');
    assert.equal(await slow.locator('#go').count(), 1);
    // So does one that arrives while a home view drawn from the cache reads the client list.
    await answer(slow, {clients: {ok: S.clients(S.ROAD), hold: true}, preview: {ok: link}});
    await slow.evaluate(() => {
      homeView();
    });
    await held(slow, 'clients');
    await slow.evaluate(() => __fake.fire('link'));
    await drain(slow);  // the confirm view of the new link draws
    await release(slow, 'clients');
    assert.equal(await slow.locator('#go').count(), 1);
    assert.equal(await slow.locator('main.home').count(), 0);
    await slow.context().close();
  });
});

describe('escaping', () => {
  test('values from the core go into every view as text, never as markup', async () => {
    const evil = '<img src=x id=evil>"\'&';
    const states = {codex: {installed: true, keys: [S.KEYS[2].key]}, pi: true};
    const list = S.clients(states).map(c => (c.id === 'pi' ? {...c, name: evil, about: evil} : c));
    const keys = [{...S.KEYS[0], name: evil, group: evil}, S.KEYS[2]];
    const acct = {
      ...S.account(
          {keys, name: evil, username: evil, balance: evil, today: evil, aff: evil, low: true}),
      keys: S.account({keys}).keys.map((k, i) => (i ? {...k, note: evil} : k)),
    };
    const p = S.preview([11], states);
    p.sets[0] = {...p.sets[0], key: evil, group: evil, models: [evil, 'glm-5.3'], default: evil};
    p.clients = p.clients.map(c => (c.id === 'pi' ? {...c, name: evil} : c));
    p.baseUrl = evil;
    const page = await open(
        {
          answers: {
            ...S.homeAnswers(states),
            account: {ok: acct},
            clients: {ok: list},
            updated: {ok: evil},
            groups: {ok: [{name: evil, desc: evil, note: evil}, {name: 'auto', desc: '', note: ''}]},
          },
        },
        {storage: {names: JSON.stringify({codex: evil})}});
    await page.waitForSelector('main.home #grid');
    const views = [
      () => null,
      () => keysView(homeData, ['pi'], ['sk-Qq11••••YyUu']),
      () => groupsView(homeData, ['pi']),
      p => confirmView(p, undefined, ['pi']),
      p => doneView([{name: p.baseUrl, ok: false, msg: p.baseUrl}], p.baseUrl, p.baseUrl),
      p => restoreView({id: p.baseUrl, name: p.baseUrl, manual: true}, () => {}),
      p => removeView({id: p.baseUrl, name: p.baseUrl, desktop: true, keys: [p.baseUrl]}),
      p => messageView(p.baseUrl, p.baseUrl, true),
      p => loginView(p.baseUrl),
    ];
    for (const [i, show] of views.entries()) {
      await page.evaluate(`(${show})(${JSON.stringify(p)})`);
      await drain(page);
      assert.equal(await page.locator('#evil').count(), 0, `view ${i}`);
      assert.ok((await text(page, 'main')).includes(evil), `view ${i} shows the text`);
    }
    assert.deepEqual(page.errors, undefined);
    await page.context().close();
  });
});
