// Global listeners, the one-time back-fill and the start of the page. Runs last.

// The web view's own context menu only where the user edits or picks text to copy.
document.addEventListener('contextmenu', e => {
  const t = e.target instanceof Element ? e.target : e.target.parentElement;
  if (t && t.closest('input, textarea')) return;
  if (t && t.closest('.msg') && String(getSelection())) return;
  e.preventDefault();
});

document.addEventListener('click', closeCtx);
window.addEventListener('blur', closeCtx);
document.addEventListener('keydown', e => {
  if (e.key === 'Escape') closeCtx();
});

// Clients set up by hand before the image tool existed get its entry once. "1" is stored first,
// so a reload while the calls run never repeats them. A page that cannot reach the core keeps the
// back-fill for a later start.
function backfillImageTool() {
  if (!HOST && !DEMO) return;
  if (storeGet('img-filled') != null) return;
  if (!storePut('img-filled', '1')) return;
  for (const id of filled()) call('guide_mcp', {id}).catch(() => {});
}

backfillImageTool();

listen('link', () => load());
listen('updated', onUpdated);
listen('balance', onBalance);
listen('signed-out', onSignedOut);

load();
