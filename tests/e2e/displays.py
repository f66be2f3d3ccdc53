"""The displays an end-to-end test runs the program on, each a context manager that yields an
object which finds windows, tells the active one, and sends the keyboard:

- SessionX11: the session's own X display (scripts/with-session), with no window manager.
- OwnX11: an X display of the test's own, fresh, with no window manager.
- MutterX11: Debian's mutter as the X11 window manager of an X display of its own, with its
  focus-stealing prevention.
- MutterWayland: mutter as a headless Wayland compositor. The keyboard is mutter's own remote
  desktop input (a real input device of the compositor); windows are found and their active
  state read through the accessibility bus, since nothing outside a Wayland compositor can list
  its windows. It has no pointer and takes no screenshots.
"""
import contextlib
import ctypes
import ctypes.util
import os
import re
import subprocess
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from accessible import children, has_state  # noqa: E402

# How long a finger rests on a key that it presses once: long enough for the window that the press
# opens to take the release, too short for the key to repeat.
KEY_HOLD = 0.1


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
        """Each key (or combination, "ctrl+a") pressed and let go, as a finger does."""
        for combination in keys:
            self.hold(combination, KEY_HOLD)

    def type(self, text):
        self._run("xdotool", "type", "--delay", "20", text, check=True)

    def key_twice(self, key, delay_ms):
        """The key pressed twice in a row, `delay_ms` apart, as a bouncing or hasty finger does."""
        self.key(key)
        time.sleep(delay_ms / 1000)
        self.key(key)

    def hold(self, key, seconds):
        """The key held down: the server repeats it until it is let go."""
        self.press_down(key)
        time.sleep(seconds)
        self.let_go(key)

    def press_down(self, key):
        self._run("xdotool", "keydown", key, check=True)

    def let_go(self, key):
        self._run("xdotool", "keyup", key, check=True)

    def resize(self, window, width, height):
        self._run("xdotool", "windowsize", "--sync", window, str(width), str(height), check=True)

    def click(self, window):
        """A real click of the first button in the middle of the window."""
        geometry = dict(line.split("=", 1) for line in
                        self._run("xdotool", "getwindowgeometry", "--shell", window,
                                  check=True).stdout.split())
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
        self.click_at(x, y)

    def click_at(self, x, y):
        """A real click of the first button at this point of the screen."""
        self._run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1", check=True)

    def screenshot(self, path):
        self._run("import", "-window", "root", path)
        return path

    def root_property(self, name):
        """The value of a property of the root window as xprop prints it, or None if unset."""
        line = self._run("xprop", "-root", "-notype", name).stdout
        return line.split("=", 1)[1].strip() if "=" in line else None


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


class ServedDisplay:
    """A display whose server (an X server, a compositor) the test started itself."""

    server = None

    def end_server(self, signal_number):
        """Ends the display's server with this signal, as a crash or a shutdown does."""
        self.server.send_signal(signal_number)
        self.server.wait(timeout=30)


class MutterX11Display(ServedDisplay, X11Display):
    def startup_messages(self):
        """Collects the startup notification messages from now on, until closed."""
        return StartupMessages(self.display)

    def focus(self, window):
        # Under a window manager the focus is its to give: ask it as a pager would.
        if not self.is_active(window):
            self._run("xdotool", "windowactivate", "--sync", window, check=True)

    def close(self, window):
        """Asks the window manager to close the window, as its close button does."""
        self._run("wmctrl", "-i", "-c", window, check=True)


def _start_x_server(stack, artifacts):
    """A fresh Xvfb that `stack` stops; answers its display name and its process."""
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
    return f":{number}", server


@contextlib.contextmanager
def OwnX11(artifacts):
    """An X display of its own, with no window manager: no program has run on it before, so
    its root window holds nothing that one left there."""
    with contextlib.ExitStack() as stack:
        yield X11Display(_start_x_server(stack, artifacts)[0])


@contextlib.contextmanager
def MutterX11(artifacts):
    """An X display of its own with mutter as its window manager."""
    with contextlib.ExitStack() as stack:
        name, server = _start_x_server(stack, artifacts)
        display = MutterX11Display(name)
        display.server = server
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


# --- Wayland ----------------------------------------------------------------------------------

def _atspi_windows():
    """(process id, window) of every top-level window on the accessibility bus."""
    found = []
    try:
        for application in children(Atspi.get_desktop(0)):
            try:
                pid = application.get_process_id()
                found.extend((pid, window) for window in children(application))
            except GLib.Error:
                continue  # an application that has gone away meanwhile
    except GLib.Error:
        pass
    return found


def _holds_focus(node):
    if has_state(node, Atspi.StateType.FOCUSED):
        return True
    return any(_holds_focus(child) for child in children(node))


# evdev key codes of the keys the tests press, in xdotool's names.
KEY_CODES = {"Escape": 1, "Tab": 15, "Return": 28, "ctrl": 29, "shift": 42, "alt": 56,
             "space": 57}
