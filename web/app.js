// Main page: asks the core for the pending setup as soon as it loads. Inside the app the bridge
// exists before this script runs; without it the call fails with a text.
(function () {
  const bridge = window.__DURE__;
  function call(cmd, args) {
    if (!bridge) return Promise.reject('没有连上 DUre');
    return bridge.invoke(cmd, args || {});
  }
  const status = document.getElementById('status');
  call('preview').then(
    (v) => { status.textContent = v ? '有待确认的设置' : '准备好了'; },
    (e) => { status.textContent = String(e); });
  if (bridge) bridge.listen('link', () => call('preview'));
})();
