"""The main window as a user meets it on a desktop: the real app under Xvfb and openbox, driven
through WebKitWebDriver and real X input (xdotool), against tools/fake-service, signed in with
the demo account. A test that looks at the window leaves its pictures in the light and the dark
theme (the window as the screen shows it, window buttons included) in the artifacts; the others
leave theirs only with --pictures (or DURE_PICTURES=1), for a person to look at.

    python3 mainwindow.py --app BUILD/dure --fake-service BUILD/tools/fake-service
        --fixtures SOURCE/tests/fixtures --fakebin SOURCE/tests/fakebin
        --testclip BUILD/tests/e2e/dure-testclip --artifacts DIR [--pictures] [names...]
"""
import argparse
import base64
import json
import os
import struct
import subprocess
import sys
import threading
import unittest
import zlib

import xshot
from harness import SLOW, MainPage, ServiceApp, TrayMenu, wait_for, x_tool

OPTS = None
EXPIRED = "登录过期了，请重新登录"
TOO_LARGE = "图片太大了，截个图再发"
COLOURS = {"light": "#f6f7f9", "dark": "#0b1220"}  # the page's background (--bg)


def ink_right(shot, box, bg):
    """The right-most x inside box (left, top, right, bottom, in window pixels, with 40 px to
    spare on the right) where something other than the background colour is drawn; box's left
    when nothing is."""
    want = tuple(int(bg[i:i + 2], 16) for i in (1, 3, 5))
    left, top, right, bottom = box
    for x in range(min(shot.width, right + 40) - 1, left, -1):
        for y in range(max(0, top), min(shot.height, bottom)):
            got = shot.rows[y][3 * x:3 * x + 3]
            if sum(abs(a - b) for a, b in zip(got, want)) > 60:
                return x
    return left


def drawn_runs(shot, box, bg):
    """The runs of columns inside box (left, top, right, bottom) where something other than the
    background is drawn, as [first x, last x] pairs; runs closer than 8 px are one."""
    want = tuple(int(bg[i:i + 2], 16) for i in (1, 3, 5))
    left, top, right, bottom = box
    runs = []
    for x in range(left, right):
        if any(sum(abs(a - b) for a, b in zip(shot.rows[y][3 * x:3 * x + 3], want)) > 60
               for y in range(top, bottom)):
            if runs and x - runs[-1][1] < 8:
                runs[-1][1] = x
            else:
                runs.append([x, x])
    return runs


