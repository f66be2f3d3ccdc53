#!/usr/bin/python3
"""The e2e tests' stand-in for the system browser: the https handler of the private XDG folder.

It follows the plan in DIR/plan ("approve", "decline" or "hold"): it fetches the account
service's start page, presses Approve or Decline and hands the callback address to the
operating system (gio open), which starts a later launch of the program. "hold" only shows the
page, as a person who has not decided yet. Every visit is logged to DIR/visits as a JSON line.
"""
import argparse
import html.parser
import http.client
import json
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
        if plan in ("approve", "decline") and status == 200:
            form = urllib.parse.urlencode({**page.fields, "decision": plan})
            action = urllib.parse.urljoin(args.url, page.action)
            status, location, _ = request(args.ca, action, "POST", form)
            visit.update(decision_status=status, callback=location)
            if location:
                visit["gio_open"] = subprocess.run(["gio", "open", location]).returncode
    except Exception as error:  # the log is the browser's only report
        visit["error"] = repr(error)
    with open(f"{args.dir}/visits", "a") as log:
        log.write(json.dumps(visit) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
