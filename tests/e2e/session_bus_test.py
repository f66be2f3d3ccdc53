"""The program on a session bus of the test's own, with a keyring on it, going away under the
running window. The test kills only its own bus, never the session's."""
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


def web_processes(leader):
    """The engine's web processes below `leader`."""
    table = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True,
                           text=True, check=True).stdout
    children = {}
    for line in table.splitlines():
        pid, parent, name = line.split(None, 2)
        children.setdefault(int(parent), []).append((int(pid), name))
    found, frontier = [], [leader]
    while frontier:
        for pid, name in children.get(frontier.pop(), []):
            if name.startswith("WebKitWebProces"):
                found.append(pid)
            frontier.append(pid)
    return found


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

    def test_the_program_goes_on_when_the_session_bus_goes_away(self):
        with PrivateBus() as bus, self.desktop() as desktop:
            desktop.env = bus.env(desktop.env)
            desktop.start_program()
            desktop.sign_in_with_google()
            web_process = wait_until("the page's web process", lambda: web_processes(desktop.pid))
            bus.kill_daemon()
            # The engine's web process ends itself once its own connection, through the engine's
            # bus proxy, closes: so the loss has reached the whole program by then.
            wait_until("the web process to end", lambda: not set(web_process) & set(
                web_processes(desktop.pid)), timeout=30)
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
