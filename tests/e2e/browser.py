#!/usr/bin/python3
"""The e2e tests' stand-in for the system browser: the https handler of the private XDG folder.

It follows the plan in DIR/plan ("approve", "decline", "hold" or "window"): it fetches the
account service's start page, presses Approve or Decline and hands the callback address to the
operating system (gio open), which starts a later launch of the program. "hold" only shows the
page, as a person who has not decided yet. "window" shows the page in a window of its own and
approves when the person presses its Approve button (a click, or Return on Wayland, where the
tests have no pointer); it then opens the callback as a graphical browser does, through GIO with
the window's launch context, so that the later launch carries the activation of that press. The
window stays open, as a browser's would, until the process is ended; its pid is in
DIR/browser.pid. Every visit is logged to DIR/visits as a JSON line.
"""
import argparse
import html.parser
import http.client
import json
import os
import ssl
import subprocess
import sys
import urllib.parse


class StartPage(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.fields = {}
        self.buttons = []
        self.action = None
        self.heading = ""
        self._in_heading = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form":
            self.action = attrs.get("action")
        elif tag == "input" and attrs.get("type") == "hidden":
            self.fields[attrs["name"]] = attrs.get("value", "")
        elif tag == "button":
            self.buttons.append(attrs.get("value"))
        elif tag == "h1":
            self._in_heading = True

    def handle_endtag(self, tag):
        if tag == "h1":
            self._in_heading = False

    def handle_data(self, data):
        if self._in_heading:
            self.heading += data


def request(ca, url, method="GET", body=None):
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=ca)
    connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=10)
    path = parts.path + ("?" + parts.query if parts.query else "")
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    return response.status, response.getheader("Location"), response.read().decode()


def decide(ca, url, page, decision, visit):
    form = urllib.parse.urlencode({**page.fields, "decision": decision})
    action = urllib.parse.urljoin(url, page.action)
    status, location, _ = request(ca, action, "POST", form)
    visit.update(decision_status=status, callback=location)
    return location


def log_visit(folder, visit):
    with open(f"{folder}/visits", "a") as log:
        log.write(json.dumps(visit) + "\n")


def window_title(heading):
    return f"{heading} - Scripted browser"


def show_window(args, page, visit):
    import gi

    gi.require_version("Gtk", "4.0")
    from gi.repository import Gio, GLib, Gtk

    with open(f"{args.dir}/browser.pid", "w") as pid_file:
        pid_file.write(str(os.getpid()))
    loop = GLib.MainLoop()
    window = Gtk.Window(title=window_title(page.heading))
    window.set_default_size(640, 480)
    approve = Gtk.Button(label="Approve")
    window.set_child(approve)

    def launched(_context, _info, platform_data):
        # The activation the later launch carries: its startup id, or on Wayland its token.
        token = platform_data.lookup_value("startup-notification-id", GLib.VariantType("s"))
        if token is not None:
            visit["activation"] = token.get_string()

    def approved(_button):
        approve.set_sensitive(False)
        try:
            location = decide(args.ca, args.url, page, "approve", visit)
            if location:
                context = window.get_display().get_app_launch_context()
                context.connect("launch-started", launched)
                Gio.AppInfo.launch_default_for_uri(location, context)
                visit["launched"] = True
        except Exception as error:  # the log is the browser's only report
            visit["error"] = repr(error)
        log_visit(args.dir, visit)

    approve.connect("clicked", approved)
    window.connect("close-request", lambda _window: loop.quit())
    window.present()
    approve.grab_focus()
    loop.run()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("url")
    args = parser.parse_args()

    try:
        with open(f"{args.dir}/plan") as plan_file:
            plan = plan_file.read().strip()
    except FileNotFoundError:
        plan = "hold"
    visit = {"url": args.url, "plan": plan}
    try:
        status, _, body = request(args.ca, args.url)
        page = StartPage()
        page.feed(body)
        visit.update(status=status, heading=page.heading, buttons=page.buttons)
        if plan == "window" and status == 200:
            show_window(args, page, visit)
            return 0
        if plan in ("approve", "decline") and status == 200:
            location = decide(args.ca, args.url, page, plan, visit)
            if location:
                visit["gio_open"] = subprocess.run(["gio", "open", location]).returncode
    except Exception as error:  # the log is the browser's only report
        visit["error"] = repr(error)
    log_visit(args.dir, visit)
    return 0


if __name__ == "__main__":
    sys.exit(main())
