"""What a hostile clipboard owner costs the app: the app's peak memory (VmHWM of the core process,
where the clipboard is read) while it reads pictures it must refuse, its answer, whether it is
still alive, and how much the owner got to send. The owners: dure-testclip serving 2 GiB of
image/png in pieces, and xclip serving a PNG of 20000 x 20000 pixels in a few kilobytes, as
image/png and as image/bmp.

    python3 bench/clipboard_memory.py --app build/dure --testclip build/tests/e2e/dure-testclip
        [--bytes 2147483648] [--bound 120] [--linger 20]
"""
import argparse
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import AppEnv, Display, Driver, wait_for, x_tool  # noqa: E402
from mainwindow import many_pixels_png  # noqa: E402


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def one_case(env, wd, pid, what, owner, target, bound, linger):
    said = []
    clip = subprocess.Popen(owner, env=env.env, stdout=subprocess.PIPE, text=True,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    threading.Thread(target=lambda: said.extend(clip.stdout), daemon=True).start()
    try:
        wait_for(lambda: target in x_tool("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS",
                                          env=env.env), what=f"{what} on the clipboard")
        before = status_kib(pid, "VmRSS")
        answer = [None]

        def ask():
            try:
                answer[0] = wd.invoke("clipboard_image")
            except Exception as e:  # the app gone: WebDriver's session with it
                answer[0] = ["gone", str(e)[:80]]
        asked = threading.Thread(target=ask, daemon=True)
        start = time.monotonic()
        asked.start()
        # Sampled as it goes: an app that dies takes its own record of its peak with it.
        peak = 0
        while asked.is_alive() and time.monotonic() - start < bound:
            peak = max(peak, status_kib(pid, "VmHWM") or 0)
            asked.join(0.05)
        took = time.monotonic() - start
        # The answer may come while the transfer goes on behind it.
        watched = time.monotonic()
        while time.monotonic() - watched < linger and os.path.exists(f"/proc/{pid}"):
            peak = max(peak, status_kib(pid, "VmHWM") or 0)
            time.sleep(0.05)
        sent = [line.split()[1] for line in said if line.startswith("sent ")]
        got = answer[0]
        shown = (got[1] if got and got[0] != "ok" else
                 f"a picture of {len(got[1])} characters" if got and got[1] else got)
        print(f"{what}:\n  answer after {took:.1f} s: {shown}\n"
              f"  app alive {linger:.0f} s later: {os.path.exists(f'/proc/{pid}')}; resident before "
              f"{(before or 0) / 1024:.0f} MiB; peak so far (VmHWM) {peak / 1024:.0f} MiB"
              + (f"\n  owner sent {int(sent[0]) / 1e6:.1f} MB" if sent else ""), flush=True)
    finally:
        clip.terminate()
        clip.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--testclip", required=True)
    parser.add_argument("--bound", type=float, default=120, help="seconds to wait for an answer")
    parser.add_argument("--linger", type=float, default=20,
                        help="seconds the app is watched after its answer")
    parser.add_argument("--bytes", type=int, default=2 << 30,
                        help="what dure-testclip serves in pieces")
    opts = parser.parse_args()
    display = Display()
    env = AppEnv(opts.app, display, {"DURE_AUTOMATION": "1"})
    driver = None
    try:
        driver = Driver(env)
        wd = driver.session
        driver.main_window()
        pid = wait_for(env.app_pid, what="the app's process")
        time.sleep(3)
        print(f"app started: resident {status_kib(pid, 'VmRSS') / 1024:.0f} MiB, "
              f"peak {status_kib(pid, 'VmHWM') / 1024:.0f} MiB", flush=True)
        bomb = os.path.join(env.root, "bomb.png")
        with open(bomb, "wb") as f:
            f.write(many_pixels_png(20000, 20000))
        xclip = ["xclip", "-quiet", "-selection", "clipboard", "-i", bomb, "-t"]
        cases = [("20000 x 20000 PNG (%d KB) as image/png" % (os.path.getsize(bomb) // 1000),
                  xclip + ["image/png"], "image/png"),
                 ("the same as image/bmp", xclip + ["image/bmp"], "image/bmp"),
                 (f"{opts.bytes / (1 << 20):.0f} MiB as image/png, in pieces",
                  [opts.testclip, "--target", "image/png", "--bytes", str(opts.bytes)], "image/png")]
        for what, owner, target in cases:
            if not os.path.exists(f"/proc/{pid}"):
                print(f"{what}: not run, the app is gone")
                continue
            one_case(env, wd, pid, what, owner, target, opts.bound, opts.linger)
    finally:
        if driver:
            driver.stop()
        env.stop()
        display.stop()


if __name__ == "__main__":
    main()
