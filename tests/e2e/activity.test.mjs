// The activity state of the main page in headless Chromium, against the scripted core and a fake
// clock: "agent" and "inflight" events in, the status line, the character, "pet-state" and
// "chat-html" out.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {count, filmstrip, home, per, text, useBrowser, watchFrames} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

const T0 = new Date('2030-01-01T10:00:00');

async function start(over = {}) {
  // Loaded shortly before T0, so the page's own start counts as recent activity; its clock stands
  // until then however long the page takes to load.
  // DeepSeek Harness reports too, so this machine has it (the client list names the reporters).
  const page = await home({...S.ROAD, dsh: true}, over, {pausedAt: '2030-01-01T09:59:50'});
  await page.clock.pauseAt(T0);
  await page.evaluate(() => __fake.fire('shown', true));
  return page;
}

// A hook report of `client` in `session`, stamped now unless `at` is given.
const hook = (page, event, fields = {}) => page.evaluate(
    ([event, fields]) => __fake.fire('agent', {
      source: 'hook',
      client: 'claude',
      event,
      session: 's1',
      at: Date.now(),
      ...fields,
    }),
    [event, fields]);
const api = (page, fields) => page.evaluate(
    f => __fake.fire('agent', {source: 'api', client: 'api', event: '', at: Date.now(), ...f}),
    fields);
const inflight = (page, n) => page.evaluate(n => __fake.fire('inflight', n), n);
const state = page => page.evaluate(() => [cur[0], bot.state]);
const status = page => text(page, '#status');
const sent = (page, event) =>
    page.evaluate(e => __fake.sent.filter(s => s[1] === e).map(s => [s[0], s[2]]), event);
const run = (page, ms) => page.clock.runFor(ms);

