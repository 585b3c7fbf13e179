"""The browser of the real-app tests: the default handler for http and https addresses in the
test's XDG folders. It records the address it was given, opens it and, when the page redirects
(the fake service's sign-in page approves at once and sends the browser back), follows the
redirect to the app's callback, as a person's browser would. Loopback addresses only.

    fake_browser.py URL        (FAKE_BROWSER_LOG names the record file)
"""
import http.client
import os
import sys
import urllib.parse

LOOPBACK = {"127.0.0.1", "localhost", "::1"}


def record(line):
    log = os.environ.get("FAKE_BROWSER_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def get(url):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "http" or parts.hostname not in LOOPBACK:
        record("refused " + url)
        return None
    target = parts.path or "/"
    if parts.query:
        target += "?" + parts.query
    conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=10)
    try:
        conn.request("GET", target)
        answer = conn.getresponse()
        body = answer.read()
        return answer.status, answer.getheader("Location"), body
    finally:
        conn.close()


def main():
    url = sys.argv[1] if len(sys.argv) > 1 else ""
    record("open " + url)
    for _ in range(5):  # a few redirects at most
        got = get(url)
        if got is None:
            return 1
        status, location, body = got
        if status in (301, 302, 303, 307, 308) and location:
            url = urllib.parse.urljoin(url, location)
            record("redirect " + url)
            continue
        record(f"shown {status} {body.decode(errors='replace')}")
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
