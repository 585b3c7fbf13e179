"""The main road in the real app against the fake service. Prints two figures:

1. "确认配置" to the results view: the time from the click on the button (a real pointer click
   through WebKitWebDriver; taken by a capturing click listener in the page) to the first frame
   painted after the results view went into the page, for one setup (one key, its models) applied
   to Claude Code and Codex (typical configurations). Both clients are restored between runs, so
   every run really writes both files.
2. The page's memory on the home view with its timers running (the dock's 3 s poll, the lines
   summary every minute): PSS of the web process that shows the main page, sampled at the start
   and every minute (--every, in seconds), with the page's DOM node count; the JS heap too when
   the engine offers performance.memory.

    python3 bench/mainroad.py --app build/dure --fake-service build/tools/fake-service
        [--runs 10] [--minutes 10] [--every 60]
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
from harness import ServiceApp, wait_for  # noqa: E402
from startup import tree  # noqa: E402


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def web_processes(app_pid):
    out = []
    for p in tree(app_pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    out.append(p)
        except OSError:
            pass
    return out


def main_page_process(run, app_pid):
    """The web process of the main page: the one whose CPU time moves while the page alone spins
    for a second."""
    procs = web_processes(app_pid)
    if len(procs) == 1:
        return procs[0]
    before = {p: cpu_ticks(p) for p in procs}
    run.wd.execute("const end = performance.now() + 1000; while (performance.now() < end) {}")
    gained = {p: cpu_ticks(p) - before[p] for p in procs}
    return max(gained, key=gained.get)


def js(run, script, *args):
    return run.wd.execute(script, *args)


def to_confirm(run):
    """The confirm view for the first key of the demo account, with both clients ticked."""
    run.wd.execute_async(
        "const done = arguments[0];"
        "call('choose', {ids: [1]}).then(() => call('preview')).then(p => {"
        " confirmView(p, () => homeView(), ['claude', 'codex']); done(true); }, e => done(e));")
    js(run, "app.scrollTop = app.scrollHeight;")  # the client rows sit below the fold
    for client in ("claude", "codex"):
        if not js(run, f"return document.querySelector('input[data-client=\"{client}\"]').checked"):
            run.wd.click(f'input[data-client="{client}"]')
    assert not js(run, "return document.getElementById('go').disabled")


def one_apply(run):
    """ms from the click on "确认配置" to the first frame with the results view."""
    js(run,
       "window.__bench = null;"
       "const go = document.getElementById('go');"
       "go.addEventListener('click', () => {"
       " const t0 = performance.now();"
       " const seen = new MutationObserver(() => {"
       "  const h = document.querySelector('#app h1');"
       "  if (!h || !document.querySelector('#app .results')) return;"
       "  seen.disconnect();"
       "  requestAnimationFrame(() => requestAnimationFrame(() => {"
       "   window.__bench = [h.textContent, performance.now() - t0]; }));"
       " });"
       " seen.observe(app, {childList: true});"
       "}, {capture: true, once: true});")
    run.wd.click("#go")
    heading, ms = wait_for(lambda: js(run, "return window.__bench"), timeout=60,
                           what="the results view")
    if heading != "配置好了":
        raise RuntimeError(f"apply did not succeed: {heading}")
    return ms


def restore_both(run):
    for client in ("claude", "codex"):
        got = run.wd.invoke("restore", {"id": client})
        if got[0] != "ok":
            raise RuntimeError(f"restore {client}: {got[1]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--fake-service", required=True)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--every", type=float, default=60, help="seconds between memory samples")
    o = ap.parse_args()
    runs = min(max(o.runs, 1), 50)
    minutes = min(max(o.minutes, 0), 60)
    every = min(max(o.every, 1), 600)

    run = ServiceApp(os.path.abspath(o.app), os.path.abspath(o.fake_service),
                     os.path.join(ROOT, "tests", "fixtures"), os.path.join(ROOT, "tests", "fakebin"),
                     signed_in=True)
    try:
        wait_for(lambda: js(run, "return onHome && !!document.getElementById('balance')"),
                 timeout=30, what="the home view")

        times = []
        for i in range(runs):
            to_confirm(run)
            times.append(one_apply(run))
            restore_both(run)
        first = times[0]
        times.sort()
        print(f"确认配置 -> results view shown (Claude Code + Codex, one key): "
              f"median {statistics.median(times):.0f} ms, min {times[0]:.0f} ms, "
              f"max {times[-1]:.0f} ms over {len(times)} runs, the first {first:.0f} ms "
              f"(page clock, 1 ms steps; both clients restored between runs)")

        if minutes == 0:
            return
        js(run, "homeView();")
        wait_for(lambda: js(run, "return onHome && !!document.getElementById('balance')"),
                 timeout=30, what="the home view")
        time.sleep(5)  # the first poll and the quiet refresh after the draw
        app_pid = run.app_pid()
        page = main_page_process(run, app_pid)
        others = [p for p in web_processes(app_pid) if p != page]
        heap = js(run, "return performance.memory ? performance.memory.usedJSHeapSize : null")
        print(f"home view memory: main page's web process {page}"
              f" (other web processes: {others or 'none'});"
              f" performance.memory {'offered' if heap is not None else 'not offered by WebKit'}")
        print(" minute  PSS(MiB)  DOM nodes  JS heap(MiB)  service calls")
        samples = []
        start = time.monotonic()
        for sample in range(int(minutes * 60 / every) + 1):
            while time.monotonic() < start + every * sample:
                time.sleep(min(1, every / 10))
            pss = pss_kib(page)
            nodes = js(run, "return document.getElementsByTagName('*').length")
            heap = js(run, "return performance.memory ? performance.memory.usedJSHeapSize : null")
            on_home = js(run, "return onHome")
            calls = len(run.service.requests("/api/user/self"))
            samples.append(pss)
            heap_text = f"{heap / 1048576:12.1f}" if heap is not None else "           -"
            print(f" {every * sample / 60:6.1f}  {pss / 1024:8.1f}  {nodes:9d}  {heap_text}  {calls:13d}"
                  f"{'' if on_home else '  (left the home view!)'}", flush=True)
        print(f"PSS of the main page's web process: {samples[0] / 1024:.1f} MiB at the start, "
              f"{samples[-1] / 1024:.1f} MiB after {every * (len(samples) - 1) / 60:.1f} min "
              f"({(samples[-1] - samples[0]) / 1024:+.1f} MiB; highest {max(samples) / 1024:.1f} MiB)")
    finally:
        run.stop()


if __name__ == "__main__":
    main()
