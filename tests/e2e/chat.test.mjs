// The help chat in headless Chromium against the scripted core: pictures made small in the page,
// the limits on them, questions about an agent error, and what each question sends.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {artifact} from './chromium.mjs';
import {answer, calls, count, drain, home, release, text, useBrowser} from './kit.mjs';

useBrowser();

// Makes files in the page: [name, type, width, height] drawn on a canvas, or [name, type, bytes]
// of zeros; they are kept in window.__files.
function makeFiles(page, specs) {
  return page.evaluate(async specs => {
    window.__files = [];
    for (const [name, type, w, h] of specs) {
      if (h == null) {
        window.__files.push(new File([new Uint8Array(w)], name, {type}));
        continue;
      }
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      g.fillStyle = '#3a7';
      g.fillRect(0, 0, w, h);
      g.fillStyle = '#fff';
      g.fillRect(w / 4, h / 4, w / 2, h / 2);
      const blob = await new Promise(r => c.toBlob(r, type));
      window.__files.push(new File([blob], name, {type}));
    }
    return window.__files.map(f => f.size);
  }, specs);
}

// The size and the start of a data URL as the page decodes it.
const describeUrl = (page, url) => page.evaluate(url => new Promise(resolve => {
  const img = new Image();
  img.onload = () => resolve([img.naturalWidth, img.naturalHeight, url.slice(0, 23)]);
  img.src = url;
}), url);

// The chat of a home page whose clock stands still, so that a picture's error line stays until
// the test has read it.
async function chatPage(over = {}) {
  const page = await home(undefined, {answers: {chat: {ok: '好的'}, ...over}}, {clock: true});
  await page.clock.pauseAt(new Date('2030-01-01T10:00:00'));
  await page.click('#askme');
  await page.waitForSelector('#q');
  return page;
}

const bubbles = page => page.locator('#msgs .msg').evaluateAll(
    ms => ms.map(m => (m.classList.contains('me') ? '> ' : '< ') + m.innerText.trim().replace(/\n+/g, '\n')));

