"""CPU use of the idle app, signed in against the fake service with the pet switched off
("pet-off") and nothing in flight, for a while (10 minutes by default), case by case: started with
"--hidden"; with the main window shown on the home view (the character drawn; the dock asks
`running` and `clients` every 3 s); the same with a 1 MB config.toml in HOME; and a bare WebKitGTK window for comparison.
The character's cases: "pet" (started with "--hidden", the pet out on the desktop), "covered"
(the main window shown on the home view under another window that covers the screen),
"minimized" (the same, minimized), and "busy" and "pet-busy" (the main window, or the pet, while
the service reports a request in flight: the character works). Windows are managed by openbox.
Prints the CPU time over wall time of the core process, of the short-lived tools it started and
waited for (the dock's process listings), and of the whole process tree (WebKit's processes and
the tools included), and the frames WebKit painted a second (through the kernel's memfd_create
tracepoint with perf, which needs root or perf_event_paranoid -1; "-" without); --detail adds
every thread (the background threads carry their names: worker, endpoint, poller, ...) and
process. The goal is at most 0.2 % of one core.

With --before OTHER_BUILD/dure each case runs for both builds, in alternating order, and the
figures stand side by side; --repeat N runs everything N times and prints the medians. The load
average is printed before and after: on a shared machine the absolute figures follow it.

    python3 bench/idle_cpu.py --app build/dure --fake-service build/tools/fake-service
        --fakebin tests/fakebin [--seconds 600] [--cases hidden,shown,shown-1mb,bare
        --bare build/bench/bare_webview --web build/web] [--before OTHER/dure] [--repeat 3]
        [--testwin build/tests/e2e/dure-testwin (case covered)]
"""
import json
import argparse
import os
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import AppEnv, Display, FakeService, wait_for  # noqa: E402
from startup import load_average, tree  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def reaped_ticks(pid):
    """CPU of the children the process has waited for (cutime + cstime): the tools it ran."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[13]) + int(fields[14])


def threads(pid):
    """{tid: (name, ticks)} of every thread of the process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            out[int(tid)] = (name, cpu_ticks(f"/proc/{pid}/task/{tid}/stat"))
        except OSError:
            pass
    return out


def others(pid):
    """{pid: (command, ticks)} of the processes the app started (WebKit's)."""
    out = {}
    for p in tree(pid):
        if p == pid:
            continue
        try:
            with open(f"/proc/{p}/comm") as f:
                out[p] = (f.read().strip(), cpu_ticks(f"/proc/{p}/stat"))
        except OSError:
            pass
    return out


def codex_config(megabytes):
    """A Codex config.toml connected to the service, grown with project entries to the size."""
    text = ('model_provider = "brastonvik"\n\n[model_providers.brastonvik]\nname = "Brastonvik"\n'
            'base_url = "http://127.0.0.1:9/v1"\nexperimental_bearer_token = "sk-idle00000000001111"\n')
    i = 0
    while len(text) < megabytes * (1 << 20):
        text += f'\n[projects."/Users/lin/code/project-{100000 + i}"]\ntrust_level = "trusted"\n'
        i += 1
    return text


