"""What the desktop pet costs: the PSS of the whole process tree (the core and every WebKit
process) after start, with the pet's windows and without them (DURE_BENCH_NO_PET skips making
them), the median of several starts each; then the tree's CPU over a minute with the pet out and
idle on the desktop. The goal: the pet adds at most 15 % of memory.

    python3 bench/pet_memory.py --app build/dure [--runs 5] [--settle 8] [--cpu-seconds 60]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import AppEnv, Display  # noqa: E402
from startup import pss_kib, tree  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def tree_ticks(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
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
        pss = pss_kib(p.pid)
        cpu = None
        if cpu_seconds:
            t0, c0 = time.monotonic(), tree_ticks(p.pid)
            time.sleep(cpu_seconds)
            cpu = (tree_ticks(p.pid) - c0) / TICK / (time.monotonic() - t0) * 100
        return pss, cpu
    finally:
        env.stop()
        display.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=8, help="seconds after start")
    parser.add_argument("--cpu-seconds", type=float, default=60)
    opts = parser.parse_args()

    without = [one_run(opts.app, opts.settle, False)[0] for _ in range(opts.runs)]
    with_pet = [one_run(opts.app, opts.settle, True)[0] for _ in range(opts.runs)]
    a, b = statistics.median(without), statistics.median(with_pet)
    print(f"PSS of the process tree, median of {opts.runs} starts with --hidden:")
    print(f"  without the pet's windows: {a / 1024:.1f} MiB  {sorted(without)}")
    print(f"  with the pet out:          {b / 1024:.1f} MiB  {sorted(with_pet)}")
    print(f"  the pet adds {100 * (b - a) / a:.1f} % (goal: at most 15 %)")
    if opts.cpu_seconds:
        _, cpu = one_run(opts.app, opts.settle, True, opts.cpu_seconds)
        print(f"CPU of the process tree with the pet idle on the desktop, over "
              f"{opts.cpu_seconds:.0f} s: {cpu:.2f} % of one core")


if __name__ == "__main__":
    main()
