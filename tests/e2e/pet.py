"""The desktop pet in the real app under Xvfb and openbox: started as at login (--hidden), signed in
against tools/fake-service, with plain X11 test windows (dure-testwin) that the class table of the
test names as clients. The pet is looked at from outside, as a user's desktop sees it: xprop,
xwininfo, xdotool and xwd; the pages' state is read through WebDriver."""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

import xshot
from harness import (AppEnv, Display, Driver, FakeService, install_fake_browser, policy_violations,
                     wait_for, watch_policy, x_tool)

def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--testwin", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--artifacts", required=True)
    return parser.parse_known_args()


OPTS, REST = options() if __name__ == "__main__" else (None, [])
FEET = 74  # from the pet window's top edge down to the character's feet
REOPEN_GUARD = 0.5  # seconds: the app keeps the bubble closed this long after it closed


class X:
    """The display as seen from outside the app."""

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display.name)

    def run(self, *args):
        return x_tool(*args, env=self.env)

    def prop(self, wid, name):
        return self.run("xprop", "-id", str(wid), name)

    def by_role(self, role):
        """The top-level window of the app with this role (the window's label), or None."""
        for title in ("DUre", "Vikko"):
            for wid, *_ in self.display.windows(title, role):
                return int(wid, 16)
        return None

    def viewable(self, wid):
        return "IsViewable" in self.run("xwininfo", "-id", str(wid))

    def geometry(self, wid):
        """Absolute (x, y, w, h) of the window itself, without its frame."""
        info = self.run("xwininfo", "-id", str(wid))
        num = lambda k: int(re.search(rf"{k}:\s+(-?\d+)", info).group(1))
        return (num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"),
                num("Height"))

    def frame_top(self, wid):
        """The top edge of the window with the manager's frame."""
        extents = re.findall(r"\d+", self.prop(wid, "_NET_FRAME_EXTENTS").split("=")[-1])
        top = int(extents[2]) if len(extents) == 4 else 0
        return self.geometry(wid)[1] - top

    def stacking(self):
        """The managed windows from the bottom up."""
        text = self.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        return [int(h, 16) for h in re.findall(r"0x[0-9a-f]+", text)]

    def focus(self):
        out = self.run("xdotool", "getwindowfocus").strip()
        return int(out) if out.isdigit() else None

    def click(self, x, y, button=1):
        self.run("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def move(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y))

    def key(self, *keys):
        self.run("xdotool", "key", *keys)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "30", text)

    def frame(self, wid):
        """The window manager's frame around the window (its parent)."""
        return int(re.search(r"Parent window id: (0x[0-9a-f]+)",
                             self.run("xwininfo", "-tree", "-id", str(wid))).group(1), 16)

    def under_pointer(self):
        """The top-level window (a frame, under a window manager) under the pointer, as the X
        server finds it for a click."""
        out = self.run("xdotool", "getmouselocation", "--shell")
        found = re.search(r"^WINDOW=(\d+)", out, re.M)
        return int(found.group(1)) if found else None

    def popup_menu(self):
        """Whether a popup menu is on screen."""
        tree = self.run("xwininfo", "-root", "-children")
        for wid in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in self.prop(wid, "_NET_WM_WINDOW_TYPE") and \
                    self.viewable(wid):
                return True
        return False

    def screenshot(self, name):
        root = re.search(r"Window id: (0x[0-9a-f]+)", self.run("xwininfo", "-root")).group(1)
        xshot.capture(self.display.name, root).save_png(os.path.join(OPTS.artifacts, name))


class TestWindow:
    """dure-testwin: a client's window as far as the pet can tell."""

    def __init__(self, env, app_class, geometry, pid=True):
        self.proc = subprocess.Popen([OPTS.testwin, "--class", app_class, "--geometry", geometry,
                                      *([] if pid else ["--no-pid"])],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=env, start_new_session=True)
        self.wid = int(self.proc.stdout.readline().split()[1])
        self.clicks = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("click"):
                self.clicks.append(line.split()[1:])

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


def character_built():
    """The pet page draws the character of buddy.js; without it the page cannot start."""
    return OPTS is not None and os.path.exists(os.path.join(OPTS.web, "buddy.js"))


