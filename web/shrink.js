// Pictures for the help chat, made small in the page before they are held or sent: at most
// 1568 px on the longer side, JPEG at quality 0.85. Small PNG and JPEG screenshots stay as they
// are, so their text stays sharp. Loaded by the main page and the chat bubble's page.

// Answers the picture of a file as a data URL; fails when the file cannot be read or decoded.
function shrink(file) {
  const side = 1568;
  const keepBelow = 1500000;
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error || new Error('unreadable'));
    reader.onload = () => {
      const url = String(reader.result);
      const img = new Image();
      img.onerror = () => reject(new Error('not a picture'));
      img.onload = () => {
        const w = img.naturalWidth;
        const h = img.naturalHeight;
        if (!w || !h) {
          reject(new Error('not a picture'));
          return;
        }
        const scale = Math.min(1, side / Math.max(w, h));
        if (scale === 1 && file.size < keepBelow &&
            (file.type === 'image/png' || file.type === 'image/jpeg')) {
          resolve(url);
          return;
        }
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(w * scale));
        canvas.height = Math.max(1, Math.round(h * scale));
        const g = canvas.getContext('2d');
        // Transparent areas would turn black in a JPEG.
        g.fillStyle = '#fff';
        g.fillRect(0, 0, canvas.width, canvas.height);
        g.drawImage(img, 0, 0, canvas.width, canvas.height);
        resolve(canvas.toDataURL('image/jpeg', 0.85));
      };
      img.src = url;
    };
    reader.readAsDataURL(file);
  });
}

// At most this many pictures go with one question, each from a file of at most this many bytes.
const PIC_MAX = 4;
const PIC_BYTES = 20000000;

// Makes the files' pictures small and adds them in order to the list `held()` answers (asked
// again after each picture: a question sent meanwhile starts a new list). `say` tells why a file
// was left out, with `unreadable` for one that cannot be decoded; `drawn` runs after each change.
async function holdPictures(files, held, unreadable, say, drawn) {
  const full = `一次最多发 ${PIC_MAX} 张图`;
  for (const f of files) {
    if (held().length >= PIC_MAX) {
      say(full);
      return;
    }
    if (f.size > PIC_BYTES) {
      say('图片太大了，截个图再发');
      continue;
    }
    let url;
    try {
      url = await shrink(f);
    } catch (e) {
      say(unreadable);
      drawn();
      continue;
    }
    // Pictures pasted or dropped while this one was compressed count too.
    if (held().length >= PIC_MAX) {
      say(full);
      return;
    }
    held().push(url);
    drawn();
  }
}

// A data URL's bytes as a file of its type.
function dataUrlFile(url, name) {
  const comma = url.indexOf(',');
  const type = url.slice(5, url.indexOf(';'));
  const bytes = Uint8Array.from(atob(url.slice(comma + 1)), c => c.charCodeAt(0));
  return new File([bytes], name, {type});
}

// The pictures a paste brings. Most web views put them into the paste event; WebKitGTK gives an
// event without them, so when it carries no picture the clipboard is read through the core
// (`read` answers a PNG data URL or null). Pictures of the event stop the default paste unless
// text came with them; a picture read through the core comes after the event, so text (if any)
// pastes as usual.
function pastedPictures(e, read) {
  const data = e.clipboardData;
  let files = data ? Array.from(data.files || []) : [];
  if (!files.length && data) {
    files = Array.from(data.items || [])
                .filter(i => i.kind === 'file')
                .map(i => i.getAsFile())
                .filter(Boolean);
  }
  files = files.filter(f => String(f.type).startsWith('image/'));
  if (files.length) {
    if (!data.getData('text/plain')) e.preventDefault();
    return Promise.resolve(files);
  }
  return Promise.resolve()
      .then(read)
      .then(url => (typeof url === 'string' && url.startsWith('data:image/') ?
                        [dataUrlFile(url, 'clipboard.png')] :
                        []));
}
