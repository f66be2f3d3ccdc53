"""The program's window as a person using a screen reader or only the keyboard meets it: the
page's objects on the accessibility bus, Tab and Shift+Tab through its controls, and the
deletion dialog answered from the keyboard."""
import time
import unittest

import accessible as ax
from accessible import Atspi
from harness import GOOGLE_EMAIL, Desktop, wait_until

DECLINED = "Sign-in was cancelled or declined. Please try again."
SIGN_IN_CONTROLS = ["Continue with Google", "Continue with Microsoft", "Continue with Apple",
                    "Privacy policy"]
DELETION_DIALOG = "Delete Quillmoor account?"


class ScreenReaderChecks:
    """What a screen reader and the keyboard find in the window, on any display."""

    def page_document(self, desktop, showing):
        """The page's document on the bus once it holds the push button `showing`."""
        def found():
            window = ax.window_of(desktop.pid)
            document = ax.document(window) if window is not None else None
            if document is None or showing not in ax.named(document, Atspi.Role.PUSH_BUTTON):
                return None
            return document
        return wait_until(f"the page's document with {showing!r} on the accessibility bus",
                          found, timeout=30)

    def tab_through(self, desktop, document, keys):
        """The focused object's name after each key, as the bus reports it (in lower case: a
        label drawn in capitals is read as drawn), and whether the page shows that focus."""
        seen = []
        for key in keys:
            desktop.key(key)
            time.sleep(0.3)
            focused = ax.focused(document)
            shown = desktop.page.evaluate(
                "document.activeElement !== document.body &&"
                " document.activeElement.matches(':focus-visible')")
            seen.append((ax.name(focused).casefold() if focused is not None else None, shown))
        return seen

    def assert_wraps(self, desktop, document, controls):
        """Tab visits every control in order and comes back to the first; Shift+Tab goes from
        the first to the last. The focus is on a control and visible at every step."""
        desktop.focus_window(desktop.window)
        desktop.page.evaluate("document.activeElement.blur(), true")
        controls = [control.casefold() for control in controls]
        forward = self.tab_through(desktop, document, ["Tab"] * (len(controls) + 1))
        self.assertEqual(forward, [(name, True) for name in controls + controls[:1]])
        backward = self.tab_through(desktop, document, ["shift+Tab"] * 2)
        self.assertEqual(backward, [(controls[-1], True), (controls[-2], True)])

    def assert_sign_in_screen(self, desktop):
        document = self.page_document(desktop, "Continue with Google")
        self.assertEqual(ax.named(document, Atspi.Role.PUSH_BUTTON), SIGN_IN_CONTROLS)
        self.assertEqual(ax.named(document, Atspi.Role.IMAGE), ["Moorfin"])
        self.assertEqual(ax.alerts(document), [])
        # The status line, drawn in capitals.
        self.assertEqual([line.casefold() for line in ax.with_role(document, "status")],
                         ["your quillmoor account"])
        self.assert_wraps(desktop, document, SIGN_IN_CONTROLS)

    def assert_account_screen(self, desktop, email):
        document = self.page_document(desktop, "Delete account")
        self.assertIn(email, ax.text(document))
        # The label is drawn in capitals, and read as drawn.
        self.assertEqual([label.casefold() for label in ax.named(document, Atspi.Role.ENTRY)],
                         ["display name"])
        buttons = ax.named(document, Atspi.Role.PUSH_BUTTON)
        for label in ("Save name", "Sign out", "Delete account"):
            self.assertIn(label, buttons)
        self.assertEqual(ax.named(document, Atspi.Role.IMAGE), ["Moorfin"])
        controls = desktop.page.evaluate(
            "[...document.querySelectorAll('button:not([disabled]), input, a[href]')]"
            ".map(e => e.id === 'account-name' ? 'Display name'"
            " : (e.getAttribute('aria-label') || e.textContent).trim())")
        self.assertIn("Display name", controls)
        self.assert_wraps(desktop, document, controls)


class AccessibilityTest(ScreenReaderChecks, unittest.TestCase):
    def desktop(self):
        return Desktop(self.id().rsplit(".", 1)[-1])

    def test_the_sign_in_screen_reaches_assistive_technology_and_the_keyboard(self):
        with self.desktop() as desktop:
            desktop.start_program()
            self.assert_sign_in_screen(desktop)

            # A declined sign-in: the message is an alert, and the keyboard reaches "Try again".
            desktop.browser_plan("decline")
            desktop.press("Continue with Google")
            wait_until("the alert on the accessibility bus",
                       lambda: ax.alerts(ax.document(ax.window_of(desktop.pid))) == [DECLINED],
                       timeout=60)
            desktop.screenshot("declined")
            document = self.page_document(desktop, "Try again")
            controls = SIGN_IN_CONTROLS[:3] + ["Try again", "Privacy policy"]
            self.assertEqual(ax.named(document, Atspi.Role.PUSH_BUTTON), controls)
            self.assert_wraps(desktop, document, controls)

    def test_the_account_screen_reaches_assistive_technology_and_the_keyboard(self):
        with self.desktop() as desktop:
            desktop.start_program()
            desktop.sign_in_with_google()
            self.assert_account_screen(desktop, GOOGLE_EMAIL)

    def test_the_deletion_dialog_answers_cancel_to_a_stray_return(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()
            for key in ("Return", "Escape"):
                with self.subTest(key=key):
                    desktop.press("Delete account")
                    dialog = desktop.dialog(DELETION_DIALOG)
                    # Cancel has the focus from the start; the key goes to the dialog at once.
                    wait_until("the dialog to have the focus on Cancel",
                               lambda: dialog.focused_button() == "Cancel", timeout=10)
                    desktop.screenshot(f"dialog-before-{key}")
                    desktop.key(key)
                    wait_until("the dialog to go", lambda: desktop.display.window_named(
                        DELETION_DIALOG) is None, timeout=10)
                    wait_until("the page's controls to be released", lambda: not desktop.page.evaluate(
                        "document.getElementById('account-name').disabled"))
                    self.assertEqual(desktop.keyring_item(), item)
                    self.assertIn(GOOGLE_EMAIL, desktop.page.text())
                    self.assertEqual(desktop.service_request(
                        "GET", "/api/auth/get-session", token=item["token"])[0], 200)

            # Deleting takes a choice of its own: Tab to the button, then Space.
            desktop.press("Delete account")
            dialog = desktop.dialog(DELETION_DIALOG)
            wait_until("the focus on Cancel", lambda: dialog.focused_button() == "Cancel",
                       timeout=10)
            desktop.key("Tab")
            wait_until("the focus on Delete Account",
                       lambda: dialog.focused_button() == "Delete Account", timeout=10)
            desktop.key("space")
            desktop.wait_for_text("Continue with Google")
            wait_until("the credential to leave the keyring", lambda: desktop.keyring_item() is None)


if __name__ == "__main__":
    unittest.main()
