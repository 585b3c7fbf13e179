"""The main road in the real app: sign-in through the browser, home, dock, keys, confirm, results
and restore; a setup link from a second launch; the login running out. The app runs under Xvfb
with WebKitWebDriver, against tools/fake-service on a free loopback port, with a temporary HOME
that holds typical configurations of Claude Code and Codex and tests/fakebin first on PATH.

    python3 mainroad.py --app BUILD/dure --fake-service BUILD/tools/fake-service
        --fixtures SOURCE/tests/fixtures --fakebin SOURCE/tests/fakebin --artifacts DIR [names...]
"""
import argparse
import glob
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse

from harness import (SLOW, MainPage, ServiceApp, TrayMenu, WindowManager, install_desktop_app,
                     policy_violations, wait_for, watch_policy, x_tool)
from xshot import capture
from webdriver import WebDriverError

OPTS = None
EXPIRED = "登录过期了，请重新登录"


class RealApp(MainPage, unittest.TestCase):
    """One app, display and fake service per class. `signed_in` starts the app with the demo
    account's login already stored, as after an earlier sign-in."""

    signed_in = False
    extra_env = None
    prepare = None  # a class method given the app's environment before the app starts

    @classmethod
    def setUpClass(cls):
        run = ServiceApp(OPTS.app, OPTS.fake_service, OPTS.fixtures, OPTS.fakebin,
                         signed_in=cls.signed_in, extra_env=cls.extra_env, prepare=cls.prepare)
        cls.addClassCleanup(run.stop)
        cls.service, cls.env, cls.wd, cls.main = run.service, run.env, run.wd, run.main
        cls.display = run.display
        cls.browser_log = run.browser_log
        cls.session_file = run.session_file

    def setUp(self):
        self.wd.switch_to(self.main)
        watch_policy(self.wd)

    def tearDown(self):
        # Whatever the test did on the main page, the app's own policy blocked none of it.
        self.wd.switch_to(self.main)
        self.assertEqual(policy_violations(self.wd), [], "the app's policy blocked something")

    # What the page shows, beside MainPage's.
    def texts(self, css):
        return self.js("return Array.from(document.querySelectorAll(arguments[0]),"
                       " e => e.textContent.trim());", css)

    def text(self, css):
        """The text of the first element that matches (it must be there)."""
        found = self.texts(css)
        self.assertTrue(found, f"nothing matches {css}")
        return found[0]

    def screenshot(self, name):
        os.makedirs(OPTS.artifacts, exist_ok=True)
        # Let pictures and fonts settle before the picture is taken.
        self.wd.execute_async("const done = arguments[0];"
                              "Promise.all(Array.from(document.images, i => i.decode().catch(() => 0)))"
                              ".then(() => document.fonts.ready)"
                              ".then(() => requestAnimationFrame(() => requestAnimationFrame(done)));")
        self.wd.screenshot(os.path.join(OPTS.artifacts, f"mainroad-{name}.png"))

    # What the user does.
    def sign_in(self):
        """From the sign-in view, "登录" and the browser's round trip, to the home view."""
        self.wait_heading("登录 Brastonvik")
        self.press("#login", lambda: self.on_home() or self.js(
            "const a = document.getElementById('again'); return !!a && !a.hidden;"),
            "the sign-in under way")
        self.wait_home()

    def press(self, css, done, what):
        """Clicks the element, as a person does, until `done()`. The views redraw themselves
        whole on the app's own refreshes, so a press that meets a redraw is lost with its
        element: the press is made again on the new element only when its element was
        replaced before `done()` came."""
        deadline = time.monotonic() + SLOW

        def until(condition):
            wait_for(lambda: done() or condition(), timeout=deadline - time.monotonic(),
                     what=f"{what} after pressing {css}")
        while not done():
            self.js("window.__pressed = document.querySelector(arguments[0]);", css)
            try:
                self.wd.click(css)
            except WebDriverError as e:
                # Caught between two drawings of the view (gone, or there but not yet shown): no
                # press was made, so it is made again once the element is shown.
                if not any(s in str(e) for s in ("stale element", "no such element",
                                                 "element not interactable")):
                    raise
                until(lambda: self.js("const e = document.querySelector(arguments[0]);"
                                      " return !!e && e.getClientRects().length > 0;", css))
                continue
            # Redrawn before done: pressed once more on the new element.
            until(lambda: not self.js("return !!window.__pressed && window.__pressed.isConnected;"))

    def open_keys(self, client):
        """The client's "接入"/"修改" pill, from the home view: the keys view opens at once."""
        self.press(f'.cell[data-id="{client}"] .pill',
                   lambda: self.heading() == "用哪个令牌" or not self.on_home(),
                   f"keys view of {client}")
        self.assertEqual(self.heading(), "用哪个令牌", "left the home view elsewhere")

    def home_file(self, *parts):
        return os.path.join(self.env.home, *parts)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class MainRoad(RealApp):
    """Sign-in, home and dock, keys, confirm, results and the restore of one client, end to end."""

    def test_main_road(self):
        originals = {rel: read(self.home_file(rel))
                     for rel in (".claude/settings.json", ".claude.json", ".codex/config.toml")}

        # Sign-in view.
        self.wait_heading("登录 Brastonvik")
        self.assertEqual(self.text("#sub"), "登录后看余额、一键把 Brastonvik 配到本机的 AI 软件。")
        self.assertTrue(self.js("return document.getElementById('again').hidden"))
        self.screenshot("signin")

        # "登录" opens the service's sign-in page in the default browser, which comes back to the
        # app's loopback callback; the app arrives at the home view.
        self.wd.click("#login")
        self.wait_home()
        with open(self.browser_log) as f:
            log = f.read().splitlines()
        self.assertTrue(log[0].startswith(f"open {self.service.origin}/helper-login?code_challenge="),
                        log)
        self.assertTrue(log[1].startswith("redirect http://127.0.0.1:"), log)
        self.assertIn("登录好了，可以关掉这个页面，回到 DUre。", log[2])
        with open(self.session_file) as f:
            self.assertTrue(f.read().startswith("bvt_"))

        # Home: balance and today's use from the service (3 500 000 and 250 000 units at
        # 500 000 a dollar).
        self.assertEqual(self.text("#balance"), "$7.00")
        self.assertEqual(self.text("#balLine"), "今日已用 $0.50 · 明细")
        self.assertRegex(self.texts(".greet")[0], "^(夜深了|早上好|上午好|中午好|下午好|晚上好)，演示用户$")
        self.assertEqual(self.texts(".bar > span:first-child")[0], "demo · 邀请好友 · 退出登录")

        # The dock: the two installed clients in catalogue order (same use, same state), both
        # waiting to be connected; the placeholder; "更多" holding the twelve clients to download.
        cells = self.js("return Array.from(document.querySelectorAll('#grid > .cell:not([hidden])'),"
                        " c => [c.dataset.id || c.className, c.querySelector('.lbl').textContent,"
                        " (c.querySelector('.pill') || c.querySelector('.sq')).textContent])")
        self.assertEqual(cells, [["codex", "Codex", "接入"], ["claude", "Claude Code", "接入"],
                                 ["cell soon", "NUO", "即将推出"], ["cell more", "更多", "+12"]])
        self.assertEqual(self.js("return Array.from(document.querySelectorAll('.cell[data-id] .pill:not(.out)'),"
                                 " p => p.className)"), ["pill idle", "pill idle"])
        self.assertEqual(self.text("#dockTip"), "还有 2 个没接入")
        self.screenshot("home")

        # Keys: the first usable key is preselected; both keys (two groups) make two sets.
        self.open_keys("claude")
        rows = self.js("return Array.from(document.querySelectorAll('.panel.keys label'),"
                       " l => [l.querySelector('.name').firstChild.textContent,"
                       " l.querySelector('.tag').textContent, l.querySelector('input').checked])")
        self.assertEqual(rows, [["日常", "default", True], ["便宜的", "国模平价", False]])
        self.assertEqual(self.texts("#undo"), [])  # not connected yet: nothing to restore
        self.wd.click('.panel.keys label:nth-of-type(2) input')
        self.screenshot("keys")
        self.wd.click("#next")

        # Confirm: every model ticked, the first set's own default is the default; started from
        # Claude Code, so it is ticked and Codex (one provider at a time) is not.
        self.wait_heading("接入 Claude Code")
        preview = self.wd.invoke("preview")
        self.assertEqual(preview[0], "ok")
        sets = preview[1]["sets"]
        self.assertEqual([s["group"] for s in sets], ["default", "国模平价"])
        self.assertEqual(self.texts(".panel.info .kv span"), ["default", "国模平价", "接口地址"])
        self.assertEqual(self.texts(".panel.info code")[-1], self.service.api_base)
        boxes = self.js("return Array.from(document.querySelectorAll('input[data-set]'),"
                        " b => [Number(b.dataset.set), b.nextElementSibling.textContent, b.checked])")
        self.assertEqual(boxes, [[i, m, True] for i, s in enumerate(sets) for m in s["models"]])
        defaults = self.js("return Array.from(document.querySelectorAll('button.def'),"
                           " b => [Number(b.dataset.set), b.textContent, b.classList.contains('on'), b.hidden])")
        want = [[i, "默认" if (i, m) == (0, sets[0]["default"]) else "设为默认",
                 (i, m) == (0, sets[0]["default"]), False]
                for i, s in enumerate(sets) for m in s["models"]]
        self.assertEqual(defaults, want)
        clients = self.js("return Array.from(document.querySelectorAll('input[data-client]'),"
                          " b => [b.dataset.client, b.checked, b.closest('label').querySelector('small').textContent])")
        note = "同时只接一家服务：勾上就改走 Brastonvik（接默认模型那套），「恢复原样」能换回"
        self.assertEqual(clients, [["codex", False, note], ["claude", True, note]])
        self.assertEqual(self.text("#all"), "全不选")
        self.assertEqual(self.text("#back"), "返回")
        self.assertEqual(self.text(".tip"), "多数软件只是加上 Brastonvik 并设成默认；Codex、Claude Code "
                                               "会换掉默认模型和模型列表。不想用了点「修改」能恢复原样。")
        self.assertFalse(self.js("return document.getElementById('go').disabled"))
        self.screenshot("confirm")
        self.js("app.scrollTop = app.scrollHeight;")
        self.screenshot("confirm-clients")

        # "确认配置" with Codex ticked too: both files written, backups beside them.
        self.wd.click('input[data-client="codex"]')
        self.wd.click("#go")
        self.wait_heading("配置好了")
        results = self.js("return Array.from(document.querySelectorAll('.result'),"
                          " r => [r.className, r.querySelector('b').textContent, r.querySelector('small').textContent])")
        self.assertEqual([r[:2] for r in results], [["result", "Codex"], ["result", "Claude Code"]])
        for _, _, msg in results:
            self.assertTrue(msg.strip(), results)
        self.assertEqual(self.text(".sub"), "已经开着的软件要先退出、再打开才生效。"
                                               "在软件里换模型时，选带 BV 或 Brastonvik 字样的。")
        self.screenshot("results")
        settings = json.loads(read(self.home_file(".claude/settings.json")))
        self.assertEqual(settings["env"]["ANTHROPIC_BASE_URL"], self.service.origin)
        self.assertIn(self.service.api_base.encode(), read(self.home_file(".codex/config.toml")))
        # A writer may write a file more than once; each write that crosses into a new second
        # leaves one more backup, and the oldest holds the file as it was before.
        for rel in (".claude/settings.json", ".codex/config.toml"):
            backups = sorted(glob.glob(self.home_file(rel) + ".bak-bv-*"),
                             key=lambda b: int(b.rsplit("-", 1)[1]))
            self.assertTrue(backups, rel)
            self.assertEqual(read(backups[0]), originals[rel], rel)

        # Home again: both connected.
        self.wd.click("#done")
        self.wait_home()
        wait_for(lambda: self.texts(".cell[data-id] .pill:not(.out)") == ["修改", "修改"],
                 what="both tiles connected")
        self.assertEqual(self.js("return Array.from(document.querySelectorAll('.cell[data-id] .badge.ok'),"
                                 " b => b.closest('.cell').dataset.id)"), ["codex", "claude"])
        self.screenshot("home-connected")

        # Restore of Claude Code from its keys view brings its file back.
        self.open_keys("claude")
        self.assertEqual(self.text("#undo"), "不想用了？恢复 Claude Code 原来的设置")
        self.wd.click("#undo")
        self.wait_heading("恢复 Claude Code 原来的设置？")
        self.screenshot("restore")
        self.wd.click("#restore")
        self.wait_heading("Claude Code 恢复好了")
        self.assertTrue(self.text(".sub"))
        self.screenshot("restored")
        for rel in (".claude/settings.json", ".claude.json"):
            self.assertEqual(read(self.home_file(rel)), originals[rel], rel)
        self.assertIn(self.service.api_base.encode(), read(self.home_file(".codex/config.toml")))
        self.wd.click("#back")
        self.wait_home()
        # Claude Code waits to be connected again, so it comes before the connected Codex.
        wait_for(lambda: self.js("return Array.from(document.querySelectorAll('.cell[data-id] .pill:not(.out)'),"
                                 " p => [p.closest('.cell').dataset.id, p.textContent])")
                 == [["claude", "接入"], ["codex", "修改"]], what="Claude Code back to not connected")


