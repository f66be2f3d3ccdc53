"""The program on a session bus of the test's own, with a keyring on it: reached over TCP, refusing
or dropping a later launch's hand-over, and going away under the running window. The test kills
only its own bus, never the session's."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from compositor_test import text_on_screen
from harness import Desktop, wait_until

# Read off the screen, where the last words of the message may come out misspelt.
STORAGE_UNAVAILABLE = "Secure account storage is unavailable"
HAND_OVER_FAILED = "quillmoor-desktop: could not hand over to the running instance ("
KEYRING_PASSWORD = b"quillmoor-test"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{listen}</listen>
  {auth}
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    {policy}
  </policy>
  {limits}
</busconfig>
"""

# The test's TCP buses let in whoever connects (on the loopback only), so that no client writes
# the keys of the cookie mechanism into the home folder.
ANONYMOUS = "<auth>ANONYMOUS</auth><allow_anonymous/>"


class PrivateBus:
    """A session bus daemon and a keyring on it, in a process group of their own; every process
    the bus starts (the accessibility bus, say) stays in that group and ends with it."""

    def __init__(self, listen=None, auth="", policy="", limits=""):
        self._listen = listen
        self._config = dict(auth=auth, policy=policy, limits=limits)

    def __enter__(self):
        self._folder = tempfile.mkdtemp(prefix="quillmoor-bus.")
        os.chmod(self._folder, 0o700)
        config = os.path.join(self._folder, "bus.conf")
        with open(config, "w") as out:
            out.write(BUS_CONFIG.format(listen=self._listen or f"unix:dir={self._folder}",
                                        **self._config))
        self._daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.address = self._daemon.stdout.readline().decode().strip()
        if not self.address:
            self._close()
            raise AssertionError("the test's session bus did not start")
        # The session's keyring keeps its control socket in the runtime folder: this one gets
        # folders of its own, for that and for its keyring file.
        runtime = os.path.join(self._folder, "runtime")
        os.mkdir(runtime, 0o700)
        self._keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(self.env(os.environ), XDG_RUNTIME_DIR=runtime,
                     XDG_DATA_HOME=os.path.join(self._folder, "data")),
            start_new_session=True)
        self._keyring.stdin.write(KEYRING_PASSWORD)
        self._keyring.stdin.close()
        wait_until("the keyring on the test's bus", self._keyring_answers, timeout=20)
        return self

    def __exit__(self, *error):
        self._close()
        return False

    def env(self, env):
        return dict(env, DBUS_SESSION_BUS_ADDRESS=self.address)

    def _keyring_answers(self):
        return subprocess.run(
            ["dbus-send", f"--bus={self.address}", "--print-reply",
             "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
             "org.freedesktop.DBus.Peer.Ping"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def kill_daemon(self):
        """Kills the bus daemon alone, as a crash would."""
        self._daemon.kill()
        self._daemon.wait()

    def _close(self):
        for process in (getattr(self, "_keyring", None), self._daemon):
            if process is None:
                continue
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # gone already
            process.wait()
        self._daemon.stdout.close()
        shutil.rmtree(self._folder, ignore_errors=True)


class SessionBusTest(unittest.TestCase):
    def desktop(self, case=""):
        return Desktop(self.id().rsplit(".", 1)[-1] + case)

    def test_a_sign_in_finishes_on_a_bus_reached_over_tcp(self):
        # The browser's callback reaches the window as a later launch, which hands it over.
        for transport in ("tcp", "nonce-tcp"):
            with self.subTest(transport), \
                    PrivateBus(f"{transport}:host=127.0.0.1,bind=127.0.0.1,port=0",
                               auth=ANONYMOUS) as bus, \
                    self.desktop("-" + transport) as desktop:
                desktop.env = bus.env(desktop.env)
                self.assertTrue(bus.address.startswith(transport + ":"), bus.address)
                desktop.start_program()
                item = desktop.sign_in_with_google()
                self.assertEqual(item["provider"], "google")
                self.assertEqual(desktop.browser_visits()[0]["gio_open"], 0)
                self.assertIsNone(desktop.program_exit_status())

                # A later launch started by hand hands over as well, and writes nothing.
                self.assertEqual(desktop.later_launch(), (0, ""))
                self.assertIsNone(desktop.program_exit_status())

    def test_a_later_launch_whose_hand_over_fails_says_why_and_ends_with_status_1(self):
        # The running instance is found, then the bus refuses the launch's call, or closes the
        # launch's connection for a call larger than it takes.
        callback = "quillmoor-desktop://auth-callback?state=" + "s" * 40000
        cases = [
            ("refused",
             dict(policy='<deny send_interface="org.gtk.Application" send_member="CommandLine"/>'),
             "Rejected send message"),
            ("closed", dict(limits='<limit name="max_message_size">16384</limit>'),
             "The connection is closed"),
        ]
        for case, bus_config, reason in cases:
            with self.subTest(case), PrivateBus(**bus_config) as bus, \
                    self.desktop("-" + case) as desktop:
                desktop.env = bus.env(desktop.env)
                desktop.start_program()
                desktop.wait_for_text("Continue with Google")

                status, output = desktop.later_launch(callback)
                self.assertEqual(status, 1, output)
                lines = output.splitlines()
                self.assertEqual(len(lines), 1, output)
                self.assertTrue(lines[0].startswith(HAND_OVER_FAILED), output)
                self.assertIn(reason, lines[0])
                # The running window is not touched and still answers.
                self.assertIsNone(desktop.program_exit_status())
                self.assertIn("Continue with Google", desktop.page.text())

    def test_the_program_goes_on_when_the_session_bus_goes_away(self):
        with PrivateBus() as bus, self.desktop() as desktop:
            desktop.env = bus.env(desktop.env)
            desktop.start_program()
            desktop.sign_in_with_google()
            web_process = wait_until("the page's web process", desktop.web_process)
            bus.kill_daemon()
            # The engine's web process ends itself once its own connection, through the engine's
            # bus proxy, closes: so the loss has reached the whole program by then.
            wait_until("the web process to end", lambda: desktop.web_process() != web_process,
                       timeout=30)
            self.assertIsNone(desktop.program_exit_status())

            # A later launch finds no bus and runs on its own, beside the first.
            log = os.path.join(desktop.artifacts, "later-launch.log")
            with open(log, "w") as out:
                later = subprocess.Popen([desktop.program], env=desktop.env,
                                         stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT)
            try:
                wait_until("the later launch's own window", lambda: later.poll() is None
                           and desktop.display.program_window(later.pid), timeout=30)
            finally:
                later.terminate()
                later.wait(timeout=10)
            with open(log) as out:
                self.assertIn("no session bus", out.read())
            self.assertIsNone(desktop.program_exit_status())

    def test_the_page_answers_after_the_session_bus_goes_away(self):
        with PrivateBus() as bus, self.desktop() as desktop:
            desktop.env = bus.env(desktop.env)
            desktop.start_program()
            desktop.sign_in_with_google()
            bus.kill_daemon()
            # The web process ends with its bus connection, and the page comes back in a new
            # one. It asks for the account, which the keyring cannot give now: the page shows
            # the storage message, as when the keyring is out of reach from the start.
            wait_until("the storage message in the window",
                       lambda: STORAGE_UNAVAILABLE in " ".join(text_on_screen(desktop).split()),
                       timeout=60)
            self.assertIsNone(desktop.program_exit_status())


if __name__ == "__main__":
    unittest.main()
