"""The program's window as a person using a screen reader or only the keyboard meets it: the
page's objects and what the engine announces on the accessibility bus, Tab and Shift+Tab
through its controls, a key pressed twice or held after an action, and the deletion dialog
answered from the keyboard."""
import contextlib
import time
import unittest

import accessible as ax
from accessible import Atspi
from harness import GOOGLE_EMAIL, Desktop, wait_until

DECLINED = "Sign-in was cancelled or declined. Please try again."
PRIVACY_FAILED = "The privacy page could not be opened."
SIGN_IN_CONTROLS = ["Continue with Google", "Continue with Microsoft", "Continue with Apple",
                    "Privacy policy"]
DELETION_DIALOG = "Delete Quillmoor account?"
# What the cards that hold the focus are named after: the sign-in card's status line (also
# while the spinner stands for it) and the account card's heading.
SIGN_IN_CARD = "Your Quillmoor account"
SIGNING_IN_CARD = "Finish in your browser"
ACCOUNT_CARD = "Your account"
# The window's smallest size and the one it opens at.
MINIMUM_SIZE = (860, 560)
DEFAULT_SIZE = (1180, 780)
ALL_SIDES = ["top", "bottom", "left", "right"]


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

    def assert_focus_on(self, desktop, name):
        """The object the bus reports focused is named `name` (read as drawn: a text the page
        draws in capitals is read in capitals)."""
        def focused_name():
            window = ax.window_of(desktop.pid)
            document = ax.document(window) if window is not None else None
            focused = ax.focused(document) if document is not None else None
            return ax.name(focused) if focused is not None else None
        wait_until(f"the focus on an object named {name!r}",
                   lambda: (focused_name() or "").casefold() == name.casefold(), timeout=15)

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

    def assert_every_visible_text_is_read(self, desktop, document):
        """Every line of text the page shows is in what the bus gives a screen reader, in the
        order the page shows them, and none twice: no object holds the text of an object
        inside it."""
        lines = [line.strip() for line in desktop.page.evaluate("document.body.innerText")
                 .splitlines() if line.strip()]
        read = [part.casefold() for part in ax.reading(document)]
        at = 0
        for line in lines:
            found = next((i for i in range(at, len(read)) if line.casefold() in read[i]), None)
            self.assertIsNotNone(found, f"{line!r} is not read after {read[at - 1:at]}: {read}")
            at = found
        for holder in ax.descendants(document):
            said = ax.own_text(holder).strip()
            if said:
                inner = [ax.own_text(child).strip() for child in ax.children(holder)]
                self.assertNotIn(said, inner, f"{said!r} is read twice")

    def assert_sign_in_screen(self, desktop):
        document = self.page_document(desktop, "Continue with Google")
        # When the window opens, the card has the focus.
        self.assert_focus_on(desktop, SIGN_IN_CARD)
        self.assertEqual(ax.named(document, Atspi.Role.PUSH_BUTTON), SIGN_IN_CONTROLS)
        self.assertEqual(ax.named(document, Atspi.Role.IMAGE), ["Moorfin"])
        self.assertEqual(ax.alerts(document), [])
        # The status line, drawn in capitals.
        self.assertEqual([line.casefold() for line in ax.with_role(document, "status")],
                         [SIGN_IN_CARD.casefold()])
        self.assert_every_visible_text_is_read(desktop, document)
        self.assert_wraps(desktop, document, SIGN_IN_CONTROLS)

    def assert_account_screen(self, desktop, email):
        document = self.page_document(desktop, "Delete account")
        # After a sign-in, the card has the focus.
        self.assert_focus_on(desktop, ACCOUNT_CARD)
        self.assertIn(email, ax.text(document))
        # The label is drawn in capitals, and read as drawn.
        self.assertEqual([label.casefold() for label in ax.named(document, Atspi.Role.ENTRY)],
                         ["display name"])
        buttons = ax.named(document, Atspi.Role.PUSH_BUTTON)
        for label in ("Save name", "Sign out", "Delete account"):
            self.assertIn(label, buttons)
        self.assertEqual(ax.named(document, Atspi.Role.IMAGE), ["Moorfin"])
        self.assert_every_visible_text_is_read(desktop, document)
        controls = desktop.page.evaluate(
            "[...document.querySelectorAll('button:not([disabled]), input, a[href]')]"
            ".map(e => e.id === 'account-name' ? 'Display name'"
            " : (e.getAttribute('aria-label') || e.textContent).trim())")
        self.assertIn("Display name", controls)
        self.assert_wraps(desktop, document, controls)

    # --- a key meant for one action starts no other ----------------------------------------

    def assert_nothing_more_starts(self, desktop, visits, seconds, card=SIGN_IN_CARD):
        """For `seconds` after an action: no further sign-in (the browser was not opened again),
        no credential, the sign-in card on screen and named on the focus."""
        self.assert_focus_on(desktop, card)
        time.sleep(seconds)
        self.assertEqual(len(desktop.browser_visits()), visits, desktop.browser_visits())
        self.assertIsNone(desktop.keyring_item())
        self.assertNotIn(GOOGLE_EMAIL, desktop.page.text())
        self.assert_focus_on(desktop, card)

    def deletion_dialog(self, desktop, focus="Cancel"):
        """The deletion dialog, opened from the page, with its focus moved to `focus`; Cancel
        has it from the start."""
        desktop.press("Delete account")
        dialog = desktop.dialog(DELETION_DIALOG)
        wait_until("the dialog to have the focus on Cancel",
                   lambda: dialog.focused_button() == "Cancel", timeout=10)
        if focus != "Cancel":
            desktop.key("Tab")
            wait_until(f"the focus on {focus}", lambda: dialog.focused_button() == focus,
                       timeout=10)
        return dialog

    def answer_deletion_dialog(self, desktop, key):
        """Answers the open deletion dialog with a fresh key, which keeps the account: the
        focus is back on "Delete account"."""
        dialog = desktop.dialog(DELETION_DIALOG)
        wait_until("the dialog to have the focus on Cancel",
                   lambda: dialog.focused_button() == "Cancel", timeout=10)
        desktop.key(key)
        wait_until("the dialog to go",
                   lambda: desktop.display.window_named(DELETION_DIALOG) is None, timeout=10)
        wait_until("the page's controls to be released", lambda: not desktop.page.evaluate(
            "document.getElementById('account-name').disabled"))
        self.assert_focus_on(desktop, "Delete account")

    def assert_a_held_return_leaves_the_dialog_to_the_person(self, desktop):
        """Return held on "Delete account", as a finger rests on it: the dialog opens on the
        press and takes the release. Its key repeats answer nothing there; a fresh key answers
        it, and then one more Return opens it again."""
        desktop.wait_for_text("Continue with Google")
        item = desktop.sign_in_with_google()
        with self.subTest(held=1):
            desktop.tab_to("Delete account")
            desktop.key_down("Return")
            pressed = time.monotonic()
            desktop.dialog(DELETION_DIALOG)
            time.sleep(max(0.0, 1 - (time.monotonic() - pressed)))
            desktop.key_up("Return")
            time.sleep(2)
            self.assertIsNotNone(desktop.display.window_named(DELETION_DIALOG),
                                 "the held key answered the dialog")
            self.answer_deletion_dialog(desktop, "Escape")
        for answer in ("Escape", "Return"):
            with self.subTest(held=0.3, answer=answer):
                desktop.tab_to("Delete account")
                desktop.hold("Return", 0.3)
                self.answer_deletion_dialog(desktop, answer)
                desktop.key("Return")
                self.answer_deletion_dialog(desktop, "Escape")
        self.assertEqual(desktop.keyring_item(), item)
        self.assertEqual(desktop.service_request(
            "GET", "/api/auth/get-session", token=item["token"])[0], 200)

    def assert_focus_reported_last_on(self, desktop, reports, name):
        """What the bus reported of the program since `reports` was cleared: focus on no
        nameless object, and last on the object named `name`."""
        time.sleep(1)  # a report that comes late
        heard = reports.names(desktop.pid)
        self.assertNotIn("", [said.strip() for said in heard], heard)
        self.assertTrue(heard, "no object was reported to gain the focus")
        self.assertEqual(heard[-1].casefold(), name.casefold(), heard)

    def assert_focus_reports_after_the_dialog_name_the_control(self, desktop, reports):
        """The deletion dialog answered with Escape six times in a row, then a deletion
        confirmed: each time the focus is reported last on the control that has it, "Delete
        account" and then the sign-in card. `reports` listened from before the start."""
        desktop.wait_for_text("Continue with Google")
        desktop.sign_in_with_google()
        for close in range(6):
            with self.subTest(close=close):
                self.deletion_dialog(desktop)
                reports.clear()
                self.answer_deletion_dialog(desktop, "Escape")
                self.assert_focus_reported_last_on(desktop, reports, "Delete account")
        with self.subTest(close="deleted"):
            self.deletion_dialog(desktop, "Delete Account")
            reports.clear()
            desktop.key("space")
            desktop.wait_for_text("Continue with Google")
            self.assert_focus_on(desktop, SIGN_IN_CARD)
            self.assert_focus_reported_last_on(desktop, reports, SIGN_IN_CARD)

    def sign_in(self, desktop):
        desktop.browser_plan("approve")
        desktop.press("Continue with Google")
        desktop.wait_for_text(GOOGLE_EMAIL, timeout=60)
        wait_until("the credential in the keyring", desktop.keyring_item)
        self.assert_focus_on(desktop, ACCOUNT_CARD)

    def assert_signing_out_twice_signs_in_nobody(self, desktop):
        """Return pressed twice, or held, on "Sign out", with a browser that would approve a
        sign-in at once: the person stays signed out."""
        desktop.wait_for_text("Continue with Google")
        for press in ("twice", "held"):
            with self.subTest(press=press):
                self.sign_in(desktop)
                visits = len(desktop.browser_visits())
                desktop.tab_to("Sign out")
                if press == "twice":
                    desktop.key_twice("Return", 150)
                else:
                    desktop.hold("Return", 1)
                desktop.wait_for_text("Continue with Google")
                self.assert_nothing_more_starts(desktop, visits, 8)

    def press_twice_until_it_goes(self, desktop, label, delay_ms, visits):
        """Return pressed twice on the control, with a browser that would approve a sign-in at
        once; once the control has gone, nothing more starts."""
        desktop.browser_plan("approve")
        desktop.tab_to(label)
        desktop.key_twice("Return", delay_ms)
        wait_until(f"{label!r} to go", lambda: label not in desktop.page.text())
        self.assert_nothing_more_starts(desktop, visits, 4)

    def assert_ending_an_attempt_twice_starts_nothing(self, desktop):
        """Return held on "Privacy policy", and pressed twice on "Cancel sign-in", on "Try
        again" and on the deletion dialog's "Delete Account": the browser is opened once."""
        desktop.wait_for_text("Continue with Google")
        with self.subTest(control="Privacy policy"):
            # Nothing on the screen changes, so each repeat of the key would open it again.
            desktop.tab_to("Privacy policy")
            desktop.hold("Return", 1)
            wait_until("the privacy page to be opened", desktop.browser_visits)
            time.sleep(3)
            self.assertEqual(len(desktop.browser_visits()), 1, desktop.browser_visits())
        with self.subTest(control="Cancel sign-in"):
            desktop.browser_plan("hold")
            visits = len(desktop.browser_visits()) + 1
            desktop.press("Continue with Google")
            wait_until("the browser to show the start page",
                       lambda: len(desktop.browser_visits()) == visits)
            self.assert_focus_on(desktop, SIGNING_IN_CARD)
            self.press_twice_until_it_goes(desktop, "Cancel sign-in", 60, visits)

        with self.subTest(control="Try again"):
            desktop.browser_plan("decline")
            desktop.press("Continue with Google")
            desktop.wait_for_alert(DECLINED, timeout=60)
            self.press_twice_until_it_goes(desktop, "Try again", 150,
                                           len(desktop.browser_visits()))

        with self.subTest(control="Delete Account"):
            self.sign_in(desktop)
            visits = len(desktop.browser_visits())
            self.deletion_dialog(desktop, "Delete Account")
            desktop.key_twice("Return", 150)
            desktop.wait_for_text("Continue with Google")
            self.assert_nothing_more_starts(desktop, visits, 8)


