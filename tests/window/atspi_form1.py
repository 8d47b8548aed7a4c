#!/usr/bin/python3
"""The deriveriz window as a screen reader sees it through the accessibility
bus (AT-SPI): every control found by its role and its name, the fields
labelled by the labels above them, the check box cleared and Start pressed
through their actions, and the list of new issues read back through the text
interface. Then Выход closes the window.

Usage: atspi_form1.py PROJECT_FOLDER (the folder the window remembers)
Runs with the system's python3, which has pyatspi.
"""
import sys
import time

import pyatspi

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


def until(what, get):
    deadline = time.monotonic() + WAIT
    while True:
        value = get()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("gave up waiting for " + what)
        time.sleep(0.2)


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


def main():
    project = sys.argv[1]
    frame = until("the window " + CAPTION, window)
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

    # No compiler is opened: the check box is cleared through its action.
    box = controls[(pyatspi.ROLE_CHECK_BOX, "Запускать компилятор")]
    if not box.getState().contains(pyatspi.STATE_CHECKED):
        fail("the check box is not checked when the window opens")
    do(box, "Toggle", "Press")
    until("the check box to clear", lambda: not box.getState().contains(pyatspi.STATE_CHECKED))

    issues = controls[(pyatspi.ROLE_TEXT, ISSUES)]
    do(controls[(pyatspi.ROLE_PUSH_BUTTON, "Старт")], "Press")
    listed = until("the new issues", lambda: text_of(issues).split("\n") if text_of(issues) else None)
    if sorted(listed) != ["rizad19", "rizad20"]:
        fail("the list reads %r" % listed)
    print("PASS: %d controls named; Start listed %s" % (len(CONTROLS), ", ".join(sorted(listed))))

    do(controls[(pyatspi.ROLE_PUSH_BUTTON, "Выход")], "Press")


if __name__ == "__main__":
    main()