describe('activity state', () => {
  test('a turn of Claude Code: working, finished, seen on the home view, then idle', async () => {
    const page = await start();
    const box = await page.locator('#buddy').boundingBox();
    assert.deepEqual([box.width, box.height], [84, 84]);
    await hook(page, 'UserPromptSubmit');
    assert.equal(await status(page), 'Claude Code 正在干活…');
    assert.deepEqual(await state(page), ['working', 'working']);
    assert.deepEqual((await sent(page, 'pet-state')).at(-1), ['pet', 'working']);

    await hook(page, 'Stop');
    assert.equal(await status(page), 'Claude Code 跑完了');
    assert.equal(await page.evaluate(() => document.hasFocus()), true);
    await run(page, 7000);
    assert.equal((await state(page))[0], 'finished');
    await run(page, 2001);  // 8 s, and the next once-a-second look
    assert.deepEqual(await state(page), ['idle', 'idle']);
    assert.equal(await status(page), await page.getAttribute('#status', 'data-tip'));
    assert.deepEqual(
        (await sent(page, 'pet-state')).map(s => s[1]), ['working', 'finished', 'idle']);

    // Not seen (another view): finished stays for 10 minutes.
    await page.evaluate(() => view('center', '<p>别处</p>'));
    await hook(page, 'Stop', {session: 's2'});
    await page.clock.fastForward(599000);
    assert.equal((await state(page))[0], 'finished');
    await page.clock.fastForward(2000);
    assert.equal((await state(page))[0], 'idle');
    await page.context().close();
  });

  test('a reporter is called as the client list calls it', async () => {
    const claude = {...S.clientEntry('claude', {installed: true}), short: 'CC'};
    const page = await start({answers: {clients: {ok: [claude]}}});
    await hook(page, 'UserPromptSubmit');
    assert.equal(await status(page), 'CC 正在干活…');
    await page.context().close();
  });

  test('an approval request turns to working once requests run 2 s after it; one per id',
       async () => {
         const page = await start();
         await hook(page, 'PermissionRequest', {request: 't1'});
         assert.equal(await status(page), 'Claude Code 等你去它窗口里点允许');
         await run(page, 1000);
         await inflight(page, 1);
         assert.equal((await state(page))[0], 'waiting');
         await run(page, 2000);
         await inflight(page, 1);
         assert.equal((await state(page))[0], 'working');
         // WorkBuddy-style repeat of the same request after the approval: ignored.
         await hook(page, 'PermissionRequest', {request: 't1'});
         assert.equal((await state(page))[0], 'working');
         await hook(page, 'PermissionRequest', {request: 't2'});
         assert.equal((await state(page))[0], 'waiting');
         await page.context().close();
       });

  test('the in-flight count falling to 0 refreshes the balance once, 4 s later', async () => {
    const page = await start();
    await inflight(page, 2);
    assert.equal(await status(page), 'AI 正在干活…');
    await inflight(page, 0);
    await run(page, 2000);
    await inflight(page, 3);
    await inflight(page, 0);  // a second drop restarts the 4 s
    await run(page, 3999);
    assert.equal(await count(page, 'refresh_balance'), 0);
    await run(page, 2);
    assert.equal(await count(page, 'refresh_balance'), 1);
    await run(page, 10000);
    assert.equal(await count(page, 'refresh_balance'), 1);
    await page.context().close();
  });

  test('service errors: the line, the tooltip and how long they stay', async () => {
    const page = await start();
    await api(page, {event: 'end', status: 429, error: 'Too Many Requests', request: 'r1'});
    assert.equal(await text(page, '#status span'), 'AI 出错了');
    assert.equal(await page.getAttribute('#status span', 'title'), '429 Too Many Requests');
    assert.equal(await text(page, '#status #ask'), '问问小助理');
    assert.deepEqual(await state(page), ['error', 'error']);
    await page.clock.fastForward(179000);
    assert.equal((await state(page))[0], 'error');
    await page.clock.fastForward(2000);
    assert.equal((await state(page))[0], 'idle');

    await api(page, {event: 'end', status: 500});
    assert.equal(await page.getAttribute('#status span', 'title'), '500');
    await api(page, {event: 'start', request: 'r2'});  // a new request clears the error
    assert.equal(await status(page), 'AI 正在干活…');
    await page.context().close();
  });

  test('a balance error speaks of the balance', async () => {
    const page = await start();
    await api(page, {event: 'end', status: 402, error: 'quota'});
    assert.equal(await text(page, '#status span'), '余额不足，充值或兑换后才能接着用');
    await hook(page, 'Stop', {error: 'Insufficient balance', client: 'zcode'});
    assert.equal(await text(page, '#status span'), '余额不足，充值或兑换后才能接着用');
    await page.context().close();
  });

  test('the service\'s reports of the help chat itself are ignored for 12 s', async () => {
    const page = await start({answers: {chat: {ok: '好的', delay: 1000}}});
    await page.click('#askme');
    // The character sits in the chat's header, 64 px, beside the assistant's name.
    const [canvas, head] = await page.evaluate(() => [
      document.getElementById('buddy'), document.querySelector('.chathead b')
    ].map(e => e.getBoundingClientRect().toJSON()));
    assert.deepEqual([canvas.width, canvas.height], [64, 64]);
    assert.ok(canvas.right <= head.left && canvas.bottom > head.top && canvas.top < head.bottom,
              JSON.stringify({canvas, head}));
    await page.fill('#q', '连不上怎么办');
    await page.click('#send');
    // While the chat waits, its own request is in the count and in the feed.
    await inflight(page, 1);
    await api(page, {event: 'start', request: 'c1'});
    assert.equal((await state(page))[0], 'idle');
    await run(page, 1000);
    assert.equal(await page.evaluate(() => thinking), false);
    assert.equal(await text(page, '#msgs .msg:last-child'), '好的');
    await run(page, 11000);
    await api(page, {event: 'end', status: 429, error: 'Too Many Requests'});
    assert.equal((await state(page))[0], 'idle');
    await run(page, 2000);
    await api(page, {event: 'end', status: 429, error: 'Too Many Requests'});
    assert.equal((await state(page))[0], 'error');
    await page.context().close();
  });

  test('20 quiet minutes: sleeping; the pet wakes it; a low balance stays low', async () => {
    const page = await start();
    await page.clock.fastForward(20 * 60000 - 11000);
    assert.deepEqual(await state(page), ['idle', 'idle']);
    await page.clock.fastForward(13000);
    assert.deepEqual(await state(page), ['sleeping', 'sleeping']);
    await page.evaluate(() => __fake.fire('pet-wake'));
    assert.deepEqual(await state(page), ['idle', 'idle']);
    await page.context().close();

    const poor = await start({account: {balance: '¥1.20', low: true}});
    assert.equal(await status(poor), '余额快用完了，记得充值');
    await poor.clock.fastForward(20 * 60000 + 2000);
    assert.deepEqual(await state(poor), ['low', 'low']);
    await poor.context().close();
  });

  test('the bubble gets the conversation only once drawn, then on every change', async () => {
    const page = await start();
    await hook(page, 'UserPromptSubmit');
    assert.deepEqual(await sent(page, 'chat-html'), []);
    // The bubble page has loaded and asks for the conversation: the chat draws it.
    await page.evaluate(() => __fake.fire('bubble-ready'));
    let html = await sent(page, 'chat-html');
    assert.equal(html.length, 1);
    assert.equal(html[0][0], 'petchat');
    assert.match(html[0][1].html, /^<div class="msg bot"><p>我是 BV 小助理。/);
    assert.deepEqual({...html[0][1], html: ''}, {html: '', thinking: false, status: ''});
    await hook(page, 'PostToolUse');  // still working, same words: nothing new
    await run(page, 3000);
    assert.equal((await sent(page, 'chat-html')).length, 1);
    await hook(page, 'PermissionRequest', {request: 'x'});
    html = await sent(page, 'chat-html');
    assert.equal(html.length, 2);
    assert.equal(html[1][1].status, 'Claude Code 等你去它窗口里点允许');
    assert.equal(html[1][1].html, html[0][1].html);
    await hook(page, 'PermissionRequest', {client: 'dsh', session: 'd1', request: 'y'});
    html = await sent(page, 'chat-html');
    assert.equal(html.length, 3);
    assert.equal(html[2][1].status, 'DeepSeek 等你去它窗口里点允许');
    await hook(page, 'Stop', {client: 'dsh', session: 'd1'});
    await hook(page, 'Stop');
    assert.equal((await sent(page, 'chat-html')).at(-1)[1].status, '');
    await api(page, {event: 'end', status: 500, error: 'boom'});
    assert.equal((await sent(page, 'chat-html')).at(-1)[1].status, 'AI 出错了');
    await page.context().close();

    // A low balance is said in the bubble too, once it has the conversation.
    const poor = await start({account: {balance: '¥1.20', low: true}});
    await poor.evaluate(() => __fake.fire('bubble-ready'));
    assert.equal((await sent(poor, 'chat-html')).at(-1)[1].status, '余额快用完了，记得充值');
    await poor.context().close();
  });
});