class AccessibilityTest(ScreenReaderChecks, unittest.TestCase):
    def desktop(self):
        return Desktop(self.id().rsplit(".", 1)[-1])

    def test_the_sign_in_screen_reaches_assistive_technology_and_the_keyboard(self):
        with self.desktop() as desktop, contextlib.closing(ax.Announcements()) as heard:
            desktop.start_program()
            self.assert_sign_in_screen(desktop)

            # The status line's change is announced, both ways.
            desktop.browser_plan("hold")
            desktop.press("Continue with Google")
            wait_until("the status line's change to be heard",
                       lambda: heard.heard(SIGNING_IN_CARD), timeout=30)
            desktop.tab_to("Cancel sign-in")
            heard.said.clear()
            desktop.key("Return")
            self.assert_focus_on(desktop, SIGN_IN_CARD)
            wait_until("the status line's return to be heard",
                       lambda: heard.heard(SIGN_IN_CARD), timeout=10)

            # A declined sign-in: the message is an alert, announced, and the keyboard reaches
            # "Try again".
            desktop.browser_plan("decline")
            desktop.press("Continue with Google")
            wait_until("the alert on the accessibility bus",
                       lambda: ax.alerts(ax.document(ax.window_of(desktop.pid))) == [DECLINED],
                       timeout=60)
            wait_until("the alert to be heard", lambda: heard.heard(DECLINED), timeout=5)
            desktop.screenshot("declined")
            self.assert_focus_on(desktop, "Continue with Google")
            document = self.page_document(desktop, "Try again")
            controls = SIGN_IN_CONTROLS[:3] + ["Try again", "Privacy policy"]
            self.assertEqual(ax.named(document, Atspi.Role.PUSH_BUTTON), controls)
            self.assert_every_visible_text_is_read(desktop, document)
            self.assert_wraps(desktop, document, controls)

            # The line under "Privacy policy" when the page cannot be opened.
            desktop.break_browser()
            desktop.press("Privacy policy")
            wait_until("the privacy page's failure to be heard",
                       lambda: heard.heard(PRIVACY_FAILED), timeout=10)
            self.assertIn(PRIVACY_FAILED, ax.alerts(document))

    def test_the_account_screen_reaches_assistive_technology_and_the_keyboard(self):
        with self.desktop() as desktop, contextlib.closing(ax.Announcements()) as heard:
            desktop.start_program()
            desktop.sign_in_with_google()
            self.assert_account_screen(desktop, GOOGLE_EMAIL)

            # "Saved" is announced; the name field has the focus afterwards.
            desktop.tab_to("account-name")
            desktop.key("ctrl+a")
            desktop.type("Robin Quill")
            desktop.key("Return")
            wait_until("Saved to be heard", lambda: heard.heard("Saved"), timeout=15)
            self.assert_focus_on(desktop, "Display name")

            # The error line under the form.
            desktop.break_browser()
            desktop.press("Privacy")
            wait_until("the privacy page's failure to be heard",
                       lambda: heard.heard(PRIVACY_FAILED), timeout=10)
            self.assert_focus_on(desktop, "Privacy")
            document = self.page_document(desktop, "Delete account")
            self.assertEqual(ax.alerts(document), [PRIVACY_FAILED])
            self.assert_every_visible_text_is_read(desktop, document)

    def test_a_second_return_after_signing_out_signs_in_nobody(self):
        with self.desktop() as desktop:
            desktop.start_program()
            self.assert_signing_out_twice_signs_in_nobody(desktop)

    def test_a_second_return_after_a_cancel_a_check_or_a_deletion_starts_nothing(self):
        with self.desktop() as desktop:
            desktop.start_program()
            self.assert_ending_an_attempt_twice_starts_nothing(desktop)

    def test_a_held_return_leaves_the_deletion_dialog_to_the_person(self):
        with self.desktop() as desktop:
            desktop.start_program()
            self.assert_a_held_return_leaves_the_dialog_to_the_person(desktop)

    def test_focus_reports_after_the_deletion_dialog_name_the_control(self):
        with self.desktop() as desktop, contextlib.closing(ax.FocusReports()) as reports:
            desktop.start_program()
            self.assert_focus_reports_after_the_dialog_name_the_control(desktop, reports)

    def test_the_focus_is_drawn_where_a_key_leaves_it(self):
        card = "section[tabindex='-1']"
        with self.desktop() as desktop:
            desktop.start_program()
            desktop.wait_for_text("Continue with Google")
            desktop.focus_window(desktop.window)
            self.assert_focus_on(desktop, SIGN_IN_CARD)
            with self.subTest(when="the window has opened"):
                self.assertFalse(desktop.focus_ring_shown(card))

            with self.subTest(when="a sign-in was cancelled from the keyboard"):
                desktop.browser_plan("hold")
                desktop.press("Continue with Google")
                wait_until("the browser to show the start page", desktop.browser_visits)
                desktop.press("Cancel sign-in")
                wait_until("the sign-in to end", lambda: "Cancel sign-in" not in desktop.page.text())
                self.assert_focus_on(desktop, SIGN_IN_CARD)
                self.assertTrue(desktop.focus_ring_shown(card))

            with self.subTest(when="a save from the keyboard runs"):
                self.sign_in(desktop)
                with desktop.service_stalled():
                    desktop.start_rename("Robin Quill")
                    frames = [desktop.focus_ring_shown(card, settle=0.2) for _ in range(4)]
                    self.assertEqual(frames, [False] * 4)
                desktop.wait_for_text("Saved")

            for how in ("keyboard", "pointer"):
                with self.subTest(when=f"signed out with the {how}"):
                    if how == "keyboard":
                        desktop.press("Sign out")
                    else:
                        self.sign_in(desktop)
                        desktop.click("Sign out")
                    desktop.wait_for_text("Continue with Google")
                    self.assert_focus_on(desktop, SIGN_IN_CARD)
                    self.assertEqual(desktop.focus_ring_shown(card), how == "keyboard")

    def assert_every_ring_is_whole(self, desktop, screen):
        """At each of the window's sizes, Tab from the top through every control and on to the
        first again: the window shows each one's focus ring on all four sides."""
        for width, height in (MINIMUM_SIZE, DEFAULT_SIZE):
            desktop.resize(width, height)
            desktop.focus_window(desktop.window)
            desktop.page.evaluate("document.activeElement.blur(), true")
            reached = []
            while len(reached) < 2 or reached[0] != reached[-1]:
                self.assertLess(len(reached), 12, f"Tab never came back to the first: {reached}")
                desktop.key("Tab")
                reached.append(wait_until("the focus on a control", desktop.page.focused_label))
                with self.subTest(size=f"{width}x{height}", screen=screen, control=reached[-1],
                                  visit=len(reached)):
                    self.assertEqual(desktop.focus_ring_sides(":focus"), ALL_SIDES)

    def card_ring_sides(self, desktop):
        """The sides of the focused card's ring that the window shows at its smallest size, where
        the card took the focus, and then at its default size."""
        sides = [desktop.focus_ring_sides(":focus")]
        desktop.resize(*DEFAULT_SIZE)
        return sides + [desktop.focus_ring_sides(":focus")]

    def test_the_focus_ring_is_whole_at_every_window_size(self):
        with self.desktop() as desktop:
            desktop.start_program()
            desktop.wait_for_text("Continue with Google")
            self.assert_every_ring_is_whole(desktop, "sign-in")

            desktop.browser_plan("hold")
            desktop.press("Continue with Google")
            wait_until("the browser to show the start page", desktop.browser_visits)
            self.assert_every_ring_is_whole(desktop, "signing in")
            # The cards take the focus with their ring where an action started with a key ends.
            desktop.resize(*MINIMUM_SIZE)
            desktop.press("Cancel sign-in")
            wait_until("the sign-in to end", lambda: "Cancel sign-in" not in desktop.page.text())
            self.assert_focus_on(desktop, SIGN_IN_CARD)
            smallest, default = self.card_ring_sides(desktop)
            # Taller than the window at its smallest, the card is shown from its ring's top.
            self.assertIn("top", smallest)
            self.assertEqual(default, ALL_SIDES)

            desktop.browser_plan("decline")
            desktop.press("Continue with Google")
            desktop.wait_for_alert(DECLINED, timeout=60)
            self.assert_every_ring_is_whole(desktop, "declined")

            desktop.resize(*MINIMUM_SIZE)
            self.sign_in(desktop)
            self.assertEqual(self.card_ring_sides(desktop), [ALL_SIDES, ALL_SIDES])
            self.assert_every_ring_is_whole(desktop, "account")

    def test_the_deletion_dialog_answers_cancel_to_a_stray_return(self):
        with self.desktop() as desktop:
            desktop.start_program()
            item = desktop.sign_in_with_google()
            for key in ("Return", "Escape"):
                with self.subTest(key=key):
                    # The key goes to the dialog at once.
                    self.deletion_dialog(desktop)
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
                    # The focus is back on "Delete account", with its ring drawn.
                    self.assert_focus_on(desktop, "Delete account")
                    self.assertTrue(desktop.page.evaluate(
                        "document.activeElement.matches(':focus-visible')"))
                    self.assertTrue(desktop.focus_ring_shown(":focus"))

            # Deleting takes a choice of its own: Tab to the button, then Space.
            self.deletion_dialog(desktop, "Delete Account")
            desktop.key("space")
            desktop.wait_for_text("Continue with Google")
            wait_until("the credential to leave the keyring", lambda: desktop.keyring_item() is None)
            self.assert_focus_on(desktop, SIGN_IN_CARD)


if __name__ == "__main__":
    unittest.main()
