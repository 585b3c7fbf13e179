// What the browser tests of the views share: one browser and web server per test file, pages
// answered by the scripted core of scenarios.mjs, and a few ways to look into a page.

import assert from 'node:assert/strict';
import {after, afterEach, before} from 'node:test';

import {checkScripted} from './shapes.mjs';
import {launch, openPage, serveWeb, takeViolations} from './chromium.mjs';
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

export const open = (cfg, opts) => openPage(browser, server.url, cfg, opts);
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
