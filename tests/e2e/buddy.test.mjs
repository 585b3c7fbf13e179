// The character's preview page (buddy.html) in headless Chromium: every state, sleeping and the
// three hats are pictured into <build>/artifacts for a person to look at, and the body colour of
// each state is read back from the canvas.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {artifact, launch, serveWeb, takeViolations, watchPolicy} from './chromium.mjs';

let browser;
let server;
let page;

before(async () => {
  server = await serveWeb();
  browser = await launch();
  const context = await browser.newContext({viewport: {width: 900, height: 1100}});
  page = await context.newPage();
  page.errors = [];
  page.on('pageerror', e => page.errors.push(String(e)));
  // Served with the app's policy, which admits the preview's inline script by its hash.
  watchPolicy(page);
  await page.goto(`${server.url}/buddy.html`);
  await page.waitForFunction(() => typeof window.step === 'function');
});

after(async () => {
  await browser?.close();
  server?.close();
});

const STATES = [
  // label, state, body colour, badge
  ['待机', 'idle', '#3aae8f'],
  ['干活', 'working', '#16987a'],
  ['跑完了', 'finished', '#35c47c'],
  ['好像在等你批准', 'waiting', '#f0a83a'],
  ['出错', 'error', '#ec6460'],
  ['余额不足', 'low', '#ef8b4a'],
  ['睡着', 'sleeping', '#7d93a8'],
];

function hue(r, g, b) {
  const max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min;
  if (!d) return 0;
  let h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return h * 60;
}

const hexHue = hex => hue(...[1, 3, 5].map(i => parseInt(hex.slice(i, i + 2), 16)));

// The colour in the middle of the large character's body, between the eyes.
async function bodyHue() {
  const [r, g, b] = await page.evaluate(() => {
    const c = document.getElementById('big');
    const k = c.width / 280;
    return Array.from(c.getContext('2d').getImageData(140 * k, 150 * k, 1, 1).data);
  });
  return hue(r, g, b);
}

test('each state in its colour, pictured', async () => {
  await page.click('button:text-is("不戴")');
  await page.evaluate(() => step(1));
  for (const [label, state, colour] of STATES) {
    await page.click(`#states button:text-is("${label}")`);
    await page.evaluate(() => step(3));  // reactions over, colour arrived
    const h = await bodyHue();
    const want = hexHue(colour);
    const off = Math.min(Math.abs(h - want), 360 - Math.abs(h - want));
    assert.ok(off < 20, `${state}: body hue ${h.toFixed(0)}, want ${want.toFixed(0)}`);
    await page.locator('.stage').screenshot({path: artifact(`buddy-${state}.png`)});
  }
  assert.deepEqual(page.errors, []);
  assert.deepEqual(takeViolations(), []);
});

test('the three hats, and the grid of shapes with each outfit, pictured', async () => {
  await page.click('#states button:text-is("待机")');
  for (const name of ['圣诞帽', '派对帽', '拜年帽']) {
    await page.click(`#outfits button:text-is("${name}")`);
    await page.evaluate(() => step(1.5));
    await page.locator('.stage').screenshot({path: artifact(`buddy-hat-${name}.png`)});
  }
  await page.locator('#grid').screenshot({path: artifact('buddy-grid.png')});
  assert.deepEqual(page.errors, []);
  assert.deepEqual(takeViolations(), []);
});

// At rest the breath and the hat, which swings with it, cross the edges of their device-pixel
// steps together, as few times a breath as their swing allows: in the main window's 84 px canvas
// and in the pet's 110 x 100, where the hatted body swings by more than a step.
const RESTING = [
  // canvas width, height, outfit, paints a breath
  [84, 84, null, 2],
  [84, 84, 'santa', 2],
  [110, 100, null, 2],
  [110, 100, 'santa', 4],
];

test('at rest the breath, and the hat swinging with it, paint as few times as they can', async () => {
  const rows = await page.evaluate(rows => {
    const breath = (2 * Math.PI) / 2.2;
    return rows.map(([W, H, outfit]) => {
      const bot = new BVBuddy({morphEvery: 0, outfit});
      const canvas = document.createElement('canvas');
      bot.nextBlink = Infinity;
      bot.advance(1);
      bot.render(canvas, W, H);
      let painted = 0;
      const heights = new Set(), sways = new Set();
      for (let t = 0; t < 4 * breath; t += 0.25) {
        bot.advance(0.25);
        if (bot.render(canvas, W, H)) painted++;
        const pose = bot.pose(W, H, 1);
        heights.add(pose.sy);
        sways.add(pose.sway);
      }
      return {W, outfit, painted, heights: heights.size, sways: sways.size};
    });
  }, RESTING);
  rows.forEach((r, i) => {
    const why = JSON.stringify(r), each = RESTING[i][3];
    // Four breaths (a few more where the body and the hat cross a little apart); the body still
    // rises and sinks, the hat still swings.
    assert.ok(r.painted >= 4 * each - 1 && r.painted <= 5 * each, why);
    assert.equal(r.heights, each / 2 + 1, why);
    assert.equal(r.sways, r.outfit ? each / 2 + 1 : 1, why);
  });
  assert.deepEqual(page.errors, []);
});
