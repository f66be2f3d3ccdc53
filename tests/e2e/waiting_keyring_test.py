"""The keyring that takes its time, as one waiting for its unlock prompt does: while a command
waits on it, the window goes on drawing and answering, later launches hand over at once, and a
web process that dies is replaced. Afterwards the window shows what the keyring holds."""
import time
import unittest

import accessible as ax
from accessible import Atspi
from harness import GOOGLE_EMAIL, Desktop, wait_until

# A callback address of no attempt: the account state looks at it under its lock.
CALLBACK = "quillmoor-desktop://auth-callback?code=" + "c" * 43 + "&state=" + "s" * 43


class WaitingKeyringTest(unittest.TestCase):
    def desktop(self):
        return Desktop(self.id().rsplit(".", 1)[-1])

    def assert_window_answers(self, desktop, window):
        """Later launches, with a callback address and without, hand over and end at once, and
        the window's frame answers on the accessibility bus."""
        for arguments in ([CALLBACK], []):
            with self.subTest(later_launch=arguments):
                self.assertEqual(desktop.later_launch(*arguments, timeout=5), (0, ""))
        # Asked of the window itself, not of what the bus keeps of it.
        extents = window.get_extents(Atspi.CoordType.SCREEN)
        self.assertGreater(extents.width, 0)
        self.assertIsNone(desktop.program_exit_status())

    def wait_on_the_keyring(self, desktop, start, meanwhile=lambda: None):
        """Stops the keyring, starts the command with `start`, checks that the window answers
        while the command waits and runs `meanwhile`; then lets the keyring answer again."""
        window = wait_until("the window on the bus", lambda: ax.window_of(desktop.pid))
        with desktop.keyring_stopped():
            start()
            time.sleep(1)  # the command reaches the keyring, and holds the account lock there
            self.assert_window_answers(desktop, window)
            meanwhile()

    def assert_web_process_replaced(self, desktop):
        killed = desktop.kill_web_process()
        wait_until("a new web process for the page",
                   lambda: desktop.web_process() not in (None, killed), timeout=10)

    def test_the_window_answers_while_a_rename_waits_on_the_keyring(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()
            # A web process that ends meanwhile is replaced at once.
            self.wait_on_the_keyring(desktop, lambda: desktop.start_rename("Robin Waiting"),
                                     meanwhile=lambda: self.assert_web_process_replaced(desktop))
            # The keyring answers: the page loaded again shows the account, renamed.
            desktop.wait_for_text(GOOGLE_EMAIL, timeout=30)
            self.assertEqual(desktop.keyring_item(), item)
            answer = desktop.service_request("GET", "/api/auth/get-session", token=item["token"])
            self.assertEqual(answer[1]["user"]["name"], "Robin Waiting")
            self.assertEqual(desktop.page.evaluate(
                "document.getElementById('account-name').value"), "Robin Waiting")

    def test_the_window_answers_while_cancel_sign_in_waits_on_the_keyring(self):
        with self.desktop() as desktop:
            desktop.start_program()
            visit = desktop.sign_in_waiting_in_the_browser()
            self.wait_on_the_keyring(desktop, lambda: desktop.press("Cancel sign-in"))
            desktop.wait_for_text("Continue with Google", timeout=30)
            self.assertNotIn("Cancel sign-in", desktop.page.text())
            self.assertIsNone(desktop.keyring_item())
            # The attempt is over: approving it now stores nothing.
            self.assertEqual(desktop.approve_stale_attempt(visit["url"]), (0, False, None))


if __name__ == "__main__":
    unittest.main()
