"""A private desktop for one end-to-end test: the real program, the development account service,
a scripted browser behind the OS's https handler, the keyring, keyboard input and screenshots,
on the session's X display or on a real compositor (displays.py).

Runs inside scripts/with-session (display, session bus, unlocked keyring). The build passes the
paths in QUILLMOOR_E2E_* variables.
"""
import contextlib
import fcntl
import http.client
import json
import math
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import websocket  # noqa: E402

import browser  # noqa: E402
from displays import SessionX11, wait_until  # noqa: E402

KEYRING_ITEM = ["service", "app.quillmoor.desktop", "account", "account-v2"]
GOOGLE_EMAIL = "google.demo@quillmoor.test"
SCHEME_HANDLER = "x-scheme-handler/quillmoor-desktop"
BROWSER_ENTRY = "quillmoor-e2e-browser.desktop"
FOCUS_RING = "#ffd400"
# How far around an element its focus ring is looked for: the ring is 2 pixels wide, 2 or 3
# outside the element.
RING_BAND = 6
SYSTEM_PYTHON = "/usr/bin/python3"
# Takes every application, the system's too, off the types given and clears their defaults, in
# the user's mimeapps.list of the environment it runs in.
FORGET_BROWSERS = """
import os, sys
from gi.repository import Gio, GLib
for kind in sys.argv[1:]:
    for application in Gio.AppInfo.get_all_for_type(kind):
        application.remove_supports_type(kind)
path = os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list")
keys = GLib.KeyFile()
keys.load_from_file(path, GLib.KeyFileFlags.KEEP_COMMENTS)
for kind in sys.argv[1:]:
    try:
        keys.remove_key("Default Applications", kind)
    except GLib.Error:
        pass  # none set
keys.save_to_file(path)
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Page:
    """The program's web page, read through the engine's remote inspector."""

    def __init__(self, inspector_host):
        self._host = inspector_host
        self._socket = None
        self._target = None
        self._next_id = 0

    def _connect(self):
        listing = urllib.request.urlopen(f"http://{self._host}/", timeout=5).read().decode()
        paths = re.findall(r"/socket/\d+/\d+/WebPage", listing)
        if not paths:
            return False
        self._socket = websocket.create_connection(f"ws://{self._host}{paths[0]}", timeout=10)
        self._target = None
        deadline = time.monotonic() + 10
        while self._target is None and time.monotonic() < deadline:
            self._handle_event(json.loads(self._socket.recv()))
        return self._target is not None

    def _handle_event(self, message):
        method = message.get("method")
        if method == "Target.targetCreated":
            self._target = message["params"]["targetInfo"]["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self._target = message["params"]["newTargetId"]
        elif method == "Target.targetDestroyed" and message["params"]["targetId"] == self._target:
            self._target = None

    def evaluate(self, expression):
        """The JSON value of a script expression in the page."""
        if self._socket is None:
            wait_until("the page's inspector", lambda: self._try(self._connect), timeout=30)
        self._next_id += 1
        call_id = self._next_id
        inner = {"id": call_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._socket.send(json.dumps({"id": call_id, "method": "Target.sendMessageToTarget",
                                      "params": {"targetId": self._target,
                                                 "message": json.dumps(inner)}}))
        while True:
            message = json.loads(self._socket.recv())
            if message.get("method") != "Target.dispatchMessageFromTarget":
                self._handle_event(message)
                continue
            answer = json.loads(message["params"]["message"])
            if answer.get("id") != call_id:
                continue
            result = answer["result"]
            if result.get("wasThrown"):
                raise AssertionError(f"page script failed: {result['result']}")
            return result["result"].get("value")

    @staticmethod
    def _try(action):
        try:
            return action()
        except (OSError, websocket.WebSocketException):
            return False

    def text(self):
        return self.evaluate("document.body ? document.body.innerText : ''") or ""

    def alerts(self):
        return self.evaluate(
            "[...document.querySelectorAll('[role=alert]')].map(e => e.textContent.trim())")

    def focused_label(self):
        return self.evaluate(
            "(() => { const e = document.activeElement;"
            " return e ? (e.textContent || e.id || '').trim() : ''; })()")

    def close(self):
        if self._socket is not None:
            self._socket.close()
            self._socket = None


class Desktop:
    """Everything one scenario runs against; a context manager that leaves nothing behind.
    `display` makes the display the program runs on (displays.py)."""

    def __init__(self, name, display=SessionX11):
        self.name = name
        self._display_factory = display
        self.program = os.environ["QUILLMOOR_E2E_PROGRAM"]
        self.desktop_entry = os.environ["QUILLMOOR_E2E_DESKTOP_ENTRY"]
        self.service = os.environ["QUILLMOOR_E2E_SERVICE"]
        self.state = os.environ["QUILLMOOR_E2E_STATE"]
        self.port = int(os.environ["QUILLMOOR_E2E_PORT"])
        self.source = os.environ["QUILLMOOR_E2E_SOURCE_DIR"]
        self.ca = os.path.join(self.state, "ca.pem")
        self.artifacts = os.path.join(os.environ["QUILLMOOR_E2E_ARTIFACTS"], name)
        self._shots = 0
        self._process = None
        self._service = None
        self.page = None

    # --- set-up and tear-down -------------------------------------------------------------

    def __enter__(self):
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.root = tempfile.mkdtemp(prefix="quillmoor-e2e.")
        self.env = dict(os.environ)
        for kind in ("data", "config", "cache"):
            path = os.path.join(self.root, kind)
            os.makedirs(path)
            self.env[f"XDG_{kind.upper()}_HOME"] = path
        self._stack = contextlib.ExitStack()
        self._stack.callback(shutil.rmtree, self.root, ignore_errors=True)
        self.display = self._stack.enter_context(self._display_factory(self.artifacts))
        self.env = self.display.program_env(self.env)
        self._stack.callback(self._close_browser_window)
        self._take_port_lock()
        self._register_handlers()
        self.clear_keyring()
        self._start_service()
        return self

    def __exit__(self, kind, error, trace):
        try:
            self.screenshot("failure" if kind else "end")
        finally:
            self.stop_program()
            self._stack.close()
        return False

    def _take_port_lock(self):
        # The program's service address is compiled in, so every run on this machine that talks
        # to it takes turns, whichever build or session it comes from.
        lock = open(f"/tmp/quillmoor-dev-service-{self.port}.lock", "w")
        self._stack.callback(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)

    def _register_handlers(self):
        subprocess.run([os.path.join(self.source, "scripts", "register-desktop-entry"),
                        self.desktop_entry], env=self.env, check=True)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        browser = os.path.join(self.source, "tests", "e2e", "browser.py")
        with open(os.path.join(applications, BROWSER_ENTRY), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Scripted browser\n"
                        f'Exec="{browser}" --dir "{self.root}" --ca "{self.ca}" %u\n'
                        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                        "NoDisplay=true\n")
        for scheme in ("http", "https"):
            subprocess.run(["gio", "mime", f"x-scheme-handler/{scheme}", BROWSER_ENTRY],
                           env=self.env, check=True, stdout=subprocess.DEVNULL)

    def _start_service(self):
        log = open(os.path.join(self.artifacts, "account-service.log"), "w")
        self._stack.callback(log.close)
        self._service = subprocess.Popen(
            [self.service, "--state", self.state, "--port", str(self.port)],
            stdout=log, stderr=subprocess.STDOUT)
        self._stack.callback(self._stop, self._service)
        wait_until("the development account service",
                   lambda: self._service.poll() is None and self.service_request("GET", "/providers"),
                   timeout=10)
        if self._service.poll() is not None:
            raise AssertionError("the development account service did not start")

    def _close_browser_window(self):
        # The scripted browser's window stays open, as a browser's would, until this ends it.
        try:
            with open(os.path.join(self.root, "browser.pid")) as pid_file:
                os.kill(int(pid_file.read()), signal.SIGTERM)
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass

    @staticmethod
    def _stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    # --- the program ------------------------------------------------------------------------

    def start_program(self, env=None, inspected=True):
        """Starts the program, with `env` added to the desktop's environment; `inspected` opens
        its page to the engine's remote inspector, which the sandboxed web process warns about,
        for the tests that read the page."""
        assert self._process is None, "the program is already running"
        inspector = f"127.0.0.1:{free_port()}"
        env = dict(self.env, **(env or {}))
        if inspected:
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = inspector
        log = open(os.path.join(self.artifacts, "program.log"), "a")
        self._process = subprocess.Popen([self.program], env=env, stdout=log,
                                         stderr=subprocess.STDOUT)
        log.close()
        self.window = wait_until("the program's window", self._program_window, timeout=30)
        if inspected:
            self.page = Page(inspector)
        return self

    @property
    def pid(self):
        return self._process.pid

    def _program_window(self):
        if self._process.poll() is not None:
            raise AssertionError(f"the program ended with status {self._process.returncode}")
        return self.display.program_window(self._process.pid)

    def stop_program(self):
        if self.page is not None:
            self.page.close()
            self.page = None
        if self._process is not None:
            self._stop(self._process)
            self._process = None

    def program_exit_status(self):
        return self._process.poll()

    def web_process(self):
        """The pid of the web process below the program (inside its sandbox), or None."""
        parents = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)
                with open(f"/proc/{entry}/comm") as comm:
                    name = comm.read().strip()
            except OSError:
                continue  # ended meanwhile
            parents[int(entry)] = (int(fields[1].split()[1]), name)
        for pid, (parent, name) in parents.items():
            if not name.startswith("WebKitWebProces"):
                continue
            while parent > 1:
                if parent == self.pid:
                    return pid
                parent = parents.get(parent, (0, ""))[0]
        return None

    def kill_web_process(self):
        """Kills the page's web process as the kernel's out-of-memory killer would, and answers
        its pid; the page is read from the one that takes its place."""
        pid = wait_until("the page's web process", self.web_process)
        os.kill(pid, signal.SIGKILL)
        if self.page is not None:
            self.page.close()
        return pid

    def later_launch(self, *arguments, timeout=60):
        """A later launch with the desktop's environment: its status and what it wrote. It must
        end within `timeout` seconds."""
        launched = subprocess.run([self.program, *arguments], env=self.env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=timeout)
        return launched.returncode, launched.stdout + launched.stderr

    def requests_waiting(self):
        """How many requests of the program wait on the account service: its open connections
        to the service (it opens one a request)."""
        listed = subprocess.run(["ss", "-Htnp", "state", "established", "dst",
                                 f"127.0.0.1:{self.port}"], capture_output=True, text=True,
                                check=True).stdout
        return sum(f"pid={self.pid}," in line for line in listed.splitlines())

    def program_log(self):
        with open(os.path.join(self.artifacts, "program.log")) as log:
            return log.read()

    # --- what the user sees and does --------------------------------------------------------

    def wait_for_text(self, text, timeout=30):
        return wait_until(f"the window to show {text!r}",
                          lambda: text.casefold() in self.page.text().casefold(), timeout)

    def wait_for_alert(self, message, timeout=30):
        return wait_until(f"the alert {message!r}", lambda: message in self.page.alerts(), timeout)

    def focus_window(self, window):
        self.display.focus(window)

    def key(self, *keys):
        self.display.key(*keys)

    def key_down(self, key):
        """The key goes down and stays down until key_up."""
        self.display.press_down(key)

    def key_up(self, key):
        self.display.let_go(key)

    def type(self, text):
        self.display.type(text)

    def tab_to(self, label, limit=30):
        """Moves the keyboard focus with Tab until it rests on the control with this label."""
        self.focus_window(self.window)
        for _ in range(limit):
            if self.page.focused_label().casefold() == label.casefold():
                return
            self.key("Tab")
            time.sleep(0.1)
        raise AssertionError(f"Tab never reached {label!r}")

    def sign_in_with_google(self):
        """Signs in as the development service's Google account, approving in the scripted
        browser; answers the credential the program stored."""
        self.browser_plan("approve")
        self.wait_for_text("Continue with Google")
        self.press("Continue with Google")
        self.wait_for_text(GOOGLE_EMAIL, timeout=60)
        return wait_until("the credential in the keyring", self.keyring_item)

    def sign_in_waiting_in_the_browser(self):
        """Starts a sign-in with Google that the scripted browser holds open; answers the
        browser's visit of the start page."""
        self.browser_plan("hold")
        self.wait_for_text("Continue with Google")
        self.press("Continue with Google")
        visit = wait_until("the browser to show the start page", self.browser_visits)[0]
        self.wait_for_text("Finish in your browser")
        return visit

    def start_rename(self, name):
        """Types `name` into the name field and saves it with Return; answers once the save
        runs (the page's controls are disabled)."""
        self.tab_to("account-name")
        self.key("ctrl+a")
        self.type(name)
        self.key("Return")
        wait_until("the save to run", lambda: self.page.evaluate(
            "document.getElementById('account-name').disabled"))

    def press(self, label):
        self.tab_to(label)
        self.key("Return")

    def key_twice(self, key, delay_ms):
        self.display.key_twice(key, delay_ms)

    def hold(self, key, seconds):
        self.display.hold(key, seconds)

    def resize(self, width, height):
        """Gives the window this size, as dragging its corner would."""
        self.display.resize(self.window, width, height)
        wait_until(f"the page to be {width} by {height}",
                   lambda: self.page.evaluate("[innerWidth, innerHeight]") == [width, height])

    def _on_screen(self, box):
        """The page's box [left, top, right, bottom] in screen pixels, wide enough to hold it."""
        # Where the page's top left corner is on screen; a window manager's frame is around it.
        corner = subprocess.run(["xwininfo", "-id", self.window], env=self.env,
                                capture_output=True, text=True, check=True).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", corner).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", corner).group(1))
        return [x + math.floor(box[0]), y + math.floor(box[1]), x + math.ceil(box[2]),
                y + math.ceil(box[3])]

    def _box(self, script):
        return self.page.evaluate(
            f"(() => {{ const r = ({script}).getBoundingClientRect();"
            " return [r.left, r.top, r.right, r.bottom]; })()")

    def _settled_screenshot(self, selector, settle):
        """The element's box on screen and a screenshot of it taken `settle` seconds from now."""
        def where():
            return self._on_screen(self._box(f"document.querySelector({json.dumps(selector)})"))

        # A card that comes in rises into place, so the box is read around the screenshot,
        # until both readings agree.
        time.sleep(settle)
        while True:
            box = where()
            shot = self.screenshot("focus-ring", settle=0)
            if where() == box:
                return box, shot

    def focus_ring_shown(self, selector, settle=1):
        """Whether the element's focus ring is on screen: a pixel of the ring's colour in a
        band around it (not inside it), in a screenshot of the window taken `settle` seconds
        from now."""
        (left, top, right, bottom), shot = self._settled_screenshot(selector, settle)
        band = RING_BAND
        crop = f"{right - left + 2 * band}x{bottom - top + 2 * band}+{left - band}+{top - band}"
        inside = f"rectangle {band},{band} {band + right - left - 1},{band + bottom - top - 1}"
        pixels = subprocess.run(["convert", shot, "-crop", crop, "+repage", "-fill", "black",
                                 "-draw", inside, "txt:-"],
                                capture_output=True, text=True, check=True).stdout
        return FOCUS_RING.upper() in pixels.upper()

    def focus_ring_sides(self, selector, settle=0.5):
        """The sides of the element ("top", "bottom", "left", "right") along which the window
        shows its focus ring: in the band just outside that side, a line of the ring's colour
        along the side (its rounded ends left out), all of it inside the window."""
        (left, top, right, bottom), shot = self._settled_screenshot(selector, settle)
        width, height = self.page.evaluate("[innerWidth, innerHeight]")
        x, y = self._on_screen([0, 0, 0, 0])[:2]
        pixels = subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                                 "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        ring = bytes.fromhex(FOCUS_RING[1:])
        left, top, right, bottom = left - x, top - y, right - x, bottom - y

        def ring_at(px, py):
            at = 3 * (py * width + px)
            return 0 <= px < width and 0 <= py < height and pixels[at:at + 3] == ring

        band = RING_BAND
        across = range(left + band, right - band)
        down = range(top + band, bottom - band)
        lines = {
            "top": [[(px, py) for px in across] for py in range(top - band, top)],
            "bottom": [[(px, py) for px in across] for py in range(bottom, bottom + band)],
            "left": [[(px, py) for py in down] for px in range(left - band, left)],
            "right": [[(px, py) for py in down] for px in range(right, right + band)],
        }
        return [side for side, candidates in lines.items()
                if any(line and all(ring_at(*point) for point in line) for line in candidates)]

    def click(self, label):
        """A real click with the pointer on the page's button with this label."""
        left, top, right, bottom = self._on_screen(self._box(
            "[...document.querySelectorAll('button')]"
            f".find(b => b.textContent.trim() === {json.dumps(label)})"))
        self.display.click_at((left + right) // 2, (top + bottom) // 2)

    @contextlib.contextmanager
    def service_stalled(self):
        """The account service takes requests but answers none until this ends, as a slow
        network would; the program's requests wait meanwhile."""
        self._service.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            self._service.send_signal(signal.SIGCONT)

    @contextlib.contextmanager
    def keyring_stopped(self):
        """The session's keyring daemon takes calls but answers none until this ends, as one
        that waits for its unlock prompt does. Nothing may read the keyring meanwhile."""
        owner = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
             "string:org.freedesktop.secrets"], env=self.env, capture_output=True, text=True,
            check=True).stdout
        daemon = int(owner.split()[-1])
        os.kill(daemon, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(daemon, signal.SIGCONT)

    def screenshot(self, label, settle=1):
        if not self.display.takes_screenshots:
            return None
        # The web view draws a change a few frames after the page makes it.
        time.sleep(settle)
        self._shots += 1
        path = os.path.join(self.artifacts, f"{self._shots:02d}-{label}.png")
        return self.display.screenshot(path)

    # --- the native dialog, through the accessibility bus -----------------------------------

    def dialog(self, title, timeout=20):
        window = wait_until(f"the dialog {title!r}", lambda: self.display.window_named(title),
                            timeout)
        return Dialog(self, window, title)

    # --- the scripted browser ---------------------------------------------------------------

    def break_browser(self):
        """Leaves web addresses with no application to open them, as on a system without a
        browser: opening a web page fails."""
        subprocess.run([SYSTEM_PYTHON, "-c", FORGET_BROWSERS, "x-scheme-handler/http",
                        "x-scheme-handler/https"], env=self.env, check=True)

    def browser_plan(self, plan):
        with open(os.path.join(self.root, "plan"), "w") as plan_file:
            plan_file.write(plan)

    def browser_window(self, heading, timeout=30):
        """The scripted browser's window (plan "window") on the start page with this heading."""
        title = browser.window_title(heading)
        return wait_until(f"the browser window {title!r}",
                          lambda: self.display.window_named(title), timeout)

    def approve_in_browser(self, url):
        """Approves the start page as the browser does and answers the callback address the
        service sends it to, without opening it."""
        status, _, body = browser.request(self.ca, url)
        assert status == 200, f"the start page answered {status}"
        page = browser.StartPage()
        page.feed(body)
        return browser.decide(self.ca, url, page, "approve", {})

    def open_address(self, address):
        """Opens the address as the browser does (gio open): a callback reaches the program as
        a later launch. Answers gio's status."""
        return subprocess.run(["gio", "open", address], env=self.env).returncode

    def approve_stale_attempt(self, url):
        """Lets the browser approve, as a late click would, an attempt that waits no more; answers
        what came of it a few seconds on: whether the callback reached a handler (gio's status),
        whether the window shows the account, and the credential stored."""
        self.run_browser(url, "approve")
        opened = self.browser_visits()[-1]["gio_open"]
        time.sleep(3)
        return opened, GOOGLE_EMAIL in self.page.text(), self.keyring_item()

    def browser_visits(self):
        try:
            with open(os.path.join(self.root, "visits")) as visits:
                return [json.loads(line) for line in visits]
        except FileNotFoundError:
            return []

    def run_browser(self, url, plan):
        """Lets the scripted browser answer a start page again, as a late click would."""
        self.browser_plan(plan)
        subprocess.run([os.path.join(self.source, "tests", "e2e", "browser.py"), "--dir", self.root,
                        "--ca", self.ca, url], env=self.env, check=True)

    # --- the keyring and the service ---------------------------------------------------------

    def keyring_item(self):
        found = subprocess.run(["secret-tool", "lookup", *KEYRING_ITEM], capture_output=True,
                               text=True, env=self.env)
        return json.loads(found.stdout) if found.returncode == 0 and found.stdout else None

    def clear_keyring(self):
        subprocess.run(["secret-tool", "clear", *KEYRING_ITEM], env=self.env, check=False)

    def service_request(self, method, path, token=None, body=None):
        """Status and JSON body of a request to the account service, or None if it is down."""
        context = ssl.create_default_context(cafile=self.ca)
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=context,
                                                 timeout=5)
        headers = {"Authorization": f"Bearer {token}"} if token else {}
        if body is not None:
            headers["Content-Type"] = "application/json"
        try:
            connection.request(method, path, body=json.dumps(body) if body is not None else None,
                               headers=headers)
            response = connection.getresponse()
            text = response.read().decode()
        except OSError:
            return None
        finally:
            connection.close()
        return response.status, json.loads(text) if text else None


