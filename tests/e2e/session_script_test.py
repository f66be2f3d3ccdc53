"""scripts/with-session around the real program, started headless as scripts/run starts it: the
command's status and output come through, and the session leaves no folder, no process and no
message of its own behind; its daemons' log is shown only when the command fails.

Runs inside scripts/with-session itself, so each run here starts a session of its own. The build
passes the paths in QUILLMOOR_E2E_* variables.
"""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

PROGRAM = os.environ["QUILLMOOR_E2E_PROGRAM"]
WITH_SESSION = os.path.join(os.environ["QUILLMOOR_E2E_SOURCE_DIR"], "scripts", "with-session")

# Starts the program, waits for its window and for the document portal that its web process's
# sandbox brings up (its folder mounted in the runtime folder), ends it, leaves behind what it is
# asked to, then says a line on each output and ends with the status given.
COMMAND = r"""
set -euo pipefail
marker=$1 program_log=$2 status=$3 leave=$4
echo "$QUILLMOOR_SESSION_DIR" >"$marker"
doc="$XDG_RUNTIME_DIR/doc"
"$PROGRAM" >"$program_log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended before its window came" >&2; exit 90; }
  sleep 0.1
done
for _ in $(seq 300); do
  mountpoint -q "$doc" && break
  sleep 0.1
done
mountpoint -q "$doc" || { echo "the document portal never came" >&2; exit 91; }
kill "$pid"
wait "$pid" || true

# The session's processes of a name (as /proc/PID/comm has it, cut to 15 characters).
session_processes() {
  local environ found=""
  for environ in $(grep -lzxF "QUILLMOOR_SESSION_DIR=$QUILLMOOR_SESSION_DIR" \
      /proc/[0-9]*/environ 2>/dev/null); do
    environ=${environ#/proc/}
    [ "$(cat "/proc/${environ%/environ}/comm" 2>/dev/null)" != "$1" ] ||
      found="$found ${environ%/environ}"
  done
  [ -n "$found" ] || { echo "the session has no $1" >&2; exit 92; }
  echo $found
}
case $leave in
  dead-mount)
    # The helper that would unmount the folder first, then the portal: the folder stays
    # mounted with nothing behind it.
    kill -KILL $(session_processes fusermount3)
    kill -KILL $(session_processes xdg-document-po)
    for _ in $(seq 100); do
      stat "$doc" >/dev/null 2>&1 || break
      sleep 0.1
    done
    grep -q " $doc fuse" /proc/self/mounts || { echo "the folder was unmounted" >&2; exit 93; }
    ;;
  stopped-keyring)
    kill -STOP $(session_processes gnome-keyring-d)
    ;;
esac
echo "the command's own output"
echo "the command's own message" >&2
exit "$status"
"""

# What the command leaves behind for the session to end: nothing but what the program started,
# a document folder still mounted after its portal went, a keyring that cannot take a signal.
LEFT_BEHIND = ("nothing", "nothing", "dead-mount", "stopped-keyring")


def processes_of(session):
    """The command lines of the processes started in the session whose folder is given."""
    marker = f"QUILLMOOR_SESSION_DIR={session}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if marker not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
            found.append(f"{pid}: {command.strip()}")
        except OSError:
            continue  # gone, or not ours to read
    return found


class SessionScriptTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quillmoor-session-test.")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        # A fresh session, as from a terminal without a display: nothing of the one this test
        # runs in.
        self.env = dict(os.environ, PROGRAM=PROGRAM)
        for name in ("QUILLMOOR_IN_SESSION", "DISPLAY", "WAYLAND_DISPLAY",
                     "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL", "AT_SPI_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.runs = 0

    def run_session(self, status, leave="nothing"):
        """Runs the command in a session of its own; its result and the session's folder."""
        self.runs += 1
        marker = os.path.join(self.root, f"session-{self.runs}")
        program_log = os.path.join(self.root, f"program-{self.runs}.log")
        ran = subprocess.run(
            [WITH_SESSION, "bash", "-c", COMMAND, "command", marker, program_log, str(status),
             leave],
            env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=180)
        self.assertTrue(os.path.isfile(marker), f"the command did not run:\n{ran.stderr}")
        with open(marker) as recorded:
            session = recorded.read().strip()
        self.assertRegex(session, r"^/tmp/quillmoor-session\.")
        self.addCleanup(self.clear_away, session)
        return ran, session

    @staticmethod
    def clear_away(session):
        """Whatever a failed run left of its session, so that the machine keeps none of it."""
        for process in processes_of(session):
            with contextlib.suppress(ProcessLookupError):
                os.kill(int(process.split(":")[0]), signal.SIGKILL)
        with open("/proc/self/mounts") as mounts:
            for mount in [line.split()[1] for line in mounts]:
                if mount.startswith(session + "/"):
                    subprocess.run(["fusermount3", "-u", "-z", mount], capture_output=True)
        shutil.rmtree(session, ignore_errors=True)

    def assert_nothing_left(self, session):
        self.assertFalse(os.path.lexists(session), f"{session} was left behind")
        self.assertEqual(processes_of(session), [])

    def test_runs_with_the_program_leave_nothing_and_say_nothing(self):
        for run, leave in enumerate(LEFT_BEHIND, start=1):
            with self.subTest(run=run, left_behind=leave):
                ran, session = self.run_session(0, leave)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                self.assert_nothing_left(session)
                self.assertEqual(ran.stdout, "the command's own output\n")
                self.assertEqual(ran.stderr, "the command's own message\n")

    def test_a_failing_command_shows_the_session_log(self):
        ran, session = self.run_session(3)
        self.assertEqual(ran.returncode, 3, ran.stderr)
        self.assert_nothing_left(session)
        self.assertEqual(ran.stdout, "the command's own output\n")
        own, _, rest = ran.stderr.partition("\n")
        self.assertEqual(own, "the command's own message")
        # The bus's own account of starting the portals, which the command never printed.
        self.assertIn("org.freedesktop.portal.Documents", rest)


if __name__ == "__main__":
    unittest.main()
