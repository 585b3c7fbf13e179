"""What the desktop pet costs: the memory of the whole process tree (the core and every WebKit
process) after start, with the pet's windows and without them (DURE_BENCH_NO_PET skips making
them), the median of several starts each; then the tree's CPU over a minute with the pet out and
idle on the desktop. The goal: the pet adds at most 15 % of memory.

PSS shares each library page among the processes that map it, so it falls while other programs
with the same libraries run on the machine; USS (the pages only this process holds) does not
depend on them. Both are printed, per process and in all.

With --before OTHER_BUILD/dure both builds run, starts alternating between builds and between
with and without the pet, and the figures stand side by side.

    python3 bench/pet_memory.py --app build/dure [--before OTHER/dure] [--runs 5] [--settle 8]
        [--cpu-seconds 60]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import AppEnv, Display  # noqa: E402
from idle_cpu import cpu_ticks  # noqa: E402
from startup import load_average, tree  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
KINDS = ("core", "web", "network")


def kind(pid, root):
    if pid == root:
        return "core"
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read()
    except OSError:
        return None
    return "web" if name.startswith("WebKitWeb") else "network" if "Network" in name else None


def memory(root):
    """{kind: [PSS KiB, USS KiB]} of the process tree, "all" for the sum."""
    out = {k: [0, 0] for k in KINDS + ("all",)}
    for p in tree(root):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                values = {line.split(":")[0]: int(line.split()[1]) for line in f if ":" in line
                          and line.split()[1].isdigit()}
        except OSError:
            continue
        pss = values.get("Pss", 0)
        uss = values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
        for k in (kind(p, root), "all"):
            if k:
                out[k][0] += pss
                out[k][1] += uss
    return out


def tree_ticks(pid):
    total = 0
    for p in tree(pid):
        try:
            total += cpu_ticks(f"/proc/{p}/stat")
        except OSError:
            pass
    return total


def one_run(app, settle, pet, cpu_seconds=0):
    display = Display()
    env = AppEnv(app, display, {} if pet else {"DURE_BENCH_NO_PET": "1"})
    try:
        # As at login: only the pet comes out (the main window stays hidden either way).
        p = env.start("--hidden")
        env.wait_ready()
        time.sleep(settle)
        mem = memory(p.pid)
        cpu = None
        if cpu_seconds:
            t0, c0 = time.monotonic(), tree_ticks(p.pid)
            time.sleep(cpu_seconds)
            cpu = (tree_ticks(p.pid) - c0) / TICK / (time.monotonic() - t0) * 100
        return mem, cpu
    finally:
        env.stop()
        display.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--before", help="another build's app, measured the same way")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=8, help="seconds after start")
    parser.add_argument("--cpu-seconds", type=float, default=60)
    opts = parser.parse_args()

    builds = [("before", opts.before)] if opts.before else []
    builds.append(("after" if opts.before else "this build", opts.app))
    print(f"load average at the start: {load_average()}", flush=True)
    got = {}  # (build, pet) -> [memory]
    for r in range(opts.runs):
        order = [(b, pet) for b in builds for pet in (False, True)]
        for (label, app), pet in (order if r % 2 == 0 else order[::-1]):
            got.setdefault((label, pet), []).append(one_run(app, opts.settle, pet)[0])
    cpu = {}
    if opts.cpu_seconds:
        for label, app in builds:
            cpu[label] = one_run(app, opts.settle, True, opts.cpu_seconds)[1]
    print(f"load average at the end: {load_average()}")

    def med(label, pet, k, i):
        return statistics.median(m[k][i] for m in got[(label, pet)]) / 1024

    print(f"Memory of the process tree (MiB), median of {opts.runs} starts with --hidden, "
          f"{opts.settle:.0f} s after start: PSS (USS)")
    print(f"{'':<22}" + "".join(f"{label:>40}" for label, _ in builds))
    print(f"{'':<22}" + f"{'without pet':>20}{'with the pet out':>20}" * len(builds))
    for k in KINDS + ("all",):
        row = f"{k if k != 'all' else 'whole tree':<22}"
        for label, _ in builds:
            for pet in (False, True):
                row += f"{med(label, pet, k, 0):>12.1f} ({med(label, pet, k, 1):>5.1f})"
        print(row)
    for label, _ in builds:
        a, b = med(label, False, "all", 0), med(label, True, "all", 0)
        ua, ub = med(label, False, "all", 1), med(label, True, "all", 1)
        print(f"{label}: the pet adds {100 * (b - a) / a:.1f} % PSS, {100 * (ub - ua) / ua:.1f} % USS"
              " (goal: at most 15 %)")
    for label, _ in builds:
        if label in cpu:
            print(f"{label}: CPU of the process tree with the pet idle on the desktop, over "
                  f"{opts.cpu_seconds:.0f} s: {cpu[label]:.2f} % of one core")


if __name__ == "__main__":
    main()
