# Imported by the Google Benchmark scripts (not run on its own): the medians of the rounds that
# gbench_alternate (gbench_lib.sh) wrote into a folder as before-N.json and after-N.json.
import glob
import json
import os
import statistics


def sides(folder):
    """The sides that ran: "after", with "before" first when a before tree was given."""
    return [s for s in ("before", "after") if glob.glob(os.path.join(folder, s + "-*.json"))]


def medians(folder, side, time="cpu_time"):
    """The median time of each benchmark run of one side, by its run name ("BM_X/1000")."""
    times = {}
    for path in sorted(glob.glob(os.path.join(folder, side + "-*.json"))):
        for b in json.load(open(path))["benchmarks"]:
            times.setdefault(b["run_name"].split("/min_time")[0], []).append(b[time])
    return {k: statistics.median(v) for k, v in times.items()}


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])
