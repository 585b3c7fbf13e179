// What the core tells the page: an installed update and the balance.

function onUpdated(version) {
  upd = version;
  if (onHome && typeof homeView === 'function') homeView(true);
}

function onBalance(payload) {
  if (!homeData || !Array.isArray(payload)) return;
  const balance = payload[0];
  const isLow = !!payload[1];
  if (homeData.balance === balance && homeData.low === isLow) return;
  const rose = moneyNumber(balance) > moneyNumber(homeData.balance);
  homeData.balance = balance;
  homeData.low = isLow;
  // The low-balance text and the agent state belong to the activity code, once it is present.
  if (typeof lowText === 'function' && typeof low !== 'undefined') low = lowText(homeData);
  if (typeof refresh === 'function') refresh();
  if (paying && rose) {
    paying = false;
    if (typeof homeView === 'function') homeView(false, '到账了，现在余额 ' + balance);
  } else if (onHome && typeof homeView === 'function') {
    homeView();
  }
}
