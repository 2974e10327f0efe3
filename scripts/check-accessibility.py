#!/usr/bin/python3
"""Starts the desktop program and walks what a screen reader sees of it over AT-SPI: the main window
and the mail window (opened through its menu item, as a screen-reader user would). Every node that
can take the focus, and every list, table and image, must have a name; the nameless ones are listed
and the check fails.

It starts a virtual display (Xvfb) and a session bus of its own (dbus-run-session), on which the
accessibility bus and its registry start on demand:
    scripts/check-accessibility.py build/test/src/app/direzavuzedidoz
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

TIMEOUT = 30  # seconds to wait for the program's windows on the bus


def wait_for(what, find, proc):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"accessibility check: the program ended (status {proc.returncode}) before {what} appeared")
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    sys.exit(f"accessibility check: {what} did not appear on the accessibility bus within {TIMEOUT} s")


def program(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left the bus meanwhile
            continue
    return None


def window(app, title):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == title:
            return child
    return None


def walk(node, path, visit, depth=0):
    if node is None or depth > 60:
        return
    visit(node, path)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, f"{path}/{child.getRoleName()}[{i}]", visit, depth + 1)


# Nodes that need a name even when they cannot take the focus.
NAMED_ROLES = {pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_IMAGE}


def nameless_focusable(root):
    nameless = []

    def visit(node, path):
        must = node.getState().contains(pyatspi.STATE_FOCUSABLE) or node.getRole() in NAMED_ROLES
        if must and not (node.name or "").strip():
            nameless.append(f"{path} ({node.getRoleName()})")

    walk(root, root.name, visit)
    return nameless


def press(root, name):
    """Does the first action of the node called `name` under `root` (a menu item, a button)."""
    found = []
    walk(root, "", lambda node, _: found.append(node) if node.name == name else None)
    for node in found:
        try:
            action = node.queryAction()
        except NotImplementedError:
            continue
        if action.nActions > 0:
            action.doAction(0)
            return
    sys.exit(f"accessibility check: no node '{name}' with an action under '{root.name}'")


def on_own_display_and_bus():
    """Runs this script again on a new Xvfb display and a private session bus; returns its status."""
    read_end, write_end = os.pipe()
    # -noreset: the server does not reset when its last client leaves (the accessibility bus's
    # launcher connects and leaves early), which would refuse the program's connection meanwhile.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                             "-noreset"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        # Xvfb writes the display number once it accepts clients.
        with os.fdopen(read_end) as ready:
            number = ready.readline().strip()
        if not number:
            sys.exit("accessibility check: Xvfb did not start")
        env = dict(os.environ, DISPLAY=":" + number, DZ_A11Y_INNER="1")
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                               env=env)
    finally:
        xvfb.terminate()
        xvfb.wait()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-accessibility.py PATH-OF-direzavuzedidoz")
    if not os.environ.get("DZ_A11Y_INNER"):
        return on_own_display_and_bus()
    home = tempfile.mkdtemp(prefix="dz-a11y-")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
               DIREZAVUZEDIDOZ_HOME=os.path.join(home, "home"))
    proc = subprocess.Popen([sys.argv[1]], env=env)
    try:
        app = wait_for("the program", lambda: program(proc.pid), proc)
        main_window = wait_for("the main window", lambda: window(app, "Velmo"), proc)
        press(main_window, "Adjustments")
        mail_window = wait_for("the mail window", lambda: window(app, "Velmo - email"), proc)
        failures = []
        counted = 0
        for win in (main_window, mail_window):
            nodes = []
            walk(win, win.name, lambda node, _: nodes.append(node))
            counted += sum(1 for n in nodes
                           if n.getState().contains(pyatspi.STATE_FOCUSABLE) or n.getRole() in NAMED_ROLES)
            failures += nameless_focusable(win)
        if failures:
            print("accessibility check: nodes without a name (focusable, or a list, table or image):")
            for line in failures:
                print("  " + line)
            return 1
        print(f"accessibility check: {counted} focusable nodes, lists, tables and images in the main and the mail window, "
              "all named")
        return 0
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()


if __name__ == "__main__":
    sys.exit(main())
