// The desktop pet's pages in headless Chromium: the pet page (pet.html, pet.js) walking on a
// scripted desktop, and the chat bubble (bubble.html). A stand-in core in the page answers the
// commands from a world the test changes; the page's clock is Playwright's fake one.

import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {WEB, artifact, watchPolicy} from './chromium.mjs';
import {calls as mainCalls, filmstrip, home, per, shared, useBrowser, watchFrames} from './kit.mjs';
import {checkScripted} from './shapes.mjs';

useBrowser();

// Runs in the page before its scripts: the bridge, answering from window.__core.
function stageCore(cfg) {
  const core = {
    calls: [],
    sent: [],  // events the page sent: [target or '*', event, payload]
    handlers: {},
    world: cfg.world || {all: [], areas: [], shown: true},
    cursor: cfg.cursor === undefined ? null : cfg.cursor,
    hello: cfg.hello === undefined ? null : cfg.hello,
  };
  core.fire = (event, payload) => {
    for (const h of core.handlers[event] || []) h({event, payload});
  };
  window.__core = core;
  const answer = cmd => {
    if (cmd === 'pet_targets') return [core.world.all, core.world.areas, core.world.shown];
    if (cmd === 'cursor') return core.cursor;
    if (cmd === 'pet_hello') return core.hello;
    if (cmd === 'pet_watch') return !!cfg.watch;
    if (cmd === 'clipboard_image') return cfg.clipboard || null;
    return null;
  };
  window.__DURE__ = {
    label: cfg.label,
    invoke(cmd, args) {
      core.calls.push({cmd, args, at: performance.now()});
      return Promise.resolve().then(() => answer(cmd));
    },
    listen(event, handler) {
      (core.handlers[event] = core.handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
    emit(event, payload) {
      core.sent.push(['*', event, payload === undefined ? null : payload]);
      return Promise.resolve();
    },
    emitTo(target, event, payload) {
      core.sent.push([target, event, payload === undefined ? null : payload]);
      return Promise.resolve();
    },
  };
}

// The stand-in core's answers are the real core's shapes.
function checkWorld(w) {
  checkScripted('pet_targets', {ok: [w.all, w.areas, w.shown]});
}

async function openPage(name, cfg, {size, storage, colorScheme = 'light'} = {}) {
  checkWorld(cfg.world || {all: [], areas: [], shown: true});
  if (cfg.cursor !== undefined) checkScripted('cursor', {ok: cfg.cursor});
  if (cfg.hello !== undefined) checkScripted('pet_hello', {ok: cfg.hello});
  if (cfg.watch !== undefined) checkScripted('pet_watch', {ok: cfg.watch});
  const {browser, server} = shared();
  const context = await browser.newContext({viewport: size, colorScheme});
  const page = await context.newPage();
  watchPolicy(page);
  page.errors = [];
  page.on('pageerror', e => page.errors.push(String(e)));
  if (storage) {
    await page.goto(`${server.url}/blank`);
    await page.evaluate(s => {
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, storage);
  }
  // Time moves only when the test says so.
  await page.clock.pauseAt(new Date('2030-01-01T09:00:01'));
  await page.addInitScript(stageCore, cfg);
  await page.goto(`${server.url}/${name}`);
  return page;
}

const openPet = cfg => openPage('pet.html', {label: 'pet', ...cfg}, {size: {width: 110, height: 100}});
const calls = (page, cmd) => page.evaluate(c => __core.calls.filter(x => x.cmd === c), cmd);
const sent = page => page.evaluate(() => __core.sent);
const fire = (page, event, payload) =>
    page.evaluate(([e, p]) => __core.fire(e, p), [event, payload === undefined ? null : payload]);
const world = async (page, w) => checkWorld(await page.evaluate(x => Object.assign(__core.world, x), w));
const run = (page, ms) => page.clock.runFor(ms);

const AREA = {x: 0, y: 25, w: 1440, h: 875};
const ZCODE = {client: 'zcode', wid: 42, x: 100, y: 200, w: 900, h: 600};

// The last place the page asked for, and every ordering it asked for.
async function placed(page) {
  const all = await calls(page, 'pet_place');
  return {last: all.length ? all[all.length - 1].args : null, all};
}

// The page draws the character of buddy.js and cannot start without it.
const noCharacter = !existsSync(path.join(WEB, 'buddy.js')) && 'the pet page needs buddy.js';

describe('pet page', {skip: noCharacter}, () => {
  test('comes out onto the front client window and orders itself above it', async () => {
    const page = await openPet({world: {all: [ZCODE], areas: [AREA], shown: true}});
    await run(page, 100);
    await fire(page, 'pet-out', [500, 300]);
    await run(page, 2500);  // the hop takes at most 1.2 s
    const {last, all} = await placed(page);
    assert.equal(last.y, 126, 'the feet on the window top: 200 - 74');
    assert.ok(last.x >= 288 && last.x <= 702, `x ${last.x} within the window's middle half`);
    // In front of everything where it comes out, then above the window it aims at and stands on,
    // at most every 0.2 s.
    const orders = all.filter(c => c.args.above !== null);
    assert.ok(orders.length >= 8, `${orders.length} orderings in 2.5 s`);
    const [head, ...rest] = orders;
    assert.ok(head.args.above === 0 || head.args.above === 42);
    assert.ok(rest.every(c => c.args.above === 42));
    for (let i = 1; i < orders.length; i++) {
      assert.ok(orders[i].at - orders[i - 1].at > 199, 'no two orderings within 0.2 s');
    }
    // A call without an ordering always moves the window.
    for (let i = 1; i < all.length; i++) {
      const [a, b] = [all[i - 1].args, all[i].args];
      if (b.above === null) assert.notEqual(`${b.x},${b.y}`, `${a.x},${a.y}`);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('told of window changes, it scans and orders itself on them and seldom otherwise',
       async () => {
         const page = await openPet({world: {all: [ZCODE], areas: [AREA], shown: true}, watch: true});
         await run(page, 100);
         await fire(page, 'pet-out', [500, 300]);
         await run(page, 2500);
         const scans = async () => (await calls(page, 'pet_targets')).length;
         const orders = async () => (await placed(page)).all.filter(c => c.args.above !== null);
         assert.deepEqual((await orders()).map(c => c.args.above).slice(-1), [42]);
         const [s0, o0] = [await scans(), (await orders()).length];
         await run(page, 10000);  // strolls and looks, the window as it was
         const s1 = await scans();
         assert.ok(s1 - s0 <= 5, `${s1 - s0} scans in 10 s`);
         assert.equal((await orders()).length, o0, 'no ordering while nothing changed');

         // The window moves: one scan follows at once, and one ordering.
         await world(page, {all: [{...ZCODE, x: 200, y: 300}]});
         await fire(page, 'pet-windows');
         await run(page, 100);
         assert.equal(await scans(), s1 + 1);
         assert.deepEqual((await orders()).slice(o0).map(c => c.args.above), [42]);
         // While the window settles the scans come quickly, then slowly again.
         await run(page, 2500);
         assert.equal((await placed(page)).last.y, 300 - 74, 'the feet on the moved window top');
         const s2 = await scans();
         assert.ok(s2 - s1 >= 3, `${s2 - s1} scans while the window settled`);
         await run(page, 10000);
         assert.ok(await scans() - s2 <= 5, `${await scans() - s2} scans in 10 s after`);
         assert.equal((await calls(page, 'pet_watch')).length, 1);

         // Asleep, only a change brings a scan.
         await fire(page, 'pet-state', 'sleeping');
         await run(page, 2500);
         const z = await scans();
         await run(page, 10000);
         assert.equal(await scans(), z, 'no scan while asleep and nothing changed');
         await fire(page, 'pet-windows');
         await run(page, 100);
         assert.equal(await scans(), z + 1);

         // In, nothing is scanned; out again, no second pet_watch.
         await fire(page, 'pet-in');
         const s3 = await scans();
         await fire(page, 'pet-windows');
         await run(page, 5000);
         assert.equal(await scans(), s3);
         await fire(page, 'pet-out', [500, 300]);
         await run(page, 500);
         assert.equal((await calls(page, 'pet_watch')).length, 1);
         assert.deepEqual(page.errors, []);
         await page.context().close();
       });

  test('sits inside a window without room above it, clear of its buttons', async () => {
    const maximized = {client: 'zcode', wid: 7, x: 0, y: 25 + 55, w: 1440, h: 820};
    const page = await openPet({world: {all: [maximized], areas: [AREA], shown: true}});
    await run(page, 100);
    await fire(page, 'pet-out', [700, 300]);
    await run(page, 2500);
    const {last} = await placed(page);
    // max(80 + 30, 25 + 74 + 2) = 110 for the feet, 90 px kept free on the left.
    assert.equal(last.y, 110 - 74);
    assert.ok(last.x + 55 >= 90);
    // 55.5 px below the area's top is room enough: the pet stands on the edge.
    await page.context().close();
    const roomy = {...maximized, y: 25 + 55.5};
    const page2 = await openPet({world: {all: [roomy], areas: [AREA], shown: true}});
    await run(page2, 100);
    await fire(page2, 'pet-out', [700, 300]);
    await run(page2, 2500);
    assert.equal((await placed(page2)).last.y, Math.round(80.5 - 74));
    await page2.context().close();
  });

  test('without a starting point or any screen it starts at (400, 400)', async () => {
    const page = await openPet({world: {all: [], areas: [], shown: true}});
    await run(page, 100);
    await fire(page, 'pet-out', null);
    await run(page, 300);
    const {all} = await placed(page);
    assert.deepEqual([all[0].args.x, all[0].args.y], [400 - 55, 400 - 74]);
    await page.context().close();
  });

  test('comes out from pet_hello when "pet-out" went before the page listened', async () => {
    const page = await openPet({world: {all: [], areas: [AREA], shown: true}, hello: [300, 400]});
    await run(page, 100);
    const {all} = await placed(page);
    assert.deepEqual([all[0].args.x, all[0].args.y], [300 - 55, 400 - 74]);
    // Listeners first, then "pet-ready", then the question.
    const order = (await page.evaluate(() => __core.calls.map(c => c.cmd)));
    assert.ok(order.indexOf('pet_hello') >= 0);
    assert.deepEqual((await sent(page))[0], ['*', 'pet-ready', null]);
    await page.context().close();
  });

  test('click opens the bubble, double click the main window, a drag starts at 4 px',
       async () => {
         const page = await openPet({world: {all: [], areas: [AREA], shown: true}});
         await run(page, 100);
         await fire(page, 'pet-out', [500, 500]);
         await run(page, 2000);
         const count = async cmd => (await calls(page, cmd)).length;

         await page.mouse.click(55, 50);
         await run(page, 250);
         assert.equal(await count('pet_chat'), 0, 'not yet: it may be a double click');
         await run(page, 20);
         assert.equal(await count('pet_chat'), 1);

         await page.mouse.click(55, 50);
         await run(page, 200);
         await page.mouse.click(55, 50);
         await run(page, 400);
         assert.equal(await count('pet_open'), 1);
         assert.equal(await count('pet_chat'), 1, 'a double click opens no bubble');

         // 3 px between press and release is a click.
         await run(page, 1000);
         await page.mouse.move(55, 50);
         await page.mouse.down();
         await page.mouse.move(58, 50);
         await page.mouse.up();
         await run(page, 300);
         assert.equal(await count('pet_chat'), 2);

         // 4 px is a drag: the pet follows the pointer in front of everything, no bubble.
         await run(page, 1000);
         await page.mouse.move(55, 50);
         await page.mouse.down();
         await page.mouse.move(55, 54);
         await page.mouse.move(55, 80);
         await run(page, 50);
         const dragged = (await placed(page)).last;
         await page.mouse.up();
         await run(page, 300);
         assert.equal(await count('pet_chat'), 2);
         assert.equal(dragged.above === null || dragged.above === 0, true);
         await page.context().close();
       });

  test('a walk the opening bubble stops ends with the bubble put beside the pet', async () => {
    const page = await openPet({world: {all: [], areas: [AREA], shown: true}});
    await page.evaluate(() => { Math.random = () => 0.1; });  // every idle action a stroll
    await run(page, 100);
    await fire(page, 'pet-out', [500, 500]);
    await run(page, 3000);
    // On its way: two steps along the ground.
    let steps = [];
    for (let i = 0; i < 150 && steps.length < 2; i++) {
      await run(page, 100);
      const all = (await placed(page)).all;
      steps = all.slice(-2).map(c => c.args);
      if (steps.length < 2 || steps[0].x === steps[1].x || steps[0].y !== steps[1].y) steps = [];
    }
    assert.equal(steps.length, 2, 'the pet strolls');
    await fire(page, 'pet-chat', true);
    await run(page, 1000);
    // The last call that moved the pet comes before the one that puts the bubble beside it.
    const order = await page.evaluate(() => __core.calls.map(c => [c.cmd, c.args]));
    let moved = -1, at = null;
    order.forEach(([cmd, args], i) => {
      if (cmd !== 'pet_place' || `${args.x},${args.y}` === at) return;
      at = `${args.x},${args.y}`;
      moved = i;
    });
    assert.ok(order.findLastIndex(([cmd]) => cmd === 'pet_dock') > moved,
              'the bubble placed after the last step');
    assert.equal((await calls(page, 'pet_dock')).length, 1);
    await page.context().close();
  });

  test('on another application\'s full-screen desktop it draws nothing and lets clicks through',
       async () => {
         const page = await openPet({
           world: {all: [ZCODE], areas: [AREA], shown: true},
           cursor: [55, 50],  // on the body: the window takes clicks
         });
         await run(page, 100);
         await fire(page, 'pet-out', [500, 300]);
         await run(page, 2500);
         const solid = async () => (await calls(page, 'pet_solid')).map(c => c.args.on);
         assert.equal((await solid()).at(-1), true);
         const blank = () => page.evaluate(() => {
           const c = document.getElementById('c');
           const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
           return d.every(v => v === 0);
         });
         assert.equal(await blank(), false, 'the character is drawn');
         await page.screenshot({path: artifact('pet-page.png'), omitBackground: true});

         await world(page, {all: [{client: null, wid: 9, x: 0, y: 0, w: 1440, h: 900}]});
         await run(page, 500);
         assert.equal(await blank(), true);
         assert.equal((await solid()).at(-1), false);
         await page.context().close();
       });

  test('draws at the display\'s rate while it moves, slowly at rest, not at all unseen or in',
       async () => {
         const page = await openPet({world: {all: [], areas: [AREA], shown: true}});
         await run(page, 100);
         await watchFrames(page);
         const rates = {};
         rates.before = await per(page, 1000);  // not out yet
         await fire(page, 'pet-out', [1300, 300]);
         await run(page, 50);  // the first drawing sizes the canvas
         rates.fall = await per(page, 350);  // the fall to the desktop's edge takes 0.67 s
         await run(page, 3000);
         // A client window shows up: startled, then after 0.9 s a run of 500 px or more to it.
         await world(page, {all: [ZCODE]});
         await run(page, 1100);
         await filmstrip(page, 'c', 12, 200, 'pet-running-frames.png');
         rates.run = await per(page, 500);
         await run(page, 3000);
         // Busy states start no idle action: the pet stands still on the window.
         await fire(page, 'pet-state', 'error');
         await run(page, 1500);
         rates.error = await per(page, 4000);
         await fire(page, 'pet-state', 'sleeping');
         await run(page, 3000);
         rates.sleeping = await per(page, 4000);
         await fire(page, 'seen', false);  // covered, or on no workspace shown
         rates.unseen = await per(page, 2000);
         await fire(page, 'seen', true);
         rates.seen = await per(page, 1000);
         await fire(page, 'pet-in');
         rates.in = await per(page, 2000);

         for (const [name, r] of Object.entries(rates)) {
           const ms = {fall: 350, run: 500, error: 4000, sleeping: 4000, seen: 1000}[name] || 2000;
           const drawn = r.drawn * 1000 / ms, frames = r.frames * 1000 / ms;
           const why = `${name}: ${drawn} drawn and ${frames} frames a second`;
           if (name === 'fall' || name === 'run') {
             assert.ok(frames >= 50 && drawn > 0, why);
           } else if (name === 'before' || name === 'unseen' || name === 'in') {
             assert.equal(r.drawn, 0, why);
             assert.ok(r.frames <= 1, why);
           } else {
             assert.ok(drawn > 0 && drawn <= 15 && frames <= 15, why);
           }
           assert.equal(r.changes, 0, `${name}: ${r.changes} changes to the page`);
           assert.equal(r.stale, 0, `${name}: left unpainted ${JSON.stringify(r.worst)}`);
         }
         await page.context().close();
       });

  test('asks to rejoin the desktop after half a second away, at most every 10 s', async () => {
    const page = await openPet({world: {all: [], areas: [AREA], shown: true}});
    await run(page, 100);
    await fire(page, 'pet-out', [500, 500]);
    await run(page, 1000);
    await world(page, {shown: false});
    await run(page, 400);
    assert.equal((await calls(page, 'pet_rejoin')).length, 0);
    await run(page, 400);
    assert.equal((await calls(page, 'pet_rejoin')).length, 1);
    await run(page, 9000);
    assert.equal((await calls(page, 'pet_rejoin')).length, 1);
    await run(page, 1500);
    assert.equal((await calls(page, 'pet_rejoin')).length, 2);
    await page.context().close();
  });
});

// ---- the bubble ----

const openBubble = (cfg = {}, opts = {}) =>
    openPage('bubble.html', {label: 'petchat', ...cfg}, {size: {width: 330, height: 430}, ...opts});

// Pastes files (name, type, size in bytes) as the system's clipboard would hand them over.
function paste(page, files, text = '') {
  return page.evaluate(([files, text]) => {
    const dt = new DataTransfer();
    // A real 1 x 1 PNG, padded to the size asked for.
    const png = Uint8Array.from(atob(
        'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='),
        c => c.charCodeAt(0));
    for (const [name, type, size] of files) {
      const bytes = new Uint8Array(Math.max(size, png.length));
      bytes.set(png);
      dt.items.add(new File([bytes], name, {type}));
    }
    if (text) dt.setData('text/plain', text);
    document.getElementById('q').focus();
    document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: dt, bubbles: true}));
  }, [files, text]);
}

const strip = page => page.locator('#attach img').count();
const errLine = page => page.locator('#picErr').textContent();

describe('chat bubble', () => {
  test('says it is ready at load and at every opening, in the chosen theme', async () => {
    const page = await openBubble({}, {storage: {theme: 'dark'}, colorScheme: 'light'});
    await run(page, 50);
    assert.deepEqual(await sent(page), [['main', 'bubble-ready', null]]);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await page.evaluate(() => localStorage.setItem('theme', 'light'));
    await fire(page, 'bubble-open');
    await run(page, 50);
    assert.deepEqual((await sent(page))[1], ['main', 'bubble-ready', true]);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    await page.context().close();
  });

  test('shows the conversation, its status line, and waits while the chat thinks', async () => {
    const page = await openBubble();
    await run(page, 50);
    await fire(page, 'chat-html',
               {html: '<div class="msg bot">你好</div><div class="msg wait">小助理在想…</div>',
                thinking: true, status: '余额快用完了，记得充值'});
    assert.equal(await page.locator('#msgs .msg').count(), 2);
    assert.equal(await page.locator('#why').textContent(), '余额快用完了，记得充值');
    assert.equal(await page.locator('#send').isDisabled(), true);
    await page.fill('#q', '还在吗');
    await page.press('#q', 'Enter');
    await run(page, 50);
    assert.equal((await sent(page)).filter(s => s[1] === 'bubble-ask').length, 0);
    assert.equal(await page.inputValue('#q'), '还在吗');

    await fire(page, 'chat-html', {html: '<div class="msg bot">好了</div>', thinking: false,
                                   status: ''});
    assert.equal(await page.locator('#send').isDisabled(), false);
    assert.equal(await page.locator('#why').isVisible(), false);
    await page.press('#q', 'Enter');
    await run(page, 50);
    assert.deepEqual((await sent(page)).filter(s => s[1] === 'bubble-ask'),
                     [['main', 'bubble-ask', {text: '还在吗', images: []}]]);
    assert.equal(await page.inputValue('#q'), '');
    // Nothing to send: nothing sent.
    await page.press('#q', 'Enter');
    await run(page, 50);
    assert.equal((await sent(page)).filter(s => s[1] === 'bubble-ask').length, 1);
    await page.context().close();
  });

  test('pasted pictures: at most four, none over 20 MB, sent without text', async () => {
    const page = await openBubble();
    await run(page, 50);
    await paste(page, [1, 2, 3, 4, 5].map(i => [`s${i}.png`, 'image/png', 100]));
    await page.waitForFunction(() => document.querySelectorAll('#attach img').length === 4);
    await run(page, 50);
    assert.equal(await errLine(page), '一次最多发 4 张图');
    assert.equal(await page.inputValue('#q'), '');
    assert.equal(await page.locator('#attach img').nth(3).getAttribute('alt'), '第 4 张截图');
    // The error line clears 4 s after the last message.
    await run(page, 4100);
    assert.equal(await errLine(page), '');

    // Removing one makes room for one more.
    await page.locator('#attach button[title="去掉这张"]').first().click();
    assert.equal(await strip(page), 3);
    await paste(page, [['big.png', 'image/png', 25000000]]);
    await run(page, 50);
    assert.equal(await errLine(page), '图片太大了，截个图再发');
    assert.equal(await strip(page), 3);
    await page.context().close();

    // One picture and no text: sent with the empty text.
    const one = await openBubble();
    await run(one, 50);
    await paste(one, [['s.png', 'image/png', 100]], '表格里的字');
    await one.waitForFunction(() => document.querySelectorAll('#attach img').length === 1);
    await one.fill('#q', '');
    await one.press('#q', 'Enter');
    await run(one, 50);
    const asks = (await sent(one)).filter(s => s[1] === 'bubble-ask');
    assert.equal(asks.length, 1);
    assert.equal(asks[0][0], 'main');
    assert.equal(asks[0][2].text, '');
    assert.equal(asks[0][2].images.length, 1);
    assert.match(asks[0][2].images[0], /^data:image\//);
    assert.equal(await strip(one), 0);
    await one.context().close();
  });

  test('a paste whose event carries no picture takes the clipboard\'s picture from the core',
       async () => {
         const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAA' +
             'DUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
         const page = await openBubble({clipboard: png});
         await run(page, 50);
         await paste(page, []);
         await page.waitForFunction(() => document.querySelectorAll('#attach img').length === 1);
         assert.equal(await page.getAttribute('#attach img', 'src'), png);
         assert.equal((await calls(page, 'clipboard_image')).length, 1);
         await page.context().close();
       });

  test('Escape closes the bubble, the wallet button opens the wallet', async () => {
    const page = await openBubble();
    await run(page, 50);
    await fire(page, 'chat-html', {
      html: '<div class="msg bot">余额不足<button class="primary" data-wallet>充值</button></div>',
      thinking: false, status: ''});
    await page.click('[data-wallet]');
    await page.keyboard.press('Escape');
    await run(page, 50);
    const cmds = (await page.evaluate(() => __core.calls)).map(c => [c.cmd, c.args]);
    assert.deepEqual(cmds, [['open_page', {name: 'wallet'}], ['pet_chat', {}]]);
    await page.screenshot({path: artifact('bubble-page.png'), omitBackground: true});
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

// The main page (index.html, its scripted core) and the bubble wired together as the shell wires
// them: what the main page sends to "petchat" reaches the bubble, what the bubble sends to
// "main" reaches the main page. `pump` carries the events over until neither side sends more.
function wire(main, bubble) {
  let fromMain = 0;
  let fromBubble = 0;
  return async () => {
    for (let round = 0; round < 20; round++) {
      await run(bubble, 10);
      const m = (await main.evaluate(() => __fake.sent)).slice(fromMain);
      const b = (await bubble.evaluate(() => __core.sent)).slice(fromBubble);
      fromMain += m.length;
      fromBubble += b.length;
      if (!m.length && !b.length) return;
      for (const [target, event, payload] of m) {
        if (target === 'petchat') await fire(bubble, event, payload);
      }
      for (const [target, event, payload] of b) {
        if (target !== 'main') continue;
        await main.evaluate(([e, p]) => __fake.fire(e, p === null ? undefined : p), [event, payload]);
      }
    }
    throw new Error('the pages keep sending');
  };
}

describe('chat bubble with the main page\'s help chat', () => {
  test('asks into the help chat, shows its answers, its status and its wallet button',
       async () => {
         const main = await home(undefined, {
           answers: {chat: {ok: '先看看**网络**，再试一次。', delay: 2000}},
         }, {pausedAt: '2030-01-01T09:59:50'});
         await main.clock.pauseAt(new Date('2030-01-01T10:00:00'));
         await main.evaluate(() => __fake.fire('shown', true));
         const api = f => main.evaluate(
             f => __fake.fire('agent', {source: 'api', client: 'api', event: 'end', at: Date.now(), ...f}),
             f);
         const state = () => main.evaluate(() => cur[0]);
         const bubble = await openBubble();
         const pump = wire(main, bubble);
         const shows = () => bubble.locator('#msgs .msg').evaluateAll(
             ms => ms.map(m => (m.classList.contains('me') ? '> ' : '< ') + m.textContent.trim()));
         const GREETING =
             '< 我是 BV 小助理。客户端报错、接不上、不知道选哪个模型，都可以问我，截图拖进来或粘贴就能发。';

         // At load the bubble asks for the conversation and gets the greeting.
         await pump();
         assert.deepEqual(await shows(), [GREETING]);
         assert.equal(await bubble.locator('#why').isVisible(), false);

         // A question typed into the bubble goes to the help chat; the bubble waits with it.
         await bubble.fill('#q', '  连不上怎么办 ');
         await bubble.press('#q', 'Enter');
         await pump();
         assert.deepEqual((await mainCalls(main, 'chat')).map(c => c.args),
                          [{messages: [{role: 'user', content: '连不上怎么办', images: []}], context: null}]);
         assert.deepEqual(await shows(), [GREETING, '> 连不上怎么办', '< 小助理在想…']);
         assert.equal(await bubble.locator('#send').isDisabled(), true);
         // The service counts the chat's own request and reports it: neither is the agents' work.
         await main.evaluate(() => __fake.fire('inflight', 1));
         await api({status: 429, error: 'Too Many Requests'});
         assert.equal(await state(), 'idle');

         await main.clock.runFor(2000);
         await pump();
         assert.deepEqual(await shows(), [GREETING, '> 连不上怎么办', '< 先看看网络，再试一次。']);
         assert.equal(await bubble.locator('#send').isDisabled(), false);

         // Past the chat's 12 s an agent's error counts, and the bubble's status line says so.
         await main.clock.runFor(13000);
         await api({status: 429, error: 'Too Many Requests'});
         assert.equal(await state(), 'error');
         await pump();
         assert.equal(await bubble.locator('#why').textContent(), 'AI 出错了');
         await api({status: 402, error: 'quota used up'});
         await pump();
         assert.equal(await bubble.locator('#why').textContent(), '余额不足，充值或兑换后才能接着用');

         // Opening the bubble on a balance error answers it in place, with the wallet button.
         await fire(bubble, 'bubble-open');
         await pump();
         assert.deepEqual((await shows()).slice(3), [
           '> 刚才出错了：402 quota used up，这是怎么回事？怎么解决？',
           '< 余额不足，充值或在首页用兑换码兑换后就能继续用了。充值',
         ]);
         assert.equal(await mainCalls(main, 'chat').then(c => c.length), 1);
         await bubble.click('#msgs button:text("充值")');
         await run(bubble, 50);
         assert.deepEqual((await calls(bubble, 'open_page')).map(c => c.args), [{name: 'wallet'}]);
         await bubble.screenshot({path: artifact('bubble-chat.png'), omitBackground: true});

         // The main window's chat view shows the same conversation.
         await main.click('#askme');
         await main.waitForSelector('main.chat #msgs .msg');
         await pump();
         assert.equal(await main.locator('#msgs').innerHTML(),
                      await bubble.locator('#msgs').innerHTML());
         assert.deepEqual(main.errors || [], []);
         assert.deepEqual(bubble.errors, []);
         await main.context().close();
         await bubble.context().close();
       });
});
