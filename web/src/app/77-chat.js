// The help chat, "BV 小助理": the conversation with the assistant through the core's `chat`, with
// screenshots attached by the picture button, by dropping files on the window or by pasting. The
// pet's chat bubble shows the same conversation and asks into it (the agent-activity part wires
// it to askErr, ask and drawChat). An error caused by an empty balance is answered here, locally.

const CHAT_GREETING =
    '我是 BV 小助理。客户端报错、接不上、不知道选哪个模型，都可以问我，截图拖进来或粘贴就能发。';
const BROKE_ANSWER = '余额不足，充值或在首页用兑换码兑换后就能继续用了。';

let chat = [];        // {role, content, images, local, wallet}
let chatCtx = null;   // the context line of the agent error the conversation is about
let pics = [];        // pending pictures (data URLs), in sending order
let moving = null;    // index of the pending picture being dragged
let asked = null;     // signature of the error already asked about
let picTimer = 0;

function sig(s) {
  return [s.client, s.status, s.error].join('|');
}

// The error means the balance is used up.
function broke(s) {
  return !!s && (s.status === 402 || /余额不足|insufficient/i.test(String(s.error || '')));
}

function errContext(s) {
  const parts = ['客户端：' + (clientOf(s.client).name || '不清楚（服务器上看到的请求）')];
  if (s.model) parts.push('模型：' + s.model);
  if (s.status != null) parts.push('状态码：' + s.status);
  parts.push('报错：' + (s.error || '无'));
  parts.push('时间：' + new Date(s.time).toLocaleTimeString('zh-CN', {hour12: false}));
  return parts.join('；');
}

