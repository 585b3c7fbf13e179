// The view switch, the message view, the transient hint and the start of the page. Views are
// source files of their own; the frame opens them through the registry.

function closeCtx() {
  const ctx = document.getElementById('ctx');
  if (ctx) ctx.remove();
}

function view(cls, html) {
  if (cls !== 'home') moreOpen = false;
  onHome = false;
  // A view that scrolled down and then became shorter would otherwise stay drawn off position.
  app.scrollTop = 0;
  app.className = cls || '';
  app.innerHTML = html;
  closeCtx();
}

function goHome() {
  views.open('home');
}

function messageView(title, text, bad, retry) {
  const hero = bad ? '<div class="hero bad">!</div>' : '<img class="hero" src="logo.png" alt="">';
  const again = retry ? '<button type="button" class="primary" id="retry">重试</button>' : '';
  view(
      'center',
      `${hero}<h1>${esc(title)}</h1><p class="sub">${esc(text)}</p>` +
          `<footer><button type="button" class="ghost" id="back">返回</button>${again}</footer>`);
  document.getElementById('back').onclick = goHome;
  if (retry) document.getElementById('retry').onclick = () => retry();
}

// The start of a view that first reads one answer: the loading line, then {v: the answer}; on
// failure the sign-in view (login expired) or the message view with a retry. Answers nothing when
// the view shall not draw: the read failed, or the user moved on meanwhile.
async function readFirst(line, cmd, title, retry) {
  view('center', `<p class="loading">${esc(line)}</p>`);
  const mark = app.firstChild;
  try {
    const v = await call(cmd);
    return app.firstChild === mark ? {v} : undefined;
  } catch (e) {
    if (app.firstChild === mark && !toLogin(e)) messageView(title, e, true, retry);
    return undefined;
  }
}

// Elements showing a hint: element -> {nodes: the content to bring back, timer}. The dock writes
// into `nodes` while a hint shows, so the line ends up showing what the pointer is on.
const hinted = new WeakMap();

function hint(el, text, cls = 'oops', ms = 4000) {
  if (!el) return;
  let h = hinted.get(el);
  if (!h) {
    // Nodes, not markup, so links inside keep their handlers.
    h = {nodes: Array.from(el.childNodes), timer: 0};
    hinted.set(el, h);
  }
  const b = document.createElement('b');
  b.className = cls;
  b.textContent = text;
  el.replaceChildren(b);
  clearTimeout(h.timer);
  h.timer = setTimeout(() => {
    hinted.delete(el);
    el.replaceChildren(...h.nodes);
  }, ms);
}

// Only the newest start may draw: a slow answer to an older start (say, the first one at page
// load) must not replace the view of a setup link that came in meanwhile.
let loadSeq = 0;

async function load() {
  const mine = ++loadSeq;
  let p;
  try {
    p = await call('preview');
  } catch (e) {
    if (mine === loadSeq) messageView('这条链接用不了', e, true);
    return;
  }
  if (mine !== loadSeq) return;
  if (p != null) {
    views.open('confirm', p);
  } else {
    goHome();
  }
}
