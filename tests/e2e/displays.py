"""The displays an end-to-end test runs the program on, each a context manager that yields an
object which finds windows, tells the active one, and sends the keyboard:

- SessionX11: the session's own X display (scripts/with-session), with no window manager.
- MutterX11: Debian's mutter as the X11 window manager of an X display of its own, with its
  focus-stealing prevention.
"""
import contextlib
import ctypes
import ctypes.util
import os
import re
import subprocess
import threading
import time


def wait_until(what, probe, timeout=20.0, interval=0.2):
    """Polls probe until it gives something truthy; fails naming what was awaited."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what} (last: {last!r})")


def stop(process, timeout=10):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# --- X11 ------------------------------------------------------------------------------------

class X11Display:
    """An X display; windows are X window ids, found and driven with xdotool."""

    backend = "x11"
    takes_screenshots = True

    def __init__(self, display):
        self.display = display

    def program_env(self, env):
        """The environment a program on this display runs with."""
        env = dict(env, DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _run(self, *command, check=False):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(command, env=env, capture_output=True, text=True, check=check)

    def _first(self, *command):
        found = self._run(*command).stdout.split()
        return found[0] if found else None

    def program_window(self, pid):
        return self._first("xdotool", "search", "--onlyvisible", "--pid", str(pid))

    def window_named(self, title):
        return self._first("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$")

    def active_window(self):
        return self._first("xdotool", "getactivewindow")

    def is_active(self, window):
        active = self.active_window()
        return active is not None and int(active) == int(window)

    def focus(self, window):
        self._run("xdotool", "windowfocus", "--sync", window, check=True)

    def key(self, *keys):
        self._run("xdotool", "key", "--clearmodifiers", *keys, check=True)

    def type(self, text):
        self._run("xdotool", "type", "--delay", "20", text, check=True)

    def click(self, window):
        """A real click of the first button in the middle of the window."""
        geometry = dict(line.split("=", 1) for line in
                        self._run("xdotool", "getwindowgeometry", "--shell", window,
                                  check=True).stdout.split())
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
        self._run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1", check=True)

    def screenshot(self, path):
        self._run("import", "-window", "root", path)
        return path


class StartupMessages:
    """The X11 startup notification messages sent on a display ("new: ID=...", "remove: ..."),
    as a launcher and the launched program broadcast them to the root window."""

    # XClientMessageEvent on 64-bit Linux: the type at 0, message_type at 40, format at 48 and
    # the 20 bytes of data at 56 of the 192-byte XEvent.
    _CLIENT_MESSAGE = 33
    _PROPERTY_CHANGE_MASK = 1 << 22

    def __init__(self, display):
        self.messages = []
        self._x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XInternAtom.restype = ctypes.c_ulong
        self._x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self._x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self._x.XPending.argtypes = [ctypes.c_void_p]
        self._x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._connection = self._x.XOpenDisplay(display.encode())
        if not self._connection:
            raise AssertionError(f"cannot open the display {display}")
        self._begin = self._x.XInternAtom(self._connection, b"_NET_STARTUP_INFO_BEGIN", 0)
        self._more = self._x.XInternAtom(self._connection, b"_NET_STARTUP_INFO", 0)
        self._x.XSelectInput(self._connection, self._x.XDefaultRootWindow(self._connection),
                             self._PROPERTY_CHANGE_MASK)
        self._running = True
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        event = ctypes.create_string_buffer(192)
        partial = b""
        while self._running:
            if not self._x.XPending(self._connection):
                time.sleep(0.02)
                continue
            self._x.XNextEvent(self._connection, event)
            kind = int.from_bytes(event.raw[0:4], "little")
            atom = int.from_bytes(event.raw[40:48], "little")
            if kind != self._CLIENT_MESSAGE or atom not in (self._begin, self._more):
                continue
            if atom == self._begin:
                partial = b""
            partial += event.raw[56:76]
            # A message ends with its first NUL byte.
            if b"\0" in partial:
                self.messages.append(partial.split(b"\0", 1)[0].decode(errors="replace"))
                partial = b""

    def close(self):
        self._running = False
        self._thread.join()
        self._x.XCloseDisplay(self._connection)


@contextlib.contextmanager
def SessionX11(artifacts):
    yield X11Display(os.environ["DISPLAY"])


class MutterX11Display(X11Display):
    def startup_messages(self):
        """Collects the startup notification messages from now on, until closed."""
        return StartupMessages(self.display)

    def focus(self, window):
        # Under a window manager the focus is its to give: ask it as a pager would.
        if not self.is_active(window):
            self._run("xdotool", "windowactivate", "--sync", window, check=True)


@contextlib.contextmanager
def MutterX11(artifacts):
    """An X display of its own with mutter as its window manager."""
    with contextlib.ExitStack() as stack:
        read_end, write_end = os.pipe()
        server_log = stack.enter_context(open(os.path.join(artifacts, "xvfb.log"), "w"))
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
             "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=server_log)
        os.close(write_end)
        stack.callback(stop, server)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        display = MutterX11Display(f":{number}")
        log = stack.enter_context(open(os.path.join(artifacts, "mutter.log"), "w"))
        mutter = subprocess.Popen(["mutter", "--x11", "--replace", "--sm-disable"],
                                  env=dict(os.environ, DISPLAY=display.display),
                                  stdout=log, stderr=subprocess.STDOUT)
        stack.callback(stop, mutter)

        def managing():
            if mutter.poll() is not None:
                raise AssertionError(f"mutter ended with status {mutter.returncode}")
            check = display._run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout
            return "window id" in check
        wait_until("mutter to manage the display", managing, timeout=30)
        yield display
