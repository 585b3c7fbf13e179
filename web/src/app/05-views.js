// The registry of views and the page's own events. A view's source adds the view by name; the
// frame and the other views open it by name, so a view whose source is not part of the page is
// one warning here instead of a check at every caller. Parts of the page that follow what the
// views do (the agent-activity state, the lines summary) hear it through `on`:
//   'home'    (account)  the home view has drawn; onHome is set
//   'minute'  ()         a minute passed while the home view shows
//   'balance' (account)  the balance in homeData changed; low is set

const views = (() => {
  const table = new Map();
  return {
    // parts: {open(...args), reset()}; reset (optional) forgets what belonged to the signed-in
    // user and runs at sign-out.
    add(name, parts) {
      table.set(name, parts);
    },
    // Answers whether the view is part of the page and was opened.
    open(name, ...args) {
      const v = table.get(name);
      if (!v || typeof v.open !== 'function') {
        console.warn(`view "${name}" is not part of this page`);
        return false;
      }
      v.open(...args);
      return true;
    },
    reset() {
      for (const v of table.values()) {
        if (typeof v.reset === 'function') v.reset();
      }
    },
  };
})();

const heard = new Map();

function on(event, fn) {
  if (!heard.has(event)) heard.set(event, []);
  heard.get(event).push(fn);
}

// One failing handler does not keep the others from hearing the event.
function tell(event, ...args) {
  for (const fn of heard.get(event) || []) {
    try {
      fn(...args);
    } catch (e) {
      console.error(e);
    }
  }
}
