"""CPU use of the idle app: started with "--hidden" and the pet switched off ("pet-off"), signed in
against the fake service, with nothing in flight, for a while (10 minutes by default). Prints the
CPU time of the core process over wall time, per thread (the background threads carry their names:
worker, endpoint, poller, ...), the WebKit processes' share and the whole tree's. The goal for the
core process is at most 0.2 % of one core. With --shown the main window is shown on the home view
(the character drawn) instead of hidden.

    python3 bench/idle_cpu.py --app build/dure --fake-service build/tools/fake-service
        --fakebin tests/fakebin [--seconds 600] [--shown]
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import AppEnv, Display, FakeService, wait_for  # noqa: E402
from startup import tree  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--fakebin", required=True)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--settle", type=float, default=20, help="seconds before measuring")
    parser.add_argument("--shown", action="store_true", help="the main window shown, not hidden")
    opts = parser.parse_args()

    display = Display()
    service = FakeService(opts.fake_service)
    env = AppEnv(opts.app, display, {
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
        open(os.path.join(env.data_dir, "pet-off"), "w").close()
        app = env.start(*([] if opts.shown else ["--hidden"]))
        env.wait_ready()
        time.sleep(opts.settle)  # start-up, the first worker cycle and the repair pass are over

        t0, w0 = threads(app.pid), time.monotonic()
        o0 = others(app.pid)
        time.sleep(opts.seconds)
        t1, w1 = threads(app.pid), time.monotonic()
        o1 = others(app.pid)
        wall = w1 - w0

        def share(ticks):
            return 100.0 * ticks / TICK / wall

        where = "home view shown" if opts.shown else "--hidden"
        print(f"idle app, {where}, pet-off, signed in, {wall:.0f} s of wall time")
        print(f"{'thread':<20}{'cpu s':>10}{'% of one core':>16}")
        total = 0
        rows = []
        for tid, (name, ticks) in t1.items():
            used = ticks - t0.get(tid, (name, 0))[1]
            total += used
            rows.append((used, name, tid))
        for used, name, tid in sorted(rows, reverse=True):
            if used:
                print(f"{name + ' ' + str(tid):<20}{used / TICK:>10.2f}{share(used):>15.3f}%")
        print(f"{'core process':<20}{total / TICK:>10.2f}{share(total):>15.3f}%   (goal <= 0.2 %)")
        web = 0
        for p, (name, ticks) in o1.items():
            used = ticks - o0.get(p, (name, 0))[1]
            web += used
            print(f"{name + ' ' + str(p):<20}{used / TICK:>10.2f}{share(used):>15.3f}%")
        print(f"{'WebKit processes':<20}{web / TICK:>10.2f}{share(web):>15.3f}%")
        whole = total + web
        print(f"{'whole tree':<20}{whole / TICK:>10.2f}{share(whole):>15.3f}%")
        print(f"activity feed asked {len(service.requests('/api/user/helper/activity'))} times")
    finally:
        env.stop()
        service.stop()
        display.stop()


if __name__ == "__main__":
    main()
