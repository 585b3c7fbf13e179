"""Agent activity in the real app under Xvfb, against tools/fake-service: the service's feed and a
hook report posted by the real hook command line reach the home view's status line and the
character, also while the main window is hidden.

    python3 activity.py --app BUILD/dure --fake-service BUILD/tools/fake-service
        --fixtures SOURCE/tests/fixtures --fakebin SOURCE/tests/fakebin --artifacts DIR
"""
import argparse
import json
import os
import subprocess
import sys
import unittest
import urllib.request

from harness import ServiceApp, policy_violations, wait_for, watch_policy

OPTS = None


def hook_command(event):
    """The command line the Claude Code writer puts into settings.json for the event (the
    writer's tests hold its output to this fixture)."""
    path = os.path.join(OPTS.fixtures, "claude", "typical", "applied", ".claude", "settings.json")
    with open(path) as f:
        groups = json.load(f)["hooks"][event]
    for group in groups:
        for h in group["hooks"]:
            if "/hook?c=claude&e=" + event in h["command"]:
                return h["command"]
    raise AssertionError(f"no hook of ours for {event}")


class Activity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run = ServiceApp(OPTS.app, OPTS.fake_service, OPTS.fixtures, OPTS.fakebin,
                         signed_in=True)
        cls.addClassCleanup(run.stop)
        cls.run_ = run
        cls.service, cls.env, cls.wd, cls.main = run.service, run.env, run.wd, run.main
        wait_for(lambda: cls.wd.execute("return onHome && !!document.getElementById('balance')"),
                 what="the home view")
        watch_policy(cls.wd)

    def tearDown(self):
        # The activity the page drew broke none of the app's policy.
        self.assertEqual(policy_violations(self.wd), [], "the app's policy blocked something")

    def state(self):
        return self.wd.execute(
            "return [cur[0], bot.state, (document.getElementById('status') || {}).textContent]")

    def feed(self, **body):
        req = urllib.request.Request(self.service.origin + "/__fake/activity",
                                     data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        urllib.request.urlopen(req, timeout=10).read()

    def post_hook(self, event, session):
        body = json.dumps({"session_id": session, "hook_event_name": event, "prompt": "hi"})
        subprocess.run(["sh", "-c", hook_command(event)], input=body.encode(), timeout=10,
                       check=True, env=self.env.env)

    def test_1_the_feeds_count_shows_working(self):
        self.feed(inflight=1)
        # The poller asks every 10 s while nothing runs.
        got = wait_for(lambda: self.state()[0] == "working" and self.state(),
                       what="working from the service")
        self.assertEqual(got[1:], ["working", "AI 正在干活…"])
        self.assertTrue(self.service.requests("/api/user/helper/activity"))
        self.feed(inflight=0)
        wait_for(lambda: self.state()[0] == "idle", what="idle again")

    def test_2_a_hook_post_turns_the_status(self):
        # The feed says nothing runs, so only the hook can turn the status to Claude Code.
        self.post_hook("UserPromptSubmit", "e2e-1")
        got = wait_for(lambda: self.state()[0] == "working" and self.state(),
                       step=0.05, what="working from the hook")
        self.assertEqual(got[1:], ["working", "Claude Code 正在干活…"])

    def test_3_hidden_main_still_follows_the_hooks(self):
        self.assertEqual(self.wd.invoke("window|close"), ["ok", None])
        wait_for(lambda: not self.run_.display.mapped("DUre", "main"), what="main hidden")
        wait_for(lambda: self.wd.execute("return shown") is False, what="shown false")
        self.post_hook("Stop", "e2e-1")
        wait_for(lambda: self.wd.execute("return cur[0]") == "finished", step=0.05,
                 what="finished while hidden")
        # Nothing is drawn while hidden: the page's own once-a-second computation runs on (each
        # run makes `cur` anew), and the character's clock stands still meanwhile.
        t = self.wd.execute("return bot.t")
        for _ in range(2):
            self.wd.execute("window.__seen = cur;")
            wait_for(lambda: self.wd.execute("return cur !== window.__seen;"),
                     what="the page's next computation")
        self.assertEqual(self.wd.execute("return bot.t"), t)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--app", required=True)
    p.add_argument("--fake-service", required=True)
    p.add_argument("--fixtures", required=True)
    p.add_argument("--fakebin", required=True)
    p.add_argument("--artifacts", required=True)
    OPTS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
