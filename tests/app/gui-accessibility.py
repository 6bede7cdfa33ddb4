#!/usr/bin/env python3
"""Reads the running panel through the accessibility bus (AT-SPI), as a screen reader does.

Usage: gui-accessibility.py PATH-OF-orbel-controler
Checks the names and descriptions of the keys, the time lists and the slider, and that the
result area announces a new text (a name change) without the reply's carriage return when a key
is pressed through the program's own client. Prints PASS or one FAIL line and exits 1."""

import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

WAIT = 20.0


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def find_app():
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name in ("orbel-controler", "ORBEL Controler"):
                if find(app, lambda a: a.name == "音量") is not None:
                    return app
        time.sleep(0.1)
    fail("the program did not show on the accessibility bus within %d s" % WAIT)


def walk(accessible):
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield child
            yield from walk(child)


def find(app, test):
    for a in walk(app):
        try:
            if test(a):
                return a
        except Exception:  # an object that went away meanwhile
            continue
    return None


def expect(app, role, name):
    found = find(app, lambda a: a.getRoleName() == role and a.name == name)
    if found is None:
        seen = sorted({(a.getRoleName(), a.name) for a in walk(app) if a.getRoleName() == role})
        fail("no %s named %r; there are %r" % (role, name, seen))
    return found


def main():
    program = sys.argv[1]
    app = find_app()
    up = expect(app, "push button", "選局 上げ")
    expect(app, "push button", "選局 下げ")
    expect(app, "push button", "チャンネル 3: 3")
    if "PgUp" not in up.description:
        fail("channel up's description %r does not name its shortcut" % up.description)
    # Qt's bridge on Linux names a list by its current item, "0"; what it is, is its description.
    for what in ("時", "分", "秒"):
        if find(app, lambda a: a.getRoleName() == "combo box" and a.description == what) is None:
            fail("no time list described as %r" % what)
    slider = expect(app, "slider", "音量")
    value = slider.queryValue().currentValue
    if value != 20:
        fail("the slider reads %r, not the television's 20" % value)

    result = find(app, lambda a: a.description == "結果")
    if result is None:
        fail("no result area described as 結果")
    if result.name != "20":
        fail("the result area reads %r, not the start-up's volume 20" % result.name)

    names = []
    loop = GLib.MainLoop()

    def changed(event):
        try:
            if event.source.description == "結果":
                names.append(event.source.name)
                if event.source.name == "OK":
                    loop.quit()
        except Exception:
            pass

    def press():
        subprocess.Popen([program, "--press", "Mute"], stdout=subprocess.DEVNULL)
        return False

    pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-name")
    GLib.idle_add(press)
    GLib.timeout_add_seconds(int(WAIT), loop.quit)
    loop.run()
    if "OK" not in names:
        fail("the result area announced %r, not OK, after --press Mute" % names)
    print("PASS")


main()
