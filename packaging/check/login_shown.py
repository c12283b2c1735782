#!/usr/bin/env python3
"""Waits until a running vesk-chat window shows the login screen, as a screen reader sees
it over AT-SPI: a window named "vesk-chat" with the fields "Email" and "Пароль" and the
button "Войти". Exit 0 when found, 1 (with what was seen) after the time limit.

    python3 login_shown.py [seconds]
"""
import sys
import time

import pyatspi

WANTED = {
    ("text", "Email"),
    ("password text", "Пароль"),
    ("push button", "Войти"),
}


def seen_in(node, out, depth=0):
    if node is None or depth > 40:
        return
    try:
        out.add((node.getRoleName(), node.name))
        for child in node:
            seen_in(child, out, depth + 1)
    except Exception:  # a node that went away while walked
        pass


def main():
    limit = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    deadline = time.monotonic() + limit
    seen = set()
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None:
                continue
            for window in app:
                if window is None or window.name != "vesk-chat":
                    continue
                seen = set()
                seen_in(window, seen)
                if WANTED <= seen:
                    print(f"login screen shown by {app.name}: {sorted(WANTED)}")
                    return 0
        time.sleep(0.5)
    print("no login screen; seen:", sorted(seen), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
