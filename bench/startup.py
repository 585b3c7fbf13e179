"""Start-up, memory and command round trip of the app, side by side with a bare WebKitGTK window
that loads the same index.html from the same kind of custom scheme. Prints the figures.

    python3 bench/startup.py --app build/dure --bare build/bench/bare_webview --web build/web \
        [--runs 10] [--roundtrips 3] [--before OTHER_BUILD/dure]

With --before, a second build of the app takes its turn in every round as well, so before and
after are measured side by side in one run.

Runs itself on a private session bus (dbus-run-session) and, where the system allows it, in a
network namespace of its own (so the helper's fixed port meets nobody else's); Xvfb runs with
-noreset. Each pair of starts alternates which of the two goes first. Every wait has a deadline;
whatever a start left behind (any process with the run's HOME) is ended and counted.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import AppEnv, Display, Driver  # noqa: E402

START_DEADLINE = 60.0
ROUNDTRIP_DEADLINE = 180.0


def reexec_isolated():
    """Runs this script again inside a network namespace of its own (when unshare works) and on a
    private session bus whose services (keyring, accessibility) get a temporary HOME, then exits
    with its code. Returns only in the process that runs again."""
    if os.environ.get("DURE_BENCH_ISOLATED"):
        return
    if not shutil.which("dbus-run-session"):
        sys.exit("startup.py: dbus-run-session is needed (package dbus)")
    home = tempfile.mkdtemp(prefix="dure-bench-bus-")
    env = dict(os.environ, DURE_BENCH_ISOLATED="1", HOME=home)
    inner = ["dbus-run-session", "--", sys.executable, *sys.argv]
    probe = subprocess.run(["unshare", "-rn", "ip", "link", "set", "lo", "up"],
                           capture_output=True, timeout=10) if shutil.which("unshare") else None
    if probe is not None and probe.returncode == 0:
        env["DURE_BENCH_NETNS"] = "1"
        inner = ["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", *inner]
    try:
        code = subprocess.run(inner, env=env).returncode
    finally:
        shutil.rmtree(home, ignore_errors=True)
    sys.exit(code)


def proc_children():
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
    return children


def tree(pid):
    """The process and all its descendants."""
    children = proc_children()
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


def with_home(home):
    """Processes whose environment carries this HOME (not this script)."""
    found = []
    marker = f"HOME={home}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def kill_quietly(pid, sig):
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def end_start(p, home):
    """Ends a start's process group and everything it left behind; the names of the processes
    that were still there after the group was gone."""
    members = tree(p.pid)
    try:
        os.killpg(p.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait(10)
    time.sleep(0.2)
    left = [q for q in set(members + with_home(home)) if q != p.pid and os.path.exists(f"/proc/{q}")]
    for q in left:
        kill_quietly(q, signal.SIGKILL)
    return left_names(left)


def left_names(pids):
    names = []
    for q in pids:
        try:
            with open(f"/proc/{q}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            names.append("(gone)")
    return names


def wait_for_line(path, prefix, p, deadline):
    """The last field of the first line of the file that starts with prefix; polls the file, so
    no read ever blocks past the deadline."""
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as f:
                for line in f:
                    if line.startswith(prefix):
                        return int(line.split()[-1])
        except OSError:
            pass
        if p.poll() is not None:
            return None
        time.sleep(0.005)
    return None


class Runs:
    def __init__(self, names):
        self.starts = {name: [] for name in names}
        self.leftovers = []


def one_start(name, argv, env, settle, runs):
    """Appends (ms from process start to the first answered command, PSS in KiB after settling)."""
    log = os.path.join(env.root, f"{name}-start.log")
    with open(log, "wb") as out:
        t0 = time.time_ns()
        p = subprocess.Popen(argv, env=env.env, stdout=subprocess.DEVNULL, stderr=out,
                             start_new_session=True)
    try:
        stamp = wait_for_line(log, b"dure-bench first-answer ", p,
                              time.monotonic() + START_DEADLINE)
        if stamp is None:
            raise RuntimeError(f"no first answer from {argv[0]} within {START_DEADLINE:.0f} s")
        time.sleep(settle)
        memory = pss_kib(p.pid)
    finally:
        runs.leftovers += end_start(p, env.home)
    os.unlink(log)
    runs.starts[name].append(((stamp - t0) / 1e6, memory))


def stamps(text, what):
    prefix = f"dure-bench {what} "
    return [int(line.split()[-1]) for line in text.splitlines() if line.startswith(prefix)]


def roundtrip_figures(text):
    """(intervals, handler times) in microseconds: the time between the arrivals of the last
    1,001 calls, and for the app each call's own handling on its main thread."""
    lines = [l for l in text.splitlines() if l.startswith("dure-bench call ") or
             l.startswith("dure-bench handled ")]
    calls = [i for i, l in enumerate(lines) if l.startswith("dure-bench call ")][-1001:]
    if len(calls) < 1001:
        raise RuntimeError(f"only {len(calls)} calls seen")
    at = [int(lines[i].split()[-1]) for i in calls]
    intervals = [(b - a) / 1000 for a, b in zip(at, at[1:])]
    handled = []
    for i in calls:
        if i + 1 < len(lines) and lines[i + 1].startswith("dure-bench handled "):
            handled.append((int(lines[i + 1].split()[-1]) - int(lines[i].split()[-1])) / 1000)
    return intervals, handled


