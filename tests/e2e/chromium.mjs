// Runs the app's pages in headless Chromium (Debian's package) through playwright-core: the pages
// as the build wrote them out (<build>/web: web/ with the scripts joined from web/src) are served
// from a small server on 127.0.0.1, and a scripted stand-in for the shell's bridge is put into
// each page before its scripts run. The HTML pages are served as the app's own scheme answers
// them (through dure-cli --page): the same security policy, script hashes and style nonces.

import {execFile} from 'node:child_process';
import {createReadStream, existsSync, mkdirSync, readdirSync, statSync} from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';

import {checkScripted} from './shapes.mjs';

const {chromium} = await import('playwright-core').catch(() => {
  throw new Error('playwright-core is missing: run "npm ci" in tests/e2e (scripts/setup does)');
});

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../..');
export const WEB = path.resolve(process.env.DURE_WEB || path.join(REPO, 'build', 'web'));
export const ARTIFACTS = process.env.DURE_ARTIFACTS || path.join(REPO, 'build', 'artifacts');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// The dure-cli of the same build as the pages (<build>/tools/dure-cli beside <build>/web).
const CLI = process.env.DURE_CLI || path.join(WEB, '..', 'tools', 'dure-cli');

// What the app's scheme answers for each HTML page of the built folder: path -> {policy, body}.
async function appPages() {
  const names = readdirSync(WEB).filter(n => n.endsWith('.html'));
  if (!existsSync(CLI)) {
    throw new Error(`${CLI} is missing: the pages are served with the app's own policy, ` +
                    'which dure-cli reads out of the build (build it, or set DURE_CLI)');
  }
  const {stdout} = await promisify(execFile)(
      CLI, names.flatMap(n => ['--page', '/' + n]), {maxBuffer: 64 << 20, timeout: 60000});
  const pages = new Map();
  for (const line of stdout.split('\n').filter(Boolean)) {
    const p = JSON.parse(line);
    if (!p.found || !p.policy) throw new Error(`the app does not serve ${p.page} as a page`);
    pages.set(p.page, {policy: p.policy, body: p.body});
  }
  return pages;
}

// Serves the built pages read-only; anything outside them or unknown is a 404.
export async function serveWeb() {
  const pages = await appPages();
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(WEB, path.normalize(rel));
    let ok = file.startsWith(WEB + path.sep);
    try {
      ok = ok && statSync(file).isFile();
    } catch {
      ok = false;
    }
    if (!ok) {
      res.writeHead(404, {'content-type': 'text/plain'}).end('not found');
      return;
    }
    const headers = {
      'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
      'cache-control': 'no-store',
    };
    const page = pages.get('/' + path.relative(WEB, file).split(path.sep).join('/'));
    if (page) {
      headers['content-security-policy'] = page.policy;
      res.writeHead(200, headers).end(page.body);
      return;
    }
    res.writeHead(200, headers);
    createReadStream(file).pipe(res);
  });
  return new Promise(resolve => {
    server.listen(0, '127.0.0.1', () => {
      resolve({url: `http://127.0.0.1:${server.address().port}`, close: () => server.close()});
    });
  });
}

// The policy violations the watched pages reported (Chromium writes each to the console), kept
// until takeViolations() hands them over.
let violations = [];

export function watchPolicy(page) {
  page.on('console', m => {
    if (m.text().includes('Content Security Policy')) violations.push(m.text());
  });
}

export function takeViolations() {
  const taken = violations;
  violations = [];
  return taken;
}

export async function launch() {
  // playwright gives every launch a fresh, temporary profile directory.
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: 60000,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'
    ],
  });
}

