#!/usr/bin/env python3
"""Prints the texts of the labels of every window called TITLE that the accessibility tree
shows, one label a line with CR and LF written as \\r and \\n, so a test can read what a
message box says; a picture in it (the stop icon of an error) is a line "[icon]". Exit 1
when no such window is there.

    message_labels.py TITLE
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def labels(node, out, depth=0):
    if node is None or depth > 12:
        return
    try:
        role = node.get_role()
    except Exception:  # a window going away
        return
    # GTK's message box keeps a hidden picture of its own: only a shown one counts.
    if role == Atspi.Role.ICON and node.get_state_set().contains(Atspi.StateType.VISIBLE):
        out.append("[icon]")
    if role == Atspi.Role.LABEL:
        text = node.get_name()
        if not text:
            iface = node.get_text_iface()
            if iface is not None:
                text = iface.get_text(0, iface.get_character_count())
        if text:
            out.append(text)
    for i in range(node.get_child_count()):
        labels(node.get_child_at_index(i), out, depth + 1)


def main():
    title = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    found = False
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None or window.get_name() != title:
                continue
            found = True
            out = []
            labels(window, out)
            for text in out:
                print(text.replace("\r", "\\r").replace("\n", "\\n"))
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
