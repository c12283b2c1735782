#!/usr/bin/env python3
"""Reads the controls of one application over the accessibility bus, as a screen reader
does: prints "role|name|text" for every combo box and slider of the process whose id is
the first argument. Exits 2 when that application is not on the bus."""
import sys

import pyatspi


def walk(node, out):
    try:
        role = node.getRoleName()
        if role in ("combo box", "slider"):
            value = ""
            try:
                value = str(node.queryValue().currentValue)
            except NotImplementedError:
                pass
            try:
                text = node.queryText()
                value = text.getText(0, text.characterCount) or value
            except NotImplementedError:
                pass
            out.append(f"{role}|{node.name}|{value}")
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), out)
    except Exception:  # a node gone while walking
        pass


def main():
    pid = int(sys.argv[1])
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            out = []
            walk(app, out)
            print("\n".join(out))
            return 0
    return 2


sys.exit(main())
