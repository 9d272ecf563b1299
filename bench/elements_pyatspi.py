#!/usr/bin/python3
"""The peer of bench/elements.sh: the Python bindings of AT-SPI (pyatspi) reading what zivra's
"elements" and "element_at" read, in one process run each.
  elements_pyatspi.py walk PID       the front window of PID: role, name, description, states,
                                     screen extents and action names of every showing element
                                     (children of elements that do not show are not visited),
                                     and the text of editable ones; prints the count
  elements_pyatspi.py at PID X Y     the deepest element at the screen point, asked level by level
"""
import sys

import pyatspi


def front_window(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid:
            continue
        frames = [f for f in app if f is not None]
        for frame in frames:
            if frame.getState().contains(pyatspi.STATE_ACTIVE):
                return frame
        return frames[0]
    sys.exit("no such application")


def describe(node):
    states = node.getState()
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        actions = []
    text = None
    if states.contains(pyatspi.STATE_EDITABLE):
        try:
            text = node.queryText().getText(0, -1)
        except NotImplementedError:
            pass
    return (node.getRoleName(), node.name, node.description, states.getStates(),
            (extents.x, extents.y, extents.width, extents.height), actions, text)


def walk(frame):
    listed = []
    pending = [frame]
    while pending:
        node = pending.pop()
        listed.append(describe(node))
        for child in node:
            if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
                pending.append(child)
    return listed


def main():
    mode, pid = sys.argv[1], int(sys.argv[2])
    frame = front_window(pid)
    if mode == "walk":
        print(len(walk(frame)))
    else:
        x, y = int(sys.argv[3]), int(sys.argv[4])
        node = frame
        while True:
            child = node.queryComponent().getAccessibleAtPoint(x, y, pyatspi.DESKTOP_COORDS)
            if child is None or child == node:
                break
            node = child
        print(describe(node)[:2])


main()
