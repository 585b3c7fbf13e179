"""Start-up, memory and command round-trip of the app, side by side with a bare WebKitGTK window
that loads the same index.html from the same kind of custom scheme. Prints the figures.

    python3 bench/startup.py --app build/dure --bare build/bench/bare_webview --web web [--runs 5]
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import AppEnv, Display, Driver  # noqa: E402


def tree(pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_start(argv, env, settle):
    """(ms from process start to the first answered command, PSS in KiB after settling)."""
    t0 = time.time_ns()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    stamp = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        line = p.stderr.readline()
        if not line:
            break
        if line.startswith(b"dure-bench first-answer "):
            stamp = int(line.split()[-1])
            break
    if stamp is None:
        os.killpg(p.pid, signal.SIGKILL)
        raise RuntimeError(f"no first answer from {argv[0]}")
    time.sleep(settle)
    memory = pss_kib(p.pid)
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
    return (stamp - t0) / 1e6, memory


def intervals_us(log):
    """Microseconds between the arrivals of the last 1,001 calls."""
    stamps = [int(l.split()[-1]) for l in log.splitlines() if l.startswith("dure-bench call ")]
    stamps = stamps[-1001:]
    if len(stamps) < 1001:
        raise RuntimeError(f"only {len(stamps)} calls seen")
    return [(b - a) / 1000 for a, b in zip(stamps, stamps[1:])]


def percentiles(samples):
    s = sorted(samples)
    return statistics.median(s), s[min(len(s) - 1, int(len(s) * 0.99))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--web", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=3.0)
    o = ap.parse_args()

    display = Display()
    env = AppEnv(os.path.abspath(o.app), display, {"DURE_BENCH": "1"})
    try:
        app_runs, bare_runs = [], []
        for _ in range(min(max(o.runs, 1), 20)):
            app_runs.append(one_start([env.app], env.env, o.settle))
            bare_runs.append(one_start([os.path.abspath(o.bare), os.path.abspath(o.web)], env.env, o.settle))

        def show(name, runs):
            start = statistics.median(r[0] for r in runs)
            mem = statistics.median(r[1] for r in runs) / 1024
            print(f"{name:>6}: start to first answered command {start:7.1f} ms (median of {len(runs)}), "
                  f"PSS {mem:6.1f} MiB")
            return start, mem

        a = show("app", app_runs)
        b = show("bare", bare_runs)
        print(f"ratio app/bare: start-up {a[0] / b[0]:.2f}, memory {a[1] / b[1]:.2f}")

        # 1,000 sequential synchronous commands from the page. The page's clock is coarse
        # (1 ms), so each round trip is the time between the arrivals of two calls at the native
        # side: answer, promise resolution in the page and the next call's journey.
        env.env["DURE_AUTOMATION"] = "1"
        log_path = os.path.join(env.root, "driver.log")
        with open(log_path, "wb") as log:
            driver = Driver(env, stderr=log)
        try:
            wd = driver.session
            wd.execute_async(
                "const done = arguments[0]; (async () => { const t = [];"
                "for (let i = 0; i < 1000; i++) { const s = performance.now();"
                "await window.__DURE__.invoke('image_on', {}); t.push(performance.now() - s); }"
                "return JSON.stringify(t); })().then(done, e => done('[]'));", timeout=120)
        finally:
            driver.stop()
        with open(log_path, "rb") as f:
            med, p99 = percentiles(intervals_us(f.read().decode(errors="replace")))
        print(f"   app: 1,000 sequential image_on calls: median {med:.0f} us, p99 {p99:.0f} us")

        bare_env = dict(env.env, BARE_ROUNDTRIP="1")
        bare = subprocess.run([os.path.abspath(o.bare), os.path.abspath(o.web)], env=bare_env,
                              capture_output=True, text=True, timeout=120)
        med, p99 = percentiles(intervals_us(bare.stderr))
        print(f"  bare: 1,000 sequential calls (answered at once): median {med:.0f} us, p99 {p99:.0f} us")
    finally:
        env.stop()
        display.stop()


if __name__ == "__main__":
    main()
