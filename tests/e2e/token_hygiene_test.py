"""The session token stays in the keyring item: after a sign-in, a rename and a sign-out, it is in
no answer, no output and no file that the program wrote, through the headless command driver
and through the real window."""
import json
import os
import subprocess
import time
import unittest
import urllib.parse

import browser
from harness import Desktop, wait_until

GOOGLE_EMAIL = "google.demo@quillmoor.test"


def files_holding(folder, secret):
    """Every file under folder whose bytes contain secret, raw or percent-encoded."""
    needles = {secret.encode(), urllib.parse.quote(secret, safe="").encode()}
    found = []
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as contents:
                data = contents.read()
            if any(needle in data for needle in needles):
                found.append(os.path.relpath(path, folder))
    return found


class Driver:
    """The command driver as a child process: JSON lines in, answers read back by id."""

    def __init__(self, command, env, stderr_path):
        self._stderr = open(stderr_path, "wb")
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self._stderr, text=True)
        self.lines = []
        self._next_id = 0

    def send(self, message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()

    def start(self, command, **args):
        self._next_id += 1
        self.send({"id": self._next_id, "cmd": command, "args": args})
        return self._next_id

    def answer(self, call_id):
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError(f"the driver ended before answering call {call_id}")
        self.lines.append(line)
        answer = json.loads(line)
        if answer.get("id") != call_id:
            raise AssertionError(f"expected the answer to call {call_id}, got {line!r}")
        return answer

    def call(self, command, **args):
        return self.answer(self.start(command, **args))

    def finish(self):
        self.process.stdin.close()
        rest = self.process.stdout.read()
        self.lines.extend(rest.splitlines(keepends=True))
        status = self.process.wait(timeout=30)
        self._stderr.close()
        return status


class TokenHygieneTest(unittest.TestCase):
    def private_home(self, desktop):
        """A HOME of the scenario's own beside its XDG folders, so every file lands in its root."""
        home = os.path.join(desktop.root, "home")
        os.makedirs(home)
        desktop.env["HOME"] = home

    def approve_in_browser(self, desktop, start_url):
        """What the browser does on the start page when the user approves: the callback URL."""
        status, _, body = browser.request(desktop.ca, start_url)
        self.assertEqual(status, 200)
        page = browser.StartPage()
        page.feed(body)
        form = urllib.parse.urlencode({**page.fields, "decision": "approve"})
        action = urllib.parse.urljoin(start_url, page.action)
        _, location, _ = browser.request(desktop.ca, action, "POST", form)
        self.assertTrue(location and location.startswith("quillmoor-desktop://auth-callback?"))
        return location

    def test_command_driver_keeps_the_token_in_the_keyring(self):
        with Desktop(self.id().rsplit(".", 1)[-1]) as desktop:
            self.private_home(desktop)
            opened = os.path.join(desktop.root, "opened")
            stderr_path = os.path.join(desktop.artifacts, "driver.stderr")
            driver = Driver([os.environ["QUILLMOOR_E2E_COMMAND_DRIVER"],
                             "--service-url", f"https://127.0.0.1:{desktop.port}",
                             "--ca-file", desktop.ca, "--keychain", "secret-service",
                             "--opener-log", opened],
                            dict(desktop.env), stderr_path)
            try:
                self.assertIsNone(driver.call("auth_get_user")["ok"])
                sign_in = driver.start("auth_sign_in", provider="google")
                start_url = wait_until("the opener to be asked for the start page",
                                       lambda: os.path.exists(opened) and open(opened).readline())
                driver.send({"deep_link": [self.approve_in_browser(desktop, start_url.strip())]})
                self.assertEqual(driver.answer(sign_in)["ok"]["email"], GOOGLE_EMAIL)

                item = desktop.keyring_item()
                self.assertIsNotNone(item, "signed in, but nothing in the keyring")
                token = item["token"]
                self.assertGreaterEqual(len(token), 16)

                self.assertEqual(driver.call("auth_get_user")["ok"]["email"], GOOGLE_EMAIL)
                self.assertEqual(driver.call("auth_update_name", name="Robin Quill")["ok"]["name"],
                                 "Robin Quill")
                self.assertEqual(desktop.keyring_item(), item)
                self.assertNotIn("err", driver.call("auth_sign_out"))
                self.assertIsNone(desktop.keyring_item())
            finally:
                status = driver.finish()
            self.assertEqual(status, 0)

            self.assertEqual([line for line in driver.lines if token in line], [])
            with open(stderr_path, "rb") as stderr:
                self.assertNotIn(token.encode(), stderr.read())
            self.assertEqual(files_holding(desktop.root, token), [])

    def test_window_keeps_the_token_in_the_keyring(self):
        with Desktop(self.id().rsplit(".", 1)[-1]) as desktop:
            self.private_home(desktop)
            desktop.start_program()
            desktop.browser_plan("approve")
            desktop.wait_for_text("Continue with Google")
            desktop.press("Continue with Google")
            desktop.wait_for_text(GOOGLE_EMAIL, timeout=60)
            item = wait_until("the credential in the keyring", desktop.keyring_item)
            token = item["token"]

            # What the page holds: its document, its storage and a fresh answer to it.
            desktop.page.evaluate(
                "window.__hygiene = null; (async () => { window.__hygiene = JSON.stringify({"
                " html: document.documentElement.outerHTML,"
                " local: Object.entries(localStorage), session: Object.entries(sessionStorage),"
                " cookies: document.cookie,"
                " user: await window.quillmoorShell.invoke('auth_get_user', {}) }); })(); 0")
            snapshot = wait_until("the page's answer to auth_get_user",
                                  lambda: desktop.page.evaluate("window.__hygiene"))
            self.assertIn(GOOGLE_EMAIL, snapshot)
            self.assertNotIn(token, snapshot)

            desktop.tab_to("account-name")
            desktop.key("ctrl+a")
            desktop.type("Robin Quill")
            desktop.key("Return")
            desktop.wait_for_text("Saved")
            desktop.press("Sign out")
            desktop.wait_for_text("Continue with Google")
            self.assertIsNone(desktop.keyring_item())
            self.assertNotIn(token, desktop.page.evaluate("document.documentElement.outerHTML"))
            # Let the web view write out what it keeps before its folders are read.
            time.sleep(1)
            desktop.stop_program()

            with open(os.path.join(desktop.artifacts, "program.log"), "rb") as output:
                self.assertNotIn(token.encode(), output.read())
            self.assertEqual(files_holding(desktop.root, token), [])


if __name__ == "__main__":
    unittest.main()
