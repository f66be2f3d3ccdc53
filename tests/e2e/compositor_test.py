"""The program on a real compositor, Debian's mutter: as an X11 window manager, which keeps a
window from taking the focus unless the person's latest action allows it, and as a headless
Wayland compositor, where only a launch's activation token lets a window take the focus.

In both, the person signs in: they press "Continue with Google" in the program, then approve in
the browser's window, which thereby holds the focus; the browser opens the callback, a later
launch of the program that hands over. The program's window must then be the active one."""
import contextlib
import re
import signal
import subprocess
import unittest

import accessible as ax
from accessibility_test import ScreenReaderChecks
from displays import MutterWayland, MutterX11
from harness import GOOGLE_EMAIL, Desktop, wait_until

START_PAGE_HEADING = "Sign in with Google"
DISPLAY_LOST_STATUS = 103


def text_on_screen(desktop):
    shot = desktop.screenshot("screen")
    return subprocess.run(["tesseract", shot, "-"], capture_output=True, text=True).stdout


def startup_id(message):
    """The ID of a startup notification message; GDK writes it unquoted."""
    return re.search(r"\bID=(\S+)", message).group(1)


class CompositorTest(ScreenReaderChecks, unittest.TestCase):
    def desktop(self, display, case=""):
        return Desktop(self.id().rsplit(".", 1)[-1] + case, display)

    def sign_in_through_the_browser_window(self, desktop, approve, let_go_in_the_browser=False):
        desktop.browser_plan("window")
        desktop.wait_for_text("Continue with Google")
        if let_go_in_the_browser:
            # The finger is still on Return when the browser's window takes the keyboard: the
            # program sees the key go down and never up.
            desktop.tab_to("Continue with Google")
            desktop.key_down("Return")
            browser = desktop.browser_window(START_PAGE_HEADING)
            wait_until("the browser's window to have the keyboard",
                       lambda: desktop.display.is_active(browser), timeout=15)
            desktop.key_up("Return")
        else:
            desktop.press("Continue with Google")
            browser = desktop.browser_window(START_PAGE_HEADING)
        desktop.screenshot("browser-window")
        approve(browser)
        desktop.wait_for_text(GOOGLE_EMAIL, timeout=60)
        visits = desktop.browser_visits()
        self.assertEqual([visit.get("launched") for visit in visits], [True], visits)
        self.assertIsNone(desktop.program_exit_status())
        return browser

    def assert_brought_forward(self, desktop, browser):
        display = desktop.display
        wait_until("the program's window to be the active one",
                   lambda: display.is_active(desktop.window), timeout=15)
        self.assertFalse(display.is_active(browser))

    def assert_a_lost_display_is_said(self, display, server):
        """The display's server ends under the window, killed or shut down: the program ends with
        a line and a status of its own. `server` names it, given the display."""
        for signal_number in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal_number.name), \
                    self.desktop(display, "-" + signal_number.name) as desktop:
                desktop.start_program()
                desktop.wait_for_text("Continue with Google")
                desktop.display.end_server(signal_number)
                wait_until("the program to end",
                           lambda: desktop.program_exit_status() is not None, timeout=30)
                log = desktop.program_log()
                self.assertEqual(desktop.program_exit_status(), DISPLAY_LOST_STATUS, log)
                lines = re.findall(r"^quillmoor-desktop: .*$", log, re.M)
                self.assertEqual(len(lines), 1, log)
                # The reason, where the connection tells it, follows in brackets.
                self.assertRegex(lines[0], "^" + re.escape(
                    "quillmoor-desktop: The display was lost: the connection to "
                    f"{server(desktop.display)} ended") + r"(?: \([^()]+\))?$")

    def test_x11_a_lost_display_is_said(self):
        self.assert_a_lost_display_is_said(
            MutterX11, lambda display: f"the X server {display.display}")

    def test_wayland_a_lost_display_is_said(self):
        self.assert_a_lost_display_is_said(
            MutterWayland, lambda display: f"the Wayland compositor {display.name}")

    def test_x11_the_callback_brings_the_window_forward(self):
        with self.desktop(MutterX11) as desktop:
            desktop.start_program()
            with contextlib.closing(desktop.display.startup_messages()) as startup:
                # A real click on Approve: the browser takes the focus, and the click's time is
                # the person's latest action, later than their last key in the program.
                browser = self.sign_in_through_the_browser_window(desktop, desktop.display.click)
                self.assert_brought_forward(desktop, browser)
                desktop.screenshot("brought-forward")

                # The browser announced the launch; the program, once it has handled it, tells
                # the desktop that it is complete, so that no busy cursor waits for it.
                started = [startup_id(message) for message in startup.messages
                           if message.startswith("new:")]
                self.assertEqual(len(started), 1, startup.messages)
                wait_until("the launch's startup to be complete",
                           lambda: f"remove: ID={started[0]}" in startup.messages, timeout=10)

    def test_x11_closing_the_window_ends_the_program_cleanly(self):
        with self.desktop(MutterX11) as desktop:
            # Started as a person starts it, without the page inspector the other tests use.
            desktop.start_program(inspected=False)
            wait_until("the sign-in card",
                       lambda: "Continue with Google" in text_on_screen(desktop), timeout=30)
            desktop.display.close(desktop.window)
            wait_until("the program to end",
                       lambda: desktop.program_exit_status() is not None, timeout=20)
            self.assertEqual(desktop.program_exit_status(), 0)
            # GLib, GTK, GDK and the engine report a misuse as a CRITICAL or WARNING line and
            # go on; closing the window has nothing to report.
            log = desktop.program_log()
            self.assertEqual(re.findall(r"^.*\b(?:CRITICAL|WARNING)\b.*$", log, re.M), [], log)

    def test_wayland_sign_in_hand_over_and_deletion(self):
        with self.desktop(MutterWayland) as desktop:
            # The protocol's log shows which activation the window is presented with.
            desktop.start_program(env={"WAYLAND_DEBUG": "1"})
            # What a screen reader and the keyboard find is the same as under X11.
            self.assert_sign_in_screen(desktop)

            def approve(browser):
                # The compositor gave the new window the focus; Return presses its button.
                desktop.focus_window(browser)
                desktop.key("Return")
            browser = self.sign_in_through_the_browser_window(desktop, approve,
                                                              let_go_in_the_browser=True)
            self.assert_brought_forward(desktop, browser)
            token = wait_until("the credential in the keyring", desktop.keyring_item)["token"]
            # The window asked to be activated with the token the browser gave the later launch.
            activations = re.findall(r'xdg_activation_v1@\d+\.activate\("([^"]+)"',
                                     desktop.program_log())
            self.assertIn(desktop.browser_visits()[0]["activation"], activations)
            self.assert_account_screen(desktop, GOOGLE_EMAIL)

            # The Return that went up in the browser is not taken for down here: the next press
            # of it is a fresh one.
            desktop.press("Delete account")
            dialog = desktop.dialog("Delete Quillmoor account?")
            dialog.choose("Delete Account")
            desktop.wait_for_text("Continue with Google")
            wait_until("the credential to leave the keyring", lambda: desktop.keyring_item() is None)
            self.assertEqual(
                desktop.service_request("GET", "/api/auth/get-session", token=token)[0], 401)

            # Nothing the program does is X11's alone: GTK and GDK have nothing to warn about.
            log = desktop.program_log()
            self.assertEqual(re.findall(r"^.*\b(?:Gtk|Gdk)-(?:WARNING|CRITICAL).*$", log, re.M),
                             [], log)

    def test_wayland_a_second_return_after_signing_out_signs_in_nobody(self):
        with self.desktop(MutterWayland) as desktop:
            desktop.start_program()
            self.assert_signing_out_twice_signs_in_nobody(desktop)

    def test_wayland_a_second_return_after_a_cancel_a_check_or_a_deletion_starts_nothing(self):
        with self.desktop(MutterWayland) as desktop:
            desktop.start_program()
            self.assert_ending_an_attempt_twice_starts_nothing(desktop)

    def test_wayland_a_held_return_leaves_the_deletion_dialog_to_the_person(self):
        with self.desktop(MutterWayland) as desktop:
            desktop.start_program()
            self.assert_a_held_return_leaves_the_dialog_to_the_person(desktop)

    def test_x11_focus_reports_after_the_deletion_dialog_name_the_control(self):
        with self.desktop(MutterX11) as desktop, \
                contextlib.closing(ax.FocusReports()) as reports:
            desktop.start_program()
            self.assert_focus_reports_after_the_dialog_name_the_control(desktop, reports)

    def test_wayland_focus_reports_after_the_deletion_dialog_name_the_control(self):
        with self.desktop(MutterWayland) as desktop, \
                contextlib.closing(ax.FocusReports()) as reports:
            desktop.start_program()
            self.assert_focus_reports_after_the_dialog_name_the_control(desktop, reports)


if __name__ == "__main__":
    unittest.main()
