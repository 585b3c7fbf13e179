// What the browser tests of the views share: one browser and web server per test file, pages
// answered by the scripted core of scenarios.mjs, and a few ways to look into a page.

import assert from 'node:assert/strict';
import {writeFileSync} from 'node:fs';
import {after, afterEach, before} from 'node:test';

import {checkScripted} from './shapes.mjs';
import {artifact, launch, openPage, reopenPage, serveWeb, takeViolations} from './chromium.mjs';
import * as S from './scenarios.mjs';

export const EXPIRED = '登录过期了，请重新登录';

let browser;
let server;

export function useBrowser() {
  before(async () => {
    server = await serveWeb();
    browser = await launch();
  });
  // Every page of every test runs under the app's policy, which nothing may break.
  afterEach(() => assert.deepEqual(takeViolations(), [], 'the app\'s policy blocked something'));
  after(async () => {
    await browser?.close();
    server?.close();
  });
}

// `opts.reuse`: a page of an earlier case of a table, shown afresh (chromium.mjs: reopenPage)
// rather than a new page in a new context, which costs about twice as much.
export const open = (cfg, opts = {}) => (opts.reuse ? reopenPage(opts.reuse, server.url, cfg, opts) :
                                                     openPage(browser, server.url, cfg, opts));
// The browser and the page server of this test file, for pages other than index.html.
export const shared = () => ({browser, server});

// A page that starts on the signed-in home view of a machine (scenarios.mjs). `over` may carry
// `account` (summary overrides), `answers` (more or other answers) and `cfg` (more fake options).
export async function home(states = S.ROAD, over = {}, opts = {}) {
  const page = await open({answers: S.homeAnswers(states, over), ...over.cfg}, opts);
  await page.waitForSelector('main.home #grid, main.home .dock-empty');
  return page;
}

export const calls = (page, cmd) =>
    page.evaluate(c => __fake.calls.filter(x => !c || x.cmd === c), cmd || null);
export const count = async (page, cmd) => (await calls(page, cmd)).length;
export const stubbed = page => page.evaluate(() => __fake.views);
export const answer = (page, answers) => {
  for (const [cmd, a] of Object.entries(answers)) checkScripted(cmd, a);
  return page.evaluate(a => Object.assign(__fake.answers, a), answers);
};
export const text = (page, sel) => page.locator(sel).first().textContent();
// Returns once the page has handled every answer the scripted core gave so far: a task after
// them, so the promise chains they started have run. The page's own timers are not waited for.
export const drain = page => page.evaluate(() => __fake.drain());

// Waits until `n` calls of `cmd` wait for their answers (answers marked `hold: true`).
export const held = (page, cmd, n = 1) => page.waitForFunction(
    ([c, n]) => __fake.held.filter(h => h.cmd === c).length >= n, [cmd, n]);

// Lets the oldest held call of `cmd` answer, once there is one, and returns when the page has
// handled the answer.
export async function release(page, cmd) {
  await held(page, cmd);
  await page.evaluate(c => __fake.release(c), cmd);
  await drain(page);
}

// Ids of the dock's cells in grid order, with "+" for the "更多" cell and "?" for the placeholder;
// cells that start hidden are marked with a leading "-".
export function cells(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#grid .cell'), c => {
    const id = c.dataset.id ||
        (c.classList.contains('more')     ? '+' :
             c.classList.contains('soon') ? '?' :
                                            'back:' + c.querySelector('[data-for]').dataset.for);
    return (c.hidden ? '-' : '') + id;
  }));
}

// Opens the keys view for these clients (`cur`: the masked keys they hold) from a home page.
export async function keysFor(page, pick, cur = []) {
  await page.evaluate(([p, c]) => keysView(homeData, p, c), [pick, cur]);
  await page.waitForSelector('#next');
}

// Waits for the sign-in view and answers its error line.
export async function signIn(page) {
  await page.waitForSelector('main.center #login');
  return page.locator('#err').textContent();
}

export async function closeAll(...pages) {
  for (const p of pages) await p.context().close();
}

// Counts what the page's character does from now on, under the page's clock: every drawing of
// any instance, every frame the page asked for, and every change to the page's elements (a frame
// changes no style and no layout), and every frame whose canvas differs from a fresh painting of
// that frame's picture. `per(page, ms)` runs the clock for ms and answers the counts over that
// span.
export async function watchFrames(page) {
  await page.evaluate(() => {
    const w = window.__frames = {drawn: 0, frames: 0, changes: 0, checked: 0, stale: 0, worst: []};
    const draw = BVBuddy.prototype.draw;
    BVBuddy.prototype.draw = function(...a) {
      w.drawn++;
      return draw.apply(this, a);
    };
    // After every frame, painted or not, the canvas must hold what painting it afresh would show
    // (to within 2 levels a channel): a frame left unpainted changed nothing that can be seen.
    const render = BVBuddy.prototype.render;
    const fresh = document.createElement('canvas');
    const pixels = c => c.getContext('2d', {willReadFrequently: true})
                           .getImageData(0, 0, c.width, c.height).data;
    BVBuddy.prototype.render = function(canvas, W, H) {
      const painted = render.call(this, canvas, W, H);
      const ratio = canvas.width / W;
      fresh.width = canvas.width;
      fresh.height = canvas.height;
      const g = fresh.getContext('2d');
      g.setTransform(ratio, 0, 0, ratio, 0, 0);
      draw.call(this, g, W, H, this.pose(W, H, ratio));
      const a = pixels(canvas), b = pixels(fresh);
      let worst = 0;
      for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i] - b[i]));
      w.checked++;
      if (worst > 2 && w.stale++ < 5) w.worst.push({painted, worst, at: performance.now()});
      return painted;
    };
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = f => raf(ts => {
      w.frames++;
      f(ts);
    });
    new MutationObserver(list => (w.changes += list.length))
        .observe(document, {subtree: true, attributes: true, childList: true, characterData: true});
  });
}

export async function per(page, ms) {
  const take = () => page.evaluate(() => JSON.parse(JSON.stringify(window.__frames)));
  const a = await take();
  await page.clock.runFor(ms);
  const b = await take();
  return {drawn: b.drawn - a.drawn, frames: b.frames - a.frames, changes: b.changes - a.changes,
          checked: b.checked - a.checked, stale: b.stale - a.stale,
          worst: b.worst.slice(a.worst.length)};
}

// Runs the clock for ms and keeps the first n drawings of the canvas with that id side by side in
// the artifact `name` (PNG): how smooth a motion looks, frame by frame.
export async function filmstrip(page, id, n, ms, name) {
  await page.evaluate(([id, n]) => {
    const strip = window.__strip = {shots: [], n};
    const draw = BVBuddy.prototype.draw;
    BVBuddy.prototype.draw = function(...a) {
      const r = draw.apply(this, a);
      const c = document.getElementById(id);
      if (strip.shots.length < strip.n && c) strip.shots.push(c.toDataURL());
      return r;
    };
  }, [id, n]);
  await page.clock.runFor(ms);
  const png = await page.evaluate(async () => {
    const shots = await Promise.all(window.__strip.shots.map(url => new Promise(done => {
      const img = new Image();
      img.onload = () => done(img);
      img.src = url;
    })));
    const out = document.createElement('canvas');
    out.width = shots.reduce((w, s) => w + s.width, 0);
    out.height = Math.max(...shots.map(s => s.height));
    const g = out.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, out.width, out.height);
    shots.reduce((x, s) => (g.drawImage(s, x, 0), x + s.width), 0);
    return out.toDataURL('image/png');
  });
  writeFileSync(artifact(name), Buffer.from(png.split(',')[1], 'base64'));
}