KEY_CODES.update({letter: code for row, first in (("qwertyuiop", 16), ("asdfghjkl", 30),
                                                  ("zxcvbnm", 44))
                  for code, letter in enumerate(row, first)})


class WaylandDisplay(ServedDisplay):
    """A headless mutter; windows are accessibility objects, keys come from its remote desktop
    input."""

    backend = "wayland"
    takes_screenshots = False

    def __init__(self, name):
        self.name = name
        self._bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self._session = None

    def program_env(self, env):
        env = dict(env, WAYLAND_DISPLAY=self.name, GDK_BACKEND="wayland")
        env.pop("DISPLAY", None)
        return env

    def _call(self, path, interface, method, args=None, reply=None):
        return self._bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method,
                                   args, GLib.VariantType(reply) if reply else None,
                                   Gio.DBusCallFlags.NONE, 10000, None)

    def remote_desktop_ready(self):
        owned = self._bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner",
                                    GLib.Variant("(s)", ("org.gnome.Mutter.RemoteDesktop",)),
                                    GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 5000, None)
        return owned.unpack()[0]

    def start_keyboard(self):
        """A remote desktop session of this connection: its keyboard is the seat's."""
        self._session = self._call("/org/gnome/Mutter/RemoteDesktop",
                                   "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                                   reply="(o)").unpack()[0]
        self._session_call("Start")
        # The seat has a keyboard, and windows their keyboard focus, from the first key on.
        self.key("shift")

    def stop_keyboard(self):
        if self._session is not None:
            with contextlib.suppress(GLib.Error):
                self._session_call("Stop")
            self._session = None

    def _session_call(self, method, args=None):
        self._call(self._session, "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    def _press(self, code, pressed):
        self._session_call("NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, pressed)))

    def key(self, *keys):
        """Each key (or combination, "ctrl+a") pressed and let go, as a finger does."""
        for combination in keys:
            self.hold(combination, KEY_HOLD)

    def key_twice(self, key, delay_ms):
        self.key(key)
        time.sleep(delay_ms / 1000)
        self.key(key)

    def hold(self, key, seconds):
        """The key held down: the toolkit repeats it until it is let go."""
        self.press_down(key)
        time.sleep(seconds)
        self.let_go(key)

    def press_down(self, combination):
        for name in combination.split("+"):
            self._press(KEY_CODES[name], True)

    def let_go(self, combination):
        for name in reversed(combination.split("+")):
            self._press(KEY_CODES[name], False)

    def type(self, text):
        raise NotImplementedError("the Wayland display types no text")

    def program_window(self, pid):
        for window_pid, window in _atspi_windows():
            if window_pid == pid and has_state(window, Atspi.StateType.SHOWING):
                return window
        return None

    def window_named(self, title):
        for _, window in _atspi_windows():
            with contextlib.suppress(GLib.Error):
                # A dialog may report that it is visible without saying that it is showing.
                if window.get_name() == title and has_state(window, Atspi.StateType.VISIBLE):
                    return window
        return None

    def is_active(self, window):
        if has_state(window, Atspi.StateType.ACTIVE):
            return True
        # A dialog may leave its active state unreported; it is active when one of
        # its controls has the keyboard focus.
        with contextlib.suppress(GLib.Error):
            if window.get_role() == Atspi.Role.DIALOG:
                return _holds_focus(window)
        return False

    def focus(self, window):
        # A Wayland client cannot take the focus; the compositor gives it to the window that
        # was presented last with the right to it.
        wait_until("the window to be active", lambda: self.is_active(window), timeout=10)


@contextlib.contextmanager
def MutterWayland(artifacts):
    """mutter as a headless Wayland compositor with one virtual monitor."""
    runtime = os.environ["XDG_RUNTIME_DIR"]
    name = f"quillmoor-e2e-{os.getpid()}"
    with contextlib.ExitStack() as stack:
        log = stack.enter_context(open(os.path.join(artifacts, "mutter.log"), "w"))
        mutter = subprocess.Popen(
            ["mutter", "--headless", "--wayland", "--no-x11", f"--wayland-display={name}",
             "--virtual-monitor", "1600x1000"],
            env={key: value for key, value in os.environ.items() if key != "DISPLAY"},
            stdout=log, stderr=subprocess.STDOUT)
        stack.callback(stop, mutter)
        display = WaylandDisplay(name)
        display.server = mutter

        def serving():
            if mutter.poll() is not None:
                raise AssertionError(f"mutter ended with status {mutter.returncode}")
            return os.path.exists(os.path.join(runtime, name)) and display.remote_desktop_ready()
        wait_until("mutter to serve Wayland and its remote desktop", serving, timeout=30)
        display.start_keyboard()
        stack.callback(display.stop_keyboard)
        yield display