class Dialog:
    """A native dialog of the program, driven with the keyboard."""

    def __init__(self, desktop, window, title):
        self._desktop = desktop
        self.window = window
        self.title = title

    def _buttons(self):
        root = Atspi.get_desktop(0)
        for index in range(root.get_child_count()):
            application = root.get_child_at_index(index)
            for window_index in range(application.get_child_count() if application else 0):
                window = application.get_child_at_index(window_index)
                if window is not None and window.get_name() == self.title:
                    return list(self._walk(window))
        return []

    def _walk(self, node):
        if node.get_role() == Atspi.Role.PUSH_BUTTON:
            yield node
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is not None:
                yield from self._walk(child)

    def texts(self):
        """Every label the dialog shows."""
        root = Atspi.get_desktop(0)
        labels = []

        def collect(node):
            if node.get_role() == Atspi.Role.LABEL:
                labels.append(node.get_name())
            for index in range(node.get_child_count()):
                child = node.get_child_at_index(index)
                if child is not None:
                    collect(child)

        for index in range(root.get_child_count()):
            application = root.get_child_at_index(index)
            for window_index in range(application.get_child_count() if application else 0):
                window = application.get_child_at_index(window_index)
                if window is not None and window.get_name() == self.title:
                    collect(window)
        return labels

    def focused_button(self):
        for button in self._buttons():
            if button.get_state_set().contains(Atspi.StateType.FOCUSED):
                return button.get_name()
        return None

    def choose(self, label, limit=10):
        """Tabs to the button with this label and presses Return."""
        self._desktop.focus_window(self.window)
        for _ in range(limit):
            focused = self.focused_button() or ""
            if focused.startswith(label):
                self._desktop.key("Return")
                return
            self._desktop.key("Tab")
            time.sleep(0.2)
        raise AssertionError(f"Tab never reached the dialog button {label!r}")
