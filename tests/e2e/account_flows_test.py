"""The account flows end to end: the real program, the development account service, the OS's
handler path for both the browser and the callback, the keyring."""
import unittest
import urllib.parse

from harness import GOOGLE_EMAIL, Desktop, wait_until

DECLINED = "Sign-in was cancelled or declined. Please try again."


class AccountFlowsTest(unittest.TestCase):
    def desktop(self):
        return Desktop(self.id().rsplit(".", 1)[-1])

    def assert_session(self, desktop, token, status):
        answer = desktop.service_request("GET", "/api/auth/get-session", token=token)
        self.assertIsNotNone(answer, "the account service stopped answering")
        self.assertEqual(answer[0], status)
        return answer[1]

    def test_sign_in_with_google(self):
        with self.desktop() as desktop:
            desktop.start_program()
            desktop.wait_for_text("Continue with Google")
            desktop.screenshot("sign-in-screen")
            item = desktop.sign_in_with_google()
            desktop.screenshot("account-screen")

            self.assertEqual(sorted(item), ["provider", "token"])
            self.assertEqual(item["provider"], "google")
            session = self.assert_session(desktop, item["token"], 200)
            self.assertEqual(session["user"]["email"], GOOGLE_EMAIL)

            # The browser was opened once, on the start page for Google with the PKCE values.
            visits = desktop.browser_visits()
            self.assertEqual(len(visits), 1)
            start = urllib.parse.urlsplit(visits[0]["url"])
            self.assertEqual(start.path, "/auth/start/google")
            query = urllib.parse.parse_qsl(start.query)
            self.assertEqual([key for key, _ in query],
                             ["callback", "code_challenge", "code_challenge_method", "app_state"])
            self.assertEqual(dict(query)["callback"], "quillmoor-desktop://auth-callback")
            self.assertEqual(visits[0]["heading"], "Sign in with Google")
            self.assertEqual(visits[0]["gio_open"], 0)
            # The launch that carried the callback handed it over and left this one running.
            self.assertIsNone(desktop.program_exit_status())

    def test_restarted_program_is_still_signed_in(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()
            desktop.stop_program()

            desktop.start_program()
            desktop.wait_for_text(GOOGLE_EMAIL)
            desktop.screenshot("account-screen-after-restart")
            self.assertEqual(desktop.keyring_item(), item)
            self.assertEqual(len(desktop.browser_visits()), 1)

    def test_rename(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()
            desktop.tab_to("account-name")
            desktop.key("ctrl+a")
            desktop.type("  Robin Quill ")
            desktop.key("Return")
            desktop.wait_for_text("Saved")
            desktop.screenshot("renamed")
            # The service holds the trimmed name, and the same session is still stored.
            session = self.assert_session(desktop, item["token"], 200)
            self.assertEqual(session["user"]["name"], "Robin Quill")
            self.assertEqual(desktop.keyring_item(), item)

    def test_sign_out(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()
            desktop.press("Sign out")
            desktop.wait_for_text("Continue with Google")
            desktop.screenshot("signed-out")
            self.assertIsNone(desktop.keyring_item())
            wait_until("the service to end the session",
                       lambda: desktop.service_request("GET", "/api/auth/get-session",
                                                       token=item["token"])[0] == 401)

    def test_declined_sign_in(self):
        with self.desktop() as desktop:
            desktop.start_program()
            desktop.browser_plan("decline")
            desktop.wait_for_text("Continue with Google")
            desktop.press("Continue with Google")
            desktop.wait_for_alert(DECLINED, timeout=60)
            desktop.screenshot("declined")
            self.assertIn("Try again", desktop.page.text())
            self.assertIsNone(desktop.keyring_item())
            callback = urllib.parse.urlsplit(desktop.browser_visits()[0]["callback"])
            self.assertEqual(urllib.parse.parse_qs(callback.query)["error"], ["access_denied"])

    def test_cancel_while_the_browser_waits(self):
        with self.desktop() as desktop:
            desktop.start_program()
            visit = desktop.sign_in_waiting_in_the_browser()
            desktop.screenshot("waiting-for-the-browser")
            desktop.press("Cancel sign-in")
            wait_until("the sign-in screen to leave the waiting state",
                       lambda: "Cancel sign-in" not in desktop.page.text())
            desktop.screenshot("cancelled")
            self.assertEqual(desktop.page.alerts(), [])

            # Approving in the browser afterwards changes nothing: the callback is stale.
            self.assertEqual(desktop.approve_stale_attempt(visit["url"]), (0, False, None))

    def test_delete_account(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()
            desktop.press("Delete account")
            dialog = desktop.dialog("Delete Quillmoor account?")
            wait_until("the dialog's message",
                       lambda: "Permanently delete your Quillmoor account? This removes your "
                       "account and signs you out. This cannot be undone." in dialog.texts())
            # The page waits for the native answer with its controls held.
            wait_until("the name field to be held",
                       lambda: desktop.page.evaluate("document.getElementById('account-name').disabled"))
            desktop.screenshot("deletion-dialog")
            dialog.choose("Delete Account")
            desktop.wait_for_text("Continue with Google")
            desktop.screenshot("deleted")
            wait_until("the credential to leave the keyring", lambda: desktop.keyring_item() is None)
            self.assert_session(desktop, item["token"], 401)


if __name__ == "__main__":
    unittest.main()