@unittest.skipUnless(character_built(), "the pet page needs buddy.js")
class PetOnTheDesktop(unittest.TestCase):
    """One app for the whole class: the windows' settings, placement, clicks and the bubble."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.service = FakeService(OPTS.fake_service)
        cls.addClassCleanup(cls.service.stop)
        cls.env = AppEnv(OPTS.app, cls.display, {
            "DURE_AUTOMATION": "1",
            "DURE_WEBSITE_ORIGIN": cls.service.origin,
            "DURE_API_BASE": cls.service.api_base,
            "DURE_DOH_RESOLVER": cls.service.origin,
            "DURE_LOGIN_STORE": "file",
        })
        # Signed in as after an earlier sign-in, so the help chat can ask the service.
        os.makedirs(cls.env.data_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(cls.env.data_dir, "session"), "w") as f:
            f.write(cls.service.login)
        cls.browser_log = os.path.join(cls.env.root, "browser.log")
        install_fake_browser(cls.env, cls.browser_log)
        cls.x = X(cls.display)
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], env=cls.env.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        cls.windows = []
        wait_for(lambda: "window id" in cls.x.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                 what="openbox managing the display")
        # The check window comes before openbox takes requests (one made earlier is lost): it
        # has taken them once it answers one, asked again until then, for another number of
        # desktops (and then the number as it was).
        def desktops():
            found = re.findall(r"\d+", cls.x.run("xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"))
            return int(found[-1]) if found else None

        def ask(n):
            cls.x.run("xdotool", "set_num_desktops", str(n))
            return desktops() == n
        first = wait_for(desktops, what="the number of desktops")
        for n in (first + 1, first):
            wait_for(lambda: ask(n), what=f"openbox answering for {n} desktops")
        # Behind everything: a plain window of no known client, to click through to.
        cls.backdrop = cls.window("Backdrop", "1100x560+20+60")
        cls.driver = Driver(cls.env, args=["--hidden"])
        cls.wd = cls.driver.session
        cls.pet = wait_for(lambda: cls.x.by_role("pet"), what="the pet window")
        cls.bubble = wait_for(lambda: cls.x.by_role("petchat"), what="the bubble window")
        os.makedirs(OPTS.artifacts, exist_ok=True)
        # Every page of the app is watched for refusals of its policy from the start.
        cls.watched = wait_for(cls.watch_pages, what="the three pages of the app")

    @classmethod
    def tearDownClass(cls):
        for w in cls.windows:
            w.stop()
        cls.driver.stop()
        cls.env.stop()
        if cls.wm.poll() is None:
            cls.wm.terminate()
            cls.wm.wait(10)
        cls.display.stop()

    @classmethod
    def window(cls, app_class, geometry, pid=True):
        w = TestWindow(cls.env.env, app_class, geometry, pid)
        cls.windows.append(w)
        wait_for(lambda: cls.x.viewable(w.wid), what=f"the {app_class} window on screen")
        return w

    @classmethod
    def watch_pages(cls):
        """Watches the pages of every window once all three show theirs; answers their names."""
        pages = {}
        for h in cls.wd.handles():
            cls.wd.switch_to(h)
            url = cls.wd.url()
            if url.startswith("dure://app/"):
                pages[url[len("dure://app/"):].split("?")[0]] = h
        if set(pages) != {"index.html", "pet.html", "bubble.html"}:
            return None
        for h in pages.values():
            cls.wd.switch_to(h)
            watch_policy(cls.wd)
        return sorted(pages)

    def test_8b_closing_the_main_window_puts_the_pet_back_on_every_desktop(self):
        # Put away while the main window is open, the pet comes back out when it closes, again
        # on every desktop: it is there on another desktop as well.
        x = self.x
        self.page("pet.html")
        self.assertEqual(self.wd.invoke("pet_open"), ["ok", None])
        wait_for(lambda: not x.viewable(self.pet), what="the pet put away")
        self.page("index.html")
        self.assertEqual(self.wd.invoke("window|close"), ["ok", None])
        wait_for(lambda: x.viewable(self.pet), what="the pet out again")
        wait_for(lambda: "4294967295" in x.prop(self.pet, "_NET_WM_DESKTOP"),
                 what="the pet on every desktop",
                 seen=lambda: x.prop(self.pet, "_NET_WM_DESKTOP"))
        x.run("xdotool", "set_desktop", "1")
        try:
            wait_for(lambda: x.viewable(self.pet), what="the pet on the second desktop")
        finally:
            x.run("xdotool", "set_desktop", "0")

    def test_9_no_page_broke_the_policy(self):
        for name in self.watched:
            self.page(name)
            self.assertEqual(policy_violations(self.wd), [], name)

    def page(self, name):
        """Switches WebDriver to the window that shows dure://app/<name>."""
        def find():
            for h in self.wd.handles():
                self.wd.switch_to(h)
                if self.wd.url().startswith(f"dure://app/{name}"):
                    return h
            return None
        return wait_for(find, what=f"the page {name}")

    def app_alive(self):
        return self.env.app_pid() is not None

    def on_top_of(self, win):
        """True when the pet's feet stand on the window's top edge, over the window."""
        px, py, pw, _ = self.x.geometry(self.pet)
        wx, _, ww, _ = self.x.geometry(win.wid)
        return py + FEET == self.x.frame_top(win.wid) and wx <= px + pw / 2 <= wx + ww

    def test_1_hidden_start_puts_only_a_quiet_panel_out(self):
        x = self.x
        wait_for(lambda: x.viewable(self.pet), what="the pet on the desktop")
        main = [w for w, *_ in self.display.windows("DUre") if int(w, 16) != self.pet]
        self.assertTrue(main, "the main window exists")
        self.assertFalse(any(x.viewable(int(w, 16)) for w in main), "main is not mapped")
        self.assertFalse(x.viewable(self.bubble))
        state = x.prop(self.pet, "_NET_WM_STATE")
        for flag in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
            self.assertIn(flag, state)
        self.assertNotIn("_NET_WM_STATE_ABOVE", state)
        # Sticky: on every desktop (openbox keeps it as the desktop number, not in the state).
        self.assertIn("4294967295", x.prop(self.pet, "_NET_WM_DESKTOP"))
        self.assertIn("Client accepts input or input focus: False", x.prop(self.pet, "WM_HINTS"))
        self.assertEqual(x.geometry(self.pet)[2:], (110, 100))
        # The page reads the size it was given before the window was first shown.
        self.page("pet.html")
        self.assertEqual(self.wd.execute("return [innerWidth, innerHeight]"), [110, 100])

    def test_2_stands_on_the_client_window_and_follows_it(self):
        # The clients' windows are known by their class names through the built-in table, with
        # no setting.
        x = self.x
        cursor = self.window("Cursor", "900x500+100+200")
        wait_for(lambda: self.on_top_of(cursor), what="the pet on Cursor's top edge")
        stack = x.stacking()
        self.assertEqual(stack.index(self.pet), stack.index(cursor.wid) + 1,
                         "the pet right above the window it stands on")
        x.screenshot("pet-on-desktop.png")

        cursor.send("move 160 260")
        wait_for(lambda: self.on_top_of(cursor), what="the pet following the window")

        # Another client window in front: the pet hops over after 1.5 s.
        qoder = self.window("Qoder", "600x300+420+380")
        shown = time.monotonic()
        wait_for(lambda: self.on_top_of(qoder), what="the pet on the front window")
        self.assertGreater(time.monotonic() - shown, 1.4)
        qoder.stop()
        wait_for(lambda: self.on_top_of(cursor), what="the pet back on Cursor")
        # The pet asked to stand above the window as it went away.
        self.assertIsNone(self.wm.poll(), "the window manager still running")

    def test_2b_a_client_window_that_names_no_process_is_known_by_its_class(self):
        # Without _NET_WM_PID the window's class name alone tells the client: the pet hops onto
        # it as onto any client window in front, and back when it goes.
        cursor = self.window("Cursor", "900x500+160+260")
        nameless = self.window("Qoder", "600x300+420+380", pid=False)
        self.assertNotIn("_NET_WM_PID(", self.x.prop(nameless.wid, "_NET_WM_PID"))
        wait_for(lambda: self.on_top_of(nameless), what="the pet on the window without a process")
        nameless.stop()
        wait_for(lambda: self.on_top_of(cursor), what="the pet back on Cursor")

    def test_3_clicks_never_focus_the_pet_and_pass_beside_the_body(self):
        x = self.x
        px, py, pw, ph = x.geometry(self.pet)
        # Beside the body the window lets clicks through to the window behind it.
        corner = (px + 4, py + 4)
        x.move(*corner)
        self.takes_clicks(False)
        before = len(self.backdrop.clicks)
        x.click(*corner)
        wait_for(lambda: len(self.backdrop.clicks) > before, what="the click behind the pet")
        self.assertNotEqual(x.focus(), self.pet)

    def body(self):
        """The middle of the pet's body where the pet stands now."""
        px, py, _, _ = self.x.geometry(self.pet)
        return (px + 55, py + 50)

    def point_at_body(self):
        """Puts the pointer on the pet's body; answers the point."""
        body = self.body()
        self.x.move(*body)
        self.takes_clicks(True)
        return body

    def takes_clicks(self, on):
        """Waits until the pet's window takes clicks at the pointer (or lets them through), as the
        page has it do while the pointer is on the body (or beside it): the X server then finds
        the pet (or another window) under the pointer."""
        wait_for(lambda: (self.x.under_pointer() == self.x.frame(self.pet)) == on,
                 what="the pet " + ("taking clicks" if on else "letting clicks through"))

    def feed(self, **body):
        """What the fake service's activity feed answers from now on."""
        req = urllib.request.Request(self.service.origin + "/__fake/activity",
                                     data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        urllib.request.urlopen(req, timeout=10).read()

    def heard(self):
        """Starts recording, in the pet page, the events that page receives from the shell;
        answers a function that reads the record."""
        self.page("pet.html")
        self.wd.execute("window.__heard = [];"
                        "for (const e of ['pet-state', 'pet-in'])"
                        "  window.__DURE__.listen(e, m => __heard.push([e, m.payload]));")
        def read():
            self.page("pet.html")
            return self.wd.execute("return __heard")
        return read

    def test_4_the_pet_follows_the_main_pages_state(self):
        # The service's count and its error reports reach the main page, hidden as it is, and
        # the pet gets the state the main page works out. The feed is asked every 10 s at most.
        heard = self.heard()
        self.feed(inflight=1)
        wait_for(lambda: ["pet-state", "working"] in heard(), what="the pet working")
        self.feed(inflight=0, items=[{"phase": "end", "status": 402, "request_id": "r402",
                                      "error": "insufficient user quota"}])
        wait_for(lambda: heard()[-1:] == [["pet-state", "error"]],
                 what="the pet told of the error")
        self.page("index.html")
        self.assertEqual(self.wd.execute("return [cur[0], shown]"), ["error", False])

    def bubble_closed(self, how=""):
        """Waits for the bubble to close, then for the app's guard against reopening it to be
        over. The guard runs on the app's real clock from the closing, which comes before this
        test sees the window go: its length from then on is enough."""
        wait_for(lambda: not self.x.viewable(self.bubble), what=f"the bubble closed {how}".strip())
        time.sleep(REOPEN_GUARD)

    def bubble_says(self):
        """The bubble page's status line and its messages, "> " for the user's."""
        self.page("bubble.html")
        return self.wd.execute(
            "return [document.getElementById('why').textContent,"
            " Array.from(document.querySelectorAll('#msgs .msg'),"
            "  m => (m.classList.contains('me') ? '> ' : '< ') + m.textContent.trim())]")

    def test_5_the_bubble_opens_beside_the_pet_and_asks_the_help_chat(self):
        x = self.x
        body = self.point_at_body()
        x.click(*body)
        wait_for(lambda: x.viewable(self.bubble), what="the bubble")

        last = {}

        def beside_the_pet():
            # The bubble follows the pet, which may still be on its way: both are read together.
            px, py, _, _ = last["pet"] = x.geometry(self.pet)
            bx, by, bw, bh = last["bubble"] = x.geometry(self.bubble)
            want_x = px + 110 - 6 if px + 104 + 330 <= 1280 else px - 330 + 6
            return (bx, by, bw, bh) == (max(0, min(want_x, 1280 - 330)),
                                        max(0, min(py + FEET - 430 + 10, 800 - 430)), 330, 430)
        wait_for(beside_the_pet, what="the bubble (330 x 430) beside the pet", seen=lambda: last)
        wait_for(lambda: x.focus() == self.bubble, what="the bubble taking the focus")

        # Opened on the balance error, the bubble answers it in place with the wallet button.
        wait_for(lambda: len(self.bubble_says()[1]) == 3, what="the bubble's answer to the error")
        why, said = self.bubble_says()
        self.assertEqual(why, "余额不足，充值或兑换后才能接着用")
        self.assertEqual(said[1:], ["> 刚才出错了：402 insufficient user quota，这是怎么回事？怎么解决？",
                                    "< 余额不足，充值或在首页用兑换码兑换后就能继续用了。充值"])

        # A question typed into the bubble goes through the main page's help chat to the
        # service; the answer comes back into the bubble.
        x.type("why no answer")
        x.key("Return")
        wait_for(lambda: self.bubble_says()[1][-1] == "< 这是小助理的回答。",
                 what="the answer in the bubble")
        self.assertEqual(self.bubble_says()[1][-2], "> why no answer")
        bodies = [json.loads(r["body"]) for r in self.service.requests("/v1/chat/completions")]
        self.assertEqual(len(bodies), 1)
        sent = bodies[0]["messages"]
        # The balance error's local answer stays local; the error goes along as the context.
        self.assertEqual([m for m in sent if m["role"] != "system"],
                         [{"role": "user", "content": "why no answer"}])
        self.assertIn("状态码：402", sent[1]["content"])
        shown = self.bubble_says()[1]
        self.wd.screenshot(os.path.join(OPTS.artifacts, "pet-bubble-chat.png"))
        self.page("index.html")
        self.assertEqual(self.wd.execute(
            "return chat.filter(m => !m.local).map(m => [m.role, m.content])"),
            [["user", "why no answer"], ["assistant", "这是小助理的回答。"]])
        # What the main page drew is what the bubble shows.
        self.assertEqual(self.wd.execute(
            "const d = document.createElement('div'); d.innerHTML = bubbleHtml;"
            "return Array.from(d.querySelectorAll('.msg'),"
            " m => (m.classList.contains('me') ? '> ' : '< ') + m.textContent.trim())"), shown)
        x.screenshot("pet-bubble-open.png")

        # A click elsewhere closes it.
        x.click(600, 700)
        self.bubble_closed()
        # The pet takes the first click on its body however fast the pointer came there, and no
        # click goes through it to the windows behind: aimed at where the pet stands now, one
        # click opens the bubble, the next closes it, and the one after opens it again.
        behind = [len(w.clicks) for w in self.windows]
        x.click(*self.body())
        wait_for(lambda: x.viewable(self.bubble), what="the bubble opened by one click")
        x.click(*self.body())
        self.bubble_closed("by the next")
        self.assertFalse(x.viewable(self.bubble), "reopened after closing")
        x.click(*self.body())
        wait_for(lambda: x.viewable(self.bubble), what="the bubble again")
        self.assertEqual([len(w.clicks) for w in self.windows], behind, "a click through the pet")
        self.assertNotEqual(x.focus(), self.pet)
        # The same error is not asked about twice; its wallet button opens the wallet.
        self.assertEqual(len(self.bubble_says()[1]), 5)
        self.wd.click("#msgs [data-wallet]")
        wait_for(lambda: os.path.exists(self.browser_log) and
                 self.service.origin + "/wallet" in open(self.browser_log).read(),
                 what="the wallet page in the browser")
        wait_for(lambda: x.focus() == self.bubble, what="the bubble keeping the focus")
        x.key("Escape")
        wait_for(lambda: not x.viewable(self.bubble), what="Escape closing the bubble")

    def test_6_a_restack_against_a_gone_window_is_harmless(self):
        gone = self.window("Gone", "300x200+900+500")
        wid = gone.wid
        gone.stop()
        wait_for(lambda: not self.x.viewable(wid) if self._exists(wid) else True,
                 what="the window gone")
        self.page("pet.html")
        px, py, _, _ = self.x.geometry(self.pet)
        for above in (wid, 0x7fffffff):
            self.assertEqual(self.wd.invoke("pet_place", {"x": px, "y": py, "above": above}),
                             ["ok", None])
        # The window list is read from the server: by its answer any error of the restacks has
        # come back to the app.
        self.assertEqual(self.wd.invoke("pet_targets")[0], "ok")
        self.assertTrue(self.app_alive())
        self.assertTrue(self.x.viewable(self.pet))
        self.assertIsNone(self.wm.poll(), "the window manager still running")

    def _exists(self, wid):
        return "IsViewable" in self.x.run("xwininfo", "-id", str(wid)) or \
            "IsUnMapped" in self.x.run("xwininfo", "-id", str(wid))

    def test_7_the_menu_hides_the_pet(self):
        x = self.x
        heard = self.heard()
        x.click(*self.point_at_body(), button=3)
        wait_for(x.popup_menu, what="the pet's menu")
        x.screenshot("pet-menu.png")
        x.key("Down", "Down", "Return")
        wait_for(lambda: not x.viewable(self.pet), what="the pet hidden by its menu")
        self.assertTrue(self.app_alive())
        wait_for(lambda: ["pet-in", None] in heard(), what="\"pet-in\" at the pet page")

    def test_8_the_main_windows_chat_holds_the_bubbles_conversation(self):
        self.page("pet.html")
        self.assertEqual(self.wd.invoke("pet_open"), ["ok", None])  # as a double click does
        wait_for(lambda: any(self.x.viewable(int(w, 16))
                             for w, *_ in self.display.windows("DUre", "main")),
                 what="the main window")
        self.page("index.html")
        wait_for(lambda: self.wd.execute("return !!document.getElementById('askme')"),
                 what="the home view")
        self.wd.click("#askme")
        wait_for(lambda: "why no answer" in "".join(self.wd.execute(
            "return Array.from(document.querySelectorAll('#msgs .msg'), m => m.textContent)")),
            what="the question in the main window's chat")
        self.wd.screenshot(os.path.join(OPTS.artifacts, "pet-main-chat.png"))


@unittest.skipUnless(character_built(), "the pet page needs buddy.js")
class NoWindowManager(unittest.TestCase):
    """Without a window manager there is no restack message: the pet restacks itself against
    windows that may be gone, and X errors must not end the app."""

    def test_restack_against_missing_windows(self):
        display = Display()
        env = AppEnv(OPTS.app, display, {"DURE_AUTOMATION": "1"})
        driver = None
        try:
            driver = Driver(env, args=["--hidden"])
            wd = driver.session
            x = X(display)
            pet = wait_for(lambda: x.by_role("pet"), what="the pet window")
            wait_for(lambda: x.viewable(pet), what="the pet on the desktop")

            def find():
                for h in wd.handles():
                    wd.switch_to(h)
                    if wd.url().startswith("dure://app/pet.html"):
                        return h
                return None
            wait_for(find, what="the pet page")
            # No window list without a manager: the page gets none and answers shown.
            targets = wd.invoke("pet_targets")
            self.assertEqual(targets[0], "ok")
            self.assertEqual(targets[1][0], [])
            self.assertTrue(targets[1][2])
            for above in (0x7fffffff, 12345, 0):
                self.assertEqual(wd.invoke("pet_place", {"x": 50, "y": 60, "above": above}),
                                 ["ok", None])
            # The window list is read from the server: by its answer any error of the restacks
            # has come back, and the app still answers (no X error reached GDK's handler, which
            # would have ended it).
            self.assertEqual(wd.invoke("pet_targets")[0], "ok")
            self.assertEqual(wd.invoke("pet_hello")[0], "ok")
        finally:
            if driver:
                driver.stop()
            env.stop()
            display.stop()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *REST])
