"""The real app under Xvfb, driven through WebKitWebDriver.

    python3 e2e.py --app BUILD/dure --web BUILD/web --artifacts DIR [unittest names...]
"""
import argparse
import base64
import contextlib
import hashlib
import os
import subprocess
import sys
import time
import unittest

from harness import (AppEnv, Display, Driver, PageServer, policy_violations, wait_for, watch_policy,
                     x_tool)

OPTS = None

LINK = "brastonvik://setup?key=sk-e2eSECRET0000&models=a,b&group=default"


def script_expressions(web):
    """The expressions of the served script files: everything under web/ but the sources in
    web/src that the pages' scripts are built from."""
    out = set()
    for root, dirs, files in os.walk(web):
        if root == web:
            dirs[:] = [d for d in dirs if d != "src"]
        for f in files:
            if f.endswith(".js"):
                with open(os.path.join(root, f), "rb") as fh:
                    digest = hashlib.sha256(fh.read()).digest()
                out.add("'sha256-" + base64.b64encode(digest).decode() + "'")
    return out


class RunningApp(unittest.TestCase):
    """One app started by WebDriver, with automation, for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.site = PageServer()
        cls.env = AppEnv(OPTS.app, cls.display, {
            "DURE_AUTOMATION": "1",
            "DURE_WEBSITE_ORIGIN": cls.site.origin,
            "DURE_AUTOMATION_PAY_URL": cls.site.origin + "/pay.html",
        })
        try:
            cls.driver = Driver(cls.env)
        except Exception:
            cls.env.stop()
            cls.site.stop()
            cls.display.stop()
            raise
        cls.wd = cls.driver.session
        cls.main = cls.driver.main_window()
        cls.env.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        cls.env.stop()
        cls.site.stop()
        cls.display.stop()

    def setUp(self):
        self.wd.switch_to(self.main)
        watch_policy(self.wd)

    def tearDown(self):
        self.wd.switch_to(self.main)
        self.assertEqual(policy_violations(self.wd), [], "the app's policy blocked something")

    def test_main_window_shows_the_main_page(self):
        mapped = wait_for(lambda: self.display.mapped("DUre", "main"), what="a mapped DUre window")
        # The page fills the window: no title bar above it (mainwindow.py looks at it under a
        # window manager).
        self.assertEqual(len(mapped), 1)
        self.assertEqual(mapped[0][1:3], (440, 620))
        self.assertEqual(self.wd.execute("return [innerWidth, innerHeight]"), [440, 620])
        self.assertEqual(self.wd.url(), "dure://app/index.html")
        self.assertEqual(self.wd.title(), "DUre")
        self.assertEqual(self.wd.execute("return window.__DURE__.label"), "main")
        # The page's own bridge wrapper reaches the core and back.
        wait_for(lambda: self.wd.execute(
            "return typeof call === 'function' && call('image_on').then(v => v === true)"),
            what="the page's first answered command")
        self.wd.painted()
        os.makedirs(OPTS.artifacts, exist_ok=True)
        png = self.wd.screenshot(os.path.join(OPTS.artifacts, "main-window.png"))
        self.assertTrue(png.startswith(b"\x89PNG"))

    def test_page_calls_reach_the_core_and_back(self):
        marker = os.path.join(self.env.data_dir, "image-off")
        self.assertEqual(self.wd.invoke("image_on"), ["ok", True])
        self.assertEqual(self.wd.invoke("set_image", {"on": False}), ["ok", None])
        self.assertTrue(os.path.exists(marker))
        self.assertEqual(self.wd.invoke("image_on"), ["ok", False])
        self.assertEqual(self.wd.invoke("set_image", {"on": True}), ["ok", None])
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(self.wd.invoke("image_on"), ["ok", True])

    def test_unknown_commands_and_bad_arguments_are_rejected(self):
        self.assertEqual(self.wd.invoke("no_such_command"), ["error", "Command no_such_command not found"])
        self.assertEqual(self.wd.invoke("set_image", {"on": "yes"}),
                         ["error", 'invalid args `on` for command `set_image`: '
                                   'invalid type: string "yes", expected a boolean'])
        self.assertEqual(self.wd.invoke("set_image", {}),
                         ["error", "invalid args `on` for command `set_image`: "
                                   "command set_image missing required key on"])
        self.assertFalse(os.path.exists(os.path.join(self.env.data_dir, "image-off")))
        self.assertEqual(self.wd.invoke("opener|open_url", {"url": "http://127.0.0.1:9/"}),
                         ["error", "Command opener|open_url not allowed by ACL"])
        self.assertEqual(self.wd.invoke("window|is_visible"), ["ok", True])
        self.assertEqual(self.wd.invoke("window|set_theme", {"theme": "dark"}), ["ok", None])
        self.assertEqual(self.wd.invoke("window|set_theme", {"theme": None}), ["ok", None])

    def test_events_between_pages(self):
        got = self.wd.execute_async(
            "const done = arguments[0];"
            "window.__DURE__.listen('ping', e => done(e)).then(() => window.__DURE__.emit('ping', {n: 1}));")
        self.assertEqual(got, {"event": "ping", "payload": {"n": 1}})

    def test_html_answers_carry_the_policy_with_the_script_hashes(self):
        policy = self.wd.execute_async(
            "const done = arguments[0];"
            "fetch('/index.html').then(r => done(r.headers.get('Content-Security-Policy')), e => done('ERR ' + e));")
        directives = {}
        for part in policy.split(";"):
            words = part.split()
            if words:
                directives[words[0]] = words[1:]
        self.assertEqual(directives["default-src"], ["'self'"])
        self.assertEqual(directives["img-src"], ["'self'", "data:", self.site.origin])
        self.assertEqual(directives["script-src"][0], "'self'")
        self.assertEqual(set(directives["script-src"][1:]), script_expressions(OPTS.web))
        self.assertNotIn("style-src", directives)
        # The policy holds: an inline script without a listed hash does not run, and the page
        # reports it (as the other tests' watch would see any such refusal).
        self.wd.execute("window.__inline = 0;"
                        "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                        "document.head.appendChild(s);")
        blocked = wait_for(lambda: policy_violations(self.wd), what="the refused inline script")
        self.assertTrue(blocked[0].startswith("script-src"), blocked)
        self.assertEqual(self.wd.execute("return window.__inline"), 0)
        self.wd.execute("window.__blocked.length = 0;")

    def test_app_window_refuses_other_origins(self):
        for target in (self.site.origin + "/pay.html", "file:///etc/hostname"):
            self.wd.execute("window.location.href = arguments[0];", target)
            # A refused navigation leaves no trace in the page to wait for: a moment for it.
            time.sleep(1)
            self.assertTrue(self.wd.url().startswith("dure://app/"), target)
        self.assertEqual(self.wd.execute("return typeof window.__DURE__"), "object")

    def test_outside_page_gets_no_bridge(self):
        def pay():
            for h in self.wd.handles():
                self.wd.switch_to(h)
                if self.wd.url().startswith(self.site.origin):
                    return h
            return None
        wait_for(pay, what="the pay window")
        wait_for(lambda: self.wd.execute("return document.readyState") == "complete", what="pay loaded")
        self.assertEqual(self.wd.execute("return typeof window.__DURE__"), "undefined")
        self.assertEqual(self.wd.execute(
            "return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dure)"),
            "undefined")

    def test_second_launch_hands_over_the_link_and_shows_main(self):
        self.wd.execute("window.__links = []; window.__DURE__.listen('link', e => window.__links.push(e));")
        self.assertEqual(self.wd.invoke("window|close"), ["ok", None])
        wait_for(lambda: not self.display.mapped("DUre", "main"), what="main hidden")
        code, err = self.env.run(LINK)
        self.assertEqual(code, 0)
        self.assertNotIn("sk-e2eSECRET", err)
        wait_for(lambda: self.wd.execute("return window.__links.length") == 1, what="the link event")
        self.assertEqual(self.wd.execute("return window.__links[0]"), {"event": "link", "payload": None})
        wait_for(lambda: self.display.mapped("DUre", "main"), what="main shown again")

    def test_second_launch_without_url_shows_main(self):
        self.assertEqual(self.wd.invoke("window|close"), ["ok", None])
        wait_for(lambda: not self.display.mapped("DUre", "main"), what="main hidden")
        self.assertEqual(self.env.run()[0], 0)
        wait_for(lambda: self.display.mapped("DUre", "main"), what="main shown again")


class HiddenStart(unittest.TestCase):
    """Started as at login: only the pet is mapped until a second launch asks for the window."""

    def test_hidden_start_maps_no_window(self):
        display = Display()
        env = AppEnv(OPTS.app, display)
        try:
            app = env.start("--hidden")
            env.wait_ready()
            # The main window exists (never shown, so without a role yet); only the desktop pet
            # is mapped. Under load the pet can come a little after the instance is ready.
            wait_for(lambda: len(display.windows("DUre")) >= 2 and display.mapped("DUre"),
                     what="the main window made and the pet mapped")
            self.assertIsNone(app.poll())
            self.assertEqual([w[1:] for w in display.mapped("DUre")], [(110, 100, True)])
            self.assertEqual(display.mapped("DUre", "main"), [])
            self.assertEqual(oct(os.stat(env.socket).st_mode & 0o777), "0o600")
            self.assertEqual(env.run()[0], 0)
            mapped = wait_for(lambda: display.mapped("DUre", "main"),
                              what="main shown by the second launch")
            self.assertEqual(len(mapped), 1)
            self.assertGreaterEqual(mapped[0][1], 440)
        finally:
            env.stop()
            display.stop()


class UnderAWindowManager(unittest.TestCase):
    """The main window under a window manager (openbox): its page is told when the window cannot
    be seen."""

    @contextlib.contextmanager
    def managed(self):
        """The app under openbox, driven: (display, env, driver)."""
        display = Display()
        env = AppEnv(OPTS.app, display, {"DURE_AUTOMATION": "1"})
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
        driver = None
        try:
            wait_for(lambda: "window id" in xprop(display, "-root", "_NET_SUPPORTING_WM_CHECK"),
                     what="openbox managing the display")
            driver = Driver(env)
            driver.main_window()
            yield display, env, driver
        finally:
            if driver:
                driver.stop()
            env.stop()
            if wm.poll() is None:
                wm.terminate()
                try:
                    wm.wait(10)
                except subprocess.TimeoutExpired:
                    wm.kill()
            display.stop()

    def test_a_page_is_told_while_its_window_cannot_be_seen(self):
        with self.managed() as (display, env, driver):
            wd = driver.session
            wid = wait_for(lambda: display.mapped("DUre", "main"), what="a mapped DUre window")[0][0]
            seen = lambda v: wait_for(lambda: wd.execute("return seen") == v, timeout=10,
                                      what=f"the page told seen {v}")
            seen(True)
            # Another window over the whole screen, then gone again.
            cover = subprocess.Popen([OPTS.testwin, "--class", "Cover", "--geometry", "1280x800+0+0"],
                                     env=env.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, start_new_session=True)
            try:
                # The window manager may keep a new window below the focused one.
                xdotool(env, "windowactivate", cover.stdout.readline().split()[1])
                seen(False)
            finally:
                cover.kill()
                cover.wait(10)
            seen(True)
            # Minimized, then brought back.
            xdotool(env, "windowminimize", str(int(wid, 16)))
            seen(False)
            xdotool(env, "windowactivate", str(int(wid, 16)))
            seen(True)


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=env.env, timeout=120, check=True,
                   stdout=subprocess.DEVNULL)


def xprop(display, *args):
    return x_tool("xprop", "-display", display.name, *args)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--testwin", help="a plain X11 window program (dure-testwin)")
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
