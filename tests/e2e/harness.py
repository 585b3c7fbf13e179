"""Starts the real app under a display of its own (Xvfb) with a temporary HOME and XDG folders,
optionally driven through WebKitWebDriver. Everything listens on 127.0.0.1 only."""
import base64
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

from webdriver import Session


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def x_tool(*args, env=None):
    """What an X tool (xprop, xwininfo) prints. Its bound only guards against a stuck server: on
    a busy machine the tool's own start, or a window manager holding the server while it starts,
    can take longer than the query ever does on a quiet one."""
    return subprocess.run(list(args), capture_output=True, text=True, timeout=120,
                          env=env).stdout


# Seconds: the bound of a wait, which only a fault reaches. A machine busy with twice as many
# processes as cores runs these tests five to ten times slower than a quiet one.
SLOW = 60


def wait_for(predicate, timeout=SLOW, step=0.1, what="condition", seen=None):
    """The predicate's first true value. At the bound, the failure names `what` and, when given,
    what seen() answers then (the state the wait last saw)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}" + (f"; last seen: {seen()}" if seen else ""))


class MainPage:
    """What the real app's main page shows, for test cases whose `self.wd` is on it."""

    def js(self, script, *args):
        return self.wd.execute(script, *args)

    def heading(self):
        return self.js("const h = document.querySelector('#app h1'); return h && h.textContent;")

    def wait_heading(self, text, timeout=SLOW):
        wait_for(lambda: self.heading() == text, timeout=timeout,
                 what=f"the view {text!r} (showing {self.heading()!r})")

    def on_home(self):
        return self.js("return onHome && !!document.getElementById('balance');")

    def wait_home(self, timeout=SLOW):
        wait_for(self.on_home, timeout=timeout, what=f"the home view (showing {self.heading()!r})")


def watch_policy(wd):
    """Records every security-policy violation the page of WebDriver's current window reports,
    from now on (kept on the page in window.__blocked)."""
    wd.execute("if (!window.__blocked) { window.__blocked = [];"
               " document.addEventListener('securitypolicyviolation', e =>"
               " window.__blocked.push(e.violatedDirective + ' ' + e.blockedURI + ' '"
               " + (e.sample || ''))); }")


def policy_violations(wd):
    """What the current window's page reported since watch_policy; a page loaded anew since
    then says so, as nothing was watched."""
    return wd.execute("return window.__blocked || ['the page was loaded anew: nothing watched'];")


class Display:
    """Xvfb on a display number it picks itself."""

    def __init__(self):
        # -noreset: without it the server resets whenever its last client goes, and a client
        # that connects during the reset gets no answer, ever. Before the app has connected,
        # the test's own X tools are the only clients: each one's exit is a reset, and on a
        # busy machine the next one's connection lands in it.
        # Once in a while, with many servers starting and ending around it, a server ends at
        # once without naming a display; another is started in its place.
        for _ in range(5):
            number = self._start()
            if number:
                break
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def _start(self):
        """The display number of a new Xvfb, or "" when it ended without one."""
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            self.proc.kill()
            self.proc.wait()
            return ""
        return number.decode().strip()

    def windows(self, title, role=None):
        """(id, width, height, viewable) of every top-level window with that title (and with
        that role, the label of the app's window, when given)."""
        tree = x_tool("xwininfo", "-root", "-tree", "-display", self.name)
        found = []
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) \"([^\"]*)\":.*?\s(\d+)x(\d+)\+", tree, re.M):
            if m.group(2) != title:
                continue
            if role is not None:
                have = x_tool("xprop", "-display", self.name, "-id", m.group(1), "WM_WINDOW_ROLE")
                if f'"{role}"' not in have:
                    continue
            info = x_tool("xwininfo", "-id", m.group(1), "-display", self.name)
            found.append((m.group(1), int(m.group(3)), int(m.group(4)), "IsViewable" in info))
        return found

    def mapped(self, title, role=None):
        return [w for w in self.windows(title, role) if w[3]]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class PageServer:
    """A tiny outside website on 127.0.0.1 (the payment page of the tests)."""

    def __init__(self):
        pages = {
            "/pay.html": b"<!doctype html><title>pay</title><p>outside page</p>",
        }

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = pages.get(self.path.split("?")[0], b"<p>ok</p>")
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