def many_pixels_png(width, height):
    """A PNG of one bit a pixel, all black: a few kilobytes whatever its size."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    row = b"\0" * (1 + (width + 7) // 8)
    pixels = zlib.compressobj(9)
    data = b"".join(pixels.compress(row) for _ in range(height)) + pixels.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


class MainWindow(MainPage, unittest.TestCase):
    """One app under openbox for the whole class; the tests run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(OPTS.artifacts, exist_ok=True)
        cls.tray = TrayMenu(os.path.join(OPTS.artifacts, f"mainwindow-{OPTS.part}-bus.log"))
        cls.addClassCleanup(cls.tray.stop)
        # The pages are painted as users see them, without GL compositing (the app keeps it
        # under automation only for WebDriver's screenshots, which these tests do not take).
        run = ServiceApp(OPTS.app, OPTS.fake_service, OPTS.fixtures, OPTS.fakebin,
                         signed_in=True, window_manager=True,
                         extra_env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
        cls.addClassCleanup(run.stop)
        cls.run_, cls.service, cls.env, cls.wd = run, run.service, run.env, run.wd
        cls.display, cls.main = run.display, run.main
        cls.wid = wait_for(lambda: cls.display.mapped("DUre", "main"),
                           what="the main window mapped")[0][0]

    def setUp(self):
        self.wd.switch_to(self.main)
        self.set_theme("light")
        self.js("goHome();")
        self.wait_home()

    # What the page shows, beside MainPage's.
    def text(self, css):
        return self.js("const e = document.querySelector(arguments[0]);"
                       " return e && e.textContent.trim();", css)

    def settle(self, quiet_ms=300):
        """Waits (10 s at most) until the view has not been redrawn for quiet_ms."""
        self.wd.execute_async(
            "const quiet = arguments[0], done = arguments[1];"
            "const start = performance.now(); let last = start;"
            "const seen = new MutationObserver(() => (last = performance.now()));"
            "seen.observe(app, {childList: true, subtree: true, characterData: true});"
            "(function check() { const now = performance.now();"
            " if (now - last >= quiet || now - start > 10000) { seen.disconnect(); done(); }"
            " else setTimeout(check, 50); })();", quiet_ms)

    def set_theme(self, theme):
        """The page's own theme button, pressed until the page shows the theme."""
        if self.js("return document.documentElement.dataset.theme") != theme:
            self.js("document.getElementById('theme').click();")
        wait_for(lambda: self.js("return document.documentElement.dataset.theme") == theme,
                 what=f"the {theme} theme")

    # The window as the screen shows it.
    def x(self, *args):
        return x_tool(*args, env=self.env.env)

    def geometry(self):
        """(x, y, width, height) of the main window on the screen."""
        out = self.x("xwininfo", "-display", self.display.name, "-id", self.wid)
        field = lambda name: int(out.split(name + ":")[1].split()[0])
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def page_painted(self):
        """Waits until the page has drawn its current state: pictures and fonts ready, two
        frames later."""
        self.wd.execute_async("const done = arguments[0];"
                              "Promise.all(Array.from(document.images, i => i.decode().catch(() => 0)))"
                              ".then(() => document.fonts.ready)"
                              ".then(() => requestAnimationFrame(() => requestAnimationFrame(done)));")

    def shoot(self, name):
        """The window (page and window buttons) as the screen shows it, once the page has drawn
        its state and two pictures in a row agree; into the artifacts as mainwindow-NAME.png."""
        self.page_painted()
        shot = xshot.capture(self.display.name, self.wid)
        for _ in range(30):
            again = xshot.capture(self.display.name, self.wid)
            if again.rows == shot.rows:
                break
            shot = again
        shot.save_png(os.path.join(OPTS.artifacts, f"mainwindow-{name}.png"))
        return shot

    def both_themes(self, name, check=None):
        """Pictures of the view in the light and the dark theme; `check(theme, shot)` looks at
        each. Without a check they are for a person only: taken with --pictures. The view stays
        as it is: only the theme changes."""
        if check is None and not OPTS.pictures:
            return
        for theme in ("light", "dark"):
            self.set_theme(theme)
            shot = self.shoot(f"{name}-{theme}")
            if check:
                check(theme, shot)
        self.set_theme("light")

    def page_point(self, css, dx=None, dy=None):
        """A point of the element on the screen: its centre, or dx/dy from its top-left."""
        r = self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                    " return [r.left, r.top, r.width, r.height];", css)
        x, y, _, _ = self.geometry()
        return (x + round(r[0] + (r[2] / 2 if dx is None else dx)),
                y + round(r[1] + (r[3] / 2 if dy is None else dy)))

    def pointer_to(self, point):
        self.x("xdotool", "mousemove", "--sync", str(point[0]), str(point[1]))

    # What the user does.
    def open_tokens_form(self, row):
        self.settle()
        self.wd.click("#tokens")
        self.wait_heading("令牌管理")
        self.wd.click(f'[data-edit="{row}"]')
        self.wait_heading("修改令牌")

    def sign_in(self):
        self.wait_heading("登录 Brastonvik")
        self.settle()
        self.wd.click("#login")
        self.wait_home()

    # Item by item.
    def test_1_the_page_reaches_the_top_edge_under_the_window_buttons(self):
        x0, y0, width, height = self.geometry()
        self.assertEqual((width, height), (440, 620), "the window is the page's size")
        self.assertEqual(self.js("return [innerWidth, innerHeight]"), [440, 620])
        self.assertIn("= 0, 0, 0, 0", self.x("xprop", "-display", self.display.name, "-id",
                                             self.wid, "_NET_FRAME_EXTENTS"))
        self.assertIn('"DUre"', self.x("xprop", "-display", self.display.name, "-id", self.wid,
                                       "_NET_WM_NAME"))

        buttons = []

        def looks(theme, shot):
            bg = COLOURS[theme]
            # The page's own colour from the top edge down, between the buttons and the logo.
            self.assertEqual({shot.pixel(x, y) for x in (120, 140) for y in range(0, 52, 4)},
                             {bg}, theme)
            # The window buttons draw over the page's top-left corner, inside its header row:
            # close, then minimise.
            buttons[:] = drawn_runs(shot, (0, 0, 110, 52), bg)
            self.assertEqual(len(buttons), 2, f"the window buttons ({theme}): {buttons}")
        self.both_themes("title-bar", looks)

        # The page's header moves the window. The window manager takes the drag over once the
        # page's request reached it: the pointer creeps on, button held, until the window
        # follows, then goes the rest of the way.
        start = self.page_point("header", dx=300, dy=26)
        self.x("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]), "mousedown", "1")
        try:
            for step in range(1, 200):
                self.x("xdotool", "mousemove", "--sync", str(start[0] + step % 2),
                       str(start[1] + step % 2))
                if self.geometry()[:2] != (x0, y0):
                    break
            self.pointer_to((start[0] + 80, start[1] + 60))
            wait_for(lambda: self.geometry()[0] >= x0 + 70 and self.geometry()[1] >= y0 + 50,
                     what=f"the window dragged by its header (at {self.geometry()})")
        finally:
            self.x("xdotool", "mouseup", "1")
        self.assertEqual(self.geometry()[2:], (440, 620))

        # The buttons work: close hides the window, minimise iconifies it; a second launch
        # brings it back each time.
        state = lambda: self.x("xprop", "-display", self.display.name, "-id", self.wid,
                               "_NET_WM_STATE")
        for (left, right), gone in zip(buttons, (
                lambda: not self.display.mapped("DUre", "main"),
                lambda: "_NET_WM_STATE_HIDDEN" in state())):
            x, y, _, _ = self.geometry()
            self.pointer_to((x + (left + right) // 2, y + 26))
            self.x("xdotool", "click", "1")
            wait_for(gone, what="the window closed or minimised by its button")
            self.assertEqual(self.env.run()[0], 0)
            wait_for(lambda: self.display.mapped("DUre", "main") and
                     "_NET_WM_STATE_HIDDEN" not in state(),
                     what="the window back after a second launch")

    def test_2_the_dock_line_shows_the_whole_text_after_hovering(self):
        self.settle()
        self.js("moreOpen = true; openMore();")
        self.settle()
        # A short line, then a longer one: the longer one is drawn whole, not only as wide as
        # the short one was.
        for theme in ("light", "dark"):
            self.set_theme(theme)
            for css in ('.cell.soon', '.cell:has([data-for="trae"])'):
                want = self.js("return document.querySelector(arguments[0]).dataset.line", css)
                self.pointer_to(self.page_point(css))
                wait_for(lambda: self.text("#dockTip") == want, what=f"the line of {css}")
            shot = self.shoot(f"dock-line-{theme}")
            box = self.js("const p = document.getElementById('dockTip');"
                          "const r = document.createRange(); r.selectNodeContents(p);"
                          "const q = r.getClientRects()[0];"
                          "return [q.left, q.top, q.right, q.bottom].map(Math.round);")
            drawn = ink_right(shot, box, COLOURS[theme])
            self.assertGreaterEqual(drawn, box[2] - 16,
                                    f"the line is drawn to x={drawn}, its text ends at {box[2]}"
                                    f" ({theme})")
        self.pointer_to(self.page_point("header"))

    def test_3_the_bottom_bar_keeps_the_sign_out_link_in_sight(self):
        self.settle()
        long = "邀请链接已复制，发给好友。好友每次充值，你拿 10%。" * 2
        self.js("homeView(false, arguments[0]);", long)
        wait_for(lambda: self.text("#flash") == long, what="the long message")
        # The home view redraws once its account read comes back; scroll the bar into sight
        # after that.
        self.settle()
        self.js("app.scrollTop = app.scrollHeight;")
        wait_for(lambda: self.js("return document.getElementById('logout')"
                                 ".getBoundingClientRect().bottom <= innerHeight"),
                 what="the bottom bar scrolled into sight")

        def link_in_sight(theme, shot):
            seen = self.js(
                "const box = e => e.getBoundingClientRect();"
                "const link = box(document.getElementById('logout'));"
                "const side = box(document.querySelector('.bar > span'));"
                "const flash = box(document.getElementById('flash'));"
                "return [link.right <= side.right + 0.5, link.right <= flash.left,"
                " link.right <= innerWidth, link.bottom <= innerHeight,"
                " document.elementFromPoint(link.left + 2, link.top + link.height / 2).id];")
            self.assertEqual(seen, [True, True, True, True, "logout"], theme)
        self.both_themes("bottom-bar", link_in_sight)

    def test_4_a_double_click_on_delete_cannot_skip_the_confirmation(self):
        self.open_tokens_form(0)
        deletes = lambda: [r for r in self.service.requests("") if r["method"] == "DELETE"]
        before = len(deletes())
        # A real double click of the X pointer.
        point = self.page_point("#del")
        self.pointer_to(point)
        self.x("xdotool", "click", "--repeat", "2", "--delay", "60", "1")
        wait_for(lambda: self.text("#del") == "再点一次确认删除（删了找不回）",
                 what="the confirmation text")
        self.assertEqual(self.heading(), "修改令牌")
        self.both_themes("delete-armed")
        self.assertEqual(len(deletes()), before, "the double click deleted the key")
        # Once the pause is over, the second click deletes.
        wait_for(lambda: not self.js("return document.getElementById('del').classList.contains('wait')"),
                 what="the confirmation ready")
        self.x("xdotool", "click", "1")
        wait_for(lambda: self.text("#flash") == "已删除", what="the key deleted")
        self.assertEqual(len(deletes()), before + 1)

    def test_5_another_group_after_an_unusable_one_makes_a_new_key(self):
        self.settle()
        self.js("keysView(homeData, ['codex']);")
        self.wait_heading("用哪个令牌")
        self.wd.click("#add")
        self.wait_heading("新建令牌")
        made = lambda: [json.loads(r["body"]) for r in self.service.requests("/api/token/")
                        if r["method"] == "POST"]
        before = len(made())
        # The demo account's group "auto" offers no model.
        self.wd.click('input[value="auto"]')
        self.wd.click("#make")
        wait_for(lambda: self.text("#err") == "这个令牌没有能用的模型",
                 what="the unusable key")
        self.wd.click('input[value="default"]')
        self.wd.click("#make")
        self.wait_heading("接入 Codex")
        self.assertEqual([m.get("group") for m in made()[before:]], ["auto", "default"])
        note = "先建的「DUre-auto」没用上，不要的话在首页「令牌管理」里删掉"
        self.assertEqual(self.text("#left"), note)
        self.both_themes("new-key-after-unusable-group")

    def test_6_a_picture_on_the_clipboard_pastes_into_the_help_chat(self):
        self.settle()
        self.wd.click("#askme")
        wait_for(lambda: self.js("return !!document.getElementById('q')"), what="the chat")
        png = os.path.join(self.env.root, "shot.png")
        url = self.wd.execute_async(
            "const done = arguments[0]; const c = document.createElement('canvas');"
            "c.width = 160; c.height = 100; const g = c.getContext('2d');"
            "g.fillStyle = '#c33'; g.fillRect(0, 0, 160, 100);"
            "g.fillStyle = '#fff'; g.fillRect(40, 25, 80, 50); done(c.toDataURL('image/png'));")
        with open(png, "wb") as f:
            f.write(base64.b64decode(url.split(",", 1)[1]))
        # The X clipboard holds the picture (xclip serves it until it is stopped).
        clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png",
                                 "-i", png], env=self.env.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_for(lambda: "image/png" in self.x("xclip", "-o", "-selection", "clipboard",
                                                    "-t", "TARGETS"),
                     what="the picture on the clipboard")
            self.x("xdotool", "windowactivate", "--sync", self.wid)
            self.js("document.getElementById('q').focus();")
            self.x("xdotool", "key", "--clearmodifiers", "ctrl+v")
            wait_for(lambda: self.js("return pics.length") == 1,
                     what=f"the pasted picture (error line: {self.text('#picErr')!r})")
        finally:
            clip.terminate()
            clip.wait(10)
        self.assertEqual(self.js("return pics[0]"), url)
        self.both_themes("paste-picture")
        self.js("pics = []; drawPics();")

    def test_6_pictures_too_large_are_refused_and_the_app_lives(self):
        # Owners that would have the app take in 2 GiB, or decode a picture of a few kilobytes
        # into more than a gigabyte of pixels, in the format the clipboard's own PNG comes in and
        # in one the app decodes itself: each paste is refused with the text for a picture too
        # large, and the app stays.
        self.settle()
        self.wd.click("#askme")
        wait_for(lambda: self.js("return !!document.getElementById('q')"), what="the chat")
        self.js("window.__errs = []; const line = document.getElementById('picErr');"
                "new MutationObserver(() => __errs.push(line.textContent))"
                ".observe(line, {childList: true, characterData: true, subtree: true});")
        bomb = os.path.join(self.env.root, "bomb.png")
        with open(bomb, "wb") as f:
            f.write(many_pixels_png(20000, 20000))
        xclip = ["xclip", "-quiet", "-selection", "clipboard", "-i", bomb, "-t"]
        cases = [("20000 x 20000 PNG as image/png", xclip + ["image/png"], "image/png"),
                 ("20000 x 20000 PNG as image/bmp", xclip + ["image/bmp"], "image/bmp"),
                 ("2 GiB as image/png", [OPTS.testclip, "--target", "image/png",
                                         "--bytes", str(2 << 30)], "image/png")]
        for what, owner, target in cases:
            with self.subTest(what):
                clip = subprocess.Popen(owner, env=self.env.env, stdout=subprocess.PIPE, text=True,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
                said = []
                threading.Thread(target=lambda: said.extend(clip.stdout), daemon=True).start()
                try:
                    wait_for(lambda: target in self.x("xclip", "-o", "-selection", "clipboard",
                                                      "-t", "TARGETS"),
                             what=f"{what} on the clipboard")
                    errors = len(self.js("return __errs"))
                    self.x("xdotool", "windowactivate", "--sync", self.wid)
                    self.js("document.getElementById('q').focus();")
                    self.x("xdotool", "key", "--clearmodifiers", "ctrl+v")
                    wait_for(lambda: TOO_LARGE in self.js("return __errs")[errors:],
                             what=f"the refusal (error lines: {self.js('return __errs')!r})")
                    self.assertEqual(self.js("return pics.length"), 0)
                    self.assertIsNotNone(self.run_.app_pid(), "the app alive")
                    if owner[0] == OPTS.testclip:
                        # The app stopped taking pieces near its limit and let the owner go.
                        sent = wait_for(lambda: [int(l.split()[1]) for l in said
                                                 if l.startswith("sent ")],
                                        what="the owner's transfer ended")
                        self.assertLess(sent[0], 2 * 20_000_000)
                finally:
                    clip.terminate()
                    clip.wait(10)
                    clip.stdout.close()
                self.js("__errs = [];")

    def test_7_sign_out_takes_the_balance_out_of_the_menu(self):
        wait_for(lambda: "'余额 $7.00'" in self.tray.layout(),
                 what=f"the balance in the menu (the menu: {self.tray.layout()!r})")
        self.settle()
        self.wd.click("#logout")
        self.wait_heading("登录 Brastonvik")
        wait_for(lambda: "'余额 —'" in self.tray.layout(),
                 what=f"the menu without a balance (the menu: {self.tray.layout()!r})")
        self.assertNotIn("$7.00", self.tray.layout())
        self.both_themes("signed-out")
        self.sign_in()
        wait_for(lambda: "'余额 $7.00'" in self.tray.layout(),
                 what="the balance back after the next sign-in")

    def test_8_a_login_the_service_refuses_leads_to_sign_in_with_the_reason(self):
        log = os.path.join(self.env.data_dir, "logout.log")

        def lines():
            if not os.path.exists(log):
                return 0
            with open(log) as f:
                return len(f.read().splitlines())
        before = lines()
        self.settle()
        # The service refuses the login from now on; the balance, followed every 5 s after
        # watch_balance, meets it twice under the relogin rule and the app signs out.
        self.service.script("/api/user/self", 401)
        try:
            self.assertEqual(self.wd.invoke("watch_balance"), ["ok", None])
            # Two balance checks 5 s apart must meet the refusal first: on a busy machine that
            # takes longer than one slow step.
            self.wait_heading("登录 Brastonvik", timeout=3 * SLOW)
            self.assertEqual(self.text("#err"), EXPIRED)
            self.assertEqual(lines(), before + 1)
            wait_for(lambda: "'余额 —'" in self.tray.layout(),
                     what="the menu without a balance")
            self.both_themes("login-expired",
                             lambda theme, shot: self.assertEqual(self.text("#err"), EXPIRED))
        finally:
            self.service.clear()
        self.sign_in()

    def test_9_a_two_line_message_the_top_up_minimum_and_the_plug_ins_show_whole(self):
        self.settle()
        said = "Cursor 已经挪进回收站，后悔了可以从回收站拖回来"
        # The dock's more panel open makes the home view taller than the window.
        self.js("moreOpen = true; homeView(false, arguments[0]);", said)
        wait_for(lambda: self.text("#flash") == said, what="the message")
        self.settle()

        def message_whole(theme, shot):
            # Every line of the message inside the view's visible box.
            seen = self.js(
                "const box = app.getBoundingClientRect(); const r = document.createRange();"
                "r.selectNodeContents(document.getElementById('flash'));"
                "const lines = Array.from(r.getClientRects());"
                "return [new Set(lines.map(q => Math.round(q.top))).size,"
                " lines.filter(q => q.top < box.top - 0.5 || q.bottom > box.bottom + 0.5).length];")
            self.assertGreaterEqual(seen[0], 2, f"the message takes one line ({theme})")
            self.assertEqual(seen[1], 0, f"lines of the message out of sight ({theme})")
        self.both_themes("two-line-message", message_whole)

        self.wd.click("#wallet")
        self.wait_heading("充值")
        wait_for(lambda: "最少" in (self.js("return document.getElementById('amount').placeholder")
                                   or ""), what="the minimum in the placeholder")

        def placeholder_fits(theme, shot):
            room, wide = self.js(
                "const el = document.getElementById('amount'); const st = getComputedStyle(el);"
                "const pen = document.createElement('canvas').getContext('2d'); pen.font = st.font;"
                "return [el.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight),"
                " pen.measureText(el.placeholder).width];")
            self.assertLessEqual(wide, room + 1, f"the placeholder is cut ({theme})")
        self.both_themes("topup-minimum", placeholder_fits)

        self.assertEqual(self.wd.invoke("set_image", {"on": True}), ["ok", None])
        self.js("goHome();")
        self.wait_home()
        self.settle()
        self.wd.click("#plugins")
        self.wait_heading("插件管理")
        wait_for(lambda: self.js("return document.getElementById('img').checked"),
                 what="pictures switched on")

        def no_empty_tip(theme, shot):
            self.assertEqual(self.js("return Array.from(document.querySelectorAll('main .tip'))"
                                     ".filter(t => t.offsetParent && !t.textContent.trim()).length"),
                             0, f"an empty tip box ({theme})")
        self.both_themes("plugins-on", no_empty_tip)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--fakebin", required=True)
    parser.add_argument("--testclip", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--part", default="all", help="names this run's files among the artifacts")
    parser.add_argument("--pictures", action="store_true",
                        default=os.environ.get("DURE_PICTURES", "") not in ("", "0"),
                        help="also the pictures that no check looks at")
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
