// The sign-in view. Signing in happens in the browser: `login` opens the service's page and waits
// for the browser to come back; the view only shows what is going on.

function byId(id) {
  return document.getElementById(id);
}

// The login-expired text from any command leads to the sign-in view; answers whether it did.
function toLogin(e) {
  if (e !== EXPIRED) return false;
  loginView(EXPIRED);
  return true;
}

// Counts the sign-ins this page started; never reset, so the outcome of an older one (say, one
// that timed out after a newer one began) cannot change the screen.
let attempt = 0;

function loginView(err) {
  // A different account must not inherit the last one's check-in button or summary.
  checkedIn = null;
  homeData = null;
  let pending = false;
  view(
      'center',
      `<img class="hero big signin" src="logo.png" alt="">` +
          `<h1>登录 Brastonvik</h1>` +
          `<p class="sub" id="sub">登录后看余额、一键把 Brastonvik 配到本机的 AI 软件。</p>` +
          `<p class="err" id="err">${esc(err || '')}</p>` +
          `<footer class="stack">` +
          `<button type="button" class="primary wide" id="login">登录</button>` +
          `<p class="line" id="again" hidden>没看到网页？<a href="#" id="reopen">再开一次</a></p>` +
          `<p class="line">还没有账号？<a href="#" id="signup">去注册</a></p>` +
          `</footer>`);
  const errLine = byId('err');

  // Opens the page of the sign-in that is still waiting; a new sign-in would make that page stale.
  const reopen = async () => {
    try {
      await call('login_again');
    } catch (e) {
      pending = false;
      errLine.textContent = e;
    }
  };

  byId('login').onclick = async () => {
    if (pending) return reopen();
    pending = true;
    const mine = ++attempt;
    errLine.textContent = '';
    byId('again').hidden = false;
    byId('sub').textContent =
        '浏览器里打开了 Brastonvik 网页：先登录网站，再点「授权」，会自动回到这里。';
    let welcome;
    try {
      welcome = await call('login');
    } catch (e) {
      if (mine === attempt) loginView(e);
      return;
    }
    if (mine === attempt || byId('login')) {
      homeView(false, welcome ? `DUre送你 ${welcome}，已到账` : undefined);
    }
  };
  byId('reopen').onclick = e => {
    e.preventDefault();
    reopen();
  };
  byId('signup').onclick = e => {
    e.preventDefault();
    call('open_page', {name: 'sign-up'}).catch(() => {});
  };
}

views.add('login', {open: loginView});