class CommaDesktop(RealApp):
    """A desktop whose number format writes a decimal comma (GTK takes the process locale from
    it): the balance still reads "$0.60" in the home view and the status-bar menu, which is read
    off the session bus."""

    signed_in = True
    extra_env = {"LC_ALL": "de_DE.UTF-8"}

    @classmethod
    def setUpClass(cls):
        # What went over the session bus is kept with the artifacts.
        os.makedirs(OPTS.artifacts, exist_ok=True)
        cls.tray = TrayMenu(os.path.join(OPTS.artifacts, "mainroad-comma-desktop-bus.log"))
        cls.addClassCleanup(cls.tray.stop)
        super().setUpClass()

    def test_the_balance_keeps_its_decimal_point(self):
        self.wait_home()
        self.service.script("/api/user/self", 200, body={
            "success": True,
            "data": {"id": 1, "username": "demo", "display_name": "演示用户", "quota": 300000,
                     "aff_code": "DEMO"}})
        self.js("homeView()")
        wait_for(lambda: self.on_home() and self.text("#balance") == "$0.60",
                 what=f"the balance $0.60 (showing {self.texts('#balance')})")
        self.assertEqual(self.text("#balLine"), "今日已用 $0.50 · 明细")
        self.screenshot("comma-desktop-home")
        wait_for(lambda: "'余额 $0.60'" in self.tray.layout(),
                 what=f"the menu's balance line (the menu: {self.tray.layout()!r})")
        self.assertNotIn("0,60", self.tray.bus_text())


