// The pet's chat bubble: a second display and input of the main window's help chat. The main
// page keeps the conversation and sends it drawn ("chat-html"); the bubble sends back what the
// user types ("bubble-ask"). It inserts no markup of its own making but the screenshot strip.
(function () {
'use strict';

// The way to the core (HOST, fire, emitTo, listen) is the pages' shared bridge.
const toMain = (event, payload) => emitTo('main', event, payload);

const byId = id => document.getElementById(id);
const why = byId('why');
const msgs = byId('msgs');
const strip = byId('attach');
const form = byId('f');
const input = byId('q');
const send = byId('send');
const errLine = byId('picErr');

let pics = [];
let errTimer = 0;

// The theme the main window chose, else the system's at this moment.
function applyTheme() {
  let theme = null;
  try {
    theme = localStorage.getItem('theme');
  } catch (e) {
    theme = null;
  }
  if (theme !== 'light' && theme !== 'dark') {
    theme = window.matchMedia && matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' :
                                                                                      'light';
  }
  document.documentElement.dataset.theme = theme;
}

function attr(v) {
  return String(v).replace(/[&<>"]/g, c => '&#' + c.charCodeAt(0) + ';');
}

function drawPics() {
  strip.hidden = !pics.length;
  strip.innerHTML = pics
      .map((src, i) => `<span class="pic"><img src="${attr(src)}" alt="第 ${i + 1} 张截图">` +
               (pics.length > 1 ? `<i>${i + 1}</i>` : '') +
               `<button type="button" data-drop="${i}" title="去掉这张" aria-label="去掉这张">×</button>` +
               `</span>`)
      .join('');
}

function picErr(text) {
  errLine.textContent = text;
  clearTimeout(errTimer);
  errTimer = setTimeout(() => {
    errLine.textContent = '';
  }, 4000);
}

function addPics(files) {
  return holdPictures(files, () => pics, '这张图打不开，换成截图再粘贴', picErr, drawPics);
}

function submit() {
  const text = input.value.trim();
  if ((!text && !pics.length) || send.disabled) return;
  toMain('bubble-ask', {text, images: pics});
  pics = [];
  input.value = '';
  drawPics();
}

listen('chat-html', p => {
  const c = p && typeof p === 'object' ? p : {};
  why.textContent = typeof c.status === 'string' ? c.status : '';
  // Drawn by the main page's chat, every value escaped there.
  msgs.innerHTML = typeof c.html === 'string' ? c.html : '';
  msgs.scrollTop = msgs.scrollHeight;
  send.disabled = c.thinking === true;
});

listen('bubble-open', () => {
  applyTheme();
  input.focus();
  toMain('bubble-ready', true);
});

// Text copied together with a picture still goes into the input.
document.addEventListener('paste', e => {
  const read = () => (HOST ? HOST.invoke('clipboard_image', {}) : null);
  pastedPictures(e, read).then(files => {
    if (files.length) addPics(files);
  }, err => picErr(String(err)));
});

strip.addEventListener('click', e => {
  const b = e.target instanceof Element && e.target.closest('button[data-drop]');
  if (!b) return;
  pics.splice(Number(b.dataset.drop), 1);
  drawPics();
  input.focus();
});

form.addEventListener('submit', e => {
  e.preventDefault();
  submit();
});

msgs.addEventListener('click', e => {
  if (e.target instanceof Element && e.target.closest('[data-wallet]')) {
    fire('open_page', {name: 'wallet'});
  }
});

document.addEventListener('keydown', e => {
  if (e.key === 'Escape') fire('pet_chat');
});

applyTheme();
toMain('bubble-ready');
})();