describe('help chat', () => {
  test('pictures are made small before they are held', async () => {
    const page = await chatPage();
    const sizes = await makeFiles(page, [['big.png', 'image/png', 2000, 1000],
                                         ['small.png', 'image/png', 800, 600],
                                         ['pic.webp', 'image/webp', 800, 600]]);
    assert.ok(sizes[1] < 1500000);
    const urls = await page.evaluate(async () => {
      const out = [];
      for (const f of window.__files) out.push(await shrink(f));
      return out;
    });
    assert.deepEqual(await describeUrl(page, urls[0]), [1568, 784, 'data:image/jpeg;base64,']);
    const own = await page.evaluate(() => new Promise(r => {
      const fr = new FileReader();
      fr.onload = () => r(fr.result);
      fr.readAsDataURL(window.__files[1]);
    }));
    assert.equal(urls[1], own);
    assert.deepEqual(await describeUrl(page, urls[2]), [800, 600, 'data:image/jpeg;base64,']);
    await page.context().close();
  });

  test('a paste whose event carries no picture takes the clipboard\'s picture from the core',
       async () => {
         // A 1 x 1 PNG, as the core answers the clipboard's picture.
         const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAA' +
             'DUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
         const page = await chatPage({clipboard_image: [{ok: png}, {ok: null}, {err: '读不出来'}]});
         // As WebKitGTK pastes a picture: an event with no files and no text.
         const paste = text => page.evaluate(t => {
           const dt = new DataTransfer();
           if (t) dt.setData('text/plain', t);
           document.getElementById('q').focus();
           document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: dt, bubbles: true}));
         }, text);
         await paste('');
         await page.waitForSelector('#pics .pic');
         assert.equal(await page.getAttribute('#pics .pic img', 'src'), png);
         // Text only: the core finds no picture, nothing is added and nothing said.
         await paste('一段字');
         await drain(page);
         assert.equal(await page.locator('#pics .pic').count(), 1);
         assert.equal(await text(page, '#picErr'), '');
         await paste('');
         await page.waitForFunction(() => document.getElementById('picErr').textContent);
         assert.equal(await text(page, '#picErr'), '读不出来');
         assert.equal(await page.locator('#pics .pic').count(), 1);
         assert.equal((await calls(page, 'clipboard_image')).length, 3);
         await page.context().close();
       });

  test('limits on pictures: size, count, kind', async () => {
    const page = await chatPage();
    await makeFiles(page, [['huge.png', 'image/png', 30000000], ['notes.txt', 'text/plain', 10]]);
    await page.evaluate(() => addPics([window.__files[0]]));
    assert.equal(await text(page, '#picErr'), '图片太大了，截个图再发');
    await page.evaluate(() => addPics([window.__files[1]]));
    assert.equal(await text(page, '#picErr'), '只能发图片');
    await page.evaluate(() => addPics([new File(['x'], 'bad.png', {type: 'image/png'})]));
    assert.equal(await text(page, '#picErr'), '这张图打不开，换成截图或 PNG、JPG 再发');
    assert.equal(await page.locator('#pics .pic').count(), 0);

    // Five dropped pictures: four are held.
    await makeFiles(page, [1, 2, 3, 4, 5].map(i => [`s${i}.png`, 'image/png', 40 * i, 30]));
    await page.evaluate(() => {
      const dt = new DataTransfer();
      for (const f of window.__files) dt.items.add(f);
      window.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
    });
    await page.waitForFunction(() => document.getElementById('picErr').textContent === '一次最多发 4 张图');
    assert.equal(await page.locator('#pics .pic').count(), 4);
    assert.deepEqual(await page.locator('#pics .pic img').evaluateAll(is => is.map(i => i.alt)),
                     ['第 1 张截图', '第 2 张截图', '第 3 张截图', '第 4 张截图']);
    // Taking one out; the question sends the rest in order, then they are gone from the row.
    await page.click('#pics [data-drop="0"]');
    await page.fill('#q', '  看看这几张  ');
    await page.click('#send');
    await page.waitForFunction(() => document.querySelectorAll('#msgs .msg').length === 3);
    const [sent] = await calls(page, 'chat');
    assert.equal(sent.args.messages.length, 1);
    assert.equal(sent.args.messages[0].content, '看看这几张');
    assert.equal(sent.args.messages[0].images.length, 3);
    const widths = [];
    for (const u of sent.args.messages[0].images) widths.push((await describeUrl(page, u))[0]);
    assert.deepEqual(widths, [80, 120, 160]);
    assert.equal(sent.args.context, null);
    assert.equal(await page.locator('#pics .pic').count(), 0);
    await page.screenshot({path: artifact('chat-pictures-light.png')});
    await page.context().close();
  });

  test('an empty balance is answered here; the same error is asked once', async () => {
    const page = await chatPage();
    const broke = {client: 'codex', model: 'gpt-6.1-sol', status: 402, error: 'insufficient quota',
                   time: Date.UTC(2030, 0, 1, 9, 30)};
    await page.evaluate(e => chatView(e), broke);
    assert.deepEqual((await bubbles(page)).slice(1), [
      '> 刚才出错了：402 insufficient quota，这是怎么回事？怎么解决？',
      '< 余额不足，充值或在首页用兑换码兑换后就能继续用了。\n充值',
    ]);
    assert.equal(await count(page, 'chat'), 0);
    await page.click('#msgs .wallet');
    assert.deepEqual((await calls(page, 'open_page')).map(c => c.args), [{name: 'wallet'}]);

    // Another error is asked about with its context; opening it again asks nothing new.
    await answer(page, {chat: {ok: '等几秒再试。**别急**，看 [文档](https://brastonvik.com/guide/)', hold: true}});
    const slow = {client: 'zz', status: 429, error: 'Too many requests', time: Date.UTC(2030, 0, 1, 9, 31)};
    await page.evaluate(e => chatView(e), slow);
    await release(page, 'chat');
    assert.equal(await page.evaluate(() => thinking), false);
    await page.evaluate(e => chatView(e), {...slow, time: slow.time + 5000});
    await drain(page);
    const sent = await calls(page, 'chat');
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].args.messages.map(m => m.content),
                     ['刚才出错了：429 Too many requests，这是怎么回事？怎么解决？']);
    assert.match(sent[0].args.context,
                 /^客户端：不清楚（服务器上看到的请求）；状态码：429；报错：Too many requests；时间：\d\d:31:00$/);
    assert.equal((await bubbles(page)).at(-1), '< 等几秒再试。别急，看 文档 https://brastonvik.com/guide/');
    await page.screenshot({path: artifact('chat-light.png')});

    // Back on home and into the chat without an error: no context any more.
    await page.click('#back');
    await page.click('#askme');
    await page.fill('#q', '还有呢');
    await page.press('#q', 'Enter');
    await release(page, 'chat');
    assert.equal(await page.locator('#msgs .msg').count(), 7);
    const last = (await calls(page, 'chat')).at(-1).args;
    assert.equal(last.context, null);
    assert.equal(last.messages.length, 3);
    await page.context().close();
  });

  test('a failed question with pictures keeps them on screen but does not send them again', async () => {
    const page = await chatPage({chat: [{err: '小助理想太久了，再问一次试试'}, {ok: '好了'}]});
    const pic = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    await page.evaluate(p => ask('', [p, p]), pic);
    await page.evaluate(() => ask('再试', []));
    const sent = await calls(page, 'chat');
    assert.deepEqual(sent[0].args.messages, [{role: 'user', content: '', images: [pic, pic]}]);
    assert.deepEqual(sent[1].args.messages, [{role: 'user', content: '再试', images: []}]);
    assert.equal(await page.locator('#msgs .msg.me img').count(), 2);
    assert.equal((await bubbles(page))[2], '< 小助理想太久了，再问一次试试');
    await page.context().close();
  });
});

