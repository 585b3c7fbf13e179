// Local storage. The web view may refuse storage; a failed read counts as absent and a failed
// write is dropped, so no view ever sees a storage error.

function storeGet(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

// Answers whether the value was stored.
function storePut(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch (e) {
    return false;
  }
}

function pref(key, fallback) {
  const text = storeGet(key);
  if (text == null) return fallback;
  try {
    const value = JSON.parse(text);
    return value == null ? fallback : value;
  } catch (e) {
    return fallback;
  }
}

function setPref(key, value) {
  return storePut(key, JSON.stringify(value));
}

// Client ids the user marked as set up by hand ("加好了" in a guide).
function filled() {
  const ids = pref('filled', []);
  return Array.isArray(ids) ? ids.filter(id => typeof id === 'string' && id) : [];
}

function markFilled(id) {
  const ids = filled();
  if (!ids.includes(id)) setPref('filled', ids.concat(id));
}

function unmarkFilled(id) {
  setPref('filled', filled().filter(x => x !== id));
}