class DeepLink(RealApp):
    """A setup link handed over by a second launch while the home view shows."""

    signed_in = True

    def test_link_from_second_launch_opens_its_confirm_view(self):
        self.wait_home()
        key = self.service.full_key(1)
        link = f"brastonvik://setup?key=sk-{key}&models=gpt-4o,deepseek-chat&group=default"
        code, err = self.env.run(link)
        self.assertEqual(code, 0)
        self.assertNotIn(key, err)
        self.wait_heading("一键配置 Brastonvik")
        shown = self.texts(".panel.info code")
        self.assertEqual(len(shown), 2)
        self.assertTrue(shown[0].startswith("sk-" + key[:4]) and shown[0].endswith(key[-4:]), shown)
        self.assertNotIn(key, self.js("return document.documentElement.outerHTML"))
        self.assertEqual(shown[1], self.service.api_base)
        self.assertEqual(self.texts(".panel.info .kv span"), ["令牌", "接口地址"])
        self.assertEqual(self.texts("input[data-set] + code"), ["gpt-4o", "deepseek-chat"])
        # Opened by the link: no back action and nothing picked, so the two single-provider
        # clients wait to be ticked by hand.
        self.assertEqual(self.text("#back"), "取消")
        self.assertEqual(self.js("return Array.from(document.querySelectorAll('input[data-client]'),"
                                 " b => [b.dataset.client, b.checked])"),
                         [["codex", False], ["claude", False]])
        self.assertTrue(self.js("return document.getElementById('go').disabled"))
        self.assertEqual(self.text("#why"), "至少勾一个客户端")
        self.screenshot("deeplink-confirm")
        self.wd.click("#back")
        self.wait_home()