// Runs in the page before any of its scripts. `cfg`:
//   answers: command -> {ok: value} | {err: text} | {throws: message} | {sync: message thrown
//            by invoke itself}, or a list of those used one per call (the last one repeats).
//            An answer with `hold: true` waits in __fake.held until the test releases it
//            (kit.mjs: held, release); one with `delay` (ms) comes after that long on the page's
//            clock, for pages whose fake clock the test moves
//   views: names of view functions to stand in for (calls are recorded in __fake.views); the
//          page's own function of that name is renamed away when app.js is served, and a name
//          ending in "View" is registered as the view of that name without it ("homeView" as
//          "home")
//   without: names of view functions the page shall lack, as before their sources existed
//   hooks: page events (`on`) to record in __fake.views as [event]
//   switchable: the page's visibility follows window.__visible (true at first)
//   globals: names -> values of page-wide state, put on window before the page's script runs
//            and set once more after it was read (state the views of later sources keep)
//   noBridge: leave window.__DURE__ out; appScheme: the page claims the app's own address
//   demo: put a demo back end in place that answers {demo: cmd}
//   counted: names of the page's functions that answer promises; while one is pending it is
//            counted in __fake.pending (the page's own function is renamed away, as for views)
//   brokenStorage: every storage call throws
// A page shown again by reopenPage carries its new options in window.name (the app never reads
// it), since the script given to the page once cannot change, and the first document that reads
// them empties the origin's storage and fills in the new case's.
function fakeBridge(first) {
  let cfg = first;
  if (window.name.startsWith('{')) {
    const next = JSON.parse(window.name);
    cfg = next.cfg;
    if (next.storage) {
      localStorage.clear();
      sessionStorage.clear();
      for (const [k, v] of Object.entries(next.storage)) localStorage.setItem(k, v);
      window.name = JSON.stringify({cfg});
    }
  }
  const fake = {
    calls: [],
    views: [],
    handlers: {},
    answers: cfg.answers || {},
    blocked: [],
    sent: [],
    held: [],  // calls whose answers wait for the test: {cmd, go}
    pending: 0,
  };
  // Lets the oldest held call of `cmd` answer.
  fake.release = cmd => {
    const i = fake.held.findIndex(h => h.cmd === cmd);
    if (i < 0) throw new Error(`no call of ${cmd} holds an answer`);
    fake.held.splice(i, 1)[0].go();
  };
  // Resolves in a task of its own, after the promise chains that earlier tasks started. A message
  // rather than a timer, so that a fake clock cannot hold it up.
  fake.drain = () => new Promise(resolve => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });
  document.addEventListener('securitypolicyviolation', e => {
    fake.blocked.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  fake.fire = (event, payload) => {
    for (const h of fake.handlers[event] || []) h({event, payload});
  };
  window.__fake = fake;
  if (cfg.appScheme) {
    Object.defineProperty(Document.prototype, 'URL', {
      configurable: true,
      get: () => 'dure://app/index.html',
    });
  }
  if (cfg.brokenStorage) {
    for (const name of ['getItem', 'setItem', 'removeItem']) {
      Storage.prototype[name] = () => {
        throw new DOMException('denied', 'SecurityError');
      };
    }
  }
  for (const name of cfg.views || []) {
    window[name] = (...args) => fake.views.push([name, ...args]);
  }
  // The page's registration of a view it lacks finds nothing to open.
  for (const name of cfg.without || []) window[name] = undefined;
  if (cfg.switchable) {
    window.__visible = true;
    Object.defineProperty(Document.prototype, 'visibilityState', {
      configurable: true,
      get: () => (window.__visible ? 'visible' : 'hidden'),
    });
  }
  Object.assign(window, cfg.globals || {});
  if (cfg.demo) window.demoCall = cmd => Promise.resolve({demo: cmd});
  for (const name of cfg.counted || []) {
    window[name] = (...args) => {
      fake.pending++;
      return new Promise(resolve => resolve(window[name + '__own'](...args)))
          .finally(() => fake.pending--);
    };
  }
  if (cfg.noBridge) return;
  const answer = cmd => {
    const a = fake.answers[cmd];
    if (!Array.isArray(a)) return a;
    return a.length > 1 ? a.shift() : a[0];
  };
  window.__DURE__ = {
    label: 'main',
    invoke(cmd, args) {
      let imgFilled = null;
      try {
        imgFilled = localStorage.getItem('img-filled');
      } catch {
      }
      fake.calls.push({cmd, args, imgFilled});
      // The page's own window answers as a visible one unless a test says otherwise.
      const a = answer(cmd) || (cmd === 'window|is_visible' ? {ok: true} : {ok: null});
      if (a.sync) throw new Error(a.sync);
      const deliver = () => {
        if ('err' in a) throw a.err;
        if ('throws' in a) throw new Error(a.throws);
        return a.ok;
      };
      if (a.hold) return new Promise(go => fake.held.push({cmd, go})).then(deliver);
      if (!a.delay) return Promise.resolve().then(deliver);
      // On a real clock a delay races the test (Playwright's fake clock sets __pwClock).
      if (!window.__pwClock) throw new Error(`the answer to ${cmd} has a delay on a real clock`);
      return new Promise(resolve => setTimeout(resolve, a.delay)).then(deliver);
    },
    listen(event, handler) {
      (fake.handlers[event] = fake.handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
    emit: () => Promise.resolve(),
    // Sent events are recorded in __fake.sent as [target, event, payload].
    emitTo: (target, event, payload) => {
      fake.sent.push([target, event, payload]);
      return Promise.resolve();
    },
  };
}

// A new page (own context, own storage) showing index.html with the stand-in bridge.
// `storage` is put into the origin's local storage before the page loads. `clock` (true or a
// time) gives the page a fake clock that runs from that time; with `pausedAt` it stands at that
// time until the test moves it.
export async function openPage(browser, base, cfg = {},
                               {storage, colorScheme = 'light', clock, pausedAt, timezoneId,
                                hash = ''} = {}) {
  for (const [cmd, a] of Object.entries(cfg.answers || {})) checkScripted(cmd, a);
  const context =
      await browser.newContext({viewport: {width: 440, height: 620}, colorScheme, timezoneId});
  const page = await context.newPage();
  watchPolicy(page);
  page.on('pageerror', e => {
    page.errors = (page.errors || []).concat(String(e));
  });
  page.on('console', m => {
    if (m.type() === 'error') page.consoleErrors = (page.consoleErrors || []).concat(m.text());
  });
  if (storage) {
    await page.goto(`${base}/blank`);
    await page.evaluate(s => {
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.addInitScript(fakeBridge, cfg);
  await rewriteScript(page, cfg);
  if (pausedAt) {
    await page.clock.pauseAt(new Date(pausedAt));
  } else if (clock) {
    await page.clock.install(
        {time: new Date(typeof clock === 'string' ? clock : '2030-01-01T09:00:00')});
  }
  await page.goto(`${base}/index.html${hash}`);
  return page;
}

// Serves app.js changed as `cfg` asks: views stood in for, hooks, globals (see fakeBridge).
async function rewriteScript(page, cfg) {
  const renamed = (cfg.views || []).concat(cfg.without || [], cfg.counted || []);
  const globals = Object.entries(cfg.globals || {});
  if (renamed.length || globals.length || cfg.hooks) {
    await page.route('**/app.js', async route => {
      const res = await route.fetch();
      let body = await res.text();
      for (const name of renamed) {
        body = body.replace(new RegExp(`\\bfunction ${name}\\(`, 'g'), `function ${name}__own(`);
      }
      // Runs right after the page's script, before any answer of the stand-in bridge arrives.
      body += '\n';
      for (const name of (cfg.views || []).filter(n => n.endsWith('View'))) {
        body += `views.add(${JSON.stringify(name.slice(0, -4))}, {open: ${name}});\n`;
      }
      for (const event of cfg.hooks || []) {
        body += `on(${JSON.stringify(event)}, () => __fake.views.push([${JSON.stringify(event)}]));\n`;
      }
      for (const [name, value] of globals) body += `${name} = ${JSON.stringify(value)};\n`;
      await route.fulfill({response: res, body});
    });
  }
}

// Shows index.html afresh in a page that openPage made, as a new page with these `cfg` and
// options would show it, for a table of independent cases: the origin's storage is emptied (then
// holds `storage`), the page's document, its errors and the stand-in bridge are new. What a new
// context would also reset is not: the page's clock and time zone stay.
export async function reopenPage(page, base, cfg = {},
                                 {storage, colorScheme = 'light', hash = '', ...rest} = {}) {
  const kept = Object.keys(rest).filter(k => rest[k] !== undefined && k !== 'reuse');
  if (kept.length) throw new Error(`a page shown again keeps its ${kept.join(', ')}`);
  for (const [cmd, a] of Object.entries(cfg.answers || {})) checkScripted(cmd, a);
  // A reload, since going to the same address with another hash would keep the document.
  await page.evaluate(([name, url]) => {
    window.name = name;
    history.replaceState(null, '', url);
  }, [JSON.stringify({cfg, storage: storage || {}}), `${base}/index.html${hash}`]);
  page.errors = undefined;
  page.consoleErrors = undefined;
  await page.unroute('**/app.js');
  await rewriteScript(page, cfg);
  await page.emulateMedia({colorScheme});
  await page.reload();
  return page;
}

export function artifact(name) {
  mkdirSync(ARTIFACTS, {recursive: true});
  return path.join(ARTIFACTS, name);
}
