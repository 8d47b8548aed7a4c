#!/usr/bin/python3
"""The deriveriz window as a screen reader sees it through the accessibility
bus (AT-SPI): every control found by its role and its name, the fields
labelled by the labels above them, the check box cleared and Start pressed
through their actions, and the list of new issues read back through the text
interface. After each run the status bar is read and its change is heard as
a screen reader hears it (a name-change event): a run that adds issues, one
that adds none (twice: the same text is told again) and one that fails on a
read-only contents file, whose failure box is read and closed. Then Выход
closes the window.

Usage: atspi_form1.py PROJECT_FOLDER (the folder the window remembers)
Runs with the system's python3, which has pyatspi.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

CAPTION = "Добавление журналов в Zuvuro"
FOLDER = "Папка с проектом"
ISSUES = "Новые журналы"
# (role, name) of every control, as a screen reader announces it.
CONTROLS = [
    (pyatspi.ROLE_LABEL, FOLDER),
    (pyatspi.ROLE_TEXT, FOLDER),
    (pyatspi.ROLE_LABEL, ISSUES),
    (pyatspi.ROLE_TEXT, ISSUES),
    (pyatspi.ROLE_LABEL, "deriveriz © Zuvuro"),
    (pyatspi.ROLE_PUSH_BUTTON, "deriveriz.example.org"),
    (pyatspi.ROLE_CHECK_BOX, "Запускать компилятор"),
    (pyatspi.ROLE_PUSH_BUTTON, "Выход"),
    (pyatspi.ROLE_PUSH_BUTTON, "Старт"),
]
WAIT = 60  # seconds for the window to appear and a run to end


def fail(message, tree=None):
    print("FAIL: " + message, file=sys.stderr)
    if tree is not None:
        dump(tree, file=sys.stderr)
    sys.exit(1)


def dump(node, depth=0, file=sys.stdout):
    print("  " * depth + "%s %r" % (node.getRoleName(), node.name), file=file)
    for child in node:
        if child is not None:
            dump(child, depth + 1, file)


def pump():
    """Lets the events that the bus has delivered reach their listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def until(what, get):
    deadline = time.monotonic() + WAIT
    while True:
        pump()
        value = get()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("gave up waiting for " + what)
        time.sleep(0.1)


# The names that status bars announced, in order.
HEARD = []


def on_name_change(event):
    """Notes the name a status bar announced: the one its event carries."""
    try:
        if event.source is not None and event.source.getRole() == pyatspi.ROLE_STATUS_BAR:
            HEARD.append(event.any_data if isinstance(event.any_data, str) else event.source.name)
    except Exception:  # the object may be gone already
        pass


def read_only(path, on):
    """A file that even root may not write: its mode, and chattr +i for root."""
    if on:
        os.chmod(path, 0o444)
    if os.geteuid() == 0:
        subprocess.run(["chattr", "+i" if on else "-i", path], check=on)
    if not on:
        os.chmod(path, 0o644)


def window():
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for top in app:
            if top is not None and top.name == CAPTION:
                return top
    return None


def descendants(root):
    found = []
    for child in root:
        if child is not None:
            found.append(child)
            found.extend(descendants(child))
    return found


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def do(node, *names):
    """Does the first of the named actions that the control offers."""
    action = node.queryAction()
    offered = [action.getName(i) for i in range(action.nActions)]
    for name in names:
        if name in offered:
            action.doAction(offered.index(name))
            return
    fail("%r offers no action of %s, only %s" % (node.name, names, offered))


def run_and_hear(start, status, expected):
    """Presses Start and waits for the status bar to read `expected` and to
    announce it, once and nothing else."""
    before = len(HEARD)
    do(start, "Press")
    until("the status %r" % expected, lambda: status.name == expected)
    until("the announcement of %r" % expected, lambda: len(HEARD) > before)
    time.sleep(0.3)
    pump()
    if HEARD[before:] != [expected]:
        fail("after a run reading %r the status bar announced %r" % (expected, HEARD[before:]))