class GuideAndPlugins(RealApp):
    """The guide of a client set up by hand, the plug-ins page and the lines page, against the
    real core."""

    signed_in = True

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.fakebin_log = os.path.join(tempfile.mkdtemp(prefix="dure-fakebin-"), "log")
        cls.extra_env = {"DURE_FAKEBIN_LOG": cls.fakebin_log}
        super().setUpClass()

    def test_trae_guide_and_the_image_switch(self):
        self.wait_home()
        # Trae installed and opened once; the dock reads it after the installed lookups expire.
        os.makedirs(self.home_file(".trae-cn"))
        user = self.home_file(".config", "Trae CN", "User")
        os.makedirs(user)
        install_desktop_app(os.path.join(self.env.env["XDG_DATA_HOME"], "applications"),
                            "trae.desktop", "Trae", self.home_file("opt", "trae", "trae"))
        # Redrawn until the installed lookups have expired and the dock reads Trae.
        def trae_on_the_dock():
            self.js("homeView()")
            return self.js("return !!document.querySelector('.cell[data-id=\"trae\"]')")
        wait_for(trae_on_the_dock, step=1, what="Trae on the dock")
        self.open_keys("trae")
        self.wd.click("#next")
        self.wait_heading("接入 Trae")
        self.screenshot("guide-trae")

        # "打开 Trae": nothing on this desktop handles Trae's link, so its desktop entry starts it.
        trae = self.home_file("opt", "trae", "trae")
        self.wd.click("#gopen")
        pid = wait_for(lambda: started_program(trae), what="Trae started from its entry")
        os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not started_program(trae), what="Trae ended")
        self.assertEqual(self.text("#gerr"), "")

        # The key button copies the whole key; the first copy adds the image tool to Trae.
        self.wd.click('button[data-copy="key"]')
        copied = self.fakebin_log + ".pbcopy.stdin"
        key = "sk-" + self.service.full_key(1)
        wait_for(lambda: os.path.exists(copied) and read(copied) == key.encode(),
                 what="the key on the clipboard")
        mcp = os.path.join(user, "mcp.json")
        wait_for(lambda: os.path.exists(mcp) and b"brastonvik-image" in read(mcp),
                 what="the image tool in Trae's mcp.json")
        self.wd.click("#gdone")
        self.wait_home()
        self.assertIn("trae", self.js("return filled()"))

        # The plug-ins page: off writes the marker, on takes it away.
        marker = os.path.join(self.env.data_dir, "image-off")
        self.press("#plugins", lambda: self.heading() == "插件管理", "plug-ins view")
        self.wd.click(".plugin")
        wait_for(lambda: os.path.exists(marker), what="the image-off marker")
        self.wd.click(".plugin")
        wait_for(lambda: not os.path.exists(marker), what="no image-off marker")
        self.assertTrue(self.js("return document.getElementById('img').checked"))

        # A data directory the marker cannot be written into: the switch flips back.
        away = self.env.data_dir + ".away"
        os.rename(self.env.data_dir, away)
        with open(self.env.data_dir, "w") as f:
            f.write("not a folder")
        try:
            self.wd.click(".plugin")
            wait_for(lambda: self.text("#imgSay") != "", what="the switch's error")
            self.assertTrue(self.js("return document.getElementById('img').checked"))
            self.assertNotIn("生图关了", self.text("#imgSay"))
        finally:
            os.remove(self.env.data_dir)
            os.rename(away, self.env.data_dir)


    def test_lines_lamps_in_their_colours(self):
        # The fake's health document: default's gpt-4o fine, 国模平价's deepseek-chat slow; no
        # client is connected, so the groups of all the account's keys (default, 国模平价) count.
        green, amber = "rgb(53, 196, 124)", "rgb(240, 168, 58)"
        lamp = "return getComputedStyle(document.getElementById('lamp')).backgroundColor;"
        self.wait_home()
        wait_for(lambda: self.text("#linesSay") != "正在看…", what="the lines summary")
        self.assertEqual(self.text("#linesSay"), "deepseek-chat 有点慢")
        self.assertEqual(self.js(lamp), amber)
        self.press("#lines", lambda: self.heading() == "线路", "lines view")
        rows = self.js("return Array.from(document.querySelectorAll('.lines .line'), l =>"
                       " [l.querySelector('b').textContent,"
                       " getComputedStyle(l.querySelector('.lamp')).backgroundColor]);")
        for theme in ("light", "dark"):
            self.js("document.documentElement.dataset.theme = arguments[0];", theme)
            self.screenshot(f"lines-{theme}")
        self.assertEqual(rows, [["deepseek-chat", amber], ["gpt-4o", green]])
        self.assertEqual(policy_violations(self.wd), [])
        self.wd.click("#back")
        self.wait_home()