def count_paints(pids, seconds):
    """Starts counting the frames WebKit paints in the processes over the span: without GL
    compositing each painted frame goes into a new shared-memory buffer, one memfd_create. The
    kernel's tracepoint counts them (perf stat, as root or with perf_event_paranoid <= -1), so
    nothing is slowed down. Answers a function that waits for the count (None if not counted)."""
    try:
        perf = subprocess.Popen(
            ["perf", "stat", "-x", ",", "-e", "syscalls:sys_enter_memfd_create",
             "-p", ",".join(str(p) for p in pids), "--", "sleep", str(seconds)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    except OSError:
        return lambda: None

    def count():
        _, err = perf.communicate(timeout=seconds + 30)
        for line in err.splitlines():
            value = line.split(",")[0]
            if "memfd_create" in line and value.isdigit():
                return int(value)
        print(f"frames not counted: {err.strip()[-300:]}", file=sys.stderr)
        return None
    return count


def measure(pid, seconds):
    """CPU of the process per thread, of the tools it ran and of its descendants over the span,
    and the frames painted."""
    t0, w0, o0, k0 = threads(pid), time.monotonic(), others(pid), reaped_ticks(pid)
    paints = count_paints(tree(pid), seconds)
    time.sleep(seconds)
    t1, w1, o1, k1 = threads(pid), time.monotonic(), others(pid), reaped_ticks(pid)
    rows = [(ticks - t0.get(tid, (name, 0))[1], name, tid) for tid, (name, ticks) in t1.items()]
    web = [(ticks - o0.get(p, (name, 0))[1], name, p) for p, (name, ticks) in o1.items()]
    frames = paints()
    return w1 - w0, rows, web, k1 - k0, None if frames is None else frames / (w1 - w0)


def report(title, wall, rows, web, tools, detail):
    def share(ticks):
        return 100.0 * ticks / TICK / wall
    total = sum(r[0] for r in rows)
    web_total = sum(r[0] for r in web)
    if detail:
        print(f"{title}, {wall:.0f} s of wall time")
        print(f"  {'thread':<22}{'cpu s':>8}{'% of one core':>16}")
        for used, name, tid in sorted(rows, reverse=True):
            if used:
                print(f"  {name + ' ' + str(tid):<22}{used / TICK:>8.2f}{share(used):>15.3f}%")
        for used, name, p in sorted(web, reverse=True):
            print(f"  {name + ' ' + str(p):<22}{used / TICK:>8.2f}{share(used):>15.3f}%")
        print(f"  {'tools it waited for':<22}{tools / TICK:>8.2f}{share(tools):>15.3f}%")
    return share(total), share(tools), share(total + web_total + tools)


# The cases started with "--hidden", those with the pet on, those that keep a request in flight.
HIDDEN = ("hidden", "pet", "pet-busy")
PET = ("pet", "pet-busy")
BUSY = ("busy", "pet-busy")


def in_flight(service, n):
    """The service's count of the user's requests in flight, as the activity poller reads it."""
    req = urllib.request.Request(service.origin + "/__fake/activity",
                                 data=json.dumps({"inflight": n}).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    urllib.request.urlopen(req, timeout=10).read()


def main_window(display):
    """The id of the app's main window once it is on screen."""
    def find():
        for title in ("DUre", "Vikko"):
            for wid, _w, _h, viewable in display.windows(title, "main"):
                if viewable:
                    return wid
        return None
    return wait_for(find, timeout=30, what="the main window on screen")


def out_of_sight(case, env, opts, display):
    """Covers or minimizes the main window."""
    wid = main_window(display)
    if case == "covered":
        cover = subprocess.Popen(
            [os.path.abspath(opts.testwin), "--class", "Cover", "--geometry", "1280x800+0+0"],
            env=env.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            start_new_session=True)
        env.procs.append(cover)
        wid = cover.stdout.readline().split()[1]  # once mapped
        # The window manager keeps a new window of another program below the focused one.
        subprocess.run(["xdotool", "windowactivate", wid], env=env.env, timeout=10, check=True)
    else:
        subprocess.run(["xdotool", "windowminimize", str(int(wid, 16))], env=env.env,
                       timeout=10, check=True)


def alive(proc, case):
    if proc.poll() is not None:
        raise RuntimeError(f"case {case}: {proc.args[0]} ended (exit status {proc.returncode})")


def run_case(case, app, opts, display, service):
    """(wall seconds, core %, tools %, whole tree %, frames painted a second) of one run of one
    case."""
    env = AppEnv(app, display, {
        "DURE_WEBSITE_ORIGIN": service.origin,
        "DURE_API_BASE": service.api_base,
        "DURE_DOH_RESOLVER": service.origin,
        "DURE_LOGIN_STORE": "file",
        "PATH": opts.fakebin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
    })
    try:
        os.makedirs(env.data_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(env.data_dir, "session"), "w") as f:
            f.write(service.login)
        if case not in PET:
            open(os.path.join(env.data_dir, "pet-off"), "w").close()
        in_flight(service, 1 if case in BUSY else 0)
        if case == "shown-1mb":
            os.makedirs(os.path.join(env.home, ".codex"), exist_ok=True)
            with open(os.path.join(env.home, ".codex", "config.toml"), "w") as f:
                f.write(codex_config(1))
        if case == "bare":
            proc = subprocess.Popen([os.path.abspath(opts.bare), os.path.abspath(opts.web)],
                                    env=env.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            env.procs.append(proc)
        else:
            proc = env.start(*(["--hidden"] if case in HIDDEN else []))
            env.wait_ready()
        time.sleep(opts.settle)  # start-up, the first worker cycle and the repair pass
        if case in ("covered", "minimized"):
            # After the start-up, which brings the main window to the front.
            out_of_sight(case, env, opts, display)
            time.sleep(2)
        alive(proc, case)
        wall, rows, web, tools, frames = measure(proc.pid, opts.seconds)
        alive(proc, case)  # figures of a program that ended while measured would be nobody's
        return (wall,) + report(case, wall, rows, web, tools, opts.detail) + (frames,)
    finally:
        env.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--fakebin", required=True)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--settle", type=float, default=20, help="seconds before measuring")
    parser.add_argument("--cases", default="hidden",
                        help="comma-separated: hidden, shown (main window on the home view), "
                             "shown-1mb (the same with a 1 MB config.toml), bare, pet, covered, "
                             "minimized, busy, pet-busy")
    parser.add_argument("--bare", help="the bare WebKitGTK window program (case bare)")
    parser.add_argument("--web", help="the page folder for the bare window")
    parser.add_argument("--testwin", help="a plain X11 window program (case covered)")
    parser.add_argument("--detail", action="store_true", help="per thread and per process")
    parser.add_argument("--shown", action="store_true", help="the same as --cases shown")
    parser.add_argument("--before", help="another build's app: every case runs for both")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each case; medians")
    opts = parser.parse_args()
    if opts.shown:
        opts.cases = "shown"

    builds = [("before", opts.before)] if opts.before else []
    builds.append(("after" if opts.before else "this build", opts.app))
    cases = opts.cases.split(",")
    print(f"load average at the start: {load_average()}", flush=True)
    display = Display()
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display.name),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          start_new_session=True)
    wait_for(lambda: "window id" in subprocess.run(
        ["xprop", "-root", "-display", display.name, "_NET_SUPPORTING_WM_CHECK"],
        capture_output=True, text=True, timeout=10).stdout, what="openbox managing the display")
    service = FakeService(opts.fake_service)
    runs = {}  # (case, build label) -> [(wall, core, tools, whole)]
    try:
        for r in range(opts.repeat):
            for case in cases:
                # Alternate which build goes first, so neither always meets the same load.
                order = builds if r % 2 == 0 else builds[::-1]
                for label, app in ([("", opts.app)] if case == "bare" else order):
                    runs.setdefault((case, label), []).append(
                        run_case(case, app, opts, display, service))
    finally:
        service.stop()
        wm.terminate()
        wm.wait(10)
        display.stop()
    print(f"load average at the end: {load_average()}")
    for (case, label), got in runs.items():
        print(f"  {case} {label or 'bare'}: tree " + ", ".join(
            f"{x[3]:.2f} %" + ("" if x[4] is None else f" ({x[4]:.1f} frames/s)") for x in got))

    def cell(case, label):
        got = runs.get((case, label))
        if not got:
            return f"{'':>41}"
        med = [statistics.median(x[i] for x in got) for i in (1, 2, 3)]
        frames = [x[4] for x in got if x[4] is not None]
        painted = f"{statistics.median(frames):>10.1f}" if frames else f"{'-':>10}"
        return f"{med[0]:>9.3f}%{med[1]:>9.3f}%{med[2]:>10.3f}%{painted}"
    labels = [label for label, _ in builds]
    seconds = statistics.median(x[0] for got in runs.values() for x in got) if runs else 0
    print(f"idle, signed in, pet off unless the case has it: % of one core over {seconds:.0f} s, "
          f"median of {opts.repeat}; goals for the tree: hidden <= 0.2 % (and within 1.1 x bare), "
          f"shown and pet <= 6 %, covered and minimized <= 1.5 %")
    print(f"{'':<12}" + "".join(f"{label:>41}" for label in labels))
    print(f"{'':<12}" + f"{'core':>10}{'tools':>10}{'tree':>11}{'frames/s':>10}" * len(labels))
    for case in cases:
        if case == "bare":
            print(f"{case:<12}{cell(case, '')}")
        else:
            print(f"{case:<12}" + "".join(cell(case, label) for label in labels))


if __name__ == "__main__":
    main()
