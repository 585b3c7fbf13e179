// What the core tells the page: an installed update, the balance and a login it dropped.

function onUpdated(version) {
  upd = version;
  if (onHome) views.open('home', true);
}

function onBalance(payload) {
  if (!homeData || !Array.isArray(payload)) return;
  const balance = payload[0];
  const isLow = !!payload[1];
  if (homeData.balance === balance && homeData.low === isLow) return;
  const rose = moneyNumber(balance) > moneyNumber(homeData.balance);
  homeData.balance = balance;
  homeData.low = isLow;
  low = lowText(homeData);
  tell('balance', homeData);
  if (paying && rose) {
    paying = false;
    views.open('home', false, '到账了，现在余额 ' + balance);
  } else if (onHome) {
    views.open('home');
  }
}

// The service refused the login (say, while the balance was being followed): the home view reads
// the account again, which leads to the sign-in view with the reason.
function onSignedOut() {
  if (onHome) views.open('home', true);
}