// Answers as plain text: links as their text and address, no emphasis or heading marks.
function tidy(text) {
  return String(text)
      .replace(/\[([^\]]*)\]\(([^)\s]+)\)/g, '$1 $2')
      .replace(/\*\*|__|`/g, '')
      .replace(/^#+\s*/gm, '');
}

function chatView(err) {
  view(
      'chat',
      `<a href="#" class="back" id="back">‹ 返回</a>` +
          `<div class="chathead"><canvas id="buddy" width="64" height="64" title="戳一下"></canvas>` +
          `<b>BV 小助理</b></div>` +
          `<div class="msgs" id="msgs"></div>` +
          `<div class="pics" id="pics" hidden></div>` +
          `<form class="ask" id="askForm">` +
          `<input id="q" placeholder="说说遇到的问题，截图可拖进来或粘贴" autocomplete="off"` +
          ` spellcheck="false">` +
          `<button type="button" class="ghost icon" id="picBtn" title="发图片（也可以拖进来或粘贴）"` +
          ` aria-label="发图片">▣</button>` +
          `<button type="submit" class="primary round" id="send" title="发送" aria-label="发送">↑</button>` +
          `<input type="file" id="file" accept="image/*" multiple hidden></form>` +
          `<p class="err" id="picErr"></p>`);
  const input = byId('q');
  const file = byId('file');
  byId('back').onclick = e => {
    e.preventDefault();
    goHome();
  };
  byId('buddy').onclick = () => {
    if (bot) bot.poke();
  };
  byId('msgs').onclick = e => {
    if (e.target instanceof Element && e.target.closest('[data-wallet]')) {
      call('open_page', {name: 'wallet'}).catch(() => {});
    }
  };
  byId('picBtn').onclick = () => file.click();
  file.onchange = async () => {
    await addPics(Array.from(file.files || []));
    file.value = '';
    input.focus();
  };
  byId('pics').onclick = e => {
    const x = e.target instanceof Element && e.target.closest('[data-drop]');
    if (!x) return;
    pics.splice(Number(x.dataset.drop), 1);
    drawPics();
    input.focus();
  };
  wirePicMoves();
  byId('askForm').onsubmit = e => {
    e.preventDefault();
    const text = input.value.trim();
    if ((!text && !pics.length) || thinking) return;
    const sent = pics;
    pics = [];
    input.value = '';
    drawPics();
    ask(text, sent);
  };
  drawPics();
  lastEvent = Date.now();
  refresh();
  input.focus();
  askErr(err);
}

function askErr(err) {
  if (!err) chatCtx = null;
  if (!err || sig(err) === asked || thinking) {
    drawChat();
    return;
  }
  asked = sig(err);
  chatCtx = errContext(err);
  const question = `刚才出错了：${errText(err)}，这是怎么回事？怎么解决？`;
  if (!broke(err)) {
    ask(question, []);
    return;
  }
  chat.push({role: 'user', content: question, images: [], local: true});
  chat.push({role: 'assistant', content: BROKE_ANSWER, images: [], local: true, wallet: true});
  drawChat();
}

async function ask(text, images) {
  const question = {role: 'user', content: text, images: images || []};
  chat.push(question);
  thinking = true;
  drawChat();
  const messages = chat.filter(m => !m.local).map(m => ({role: m.role, content: m.content, images: m.images || []}));
  let answer;
  try {
    answer = {role: 'assistant', content: await call('chat', {messages, context: chatCtx}), images: []};
  } catch (e) {
    thinking = false;
    if (e === EXPIRED) {
      drawChat();
      loginView(EXPIRED);
      return;
    }
    answer = {role: 'assistant', content: e, images: [], local: true};
    // Pictures of a failed question are not sent again with the next one.
    if (question.images.length) question.local = true;
  }
  thinking = false;
  chatEnd = Date.now();
  chat.push(answer);
  drawChat();
}

function bubbleMarkup(m) {
  const imgs = m.images || [];
  const many = imgs.length > 1;
  const pictures = imgs.length ?
      `<div class="shots${many ? ' many' : ''}">` +
          imgs.map((src, i) => `<span><img src="${esc(src)}" alt="截图">` +
                       (many ? `<i>${i + 1}</i>` : '') + `</span>`)
              .join('') +
          `</div>` :
      '';
  const text = m.role === 'user' ? m.content : tidy(m.content);
  return `<div class="msg ${m.role === 'user' ? 'me' : 'bot'}${m.content ? '' : ' bare'}">` +
      pictures + (text ? `<p>${esc(text)}</p>` : '') +
      (m.wallet ? `<button type="button" class="primary sm wallet" data-wallet>充值</button>` : '') +
      `</div>`;
}

function drawChat() {
  let html = bubbleMarkup({role: 'assistant', content: CHAT_GREETING});
  for (const m of chat) html += bubbleMarkup(m);
  if (thinking) html += '<div class="msg bot wait"><p>小助理在想…</p></div>';
  toBubble(html);
  const list = byId('msgs');
  if (!list || app.className !== 'chat') return;
  list.innerHTML = html;
  list.scrollTop = list.scrollHeight;
  const send = byId('send');
  if (send) send.disabled = thinking;
}

function drawPics() {
  const row = byId('pics');
  if (!row) return;
  row.hidden = !pics.length;
  row.innerHTML = pics
      .map((src, i) => `<span class="pic" draggable="true" data-i="${i}" title="拖动可以换顺序">` +
               `<img src="${esc(src)}" alt="第 ${i + 1} 张截图">` +
               (pics.length > 1 ? `<i>${i + 1}</i>` : '') +
               `<button type="button" data-drop="${i}" title="去掉这张" aria-label="去掉这张">×</button>` +
               `</span>`)
      .join('');
}

function picErr(text) {
  const line = byId('picErr');
  if (!line) return;
  line.textContent = text;
  clearTimeout(picTimer);
  picTimer = setTimeout(() => {
    line.textContent = '';
  }, 4000);
}

async function addPics(files) {
  const images = files.filter(f => String(f.type).startsWith('image/'));
  if (!images.length) {
    if (files.length) picErr('只能发图片');
    return;
  }
  await holdPictures(images, () => pics, '这张图打不开，换成截图或 PNG、JPG 再发', picErr,
                     drawPics);
}

// Pending pictures change places by dragging a thumbnail onto another.
function wirePicMoves() {
  const row = byId('pics');
  const over = e => e.target instanceof Element && e.target.closest('.pic');
  row.addEventListener('dragstart', e => {
    const p = over(e);
    if (!p) return;
    moving = Number(p.dataset.i);
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', '');
    p.classList.add('moving');
  });
  row.addEventListener('dragover', e => {
    if (moving == null) return;
    e.preventDefault();
    const p = over(e);
    for (const x of row.querySelectorAll('.pic')) {
      x.classList.toggle('target', x === p && Number(p.dataset.i) !== moving);
    }
  });
  row.addEventListener('drop', e => {
    if (moving == null) return;
    e.preventDefault();
    const p = over(e);
    if (p) {
      const [moved] = pics.splice(moving, 1);
      pics.splice(Number(p.dataset.i), 0, moved);
    }
    moving = null;
    drawPics();
  });
  row.addEventListener('dragend', () => {
    moving = null;
    drawPics();
  });
}

// Dropping and pasting pictures anywhere on the window while the chat shows.
let dropTimer = 0;

function dropOverlay(on) {
  let o = byId('dropping');
  if (on && !o) {
    o = document.createElement('div');
    o.id = 'dropping';
    o.textContent = '松开，把截图发给小助理';
    document.body.append(o);
  }
  if (!on && o) o.remove();
}

window.addEventListener('dragover', e => {
  e.preventDefault();
  if (moving != null) return;
  const files = e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
  const here = app.className === 'chat' && files;
  e.dataTransfer.dropEffect = here ? 'copy' : 'none';
  if (!here) return;
  dropOverlay(true);
  clearTimeout(dropTimer);
  dropTimer = setTimeout(() => dropOverlay(false), 200);
});

window.addEventListener('drop', e => {
  e.preventDefault();
  dropOverlay(false);
  if (moving != null || app.className !== 'chat' || !e.dataTransfer) return;
  addPics(Array.from(e.dataTransfer.files || []));
});

document.addEventListener('paste', e => {
  if (app.className !== 'chat') return;
  pastedPictures(e, () => call('clipboard_image')).then(files => {
    if (files.length && app.className === 'chat') addPics(files);
  }, picErr);
});

views.add('chat', {
  open: chatView,
  reset() {
    chat = [];
    pics = [];
    chatCtx = null;
    asked = null;
  },
});
