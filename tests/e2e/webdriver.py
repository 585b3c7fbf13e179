"""A small WebDriver client (W3C protocol over HTTP on 127.0.0.1) for WebKitWebDriver."""
import base64
import json
import time
import urllib.error
import urllib.request


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, port, capabilities, timeout=60):
        self.base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                answer = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
                self.id = answer["sessionId"]
                return
            except (urllib.error.URLError, ConnectionError) as e:
                last = e
                time.sleep(0.2)
        raise WebDriverError(f"no WebDriver session: {last}")

    def _request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {e.code} {text}") from None

    def call(self, method, path, body=None, timeout=60):
        return self._request(method, f"/session/{self.id}{path}", body, timeout)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        """script gets its arguments and a last argument `done`."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def painted(self):
        """Waits until the shown page has drawn a frame after this call (the second animation
        frame: the first may be one already under way)."""
        return self.execute_async("const done = arguments[0];"
                                  "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    def invoke(self, cmd, args=None):
        """Calls the page bridge; answers ("ok", value) or ("error", text)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "if (!window.__DURE__) { done(['nobridge', null]); return; }"
            "window.__DURE__.invoke(arguments[0], arguments[1])"
            ".then(v => done(['ok', v]), e => done(['error', e]));",
            cmd, {} if args is None else args)

    def find(self, css):
        """The first element that matches, as a WebDriver element id."""
        found = self.call("POST", "/element", {"using": "css selector", "value": css})
        return found[ELEMENT]

    def click(self, css):
        """A real pointer click on the element, as a person makes it."""
        self.call("POST", f"/element/{self.find(css)}/click", {})

    def type(self, css, text):
        self.call("POST", f"/element/{self.find(css)}/value", {"text": text})

    def text(self, css):
        return self.call("GET", f"/element/{self.find(css)}/text")

    def url(self):
        return self.call("GET", "/url")

    def title(self):
        return self.call("GET", "/title")

    def handles(self):
        return self.call("GET", "/window/handles")

    def switch_to(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return png

    def close(self):
        try:
            self._request("DELETE", f"/session/{self.id}", timeout=10)
        except Exception:
            pass