describe('the character\'s frames', () => {
  test('display rate while it moves, a low rate at rest, none out of sight', async () => {
    const page = await start();
    await watchFrames(page);
    await run(page, 3000);  // the start's blink and colour have settled
    const rates = {};
    // Breathing and blinking, over long enough for a few blinks.
    rates.idle = await per(page, 10000);
    await page.evaluate(() => bot.morph(bot.shape === 'rocket' ? 'round' : 'rocket'));
    await filmstrip(page, 'buddy', 16, 300, 'morph-frames.png');
    rates.morph = await per(page, 400);  // the morph's squash and stretch last 0.76 s
    await hook(page, 'PermissionRequest', {request: 'r1'});  // waiting: a steady bounce
    rates.waiting = await per(page, 2000);
    await page.evaluate(() => __fake.fire('seen', false));  // covered by another window
    rates.covered = await per(page, 2000);
    await page.evaluate(() => __fake.fire('seen', true));
    rates.uncovered = await per(page, 2000);
    await page.evaluate(() => __fake.fire('shown', false));  // hidden or minimized
    rates.hidden = await per(page, 2000);
    await page.evaluate(() => __fake.fire('shown', true));
    await hook(page, 'Stop');
    await page.clock.fastForward(25 * 60000);  // finished, seen, then 20 quiet minutes
    assert.deepEqual(await state(page), ['sleeping', 'sleeping']);
    await run(page, 3000);
    rates.sleeping = await per(page, 4000);

    const perSecond = (r, ms) => ({drawn: r.drawn * 1000 / ms, frames: r.frames * 1000 / ms});
    for (const [name, r] of Object.entries(rates)) {
      const ms = {idle: 10000, sleeping: 4000, morph: 400}[name] || 2000;
      const {drawn, frames} = perSecond(r, ms);
      const why = `${name}: ${drawn} drawn and ${frames} frames a second`;
      if (name === 'waiting' || name === 'uncovered' || name === 'morph') {
        assert.ok(frames >= 50 && drawn > 0, why);
      } else if (name === 'covered' || name === 'hidden') {
        assert.equal(r.drawn, 0, why);
        assert.ok(r.frames <= 1, why);  // the one already asked for finds nothing to do
      } else {
        assert.ok(drawn > 0 && drawn <= 15 && frames <= 15, why);
      }
      // A frame touches nothing on the page but the canvas's pixels, and a frame not painted
      // changed nothing a device pixel would show.
      assert.equal(r.changes, 0, `${name}: ${r.changes} changes to the page`);
      assert.equal(r.stale, 0, `${name}: left unpainted ${JSON.stringify(r.worst)}`);
    }
    await page.context().close();
  });
});
