// Light and dark theme. The user's explicit choice is stored under "theme"; without one the page
// follows the system appearance and leaves the window's own appearance to the system too.

const darkQuery = matchMedia('(prefers-color-scheme: dark)');
let pinnedTheme = storedTheme();

function storedTheme() {
  const t = storeGet('theme');
  return t === 'light' || t === 'dark' ? t : null;
}

function systemTheme() {
  return darkQuery.matches ? 'dark' : 'light';
}

function applyTheme(theme) {
  document.documentElement.dataset.theme = theme;
}

function setWindowTheme(theme) {
  if (HOST) call('window|set_theme', {theme}).catch(() => {});
}

applyTheme(pinnedTheme || systemTheme());
if (pinnedTheme) setWindowTheme(pinnedTheme);

darkQuery.addEventListener('change', () => {
  if (!pinnedTheme) applyTheme(systemTheme());
});

document.getElementById('theme').addEventListener('click', () => {
  const next = document.documentElement.dataset.theme === 'dark' ? 'light' : 'dark';
  // The choice holds for this page even when it cannot be stored.
  pinnedTheme = next;
  applyTheme(next);
  setWindowTheme(next);
  storePut('theme', next);
});
