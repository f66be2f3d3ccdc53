"""The engine's processes going wrong under a running window: the page's web process killed
while an account is signed in, while a sign-in waits in the browser or exchanges its code, and
under the deletion dialog, and, on a real Wayland compositor, a runtime folder that is not the
user's own."""
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from accessibility_test import DELETION_DIALOG, ScreenReaderChecks
from displays import MutterWayland
from harness import GOOGLE_EMAIL, Desktop, wait_until

RUNTIME_FOLDER_LINE = re.compile(r"^quillmoor-desktop: the runtime folder .*$", re.M)


class WebProcessTest(ScreenReaderChecks, unittest.TestCase):
    def desktop(self, display=None):
        name = self.id().rsplit(".", 1)[-1]
        return Desktop(name, display) if display else Desktop(name)

    def assert_new_web_process(self, desktop, killed):
        wait_until("a new web process for the page",
                   lambda: desktop.web_process() not in (None, killed), timeout=15)
        self.assertIsNone(desktop.program_exit_status())

    def test_the_account_screen_comes_back_after_its_web_process_dies(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()
            killed = desktop.kill_web_process()
            self.assert_new_web_process(desktop, killed)
            desktop.wait_for_text(GOOGLE_EMAIL, timeout=15)
            desktop.screenshot("account-screen-again")

            # It answers: a rename reaches the service, with the same session.
            desktop.tab_to("account-name")
            desktop.key("ctrl+a")
            desktop.type("Robin Again")
            desktop.key("Return")
            desktop.wait_for_text("Saved")
            answer = desktop.service_request("GET", "/api/auth/get-session", token=item["token"])
            self.assertEqual(answer[0], 200)
            self.assertEqual(answer[1]["user"]["name"], "Robin Again")
            self.assertEqual(desktop.keyring_item(), item)

    def test_a_sign_in_waiting_in_the_browser_ends_with_its_web_process(self):
        with self.desktop() as desktop:
            desktop.start_program()
            visit = desktop.sign_in_waiting_in_the_browser()
            killed = desktop.kill_web_process()
            self.assert_new_web_process(desktop, killed)
            desktop.wait_for_text("Continue with Google", timeout=15)
            desktop.screenshot("sign-in-screen-again")
            self.assertNotIn("Cancel sign-in", desktop.page.text())
            self.assertEqual(desktop.page.alerts(), [])

            # Nothing waits any more: approving the old attempt afterwards stores nothing.
            self.assertEqual(desktop.approve_stale_attempt(visit["url"]), (0, False, None))

            # And a new sign-in goes through.
            item = desktop.sign_in_with_google()
            self.assertEqual(item["provider"], "google")

    def wait_for_requests_to_end(self, desktop, quiet=2):
        """Until the program has had no request on the account service for `quiet` seconds."""
        last = time.monotonic()
        while time.monotonic() - last < quiet:
            if desktop.requests_waiting():
                last = time.monotonic()
            time.sleep(0.1)

    def assert_window_agrees_with_the_keyring(self, desktop, signed_in):
        """The window shows the account if and only if a credential is stored."""
        self.wait_for_requests_to_end(desktop)
        desktop.wait_for_text(GOOGLE_EMAIL if signed_in else "Continue with Google", timeout=30)
        self.wait_for_requests_to_end(desktop)
        item = desktop.keyring_item()
        self.assertEqual(GOOGLE_EMAIL in desktop.page.text(), item is not None, item)
        self.assertEqual(item is not None, signed_in, item)
        return item

    def test_a_sign_in_whose_code_is_being_exchanged_ends_with_its_web_process(self):
        with self.desktop() as desktop:
            desktop.start_program()
            visit = desktop.sign_in_waiting_in_the_browser()
            callback = desktop.approve_in_browser(visit["url"])
            with desktop.service_stalled():
                # The callback reaches the program, whose code exchange waits on the service.
                self.assertEqual(desktop.open_address(callback), 0)
                wait_until("the code exchange to wait on the service", desktop.requests_waiting)
                killed = desktop.kill_web_process()
                self.assert_new_web_process(desktop, killed)
            # The service answers the exchange: nothing comes of it.
            self.assert_window_agrees_with_the_keyring(desktop, signed_in=False)
            desktop.screenshot("sign-in-screen-again")

            # A new sign-in goes through.
            item = desktop.sign_in_with_google()
            self.assertEqual(item["provider"], "google")

    def test_the_deletion_dialog_goes_with_its_web_process(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()

            # Open: it closes as declined, and nothing is deleted.
            desktop.press("Delete account")
            desktop.dialog(DELETION_DIALOG)
            killed = desktop.kill_web_process()
            wait_until("the dialog to go",
                       lambda: desktop.display.window_named(DELETION_DIALOG) is None, timeout=15)
            self.assert_new_web_process(desktop, killed)
            self.assertEqual(self.assert_window_agrees_with_the_keyring(desktop, signed_in=True),
                             item)
            self.assertEqual(desktop.service_request(
                "GET", "/api/auth/get-session", token=item["token"])[0], 200)

            # Confirmed, with the deletion under way: the page loaded again shows its outcome.
            desktop.press("Delete account")
            dialog = desktop.dialog(DELETION_DIALOG)
            with desktop.service_stalled():
                dialog.choose("Delete Account")
                wait_until("the deletion to wait on the service", desktop.requests_waiting)
                killed = desktop.kill_web_process()
                self.assert_new_web_process(desktop, killed)
            self.assert_window_agrees_with_the_keyring(desktop, signed_in=False)
            self.assertEqual(desktop.service_request(
                "GET", "/api/auth/get-session", token=item["token"])[0], 401)

    def test_wayland_a_runtime_folder_open_to_others_still_reaches_the_display(self):
        with self.desktop(MutterWayland) as desktop:
            # The compositor's socket, reached through a folder that others may enter.
            runtime = os.environ["XDG_RUNTIME_DIR"]
            given = tempfile.mkdtemp(prefix="quillmoor-e2e-runtime.")
            self.addCleanup(shutil.rmtree, given, ignore_errors=True)
            os.chmod(given, 0o755)
            os.symlink(os.path.join(runtime, desktop.display.name),
                       os.path.join(given, desktop.display.name))
            replacement = os.path.join(tempfile.gettempdir(),
                                       f"quillmoor-desktop-runtime-{os.getuid()}")
            if not os.path.exists(replacement):
                self.addCleanup(shutil.rmtree, replacement, ignore_errors=True)

            desktop.start_program(env={"XDG_RUNTIME_DIR": given})
            self.assert_sign_in_screen(desktop)
            self.assertEqual(RUNTIME_FOLDER_LINE.findall(desktop.program_log()),
                             [f"quillmoor-desktop: the runtime folder XDG_RUNTIME_DIR={given} is "
                              f"open to other users; using {replacement}"])
            status = os.lstat(replacement)
            self.assertEqual((status.st_uid, stat.S_IMODE(status.st_mode)), (os.getuid(), 0o700))
            # The engine laid nothing in the given folder.
            self.assertEqual(os.listdir(given), [desktop.display.name])
            desktop.stop_program()

            # A folder that holds no display: the program cannot reach one, and says so.
            unreachable = os.path.join(given, "file")
            with open(unreachable, "w") as file:
                file.write("not a folder")
            ended = subprocess.run([desktop.program], env=dict(desktop.env,
                                                             XDG_RUNTIME_DIR=unreachable),
                                   capture_output=True, text=True, timeout=60)
            self.assertEqual(ended.returncode, 101, ended.stderr)
            self.assertEqual(re.findall(r"^quillmoor-desktop: .*$", ended.stderr, re.M),
                             [f"quillmoor-desktop: the runtime folder XDG_RUNTIME_DIR={unreachable}"
                              f" is not a folder; using {replacement}",
                              "quillmoor-desktop: Quillmoor could not start: cannot open the "
                              "display"])


if __name__ == "__main__":
    unittest.main()
