// The main page's frame (web/index.html, style.css, app.js) in headless Chromium, with a scripted
// stand-in for the shell's bridge.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {artifact} from './chromium.mjs';
import {EXPIRED as EXPIRED_TEXT, calls, drain, open, release, stubbed as views, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

// Runs in the page: what the shared helpers answer.
async function helperFacts() {
  return {
    esc: esc(`a&b<c>d"e'f`),
    escPlain: esc('安全 text 5'),
    escNumber: esc(42),
    escNull: esc(null) + '|' + esc(undefined),
    same: [
      // the core's mask against the account's mask of the same key
      same('sk-Ab12••••wXyZ', 'sk-Ab12*************wXyZ'),
      // different keys that share the first 7 and the last 4 count as one
      same('sk-Ab12xxxxxxxxwXyZ', 'sk-Ab12yyyyyyyyyyyywXyZ'),
      same('sk-Ab12••••wXyZ', 'sk-Ab13••••wXyZ'),
      same('sk-Ab12••••wXyZ', 'sk-Ab12••••wXyY'),
      same(null, 'sk-Ab12••••wXyZ'),
    ],
    gname: [gname('auto'), gname('平价'), gname('')],
    midnight: midnight(),
    now: Date.now(),
    local: (() => {
      const d = new Date(midnight() * 1000);
      return [d.getHours(), d.getMinutes(), d.getSeconds(), d.getDate()];
    })(),
    today: new Date().getDate(),
    waited: await wait(5, 'v'),
    expired: EXPIRED,
  };
}

describe('shared helpers', () => {
  test('esc, same, gname, midnight, wait', async () => {
    const page = await open({});
    const r = await page.evaluate(helperFacts);
    assert.equal(r.esc, 'a&#38;b&#60;c&#62;d&#34;e&#39;f');
    assert.equal(r.escPlain, '安全 text 5');
    assert.equal(r.escNumber, '42');
    assert.equal(r.escNull, '|');
    assert.deepEqual(r.same, [true, true, false, false, false]);
    assert.deepEqual(r.gname, ['自动', '平价', '']);
    assert.deepEqual(r.local, [0, 0, 0, r.today]);
    assert.ok(r.midnight <= r.now / 1000 && r.now / 1000 - r.midnight < 86400);
    assert.equal(r.waited, 'v');
    assert.equal(r.expired, '登录过期了，请重新登录');
    await page.context().close();
  });

  test('local storage wrappers fall back to defaults and never throw', async () => {
    const page = await open({}, {storage: {filled: '["trae",1,"","cursor"]', pins: '{oops'}});
    const r = await page.evaluate(() => {
      const out = {filled: filled(), pins: pref('pins', ['d']), none: pref('names', {})};
      markFilled('trae');
      markFilled('qoder');
      unmarkFilled('cursor');
      out.after = localStorage.getItem('filled');
      out.set = setPref('hid', ['x']);
      out.hid = pref('hid', []);
      return out;
    });
    assert.deepEqual(r.filled, ['trae', 'cursor']);
    assert.deepEqual(r.pins, ['d']);
    assert.deepEqual(r.none, {});
    assert.equal(r.after, '["trae","qoder"]');
    assert.equal(r.set, true);
    assert.deepEqual(r.hid, ['x']);
    await page.context().close();

    const broken = await open({brokenStorage: true});
    const b = await broken.evaluate(() => {
      markFilled('trae');
      return {filled: filled(), pref: pref('pins', []), set: setPref('pins', ['a'])};
    });
    assert.deepEqual(b, {filled: [], pref: [], set: false});
    assert.deepEqual(broken.errors, undefined);
    await broken.context().close();
  });
});

describe('views', () => {
  test('view switches the container and closes the dock menu', async () => {
    const page = await open({});
    const r = await page.evaluate(() => {
      app.innerHTML = '<p>x</p>'.repeat(200);
      app.scrollTop = 500;
      const scrolled = app.scrollTop;
      onHome = true;
      moreOpen = true;
      document.body.insertAdjacentHTML('beforeend', '<div id="ctx"></div>');
      view('home', '<p id="a">a</p>');
      const home = {
        moreOpen,
        onHome,
        cls: app.className,
        top: app.scrollTop,
        ctx: !!document.getElementById('ctx'),
        html: app.innerHTML
      };
      view('center', '<p>b</p>');
      return {scrolled, home, moreOpenAfter: moreOpen, cls: app.className};
    });
    assert.ok(r.scrolled > 0);
    assert.deepEqual(
        r.home,
        {moreOpen: true, onHome: false, cls: 'home', top: 0, ctx: false, html: '<p id="a">a</p>'});
    assert.equal(r.moreOpenAfter, false);
    assert.equal(r.cls, 'center');
    await page.context().close();
  });

  test('message view: danger badge, escaped texts, back and retry', async () => {
    const page = await open({views: ['homeView']});
    await drain(page);
    await page.evaluate(() => {
      window.retried = 0;
      messageView('<b>标题</b>', 'x & y', true, () => window.retried++);
    });
    assert.equal(await page.locator('main .hero.bad').textContent(), '!');
    assert.equal(await page.locator('main h1').textContent(), '<b>标题</b>');
    assert.equal(await page.locator('main .sub').textContent(), 'x & y');
    await page.click('#retry');
    assert.equal(await page.evaluate(() => window.retried), 1);
    const before = (await views(page)).length;
    await page.click('#back');
    assert.deepEqual((await views(page)).slice(before), [['homeView']]);

    await page.evaluate(() => messageView('好', '没事', false));
    assert.equal(await page.locator('main img.hero').getAttribute('src'), 'logo.png');
    assert.equal(await page.locator('#retry').count(), 0);
    assert.equal(await page.locator('main').getAttribute('class'), 'center');
    await page.context().close();
  });

  test('two hints in a row restore the first content 4 s after the second', async () => {
    const page = await open({}, {clock: true});
    await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
    await page.evaluate(() => {
      app.innerHTML = '<p id="line">原来的 <a id="go">链接</a></p>';
      window.clicks = 0;
      document.getElementById('go').onclick = () => window.clicks++;
      hint(document.getElementById('line'), '第一次');
      hint(null, 'nothing happens');
    });
    await page.clock.runFor(1000);
    await page.evaluate(() => hint(document.getElementById('line'), '第二次', 'note'));
    assert.equal(await page.innerHTML('#line'), '<b class="note">第二次</b>');
    await page.clock.runFor(3999);
    assert.equal(await page.textContent('#line'), '第二次');
    await page.clock.runFor(2);
    assert.equal(await page.innerHTML('#line'), '原来的 <a id="go">链接</a>');
    await page.click('#go');  // the same nodes came back, with their handler
    assert.equal(await page.evaluate(() => window.clicks), 1);
    await page.evaluate(() => hint(document.getElementById('line'), '错了'));
    assert.equal(await page.innerHTML('#line'), '<b class="oops">错了</b>');
    await page.context().close();
  });
});

// Switches the system appearance and lets the page see the change (media-query listeners run
// with the next frame).
async function system(page, scheme) {
  await page.emulateMedia({colorScheme: scheme});
  await page.waitForFunction(s => matchMedia(`(prefers-color-scheme: ${s})`).matches, scheme);
  await page.evaluate(
      () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe('theme', () => {
  test('follows the system until the button is pressed once', async () => {
    const page = await open({}, {colorScheme: 'dark'});
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    assert.equal(await theme(), 'dark');
    assert.equal((await calls(page, 'window|set_theme')).length, 0);
    await system(page, 'light');
    assert.equal(await theme(), 'light');
    assert.equal(await page.isVisible('#theme .sun'), true);
    assert.equal(await page.isVisible('#theme .moon'), false);

    await page.click('#theme');
    assert.equal(await theme(), 'dark');
    assert.equal(await page.isVisible('#theme .moon'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'dark');
    assert.deepEqual((await calls(page, 'window|set_theme')).map(c => c.args), [{theme: 'dark'}]);
    await system(page, 'light');
    await system(page, 'dark');
    await system(page, 'light');
    assert.equal(await theme(), 'dark');
    await page.click('#theme');
    assert.equal(await theme(), 'light');
    assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'light');
    await page.context().close();
  });

  test('a stored choice wins and sets the window; failures are ignored', async () => {
    const page = await open(
        {answers: {'window|set_theme': {err: 'Command not allowed'}}},
        {storage: {theme: 'light'}, colorScheme: 'dark'});
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.deepEqual((await calls(page, 'window|set_theme')).map(c => c.args), [{theme: 'light'}]);
    await system(page, 'light');
    await system(page, 'dark');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.deepEqual(page.errors, undefined);
    await page.context().close();

    // When the choice cannot be stored it still holds for the page.
    const broken = await open({brokenStorage: true}, {colorScheme: 'light'});
    await broken.click('#theme');
    await system(broken, 'dark');
    await system(broken, 'light');
    assert.equal(await broken.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await broken.context().close();
  });
});

describe('start and events', () => {
  test('load opens the view that fits the preview', async () => {
    const link = {
      sets: [{key: 'sk-Ab12••••wXyZ', group: '', models: ['m'], default: 'm', vision: [false]}],
      baseUrl: 'x',
      clients: [],
    };
    const cases = [
      {name: 'no link', preview: {ok: null}, want: [['homeView']]},
      {name: 'a link', preview: {ok: link}, want: [['confirmView', link]]},
    ];
    let page;
    for (const c of cases) {
      page = await open({answers: {preview: c.preview}, views: ['homeView', 'confirmView']}, {reuse: page});
      await drain(page);
      assert.deepEqual(await views(page), c.want, c.name);
    }
    await page.context().close();

    const bad = await open({answers: {preview: {err: '令牌格式不对'}}, views: ['homeView']});
    await drain(bad);
    assert.equal(await bad.textContent('main h1'), '这条链接用不了');
    assert.equal(await bad.textContent('main .sub'), '令牌格式不对');
    assert.equal(await bad.locator('main .hero.bad').count(), 1);
    assert.equal(await bad.locator('#retry').count(), 0);
    await bad.context().close();

    // Without the views' sources the container stays empty.
    const bare = await open({answers: {preview: {ok: link}}, without: ['homeView', 'confirmView']});
    await drain(bare);
    assert.equal(await bare.innerHTML('#app'), '');
    assert.deepEqual(bare.errors, undefined);
    await bare.context().close();
  });

  test('a link event runs load again; a late answer to an older load draws nothing', async () => {
    const link = {sets: [], baseUrl: 'x', clients: []};
    const page = await open({
      answers: {preview: [{ok: null, hold: true}, {ok: link}]},
      views: ['homeView', 'confirmView'],
    });
    await page.evaluate(() => __fake.fire('link'));
    await release(page, 'preview');
    assert.deepEqual(await views(page), [['confirmView', link]]);
    assert.equal((await calls(page, 'preview')).length, 2);
    await page.context().close();
  });

  test('balance events', async () => {
    const page = await open({views: ['homeView'], hooks: ['balance']});
    await drain(page);
    await page.evaluate(() => (window.lowText = d => (d.low ? '余额快用完了，记得充值' : false)));
    const fire = p => page.evaluate(p => {
      __fake.views.length = 0;
      __fake.fire('balance', p);
      return {views: __fake.views, homeData, low, paying};
    }, p);

    // Before the first home view drew, nothing happens.
    let r = await fire(['¥5.00', false]);
    assert.deepEqual(r.views, []);
    assert.equal(r.homeData, null);

    await page.evaluate(() => {
      homeData = {name: '小明', balance: '¥10.00', low: false};
      onHome = true;
    });
    r = await fire(['¥10.00', false]);
    assert.deepEqual(r.views, [], 'a repeat changes nothing');
    r = await fire(['¥3.00', true]);
    assert.deepEqual(r.views, [['balance'], ['homeView']]);
    assert.deepEqual(r.homeData, {name: '小明', balance: '¥3.00', low: true});
    assert.equal(r.low, '余额快用完了，记得充值');
    r = await fire(['¥3.00', true]);
    assert.deepEqual(r.views, [], 'a repeat changes nothing');

    // Off the home view only the state follows.
    await page.evaluate(() => (onHome = false));
    r = await fire(['¥2.00', true]);
    assert.deepEqual(r.views, [['balance']]);

    // Waiting for a payment: a drop keeps waiting, a rise ends the wait with the flash.
    await page.evaluate(() => (paying = true));
    r = await fire(['¥1.00', true]);
    assert.deepEqual(r.views, [['balance']]);
    assert.equal(r.paying, true);
    r = await fire(['¥1,031.00', false]);
    assert.deepEqual(r.views, [['balance'], ['homeView', false, '到账了，现在余额 ¥1,031.00']]);
    assert.equal(r.paying, false);
    assert.equal(r.low, false);
    await page.context().close();
  });

  test('updated event keeps the version and redraws the home view quietly', async () => {
    const page = await open({views: ['homeView']});
    await drain(page);
    const r = await page.evaluate(() => {
      __fake.views.length = 0;
      __fake.fire('updated', '0.5.0');
      const away = __fake.views.slice();
      onHome = true;
      __fake.fire('updated', '0.5.1');
      return {away, home: __fake.views, upd};
    });
    assert.deepEqual(r, {away: [], home: [['homeView', true]], upd: '0.5.1'});
    await page.context().close();
  });

  test('image-tool back-fill runs once, storing "1" before any call', async () => {
    const page = await open({}, {storage: {filled: '["trae","cursor"]'}});
    await drain(page);
    const mcp = await calls(page, 'guide_mcp');
    assert.deepEqual(
        mcp.map(c => [c.args, c.imgFilled]), [[{id: 'trae'}, '1'], [{id: 'cursor'}, '1']]);
    assert.equal((await calls(page))[0].cmd, 'guide_mcp');  // before load's preview
    await page.reload();
    await drain(page);
    assert.deepEqual(await calls(page, 'guide_mcp'), []);
    await page.context().close();

    // It runs with nothing filled too, and failures change nothing.
    const empty = await open({answers: {guide_mcp: {err: '没找到 Trae'}}});
    await drain(empty);
    assert.equal(await empty.evaluate(() => localStorage.getItem('img-filled')), '1');
    assert.deepEqual(await calls(empty, 'guide_mcp'), []);
    await empty.context().close();

    const broken = await open({brokenStorage: true});
    await drain(broken);
    assert.deepEqual(await calls(broken, 'guide_mcp'), []);
    await broken.context().close();
  });
});

describe('the way to the core', () => {
  test('call passes arguments and error texts through the bridge', async () => {
    const page = await open({
      answers: {
        account: {ok: S.account()},
        tokens: {err: EXPIRED_TEXT},
        clients: {throws: '内部错误'},
        groups: {sync: '桥坏了'}
      },
      views: ['homeView'],
    });
    const r = await page.evaluate(async () => {
      const out = {ok: await call('account', {since: 5})};
      for (const cmd of ['tokens', 'clients', 'groups']) {
        out[cmd] = await call(cmd).then(() => 'resolved', e => e);
      }
      return out;
    });
    assert.deepEqual(
        r, {ok: S.account(), tokens: EXPIRED_TEXT, clients: '内部错误', groups: '桥坏了'});
    const account = (await calls(page, 'account'))[0];
    assert.deepEqual(account.args, {since: 5});
    assert.deepEqual((await calls(page, 'tokens'))[0].args, {});
    await page.context().close();
  });

  test('without the bridge: demo outside the app, a clear failure on the app scheme', async () => {
    const attempt = p => p.evaluate(() => call('preview').then(v => ({v}), e => ({e})));

    const demo = await open({noBridge: true});
    assert.deepEqual(await attempt(demo), {v: null});
    await demo.context().close();

    const noDemo = await open({noBridge: true, without: ['demoCall']});
    assert.deepEqual(await attempt(noDemo), {e: '这个页面要在 DUre 里打开'});
    await noDemo.context().close();

    const app = await open(
        {noBridge: true, demo: true, appScheme: true, views: ['homeView']},
        {storage: {filled: '["trae"]'}});
    assert.deepEqual(await attempt(app), {e: '页面没连上 DUre，退出 DUre 再打开试试'});
    await drain(app);
    // load ended without data; the back-fill waits for a page that reaches the core
    assert.deepEqual(await views(app), []);
    assert.equal(await app.evaluate(() => localStorage.getItem('img-filled')), null);
    await app.context().close();
  });
});

describe('global listeners', () => {
  test('context menu only in fields and selected chat text; the dock menu closes', async () => {
    const page = await open({});
    const r = await page.evaluate(() => {
      app.innerHTML = '<input id="i"><textarea id="t"></textarea><p id="p">文字</p>' +
          '<div class="msg"><span id="m">消息</span></div>';
      const menu = id => {
        const e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});
        document.getElementById(id).dispatchEvent(e);
        return !e.defaultPrevented;
      };
      const out = {input: menu('i'), area: menu('t'), text: menu('p'), msg: menu('m')};
      getSelection().selectAllChildren(document.getElementById('m'));
      out.msgSelected = menu('m');
      return out;
    });
    assert.deepEqual(r, {input: true, area: true, text: false, msg: false, msgSelected: true});

    const ctx = () => page.evaluate(() => {
      document.getElementById('ctx')?.remove();
      document.body.insertAdjacentHTML('beforeend', '<div id="ctx">menu</div>');
    });
    const open_ = () => page.evaluate(() => !!document.getElementById('ctx'));
    await ctx();
    await page.keyboard.press('Escape');
    assert.equal(await open_(), false);
    await ctx();
    await page.mouse.click(200, 300);
    assert.equal(await open_(), false);
    await ctx();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await open_(), false);
    await page.context().close();
  });
});

// Runs in the page: the natural size of a picture, or "broken".
function imageSize(src) {
  return new Promise(resolve => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth + 'x' + img.naturalHeight);
    img.onerror = () => resolve('broken');
    img.src = src;
  });
}

