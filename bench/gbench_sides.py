# Imported by the Google Benchmark scripts (not run on its own): the medians of the rounds that
# gbench_alternate (gbench_lib.sh) wrote into a folder as before-N.json and after-N.json.
import glob
import json
import os
import re
import statistics


def sides(folder):
    """The sides that ran: "after", with "before" first when a before tree was given."""
    return [s for s in ("before", "after") if glob.glob(os.path.join(folder, s + "-*.json"))]


def medians(folder, side, time="cpu_time"):
    """The median time of each benchmark run of one side, by its run name ("BM_X/1000", without
    the run's settings such as "/min_time:0.500")."""
    times = {}
    for path in sorted(glob.glob(os.path.join(folder, side + "-*.json"))):
        for b in json.load(open(path))["benchmarks"]:
            name = re.split("/(?:min_time|iterations|real_time)", b["run_name"])[0]
            times.setdefault(name, []).append(b[time])
    return {k: statistics.median(v) for k, v in times.items()}


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])