def percentiles(samples):
    s = sorted(samples)
    return statistics.median(s), s[min(len(s) - 1, int(len(s) * 0.99))]


LOOP = ("const done = arguments[0]; (async () => { const t = [];"
        "for (let i = 0; i < 1000; i++) { const s = performance.now();"
        "await window.__DURE__.invoke('image_on', {}); t.push(performance.now() - s); }"
        "return JSON.stringify(t); })().then(done, e => done('[]'));")


def app_roundtrip(env, app):
    """1,000 sequential synchronous commands from the app's main page, started by the app itself
    (DURE_BENCH_ROUNDTRIP) the way the bare window starts its own, half a second after the first
    call."""
    log_path = os.path.join(env.root, "app-roundtrip.log")
    with open(log_path, "wb") as log:
        p = subprocess.Popen([app], env=dict(env.env, DURE_BENCH_ROUNDTRIP="1"),
                             stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    try:
        done = wait_for_line(log_path, b"dure-bench roundtrip-done ", p,
                             time.monotonic() + ROUNDTRIP_DEADLINE)
    finally:
        end_start(p, env.home)
    if done is None:
        raise RuntimeError(f"{app}: the round trip did not end within {ROUNDTRIP_DEADLINE:.0f} s")
    with open(log_path, "rb") as f:
        return roundtrip_figures(f.read().decode(errors="replace"))


def driven_roundtrip(env, app):
    """The same loop started through WebDriver, for a build that cannot start it itself."""
    env.app = app
    env.env["DURE_AUTOMATION"] = "1"
    log_path = os.path.join(env.root, "driver.log")
    try:
        with open(log_path, "wb") as log:
            driver = Driver(env, stderr=log)
        try:
            driver.session.execute_async(LOOP, timeout=ROUNDTRIP_DEADLINE)
        finally:
            driver.stop()
    finally:
        del env.env["DURE_AUTOMATION"]
        for q in with_home(env.home):
            kill_quietly(q, signal.SIGKILL)
    with open(log_path, "rb") as f:
        return roundtrip_figures(f.read().decode(errors="replace"))


def bare_roundtrip(env, argv):
    log_path = os.path.join(env.root, "bare-roundtrip.log")
    with open(log_path, "wb") as log:
        p = subprocess.Popen(argv, env=dict(env.env, BARE_ROUNDTRIP="1"),
                             stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    try:
        p.wait(ROUNDTRIP_DEADLINE)
    except subprocess.TimeoutExpired:
        pass
    end_start(p, env.home)
    with open(log_path, "rb") as f:
        return roundtrip_figures(f.read().decode(errors="replace"))


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--web", required=True)
    ap.add_argument("--runs", type=int, default=10, help="pairs of starts (1-40)")
    ap.add_argument("--roundtrips", type=int, default=3, help="pairs of round-trip runs (0-10)")
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--before", help="another build of the app, measured in the same rounds")
    ap.add_argument("--before-driven", action="store_true",
                    help="start the other build's round trip through WebDriver (a build from "
                         "before DURE_BENCH_ROUNDTRIP)")
    o = ap.parse_args()
    reexec_isolated()

    app = os.path.abspath(o.app)
    bare = [os.path.abspath(o.bare), os.path.abspath(o.web)]
    print(f"session bus: {'private' if os.environ.get('DBUS_SESSION_BUS_ADDRESS') else 'none'}, "
          f"network namespace: {'own' if os.environ.get('DURE_BENCH_NETNS') else 'shared'}, "
          f"load average at start: {load_average()}")
    display = Display()
    env = AppEnv(app, display, {"DURE_BENCH": "1"})
    starters = {"app": [app], "bare": bare}
    if o.before:
        starters["before"] = [os.path.abspath(o.before)]
    names = list(starters)
    try:
        runs = Runs(names)
        # One start of each first, not counted: the first start in a new HOME builds caches
        # (fonts, the web engine's) that every later start finds.
        warm = Runs(names)
        for name in names:
            one_start(name, starters[name], env, 0.5, warm)
        # Each round turns the order: with two, the pairs alternate which one goes first.
        for i in range(min(max(o.runs, 1), 40)):
            for name in names[i % len(names):] + names[:i % len(names)]:
                one_start(name, starters[name], env, o.settle, runs)

        def show(name):
            rs = runs.starts[name]
            start = statistics.median(r[0] for r in rs)
            mem = statistics.median(r[1] for r in rs) / 1024
            print(f"{name:>6}: start to first answered command {start:7.1f} ms (median of {len(rs)}), "
                  f"PSS {mem:6.1f} MiB")
            return start, mem

        shown = {name: show(name) for name in names}
        b = shown["bare"]
        for name in [n for n in names if n != "bare"]:
            a = shown[name]
            pairs = list(zip(runs.starts[name], runs.starts["bare"]))
            pair_start = statistics.median(x[0] / y[0] for x, y in pairs)
            pair_mem = statistics.median(x[1] / y[1] for x, y in pairs)
            print(f"ratio {name}/bare: start-up {a[0] / b[0]:.3f} (median of pair ratios "
                  f"{pair_start:.3f}), memory {a[1] / b[1]:.3f} (median of pair ratios {pair_mem:.3f})")
        left = sorted(set(runs.leftovers))
        print(f"leftover processes ended after the starts: {len(runs.leftovers)}"
              f"{' (' + ', '.join(left) + ')' if left else ''}")

        # 1,000 sequential synchronous commands from the page, the app and the bare window
        # taking turns, each starting the loop itself. The page's clock is coarse (1 ms), so each round trip is the time
        # between the arrivals of two calls at the native side: answer, promise resolution in
        # the page and the next call's journey.
        trips = {name: [] for name in names}
        handled = {name: [] for name in names}
        for i in range(min(max(o.roundtrips, 0), 10)):
            for name in names[i % len(names):] + names[:i % len(names)]:
                if name == "bare":
                    intervals, own = bare_roundtrip(env, bare)
                elif name == "app" or not o.before_driven:
                    intervals, own = app_roundtrip(env, starters[name][0])
                else:
                    intervals, own = driven_roundtrip(env, starters[name][0])
                trips[name].append(percentiles(intervals))
                if own:
                    handled[name].append(percentiles(own))
        if trips["app"]:
            for name in names:
                meds = [t[0] for t in trips[name]]
                p99s = [t[1] for t in trips[name]]
                print(f"{name:>6}: 1,000 sequential image_on calls: median {statistics.median(meds):.0f} us, "
                      f"p99 {statistics.median(p99s):.0f} us (median of {len(p99s)} runs; "
                      f"p99 each run: {', '.join(f'{v:.0f}' for v in p99s)})")
            bare_p99 = statistics.median(t[1] for t in trips["bare"])
            for name in [n for n in names if n != "bare"]:
                ratios = [x[1] / y[1] for x, y in zip(trips[name], trips["bare"])]
                print(f"ratio {name}/bare p99: {statistics.median(t[1] for t in trips[name]) / bare_p99:.3f} "
                      f"(each round: {', '.join(f'{r:.2f}' for r in ratios)})")
                if handled[name]:
                    print(f"{name:>6}: its handler on the main thread: median "
                          f"{statistics.median(h[0] for h in handled[name]):.0f} us, "
                          f"p99 {statistics.median(h[1] for h in handled[name]):.0f} us")
        print(f"load average at the end: {load_average()}")
    finally:
        for q in with_home(env.home):
            kill_quietly(q, signal.SIGKILL)
        env.stop()
        display.stop()


if __name__ == "__main__":
    main()
