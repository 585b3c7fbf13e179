"""The helper's own installs in the real app: the restart after an installed update, and the move
from removable media into an applications folder.

Restart after an installed update: The app runs from a bundle folder made by
scripts/bundle from the test-only build that trusts the tests' update key (dure-test-updates); the
fake service offers version 0.4.3, whose archive (signed with that key) holds a stand-in
executable that records its start and then runs the same build. The worker's first cycle installs
it; the home view's restart link then starts the new executable.

    python3 update.py --app BUILD/tests/e2e/dure-test-updates --fake-service BUILD/tools/fake-service
        --fixtures SOURCE/tests/fixtures --fakebin SOURCE/tests/fakebin
        --bundle SOURCE/scripts/bundle --artifacts DIR
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import harness
from harness import SLOW, AppEnv, ServiceApp, wait_for, x_tool

OPTS = None
NAME = "Brastonvik 小助手.app"


class RestartAfterUpdate(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="dure-update-")
        self.addCleanup(shutil.rmtree, self.root, True)
        apps = os.path.join(self.root, "Apps")
        subprocess.run([OPTS.bundle, "--exe", OPTS.app, apps], check=True, stdout=subprocess.DEVNULL)
        self.exe = os.path.join(apps, NAME, "Contents", "MacOS", "bv-helper")

        # The new version: a stand-in that records its process id and argument count, then runs
        # this build in its place.
        self.starts = os.path.join(self.root, "starts")
        new = os.path.join(self.root, "new")
        os.makedirs(os.path.join(new, "Contents", "MacOS"))
        self.stand_in = os.path.join(new, "Contents", "MacOS", "bv-helper")
        with open(self.stand_in, "w") as f:
            f.write("#!/bin/sh\n"
                    f"printf '%s %s\\n' \"$$\" \"$#\" >> '{self.starts}'\n"
                    f"exec '{OPTS.app}' \"$@\"\n")
        os.chmod(self.stand_in, 0o755)
        archive = os.path.join(self.root, "new.tar.gz")
        subprocess.run(["tar", "-C", new, "-czf", archive, "."], check=True)
        # Signed for the version and the file name the fake service offers it under.
        subprocess.run(["minisign", "-S", "-s", os.path.join(OPTS.fixtures, "update-key", "test.key"),
                        "-m", archive, "-t", "bv-helper 0.4.3 file:bv-helper-0.4.3.tar.gz"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

        # WebDriver starts this wrapper, which runs the bundle's executable and keeps its exit code.
        self.old_exit = os.path.join(self.root, "old-exit")
        wrapper = os.path.join(self.root, "run-old")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\n'{self.exe}' \"$@\"\necho $? > '{self.old_exit}'\n")
        os.chmod(wrapper, 0o755)

        self.run = ServiceApp(wrapper, OPTS.fake_service, OPTS.fixtures, OPTS.fakebin,
                              signed_in=True, before_start=lambda service: service.offer_update(
                                  "0.4.3", archive, archive + ".minisig"))
        self.addCleanup(self.stop_new)
        self.addCleanup(self.run.stop)

    def stop_new(self):
        for pid in self.started():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        harness.wait_port_free(41837)

    def started(self):
        if not os.path.exists(self.starts):
            return []
        with open(self.starts) as f:
            return [int(line.split()[0]) for line in f if line.strip()]

    def launch(self, program):
        """A plain second launch: answers its exit code. It waits for the running instance to
        answer, which on a busy machine may still be starting: the bound only meets a fault."""
        return subprocess.run([program], env=self.run.env.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=3 * SLOW).returncode

    def restart_link(self):
        return self.run.wd.execute("const a = document.getElementById('restart');"
                                   " return a && a.textContent;")

    def test_restart_starts_the_new_executable(self):
        wd = self.run.wd
        wait_for(lambda: self.restart_link() == "新版本 0.4.3 已装好，点我重启",
                 what=f"the restart link (showing {self.restart_link()!r})")
        with open(self.exe) as f:
            self.assertIn("printf", f.read(), "the bundle holds the new executable")

        # Without the executable the link shows why, and this process keeps the instance.
        os.remove(self.exe)
        wd.click("#restart")
        wait_for(lambda: (self.restart_link() or "").startswith("新版本打不开："),
                 what=f"the restart error (showing {self.restart_link()!r})")
        self.assertEqual(self.restart_link(), "新版本打不开：No such file or directory")
        code = self.launch(OPTS.app)  # a plain second launch hands over to it and ends
        self.assertEqual(code, 0)
        self.assertEqual(self.started(), [])

        shutil.copy2(self.stand_in, self.exe)
        try:
            wd.click("#restart")
        except Exception:
            pass  # the page may go with its process before the click answers
        wait_for(lambda: os.path.exists(self.old_exit), what="the old process's end")
        with open(self.old_exit) as f:
            self.assertEqual(f.read().strip(), "0")
        wait_for(self.started, what="the new executable's start")
        pid, argc = open(self.starts).read().split()
        self.assertEqual(argc, "0", "started without arguments")
        # The new process owns the hand-over socket: a later launch hands over to it.
        wait_for(lambda: os.path.exists(self.run.env.socket), what="the socket")
        self.assertEqual(self.launch(self.exe), 0)
        self.assertTrue(os.path.exists(f"/proc/{pid}"), "the new process runs")
        # And it shows its main window.
        wait_for(lambda: self.run.display.mapped("DUre"), what="the new main window")


def runs_from(exe):
    """The processes whose program is that file."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == exe:
                    found.append(int(entry))
            except OSError:
                pass
    return found