def main():
    project = sys.argv[1]
    frame = until("the window " + CAPTION, window)
    # Listening once the window is on the bus: it learns of the listener
    # from the registry's signal, which it only takes once its bridge is up
    # (a screen reader has been listening long before any window opens).
    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    settle = time.monotonic() + 1
    while time.monotonic() < settle:
        pump()
        time.sleep(0.05)
    if frame.getRole() != pyatspi.ROLE_FRAME:
        fail("the window is a %s" % frame.getRoleName(), frame)

    everything = descendants(frame)
    controls = {}
    for role, name in CONTROLS:
        matches = [n for n in everything if n.getRole() == role and n.name == name]
        if len(matches) != 1:
            fail("%d controls of role %s named %r" % (len(matches), pyatspi.Accessible.getRoleName(matches[0]) if matches else role, name), frame)
        controls[(role, name)] = matches[0]
    unnamed = [n for n in everything if n.getRole() in {r for r, _ in CONTROLS} and not n.name]
    if unnamed:
        fail("%d controls have no name" % len(unnamed), frame)

    # The fields are labelled by the labels above them.
    for name in (FOLDER, ISSUES):
        field = controls[(pyatspi.ROLE_TEXT, name)]
        labels = [r.getTarget(i) for r in field.getRelationSet()
                  if r.getRelationType() == pyatspi.RELATION_LABELLED_BY for i in range(r.getNTargets())]
        if [label.name for label in labels] != [name]:
            fail("the field %r is labelled by %r" % (name, [label.name for label in labels]))

    folder = controls[(pyatspi.ROLE_TEXT, FOLDER)]
    if text_of(folder) != project:
        fail("the folder field reads %r, not %r" % (text_of(folder), project))
    # Its text has one run of attributes, the whole of it, at every offset:
    # a screen reader that joins the runs into what it speaks (Orca) says
    # the folder as it stands, to its last character.
    text = folder.queryText()
    for offset in range(text.characterCount):
        _, first, end = text.getAttributeRun(offset)
        if (first, end) != (0, len(project)):
            fail("at offset %d the folder field's attribute run is %d-%d, not 0-%d" % (offset, first, end, len(project)))
    if not folder.getState().contains(pyatspi.STATE_EDITABLE):
        fail("the folder field is not editable to screen readers")

    # No compiler is opened: the check box is cleared through its action.
    box = controls[(pyatspi.ROLE_CHECK_BOX, "Запускать компилятор")]
    if not box.getState().contains(pyatspi.STATE_CHECKED):
        fail("the check box is not checked when the window opens")
    do(box, "Toggle", "Press")
    until("the check box to clear", lambda: not box.getState().contains(pyatspi.STATE_CHECKED))

    # The status bar: one, nameless before the first run.
    bars = [n for n in everything if n.getRole() == pyatspi.ROLE_STATUS_BAR]
    if len(bars) != 1:
        fail("%d status bars" % len(bars), frame)
    status = bars[0]
    if status.name:
        fail("before any run the status bar reads %r" % status.name)

    issues = controls[(pyatspi.ROLE_TEXT, ISSUES)]
    start = controls[(pyatspi.ROLE_PUSH_BUTTON, "Старт")]
    run_and_hear(start, status, "Добавлено журналов: 2")
    listed = until("the new issues", lambda: text_of(issues).split("\n") if text_of(issues) else None)
    if sorted(listed) != ["rizad19", "rizad20"]:
        fail("the list reads %r" % listed)
    run_and_hear(start, status, "Новых журналов нет")
    run_and_hear(start, status, "Новых журналов нет")

    # A failed save: the status says the contents stayed as they were,
    # before the failure box, which is read and closed.
    contents = os.path.join(project, "Table of Contents.hhc")
    os.makedirs(os.path.join(project, "rizad21", "rizad21", "frame"))
    with open(os.path.join(project, "rizad21", "rizad21", "index.htm"), "w") as page:
        page.write("<html><body>issue 21</body></html>\r\n")
    read_only(contents, True)
    try:
        before = len(HEARD)
        do(start, "Press")
        until("the status of the failed run",
              lambda: status.name == "Оглавление не изменено: файл или папку нельзя изменять")
        until("the announcement of the failed run", lambda: len(HEARD) > before and HEARD[-1] == status.name)

        def failure_box():
            for app in pyatspi.Registry.getDesktop(0):
                for top in app or []:
                    try:
                        if top is not None and top.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
                            return top
                    except GLib.GError:  # a box that has just closed
                        continue
            return None
        box = until("the failure box", failure_box)
        texts = [n.name for n in descendants(box) if n.getRole() == pyatspi.ROLE_LABEL]
        # In Russian first, what happened and what to do; the message after.
        said = [t for t in texts if "Cannot create file" in t]
        if len(said) != 1 or not said[0].startswith("Оглавление не изменено. Файл или папку нельзя изменять") \
                or said[0].index("«Старт»") > said[0].index("Cannot create file"):
            fail("the failure box reads %r" % texts, box)
        buttons = [n for n in descendants(box) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        if len(buttons) != 1:
            fail("the failure box has %d buttons" % len(buttons), box)
        do(buttons[0], "Press")
        until("the failure box to close", lambda: failure_box() is None)
    finally:
        read_only(contents, False)
    listed = text_of(issues).split("\n")
    if listed != ["rizad21"]:
        fail("after the failed run the list reads %r" % listed)
    print("PASS: %d controls named; Start listed %s; the status bar told every run: %s"
          % (len(CONTROLS), ", ".join(sorted(listed)), " | ".join(HEARD)))

    do(controls[(pyatspi.ROLE_PUSH_BUTTON, "Выход")], "Press")


if __name__ == "__main__":
    main()