describe('look', () => {
  test('the logo, the window icon and every client icon load at their sizes', async () => {
    const page = await open({});
    const ids = [
      'dsh', 'zcode', 'workbuddy', 'pi', 'opencode', 'codex', 'claude', 'claude-desktop', 'hermes',
      'qianwen', 'trae', 'qoder', 'qoder-cn', 'cursor', 'ima'
    ];
    const files = ids.map(id => `icons/${id}.png`).concat('logo.png', 'icons/32x32.png');
    const sizes = await Promise.all(files.map(f => page.evaluate(imageSize, f)));
    assert.deepEqual(sizes, ids.map(() => '72x72').concat('256x256', '32x32'));
    await page.context().close();
  });

  test('the empty frame and a message view at 440 x 620, light and dark', async () => {
    let page;
    for (const scheme of ['light', 'dark']) {
      page = await open({}, {colorScheme: scheme, reuse: page});
      await drain(page);
      await page.waitForFunction(() => document.querySelector('header img').complete);
      const box = await page.locator('header').boundingBox();
      assert.equal(box.height, 52);
      const logo = await page.locator('header .logo').boundingBox();
      assert.deepEqual([logo.width, logo.height], [24, 24]);
      const button = await page.locator('#theme').boundingBox();
      assert.deepEqual([button.width, button.height], [30, 30]);
      assert.ok(button.x + button.width > 400, 'the theme button sits at the right edge');
      await page.screenshot({path: artifact(`frame-empty-${scheme}.png`)});
      await page.evaluate(() => messageView('这条链接用不了', '令牌格式不对', true, () => {}));
      await page.screenshot({path: artifact(`frame-message-${scheme}.png`)});
      await page.evaluate(() => messageView('已经是最新版本', '不用更新', false));
      await page.waitForFunction(() => document.querySelector('main img.hero').complete);
      await page.screenshot({path: artifact(`frame-message-logo-${scheme}.png`)});
      assert.deepEqual(page.errors, undefined);
      assert.deepEqual(await page.evaluate(() => __fake.blocked), [], 'the page obeys the policy');
    }
    await page.context().close();
  });
});