def started_program(program):
    """The process id of the program of install_desktop_app while it runs, else None."""
    try:
        pid = int(read(program + ".pid"))
    except (OSError, ValueError):
        return None
    try:
        with open(f"/proc/{pid}/stat") as f:
            return None if f.read().rsplit(")", 1)[1].split()[0] == "Z" else pid
    except OSError:
        return None


class DesktopClients(RealApp):
    """The clients' desktop applications as the desktop lists them, under openbox: desktop entries
    in the test's XDG folders for three desktop clients (one with StartupWMClass, an AppImage in
    the home folder, one under a system-like prefix) and two command-line clients on PATH. Found,
    seen running by a window of theirs, started through their entry or in the user's terminal,
    and uninstalled to the trash or left to the package manager."""

    signed_in = True

    @classmethod
    def prepare(cls, env):
        home = env.home
        cls.system_share = os.path.join(env.root, "system", "usr", "share")
        env.env["XDG_DATA_DIRS"] = os.pathsep.join([cls.system_share, "/usr/local/share",
                                                    "/usr/share"])
        user = os.path.join(env.env["XDG_DATA_HOME"], "applications")
        cls.trae = os.path.join(home, "opt", "trae", "trae")
        install_desktop_app(user, "trae.desktop", "Trae", cls.trae, "StartupWMClass=Trae\n")
        cls.appimage = os.path.join(home, "Applications", "Cursor-1.2.AppImage")
        install_desktop_app(user, "cursor.desktop", "Cursor", cls.appimage)
        cls.qoder_entry = os.path.join(cls.system_share, "applications", "qoder.desktop")
        cls.qoder = os.path.join(env.root, "system", "usr", "lib", "qoder", "qoder")
        install_desktop_app(os.path.dirname(cls.qoder_entry), "qoder.desktop", "Qoder", cls.qoder)
        # Two command-line clients on PATH, each opened once (their folders).
        bin_dir = os.path.join(env.root, "bin")
        os.makedirs(bin_dir)
        for name in ("claude", "pi"):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write("#!/bin/sh\nexec sleep 600\n")
            os.chmod(os.path.join(bin_dir, name), 0o755)
        env.env["PATH"] = bin_dir + os.pathsep + env.env["PATH"]
        os.makedirs(os.path.join(home, ".claude"), exist_ok=True)
        os.makedirs(os.path.join(home, ".pi", "agent"), exist_ok=True)
        # The stand-in terminal of tests/fakebin (first on PATH) records what it is given and runs
        # it, as a terminal does: under the login shell, whose PATH holds no agent of the test's.
        cls.terminal_log = os.path.join(env.root, "terminal.log")
        env.env["DURE_FAKEBIN_LOG"] = cls.terminal_log
        env.env["DURE_FAKEBIN_TERMINAL"] = "run"
        cls.wm = WindowManager(env.display, env)
        cls.addClassCleanup(cls.wm.stop)

    def cell(self, client, css=""):
        return f'.cell[data-id="{client}"] {css}'.strip()

    def launched_script(self, cli):
        """The launch script of the command-line client that the terminal was given."""
        def find():
            if not os.path.exists(self.terminal_log):
                return None
            for line in read(self.terminal_log).decode().splitlines():
                words = line.split("\t")
                if words[0] == "xdg-terminal-exec" and words[-1].endswith(f"/bv-helper-{cli}.command"):
                    return words[-1]
            return None
        return wait_for(find, what=f"the terminal started for {cli}")

    def active_window(self):
        """The window the window manager has made active (its X id), or None."""
        shown = x_tool("xprop", "-display", self.display.name, "-root", "_NET_ACTIVE_WINDOW")
        try:
            return int(shown.rsplit("#", 1)[1].split(",")[0], 16)
        except (IndexError, ValueError):
            return None

    def shows(self, css):
        return self.js("return !!document.querySelector(arguments[0]);", css)

    def test_found_watched_started_and_removed(self):
        self.wait_home()
        dock = ["trae", "qoder", "cursor", "claude", "pi"]
        wait_for(lambda: all(self.shows(self.cell(c)) for c in dock),
                 what="the five clients on the dock")
        self.screenshot("desktop-dock")

        # A window of Trae's (its class and process id): the dock sees it running.
        win = subprocess.Popen([OPTS.testwin, "--class", "Trae", "--geometry", "500x300+600+300"],
                               env=self.env.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
        self.addCleanup(lambda: (win.kill(), win.wait(10)))
        trae_window = int(win.stdout.readline().split()[1])
        wait_for(lambda: self.shows(self.cell("trae", ".ico.on")),
                 what="Trae lit as running")
        self.screenshot("desktop-trae-running")

        # Clicked while it runs, Trae's window comes to the front from behind another one; no
        # second Trae starts.
        other = subprocess.Popen([OPTS.testwin, "--class", "Other", "--geometry", "500x300+620+320"],
                                 env=self.env.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        self.addCleanup(lambda: (other.kill(), other.wait(10)))
        other_window = int(other.stdout.readline().split()[1])
        subprocess.run(["xdotool", "windowactivate", str(other_window)], env=self.env.env,
                       timeout=SLOW)
        wait_for(lambda: self.active_window() == other_window, what="the other window in front")
        self.wd.click(self.cell("trae", '[data-act="launch"]'))
        wait_for(lambda: self.active_window() == trae_window, what="Trae's window in front")
        wait_for(lambda: not self.shows(self.cell("trae", "[data-hopping]")), what="the hop's end")
        self.assertIsNone(started_program(self.trae))

        # Cursor's icon starts its AppImage through the desktop entry.
        self.wd.click(self.cell("cursor", '[data-act="launch"]'))
        pid = wait_for(lambda: started_program(self.appimage),
                       what="the AppImage started from its entry")
        os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not started_program(self.appimage), what="the AppImage ended")

        # pi is not on the login shell's PATH: its terminal stays on the shell's message, the dock
        # says so and lights no running dot.
        self.wd.click(self.cell("pi", '[data-act="launch"]'))
        wait_for(lambda: self.shows(self.cell("pi", "img.nope")), what="pi's launch refused")
        self.assertFalse(self.shows(self.cell("pi", ".ico.on")))
        self.assertFalse(self.shows(self.cell("pi", ".dot.lit")))
        self.assertEqual(self.text("#dockTip"), "pi 没启动起来，原因在刚打开的终端里")
        self.screenshot("desktop-pi-not-started")
        self.assertTrue(os.path.exists(os.path.join(
            os.path.dirname(self.launched_script("pi")), "bv-helper-pi.failed")))

        # Claude Code's icon opens the user's terminal on a script for the login shell.
        self.wd.click(self.cell("claude", '[data-act="launch"]'))
        script = self.launched_script("claude")
        shell = pwd.getpwuid(os.getuid()).pw_shell
        failed = script[:-len(".command")] + ".failed"
        self.assertEqual(read(script).decode(),
                         f"#!{shell} -l\ncd ~/Brastonvik\nclaude || exec /bin/sh -c "
                         f"': >\"$1\"; exec \"$2\"' sh '{failed}' '{shell}'\n")

        # Uninstall the AppImage: into the trash of the home's data folder, with its .trashinfo. The
        # texts call the trash by its name on this desktop.
        self.uninstall("cursor", look=lambda: (
            self.assertIn("挪进回收站，后悔了能拖回来", self.text(".sub")),
            self.both_themes("desktop-cursor-remove")))
        # Off the dock: its cell, if any, is the hidden one under "更多" that offers the download.
        wait_for(lambda: self.on_home() and not self.shows(self.cell("cursor", '[data-act="launch"]')),
                 what="Cursor off the dock")
        trash = os.path.join(self.env.env["XDG_DATA_HOME"], "Trash")
        self.assertFalse(os.path.exists(self.appimage))
        self.assertTrue(os.path.exists(os.path.join(trash, "files", "Cursor-1.2.AppImage")))
        info = read(os.path.join(trash, "info", "Cursor-1.2.AppImage.trashinfo")).decode()
        self.assertIn("Path=" + urllib.parse.quote(self.appimage), info)
        self.assertEqual(self.text("#flash"), "Cursor 已经挪进回收站，后悔了可以从回收站拖回来")
        self.both_themes("desktop-cursor-uninstalled")

        # The system's Qoder: nothing is touched, and the text says how to remove it.
        self.uninstall("qoder")
        wait_for(lambda: self.texts("#err") != [""], what="the removal text")
        self.assertEqual(self.text("#err"), f"Qoder 装在系统目录里（{self.qoder_entry}），"
                                           "DUre 不动它，要用当初装它的办法卸")
        self.assertTrue(os.path.exists(self.qoder_entry))
        self.assertTrue(os.path.exists(self.qoder))
        self.screenshot("desktop-qoder-refused")
        # No tool of the other system was ever asked for.
        with open(os.path.join(self.env.root, "app.log"), errors="replace") as f:
            self.assertNotIn("refused to start", f.read())

    def uninstall(self, client, look=None):
        """The client's "移除…" view, then "卸载" (no redraw of the home view replaces it); `look`
        is called on the view first."""
        self.js("removeView(dock.byId.get(arguments[0]));", client)
        self.wait_for_selector("#uninstall")
        if look:
            look()
        self.wd.click("#uninstall")

    def both_themes(self, name):
        """Pictures of what is shown in the light and the dark theme; the theme is then as it was."""
        was = self.js("return document.documentElement.dataset.theme;")
        for theme in ("light", "dark"):
            self.js("document.documentElement.dataset.theme = arguments[0];", theme)
            self.screenshot(f"{name}-{theme}")
        self.js("document.documentElement.dataset.theme = arguments[0];", was)

    def wait_for_selector(self, css):
        wait_for(lambda: self.shows(css), what=css)


class LoginExpired(RealApp):
    """The login-expired text from a command leads to the sign-in view; quiet refreshes that fail
    for other reasons show nothing."""

    signed_in = True

    def logout_lines(self):
        path = os.path.join(self.env.data_dir, "logout.log")
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return len(f.read().splitlines())

    def test_expired_text_from_commands_leads_to_sign_in(self):
        self.wait_home()

        def keys_next():
            self.open_keys("codex")
            self.wd.click("#next")

        def new_key_groups():
            self.open_keys("codex")
            self.wd.click("#add")

        def new_key_create():
            self.open_keys("codex")
            self.wd.click("#add")
            self.wait_heading("新建令牌")
            self.wd.click("#make")

        cases = [
            # (what, path answering 401, method, the user's way to the command)
            ("choose", "/api/token/1/key", "POST", keys_next),
            ("groups", "/api/user/self/groups", "GET", new_key_groups),
            ("create", "/api/token/", "POST", new_key_create),
        ]
        for what, path, method, act in cases:
            with self.subTest(what):
                self.wait_home()
                before = self.logout_lines()
                # Both tries of the relogin rule see 401; the app then signs out.
                self.service.script(path, 401, times=2, method=method)
                act()
                self.wait_heading("登录 Brastonvik")
                self.assertEqual(self.text("#err"), EXPIRED)
                self.assertEqual(self.text("#sub"), "登录后看余额、一键把 Brastonvik 配到本机的 AI 软件。")
                if what == "choose":
                    self.screenshot("expired")
                wait_for(lambda: not os.path.exists(self.session_file), what="the login dropped")
                self.assertEqual(self.logout_lines(), before + 1)
                self.assertGreaterEqual(len(self.service.requests(path)), 2)
                self.service.clear()
                self.sign_in()

    def test_quiet_refresh_failures_show_nothing_and_expiry_signs_in(self):
        self.wait_home()
        tiles = lambda: self.js("return Array.from(document.querySelectorAll('.cell[data-id]:not([hidden])'),"
                                " c => c.dataset.id)")
        self.assertEqual(tiles(), ["codex", "claude"])

        # pi gets installed outside the app: the dock's poll sees the new list and refreshes the
        # home view quietly. The service fails the first refreshes (an error answer, then a
        # dropped connection): the user goes on seeing the home view, never an error.
        seen = len(self.service.requests("/api/user/self"))
        self.service.script("/api/user/self", 500, times=1, body={"success": False, "message": "坏了"})
        self.service.script("/api/user/self", 200, times=1, drop=True)
        os.makedirs(self.home_file(".pi", "agent"))
        deadline = time.monotonic() + SLOW
        while "pi" not in tiles():
            self.assertTrue(self.on_home(), f"left the home view: {self.heading()!r}")
            self.assertNotIn("连不上 Brastonvik", self.js("return document.body.textContent"))
            self.assertLess(time.monotonic(), deadline, "the new client never showed")
            time.sleep(0.2)
        self.assertGreaterEqual(len(self.service.requests("/api/user/self")), seen + 3)
        self.assertEqual(tiles()[:3], ["pi", "codex", "claude"])

        # A quiet refresh that finds the login refused leads to the sign-in view, saying why.
        self.service.script("/api/user/self", 401, times=1)
        shutil.rmtree(self.home_file(".pi"))
        self.wait_heading("登录 Brastonvik")
        self.assertEqual(self.text("#err"), EXPIRED)
        self.screenshot("signed-out")
        wait_for(lambda: not os.path.exists(self.session_file), what="the login dropped")
        self.sign_in()
        self.assertEqual(tiles(), ["codex", "claude"])


class TopUp(RealApp):
    """A top-up paid in the payment window: the outside page there reaches nothing of the app,
    its return to the website closes the window, and the balance that the fake raises brings the
    waiting view back home. Then one question with a picture to the help chat."""

    signed_in = True
    PAY_TITLE = "Brastonvik 充值"

    def setUp(self):
        super().setUp()
        # Each test starts on the home view, whatever the one before left open.
        self.js("goHome();")

    def shoot_window(self, title, name):
        found = self.display.mapped(title)
        self.assertTrue(found, f"no window {title!r}")
        os.makedirs(OPTS.artifacts, exist_ok=True)
        capture(self.display.name, found[0][0]).save_png(
            os.path.join(OPTS.artifacts, f"mainroad-{name}.png"))

    def pay_page(self):
        """The WebDriver handle of the payment window's page."""
        def find():
            for h in self.wd.handles():
                self.wd.switch_to(h)
                if "/pay?" in self.wd.url():
                    return h
            return None
        try:
            return wait_for(find, what="the payment page")
        finally:
            self.wd.switch_to(self.main)

    def test_top_up_through_the_payment_window(self):
        self.wait_home()
        self.assertEqual(self.text("#balance"), "$7.00")
        self.press("#wallet", lambda: self.heading() == "充值", "top-up view")
        wait_for(lambda: len(self.texts(".chip")) == 6 and "到账" in self.texts(".chip")[0],
                 what="the service's tiers")
        self.screenshot("topup")
        self.wd.click('.chip[data-i="1"]')
        self.wd.click("#pay")
        self.wait_heading("在弹出的窗口里扫码付款")
        self.assertEqual(self.text("#app .sub"), "应付 ¥30.00。付完这里会自动更新，不用手动刷新")
        self.screenshot("topup-waiting")

        # The payment page shows in its window and finds no bridge of the app.
        wait_for(lambda: any(r["target"].startswith("/pay/probe") for r in self.service.pay_requests()),
                 what="the payment page's load")
        probes = [r["target"] for r in self.service.pay_requests() if r["target"].startswith("/pay/probe")]
        self.assertEqual(probes, ["/pay/probe?bridge=0"])
        wait_for(lambda: self.display.mapped(self.PAY_TITLE), what="the pay window")
        _, width, height, _ = self.display.mapped(self.PAY_TITLE)[0]
        self.assertEqual((width, height), (520, 740))
        pay = self.pay_page()
        self.wd.switch_to(pay)
        self.wd.painted()
        self.wd.switch_to(self.main)
        self.shoot_window(self.PAY_TITLE, "pay-window")

        # The user pays; the page sends the browser back to the website: the window goes, and
        # the website never sees that request.
        self.wd.switch_to(pay)
        self.wd.click("#paid")
        self.wd.switch_to(self.main)
        wait_for(lambda: any(r["target"].startswith("/pay/done") for r in self.service.pay_requests()),
                 step=0.02, what="the payment")
        wait_for(lambda: not self.display.windows(self.PAY_TITLE), step=0.05,
                 what="the pay window gone")
        self.assertEqual(self.service.requests("/console/topup"), [])

        # The worker follows the balance every 5 s: the waiting view goes home with the news.
        wait_for(lambda: self.on_home() and self.texts("#flash .said"),
                 what="the balance after the payment")
        self.assertEqual(self.text("#flash"), "到账了，现在余额 $11.29")
        self.screenshot("topup-arrived")

    def test_help_chat_question_with_a_picture(self):
        self.wait_home()
        self.press("#askme", lambda: self.js("return !!document.getElementById('q');"),
                   "help chat")
        self.wd.execute_async(
            "const done = arguments[0]; const c = document.createElement('canvas');"
            "c.width = 300; c.height = 200; const g = c.getContext('2d');"
            "g.fillStyle = '#c33'; g.fillRect(0, 0, 300, 200);"
            "c.toBlob(b => addPics([new File([b], 'shot.png', {type: 'image/png'})]).then(done),"
            " 'image/png');")
        self.wd.execute("document.getElementById('q').value = arguments[0];", "这个报错怎么办")
        self.wd.click("#send")
        wait_for(lambda: self.texts("#msgs .msg.bot")[-1:] == ["这是小助理的回答。"],
                 what="the answer")
        bodies = [json.loads(r["body"]) for r in self.service.requests("/v1/chat/completions")]
        self.assertEqual(len(bodies), 1)
        last = bodies[0]["messages"][-1]
        self.assertEqual(last["content"][0], {"type": "text", "text": "这个报错怎么办"})
        self.assertTrue(last["content"][1]["image_url"]["url"].startswith("data:image/png;base64,"))
        self.screenshot("chat")

    def test_key_management_changes_keys_in_the_order_of_the_clicks(self):
        self.wait_home()
        self.press("#tokens", lambda: self.heading() == "令牌管理", "key management view")
        before = len(self.service.requests(""))
        # A new key.
        self.wd.click("#add")
        self.wait_heading("新建令牌")
        self.js("const n = document.getElementById('name'); n.value = '测试用'; "
                "n.dispatchEvent(new Event('input'));")
        self.wd.click("#save")
        wait_for(lambda: self.texts("#flash") == ["建好了，点「复制」拿令牌"], what="the new key")
        self.screenshot("tokens")
        names = self.texts(".client.tok .name")
        row = next(i for i, n in enumerate(names) if n.startswith("测试用"))
        # Edited, disabled, deleted.
        self.wd.click(f'[data-edit="{row}"]')
        self.wait_heading("修改令牌")
        self.js("document.getElementById('nolimit').click();"
                "document.getElementById('limit').value = '12.5';")
        self.wd.click("#save")
        wait_for(lambda: self.texts("#flash") == ["已保存"], what="the saved key")
        self.wd.click(f'[data-edit="{row}"]')
        self.wait_heading("修改令牌")
        self.wd.click("#toggle")
        wait_for(lambda: self.texts("#flash") == ["已停用"], what="the disabled key")
        self.wd.click(f'[data-edit="{row}"]')
        self.wait_heading("修改令牌")
        self.wd.click("#del")
        self.assertEqual(self.text("#del"), "再点一次确认删除（删了找不回）")
        # The confirming click counts once the short pause after the first one is over.
        wait_for(lambda: not self.js("return document.getElementById('del').classList"
                                     ".contains('wait')"), what="the confirmation ready")
        self.wd.click("#del")
        wait_for(lambda: self.texts("#flash") == ["已删除"], what="the deleted key")
        changes = [(r["method"], r["target"].split("?")[0].rstrip("0123456789"), r["target"])
                   for r in self.service.requests("")[before:] if r["method"] != "GET"]
        self.assertEqual([c[:2] for c in changes],
                         [("POST", "/api/token/"), ("PUT", "/api/token/"), ("PUT", "/api/token/"),
                          ("DELETE", "/api/token/")], changes)
        self.assertIn("status_only=true", changes[2][2])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--fakebin", required=True)
    parser.add_argument("--testwin")
    parser.add_argument("--artifacts", required=True)
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