class AppEnv:
    """A temporary HOME with XDG folders, the display and the environment the app runs with."""

    def __init__(self, app, display, extra=None):
        self.app = app
        self.display = display
        self.root = tempfile.mkdtemp(prefix="dure-e2e-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.env = dict(os.environ)
        for k in list(self.env):
            if k.startswith("DURE_") or k.startswith("XDG_"):
                del self.env[k]
        self.env.update({
            "HOME": self.home,
            "DISPLAY": display.name,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            # Nothing reaches the real service: a closed loopback port unless a test starts the
            # fake service and points the app at it.
            "DURE_WEBSITE_ORIGIN": "http://127.0.0.1:9",
            "DURE_API_BASE": "http://127.0.0.1:9/v1",
            "DURE_DOH_RESOLVER": "http://127.0.0.1:9",
        })
        self.env.update(extra or {})
        self.procs = []

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "ai.brastonvik.helper")

    @property
    def socket(self):
        return os.path.join(self.runtime, "ai.brastonvik.helper.sock")

    def start(self, *args):
        with open(os.path.join(self.root, "app.log"), "ab") as log:
            p = subprocess.Popen([self.app, *args], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=log, start_new_session=True)
        self.procs.append(p)
        return p

    def run(self, *args, timeout=3 * SLOW):
        """A second launch: answers its exit code. It waits for the running instance to answer,
        which on a busy machine may still be starting."""
        p = subprocess.run([self.app, *args], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stderr.decode(errors="replace")

    def wait_ready(self):
        wait_for(lambda: os.path.exists(self.socket), what="the app's hand-over socket")

    def app_pid(self):
        """The app's process in this environment, however it was started (WebKitWebDriver starts
        it itself), or None."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if f"HOME={self.home}".encode() not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv0 = f.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            if os.path.basename(argv0) == os.path.basename(self.app):
                return int(entry)
        return None

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
        shutil.rmtree(self.root, ignore_errors=True)


class Driver:
    """WebKitWebDriver on a free loopback port, with a session that starts the app itself."""

    def __init__(self, env, args=(), stderr=subprocess.DEVNULL):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=local"],
                                     env=env.env, stdout=subprocess.DEVNULL,
                                     stderr=stderr, start_new_session=True)
        caps = {"webkitgtk:browserOptions": {"binary": env.app, "args": list(args)}}
        try:
            self.session = Session(self.port, caps)
        except Exception:
            self.stop()
            raise

    def main_window(self):
        """Switches to the window that shows the app's main page and answers its handle."""
        wd = self.session

        def find():
            for h in wd.handles():
                wd.switch_to(h)
                if wd.url().startswith("dure://app/index.html"):
                    return h
            return None
        return wait_for(find, what="the main window in WebDriver")

    def stop(self):
        if hasattr(self, "session"):
            self.session.close()
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        # The app may still be closing after its driver went; the next test that needs the
        # helper's port must not find it held.
        wait_port_free(41837)


def wait_port_free(port, timeout=SLOW):
    """Waits (bounded) until nothing listens on 127.0.0.1:port."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
                return True
            except OSError:
                time.sleep(0.1)
    return False


class WindowManager:
    """openbox managing the display, started before the windows it shall manage."""

    def __init__(self, display, env):
        self.display = display
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=env.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        wait_for(lambda: "window id" in x_tool("xprop", "-display", display.name, "-root",
                                               "_NET_SUPPORTING_WM_CHECK"),
                 what="openbox managing the display")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class TrayMenu:
    """The status-bar menu as the app serves it on the session bus (com.canonical.dbusmenu),
    found through what dbus-monitor saw the app register. Start it before the app; what went over
    the bus is kept in `log`."""

    def __init__(self, log):
        self.log = log
        self._out = open(log, "wb")
        self.monitor = subprocess.Popen(["dbus-monitor", "--session"], stdout=self._out,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

    def bus_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def layout(self):
        """The whole menu as gdbus prints it, or "" while the app has not registered it."""
        found = re.search(r"sender=(:[0-9.]+) .*path=(/org/ayatana/NotificationItem/[^;]+); "
                          r"interface=org\.kde\.StatusNotifierItem", self.bus_text())
        if not found:
            return ""

        def gdbus(path, method, *args):
            return subprocess.run(["gdbus", "call", "--session", "--dest", found[1],
                                   "--object-path", path, "--method", method, *args],
                                  capture_output=True, text=True, timeout=10).stdout
        menu = re.search(r"objectpath '([^']+)'", gdbus(
            found[2], "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"))
        if not menu:
            return ""
        # All levels ("@i -1": a bare -1 would read as an option).
        return gdbus(menu[1], "com.canonical.dbusmenu.GetLayout", "0", "@i -1", "@as []")

    def stop(self):
        self.monitor.terminate()
        try:
            self.monitor.wait(10)
        except subprocess.TimeoutExpired:
            self.monitor.kill()
        self._out.close()


class FakeService:
    """tools/fake-service as a process on a free loopback port, with its demo account; the test
    scripts its answers through the service's control paths."""

    def __init__(self, program):
        last = ""
        for _ in range(3):  # the free port may be taken between the look-up and the bind
            self.proc = subprocess.Popen([program, "--port", str(free_port())],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True, start_new_session=True)
            info = {}
            for _ in range(3):
                line = self.proc.stdout.readline()
                if not line:
                    break
                key, _, value = line.strip().partition(" ")
                info[key] = value
            if {"origin", "api_base", "login"} <= info.keys():
                self.origin, self.api_base, self.login = (info["origin"], info["api_base"],
                                                          info["login"])
                return
            last = self.proc.stderr.read() if self.proc.wait(10) is not None else ""
        raise RuntimeError(f"fake service did not start: {last}")

    def _call(self, method, path, body=None, login=None):
        data = None if body is None else json.dumps(body).encode()
        headers = {"Content-Type": "application/json"}
        if login:
            headers["Authorization"] = "Bearer " + login
        req = urllib.request.Request(self.origin + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def script(self, path, status, times=-1, method="", body=None, delay_ms=0, drop=False):
        rule = {"path": path, "status": status, "times": times, "method": method,
                "delay_ms": delay_ms, "drop": drop}
        if body is not None:
            rule["body"] = body
        self._call("POST", "/__fake/script", rule)

    def clear(self):
        self._call("POST", "/__fake/clear", {})

    def offer_update(self, version, archive, minisig):
        """Serves an update manifest for the version with the archive and its signature file."""
        with open(archive, "rb") as a, open(minisig) as m:
            self._call("POST", "/__fake/update", {"version": version,
                                                  "archive": base64.b64encode(a.read()).decode(),
                                                  "minisig": m.read()})

    def requests(self, path):
        return self._call("GET", "/__fake/requests?" + urllib.parse.urlencode({"path": path}))

    def pay_requests(self):
        """The requests the fake payment page's server received, in order."""
        return self._call("GET", "/__fake/pay-requests")

    def quota(self, user="demo"):
        return self._call("GET", "/__fake/quota?" + urllib.parse.urlencode({"user": user}))

    def full_key(self, token_id):
        """The whole key of one of the demo account's keys, as the website hands it out."""
        return self._call("POST", f"/api/token/{token_id}/key", {}, self.login)["data"]["key"]

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.stdout.close()
        self.proc.stderr.close()


def install_fake_browser(env, log):
    """Makes fake_browser.py the default handler of http and https addresses for the app: a
    .desktop file in the test's XDG data folder and a mimeapps.list in its configuration folder,
    the way a desktop records the user's default browser."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_browser.py")
    apps = os.path.join(env.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    quote = lambda p: '"' + p.replace("\\", "\\\\").replace('"', '\\"') + '"'
    with open(os.path.join(apps, "dure-fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake Browser\nNoDisplay=true\n"
                f"Exec={quote(sys.executable)} {quote(script)} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(env.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n"
                "x-scheme-handler/http=dure-fake-browser.desktop\n"
                "x-scheme-handler/https=dure-fake-browser.desktop\n")
    env.env["FAKE_BROWSER_LOG"] = log


def install_desktop_app(entries, desktop_id, name, program, extra=""):
    """A desktop application as a package or an AppImage installs it: the program (a script that
    writes its arguments to "<program>.args" and its process id to "<program>.pid", then waits in
    that process, so that it is seen running until it is killed) and the desktop entry
    `desktop_id` in the folder `entries` that starts it."""
    os.makedirs(os.path.dirname(program), exist_ok=True)
    with open(program, "w") as f:
        f.write('#!/bin/sh\nprintf \'%s\\n\' "$@" > "$0.args"\necho $$ > "$0.pid"\n'
                'exec sleep 600\n')
    os.chmod(program, 0o755)
    os.makedirs(entries, exist_ok=True)
    with open(os.path.join(entries, desktop_id), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec={program} %U\n{extra}")


class ServiceApp:
    """The app as the main-road tests and benchmarks run it: its own display, the fake service on
    a free loopback port, a temporary HOME with the typical configurations of the given clients
    (from tests/fixtures), tests/fakebin first on PATH, the fake default browser, and the app
    started by WebKitWebDriver. `signed_in` stores the demo account's login first, as after an
    earlier sign-in. What the driver and the app write to their error output goes to `driver_log`
    when given, else to app.log in the test's folder."""

    def __init__(self, app, fake_service, fixtures, fakebin, clients=("claude", "codex"),
                 signed_in=False, driver_log=None, before_start=None,
                 extra_env=None, prepare=None, window_manager=False):
        self._stops = []
        try:
            self.display = Display()
            self._stops.append(self.display.stop)
            self.service = FakeService(fake_service)
            self._stops.append(self.service.stop)
            self.env = AppEnv(app, self.display, {
                "DURE_AUTOMATION": "1",
                "DURE_WEBSITE_ORIGIN": self.service.origin,
                "DURE_API_BASE": self.service.api_base,
                # The fake also answers DNS over HTTPS (no records for a loopback address).
                "DURE_DOH_RESOLVER": self.service.origin,
                "DURE_LOGIN_STORE": "file",
                "PATH": fakebin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                **(extra_env or {}),
            })
            self._stops.append(self.env.stop)
            apps = os.path.join(self.env.root, "Applications")
            os.makedirs(apps)
            self.env.env["DURE_APPLICATIONS_DIR"] = apps
            for client in clients:
                shutil.copytree(os.path.join(fixtures, client, "typical", "home"), self.env.home,
                                dirs_exist_ok=True)
            self.browser_log = os.path.join(self.env.root, "browser.log")
            install_fake_browser(self.env, self.browser_log)
            if signed_in:
                os.makedirs(self.env.data_dir, mode=0o700, exist_ok=True)
                with open(self.session_file, "w") as f:
                    f.write(self.service.login)
            if before_start:
                before_start(self.service)
            if prepare:
                prepare(self.env)
            if window_manager:
                self.wm = WindowManager(self.display, self.env)
                self._stops.append(self.wm.stop)
            if driver_log is None:
                with open(os.path.join(self.env.root, "app.log"), "ab") as log:
                    self.driver = Driver(self.env, stderr=log)
            else:
                self.driver = Driver(self.env, stderr=driver_log)
            self._stops.append(self.driver.stop)
            self.wd = self.driver.session
            self.main = self.driver.main_window()
            self.env.wait_ready()
        except BaseException:
            self.stop()
            raise

    @property
    def session_file(self):
        return os.path.join(self.env.data_dir, "session")

    def app_pid(self):
        """The app's process (started by WebKitWebDriver)."""
        return self.env.app_pid()

    def stop(self):
        while self._stops:
            try:
                self._stops.pop()()
            except Exception:
                pass