class MoveFromAVolume(unittest.TestCase):
    """The real app started from a bundle on removable media offers the move; agreed, it copies
    itself into ~/Applications (the system folder cannot be made here), lists itself among the
    desktop's applications, ends, and runs again from the copy."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="dure-move-")
        self.addCleanup(shutil.rmtree, self.root, True)
        media = os.path.join(self.root, "media")
        stick = os.path.join(media, "user", "DURE")
        subprocess.run([OPTS.bundle, "--exe", OPTS.app, stick], check=True, stdout=subprocess.DEVNULL)
        self.original = os.path.join(stick, NAME, "Contents", "MacOS", "bv-helper")
        blocker = os.path.join(self.root, "file")
        open(blocker, "w").close()
        self.display = harness.Display()
        self.addCleanup(self.display.stop)
        self.env = AppEnv(self.original, self.display, {
            "DURE_VOLUMES_DIR": media, "DURE_APPLICATIONS_DIR": os.path.join(blocker, "opt")})
        self.addCleanup(self.env.stop)
        self.moved = os.path.join(self.env.home, "Applications", NAME, "Contents", "MacOS",
                                  "bv-helper")
        self.addCleanup(self.stop_moved)
        self.wm = harness.WindowManager(self.display, self.env)
        self.addCleanup(self.wm.stop)

    def stop_moved(self):
        for pid in runs_from(self.moved):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        wait_for(lambda: not runs_from(self.moved), what="the moved copy's end")

    def offer(self):
        """The offer's dialog: the app's window without a role of its own."""
        for wid, _, _, viewable in self.display.windows("DUre"):
            role = x_tool("xprop", "-display", self.display.name, "-id", wid, "WM_WINDOW_ROLE")
            if viewable and "=" not in role:
                return wid
        return None

    def test_agreeing_moves_lists_and_restarts_from_the_copy(self):
        old = self.env.start()
        wait_for(self.offer, timeout=2 * SLOW, what="the move's offer")

        def agree():
            """Presses Return on the offer (its first button has the focus) until it is gone."""
            wid = self.offer()
            if wid is None:
                return True
            subprocess.run(["xdotool", "windowactivate", "--sync", str(int(wid, 16)), "key",
                            "Return"], env=self.env.env, timeout=10)
            return False

        wait_for(agree, step=1, what="the offer answered")
        # Copying and comparing a build with its debug information takes a while on a busy
        # machine.
        self.assertEqual(old.wait(4 * SLOW), 0, "the old process ends with success")
        wait_for(lambda: runs_from(self.moved), what="the moved copy running")
        wait_for(lambda: os.path.exists(self.env.socket),
                 what="the moved copy's hand-over socket")
        wait_for(lambda: self.display.mapped("DUre", role="main"),
                 what="the moved copy's main window")

        with open(self.original, "rb") as a, open(self.moved, "rb") as b:
            self.assertEqual(a.read(), b.read(), "the copy is the original, which stays")
        entry = os.path.join(self.env.env["XDG_DATA_HOME"], "applications",
                             "ai.brastonvik.helper.desktop")
        with open(entry) as f:
            text = f.read()
        self.assertIn(f'\nExec="{self.moved}" %u\n', text)
        self.assertIn("\nMimeType=x-scheme-handler/brastonvik;\n", text)
        # The copy is not on removable media: it offers nothing and sets launch at login, which
        # it does after its window is up (on a two-processor machine, a moment after).
        self.assertIsNone(self.offer())
        autostart = os.path.join(self.env.env["XDG_CONFIG_HOME"], "autostart",
                                 "ai.brastonvik.helper.desktop")
        wait_for(lambda: os.path.exists(autostart), what="the moved copy's launch at login")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--fakebin", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
