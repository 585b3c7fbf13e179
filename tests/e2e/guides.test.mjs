// The guides of the clients set up by hand in headless Chromium, against the scripted core: the
// address and API format per model, the single image-tool call behind quick copies, Cursor's one
// key set, and "加好了".

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {calls, count, drain, home, release, text, useBrowser} from './kit.mjs';
import * as S from './scenarios.mjs';

useBrowser();

// A home page that then shows the guide of one client for a setup of these keys. Its clock stands
// still, so a "已复制" stays until the test has read it.
async function guide(id, keyIds, answers = {}, ready = '#gdone') {
  const page = await home(S.ROAD, {answers}, {clock: true});
  await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
  const p = S.preview(keyIds, {[id]: true});
  await page.evaluate(([p, id]) => views.open('guide', p, p.clients.find(c => c.id === id), null),
                      [p, id]);
  await page.waitForSelector(ready);
  return page;
}

const copyButton = (page, kind) => page.locator(`button[data-copy="${kind}"]`);

describe('guides', () => {
  test('the API format and the address follow the model', async () => {
    const page = await guide('trae', [12]);
    assert.equal(await text(page, 'main h1'), '接入 Trae');
    // The default of the set is a Claude model: Anthropic style, no "/v1".
    assert.equal(await text(page, '.g-proto'), 'Anthropic Messages');
    assert.equal(await text(page, '.g-url'), 'https://api.brastonvik.com');
    assert.equal(await text(page, 'code.g-label'), 'BV·claude-sonnet-5-5');
    await page.selectOption('#gmodel', {label: 'gpt-6.1-sol'});
    assert.equal(await text(page, '.g-proto'), 'OpenAI Responses API');
    assert.equal(await text(page, '.g-url'), 'https://api.brastonvik.com/v1');
    await copyButton(page, 'url').click();
    await drain(page);
    assert.deepEqual((await calls(page, 'copy')).map(c => c.args.text),
                     ['https://api.brastonvik.com/v1']);
    assert.equal(await copyButton(page, 'url').textContent(), '已复制');
    await page.context().close();

    const ima = await guide('ima', [11]);
    assert.ok((await text(ima, '.g-url')).endsWith('/v1/chat/completions'));
    await copyButton(ima, 'url').click();
    await copyButton(ima, 'key').click();
    await ima.click('#gdone');
    await ima.waitForSelector('main.home #grid');
    assert.equal(await count(ima, 'guide_mcp'), 0);
    assert.deepEqual(await ima.evaluate(() => filled()), ['ima']);
    assert.equal(await text(ima, '#flash'), '有兑换码？点我兑换');
    await ima.context().close();
  });

  test('quick copies make one image-tool call; a failure lets the next press try again',
       async () => {
         const failure = 'Trae 还没打开过，打开一次再点「复制」';
         const page = await guide('trae', [11], {guide_mcp: {ok: null, hold: true}});
         await Promise.all([
           copyButton(page, 'url').click(), copyButton(page, 'model').click(),
           copyButton(page, 'label').click()
         ]);
         await drain(page);
         assert.equal(await count(page, 'guide_mcp'), 1, 'a pending call is shared');
         await release(page, 'guide_mcp');
         await copyButton(page, 'key').click();
         await drain(page);
         assert.equal(await count(page, 'guide_mcp'), 1, 'so is a successful one');
         assert.deepEqual((await calls(page, 'copy_key')).map(c => c.args), [{set: 0}]);
         await page.context().close();

         const failing = await guide('trae', [11], {guide_mcp: [{err: failure}, {ok: null}]});
         await copyButton(failing, 'url').click();
         await drain(failing);
         assert.equal(await text(failing, '#imgNote'), '生图工具没装上：' + failure);
         await copyButton(failing, 'model').click();
         await drain(failing);
         assert.equal(await count(failing, 'guide_mcp'), 2);
         assert.ok((await text(failing, '#imgNote')).startsWith('生图：'));
         await failing.context().close();

         // "加好了" after a failure marks the client and carries the reason home.
         const done = await guide('trae', [11], {guide_mcp: {err: failure}});
         await done.click('#gdone');
         await done.waitForSelector('main.home #grid');
         assert.deepEqual(await done.evaluate(() => filled()), ['trae']);
         assert.equal(await text(done, '#flash'), '生图工具没装上：' + failure);
         await done.context().close();
       });

  test('Cursor shows the first key set it can use, and copies that set\'s key', async () => {
    // Key 12 holds only Claude and GPT models; key 11 domestic ones.
    const page = await guide('cursor', [12, 11]);
    const options = await page.locator('#gmodel option').allTextContents();
    assert.deepEqual(options, ['deepseek-v4.1-flash', 'deepseek-v4-pro', 'glm-5.3', 'kimi-k3.1-pro']);
    assert.equal(await page.locator('#gmodel optgroup').count(), 0);
    assert.ok((await text(page, '.tip')).includes('这里用的是「国模平价」那个'));
    await copyButton(page, 'key').click();
    await drain(page);
    assert.deepEqual((await calls(page, 'copy_key')).map(c => c.args), [{set: 1}]);
    await page.context().close();

    const none = await guide('cursor', [12], {}, 'main.center h1');
    assert.equal(await text(none, 'main h1'), 'Cursor 用不了这个令牌');
    await none.context().close();
  });
});
