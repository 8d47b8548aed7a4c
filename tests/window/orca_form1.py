#!/usr/bin/python3
"""What Orca says about the deriveriz window, as an editor who works with a
screen reader hears it: Orca is started first, then the window, whose Start
has the focus; Alt+П takes the focus to the folder field, which Orca must
say once, and back on Start, Enter is pressed, and after every run Orca must say
that run's outcome, once, whatever it was: two issues added, none (twice:
the same words again), a run refused because a new folder is not the next
issue, started by Enter in the folder field (its box is read, in Russian
first and the message after, and closed with Enter, the focus going back to
the field, whose folder Orca says whole), and none once more, which the
Enter after the box starts. Then the runs of many issues at once, whose
lists fill Memo1 while Orca listens: 12 added with the box that the project
file could not be opened after them, 500 added with the box that the
template page is missing, 50 added with no box, and 500 refused (a missing
issue), its box after. The list must not flood Orca so that it drops the
outcome: each is said, once. Last, with those 500 folders gone and the
start page of issue 5 too: none, with the count of entries that lead to no
page after it, and the box that names the page, read and closed with Enter.

Orca is waited for until its debug log says that its start is complete
(it listens from then on), for as long as a loaded machine needs; a wait
that ends says so, with what Orca wrote.

Orca writes everything it says to its debug log as SPEECH OUTPUT lines; the
log is a pseudo-terminal here, which Orca's Python writes line by line, so
that each utterance is read as it is said. What Orca heard of the window is
judged, not how Orca ends: it is stopped as a user stops it (SIGTERM),
killed when it does not end (which Orca sometimes does not: that is told,
and is no failure), and then the whole list of what it said is checked: the
status of every run, in order, each once.

Usage: orca_form1.py DERIVERIZ FOLDER (FOLDER holds project/, work/ and
home/, as orca_test.sh makes them). Runs with the system's python3, which
has pyatspi.
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
import tty

import pyatspi
from gi.repository import GLib

CAPTION = "Добавление журналов в Zuvuro"
ADDED = "Добавлено журналов: 2"
NONE = "Новых журналов нет"
REFUSED = "Оглавление не изменено: новые папки — не следующие журналы"
NOT_OPENED = "; rizad.hhp не открыт"
# Every status a run may end with: an utterance is the status it holds, a
# count being the whole number (", 12" is not ", 2").
# The count of entries that lead to no page follows the outcome.
DEAD = "Записей без страницы: 1"
STATUS = re.compile(r"((?:Добавлено журналов: \d+(?:; rizad\.hhp не открыт)?|%s)(?:\. Записей без страницы: \d+)?|%s)(?![\d;])"
                    % (NONE, REFUSED))
# What the boxes after the runs of many issues say first.
NOT_OPENED_BOX = "Не удалось открыть «rizad.hhp»"
TEMPLATE_BOX = "Журналы добавлены в оглавление, но страница main.htm не скопирована"
# What the refusal's box opens with, and the message after it.
LEAD = "добавить можно только следующие по номеру журналы"
# What to do with the first folder (issue 21 is missing below rizad22).
FOLDER_LINE = "Скопируйте в папку проекта журнал 21"
MESSAGE = "The new folders are not the next issues"
WAIT = 60  # seconds for the window or an utterance
# How long Orca is given to end when it is asked to.
ORCA_STOP_WAIT = 20
# Orca's start, on a machine that other builds load: Python and its speech
# and braille set up take seconds when the machine is idle, a minute or
# more when it is not.
ORCA_START_WAIT = 240
ORCA_STARTED = "ORCA: Startup complete notification made"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    raise SystemExit(1)


class OrcaLog:
    """Orca's debug log, read as Orca writes it, and the utterances in it."""

    def __init__(self, copy):
        self.master, slave = pty.openpty()
        tty.setraw(slave)  # the bytes as written, no "\r" added
        self.device = os.ttyname(slave)
        # Until Orca opens the terminal, no one has it open, and reading it
        # fails (EIO): the reader waits while Orca lives.
        os.close(slave)
        self._copy = open(copy, "wb")
        self._text = ""
        self._lock = threading.Lock()
        self._done = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            data = b""
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:  # no writer now: not yet, or no more
                    data = b""
            if data:
                self._copy.write(data)
                self._copy.flush()
                with self._lock:
                    self._text += data.decode("utf-8", "replace")
            elif self._done.is_set():
                return
            elif ready:
                time.sleep(0.05)

    def finish(self):
        """Orca has ended: what it wrote last is read, and reading ends."""
        self._done.set()
        self._reader.join(WAIT)

    def text(self):
        with self._lock:
            return self._text

    def utterances(self):
        """Everything Orca has said, in order (an utterance may span lines)."""
        with self._lock:
            text = self._text
        return re.findall(r" - SPEECH OUTPUT: '(.*?)'(?: voice=\w+)? ?\{", text, re.S)


def wait_for_orca(orca, log, folder):
    """Until Orca's debug log says its start is complete; fails, saying how
    long it waited and what Orca wrote, when Orca ends first or does not
    get there in ORCA_START_WAIT seconds."""
    began = time.monotonic()
    while ORCA_STARTED not in log.text():
        ended = orca.poll()
        waited = time.monotonic() - began
        if ended is not None or waited > ORCA_START_WAIT:
            with open(os.path.join(folder, "orca.out"), "rb") as out:
                said = out.read().decode("utf-8", "replace")
            why = "Orca ended (status %s)" % ended if ended is not None else \
                "Orca did not finish starting in %d s (a loaded machine? its log ends: %r)" % (waited, log.text()[-300:])
            fail("%s before the window could be started; Orca's output: %r" % (why, said[-500:]))
        time.sleep(0.1)
    print("Orca started in %.1f s" % (time.monotonic() - began))
    if "Screen reader on." not in log.utterances():
        fail("Orca started without saying so; it said %r" % log.utterances())


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def until(what, get, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while True:
        pump()
        value = get()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("gave up waiting for " + what)
        time.sleep(0.05)


def alive(node):
    try:
        node.getRole()
        return True
    except Exception:
        return False


def tops(role=None, name=None):
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        for top in app or []:
            try:
                if top is not None and (role is None or top.getRole() == role) and (name is None or top.name == name):
                    found.append(top)
            except Exception:  # gone meanwhile
                continue
    return found


def descendant(root, role, name=None):
    for child in root:
        if child is None:
            continue
        if child.getRole() == role and (name is None or child.name == name):
            return child
        found = descendant(child, role, name)
        if found is not None:
            return found
    return None


def has(node, state):
    return alive(node) and node.getState().contains(state)


def press_enter():
    """Enter as the keyboard gives it, to whatever has the focus."""
    pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)


# The left Alt key's keycode in the virtual X server's keymap.
ALT_KEYCODE = 64


def press_alt(keysym):
    """Alt and the key of that keysym, as the keyboard gives them."""
    pyatspi.Registry.generateKeyboardEvent(ALT_KEYCODE, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    pyatspi.Registry.generateKeyboardEvent(ALT_KEYCODE, None, pyatspi.KEY_RELEASE)


def main():
    deriveriz, folder = sys.argv[1], sys.argv[2]
    project = os.path.join(folder, "project")
    log = OrcaLog(os.path.join(folder, "orca.log"))
    # Orca refuses to start while a process of this user is called "orca"
    # (it looks for one by name, whatever its session): this one is started
    # through Python, so that the Orca tests that run beside it on the same
    # machine, each in its own session, do not see it; one called "orca",
    # started otherwise, is waited for.
    began = time.monotonic()
    while subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], stdout=subprocess.DEVNULL).returncode == 0:
        if time.monotonic() - began > ORCA_START_WAIT:
            fail("another Orca of this user, outside this test, runs for more than %d s" % ORCA_START_WAIT)
        time.sleep(1)
    if time.monotonic() - began > 1:
        print("NOTE: waited %.0f s for another Orca of this user to end" % (time.monotonic() - began))
    orca = subprocess.Popen(["/usr/bin/python3", "/usr/bin/orca", "--debug-file=" + log.device],
                            stdout=open(os.path.join(folder, "orca.out"), "wb"), stderr=subprocess.STDOUT)
    window = frame = None
    try:
        wait_for_orca(orca, log, folder)
        window = subprocess.Popen([deriveriz], cwd=os.path.join(folder, "work"),
                                  stdout=open(os.path.join(folder, "window.log"), "wb"), stderr=subprocess.STDOUT)
        frame = until("the window, active", lambda: [f for f in tops(pyatspi.ROLE_FRAME, CAPTION)
                                                      if has(f, pyatspi.STATE_ACTIVE)])[0]
        start = descendant(frame, pyatspi.ROLE_PUSH_BUTTON, "Старт")
        until("Start to have the focus", lambda: has(start, pyatspi.STATE_FOCUSED))
        # Nothing to open: the check box cleared through its action, the
        # focus staying on Start.
        box = descendant(frame, pyatspi.ROLE_CHECK_BOX, "Запускать компилятор")
        action = box.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Toggle") if "Toggle" in names else names.index("Press"))
        until("the check box to clear", lambda: not has(box, pyatspi.STATE_CHECKED))
        until("Start to keep the focus", lambda: has(start, pyatspi.STATE_FOCUSED))

        # Alt+П, the access key of the folder field's label: Orca says the
        # field once, by its name, with its folder (not the folder first
        # and then the field with its folder again). What Orca says of the
        # field ends with the folder, selected, after its name.
        field = descendant(frame, pyatspi.ROLE_TEXT, "Папка с проектом")
        folder_text = field.queryText().getText(0, -1)
        # Once Orca has told where the focus is: the window, Start.
        until("Orca to say Start", lambda: any("Старт" in u for u in log.utterances()))
        keys_from = len(log.utterances())
        press_alt(0x6F0)  # Cyrillic_PE
        until("the folder field to have the focus by Alt+П", lambda: has(field, pyatspi.STATE_FOCUSED))

        def named_then_folder():
            said = log.utterances()[keys_from:]
            named = [i for i, u in enumerate(said) if "Папка с проектом" in u]
            return named and any(folder_text in u for u in said[named[0]:])

        until("Orca to say the folder field and its folder", named_then_folder)
        folder_said = [u for u in log.utterances()[keys_from:] if folder_text in u]
        if len(folder_said) != 1:
            fail("Orca said the folder %d times on Alt+П: %r" % (len(folder_said), log.utterances()[keys_from:]))
        start.queryComponent().grabFocus()
        until("Start to have the focus again", lambda: has(start, pyatspi.STATE_FOCUSED))

        expected = []

        def heard(status):
            return sum(1 for u in log.utterances() for m in STATUS.findall(u) if m == status)

        def run(status, before=None):
            """Enter on Start (or wherever the focus is), and the outcome said."""
            said = heard(status)
            if before:
                before()
            press_enter()
            expected.append(status)
            until("Orca to say %r" % status, lambda: heard(status) > said)

        run(ADDED)
        run(NONE)
        run(NONE)
        # The refused run, from the folder field: Enter there starts it.
        stray = os.path.join(project, "rizad22", "rizad22")
        box_from = [0]

        def to_the_field():
            os.makedirs(stray)
            field.queryComponent().grabFocus()
            until("the folder field to have the focus", lambda: has(field, pyatspi.STATE_FOCUSED))
            box_from[0] = len(log.utterances())

        run(REFUSED, to_the_field)
        # Its box is read out, in Russian first: what happened and what to
        # do, then the message as it stands. Enter closes it; the focus is
        # back in the field, whose folder is said as it stands, and the next
        # Enter runs again.
        alert = until("the failure box", lambda: tops(pyatspi.ROLE_ALERT) + tops(pyatspi.ROLE_DIALOG))[0]
        until("Orca to read the failure box",
              lambda: any(MESSAGE in u for u in log.utterances()[box_from[0]:]))
        box_said = " ".join(log.utterances()[box_from[0]:])
        for russian in (LEAD, FOLDER_LINE):
            if russian not in box_said or box_said.index(russian) > box_said.index(MESSAGE):
                fail("Orca did not read the box's Russian first (%r); it said: %r" % (russian, box_said))
        closed_from = len(log.utterances())
        press_enter()
        until("the failure box to close", lambda: not alive(alert) or not has(alert, pyatspi.STATE_SHOWING))
        until("the folder field to have the focus again", lambda: has(field, pyatspi.STATE_FOCUSED))
        # Orca ends what it says with a full stop of its own.
        said = until("Orca to say the folder in the field",
                     lambda: [u for u in log.utterances()[closed_from:] if u.rstrip(".") in (folder_text, folder_text[:-1])])
        cut = [u for u in log.utterances()[box_from[0] - 3:] if u.rstrip(".") == folder_text[:-1]]
        if cut or said[0].rstrip(".") != folder_text:
            fail("Orca said the folder in the field as %r, not %r" % (cut or said, folder_text))
        shutil.rmtree(os.path.dirname(stray))
        run(NONE)

        # Many issues at once. The contents file lists 20 issues now.
        last = [20]

        def copy_issues(first, count):
            for number in range(first, first + count):
                issue = os.path.join(project, "rizad%d" % number, "rizad%d" % number)
                os.makedirs(os.path.join(issue, "frame"))
                with open(os.path.join(issue, "index.htm"), "w") as page:
                    page.write("<html><body>%d</body></html>\n" % number)

        def close_box(opens):
            """The box that follows the run: read, Russian first, and closed
            with Enter; the focus back where it was."""
            box = until("the box after the run", lambda: tops(pyatspi.ROLE_ALERT) + tops(pyatspi.ROLE_DIALOG))[0]
            until("Orca to read the box that opens with %r" % opens,
                  lambda: any(opens in u for u in log.utterances()[from_[0]:]))
            press_enter()
            until("the box to close", lambda: not alive(box) or not has(box, pyatspi.STATE_SHOWING))
            until("the field to have the focus again", lambda: has(field, pyatspi.STATE_FOCUSED))

        from_ = [0]

        def added(count, opened_box=None):
            def before():
                copy_issues(last[0] + 1, count)
                from_[0] = len(log.utterances())
            status = "Добавлено журналов: %d" % count + (NOT_OPENED if check_box_ticked[0] else "")
            run(status, before)
            last[0] += count
            if opened_box:
                close_box(opened_box)

        check_box_ticked = [False]

        def tick(on):
            if has(box, pyatspi.STATE_CHECKED) != on:
                action.doAction(names.index("Toggle") if "Toggle" in names else names.index("Press"))
                until("the check box to change", lambda: has(box, pyatspi.STATE_CHECKED) == on)
            check_box_ticked[0] = on
            until("the field to keep the focus", lambda: has(field, pyatspi.STATE_FOCUSED))

        # The project file cannot be opened (the planted xdg-open finds no
        # program for it): told in a box once a window, then in the status.
        tick(True)
        added(12, NOT_OPENED_BOX)
        # No template page in the working folder: its box after each run.
        template = os.path.join(folder, "work", "main.htm")
        os.rename(template, template + ".away")
        added(500, TEMPLATE_BOX)
        os.rename(template + ".away", template)
        tick(False)
        added(50)
        # 500 new folders whose first issue is missing: refused, its box after.
        def refused_many():
            copy_issues(last[0] + 2, 500)
            from_[0] = len(log.utterances())
        run(REFUSED, refused_many)
        close_box("Скопируйте в папку проекта журнал %d" % (last[0] + 1))

        # A start page gone: the outcome, then the count; the box names the
        # page and what to do.
        def page_gone():
            for number in range(last[0] + 2, last[0] + 502):
                shutil.rmtree(os.path.join(project, "rizad%d" % number))
            os.remove(os.path.join(project, "rizad5", "rizad5", "index.htm"))
            from_[0] = len(log.utterances())
        run(NONE + ". " + DEAD, page_gone)
        close_box("Верните страницу rizad5\\rizad5\\index.htm или уберите запись «5» из оглавления")
    finally:
        # Stopped as a user stops it, the window still open (Orca asks the
        # window it presents last whether it is there, and would wait long
        # for a window that has gone). Orca does not always end when asked:
        # then it is killed, which is told; what it said is in its log.
        orca.send_signal(signal.SIGTERM)
        try:
            orca.wait(ORCA_STOP_WAIT)
        except subprocess.TimeoutExpired:
            orca.kill()
            orca.wait()
            print("NOTE: Orca did not end within %d s of SIGTERM and was killed; what it said is judged from "
                  "its log as written" % ORCA_STOP_WAIT)
        log.finish()
        if window is not None and window.poll() is None:
            exit_button = descendant(frame, pyatspi.ROLE_PUSH_BUTTON, "Выход") if frame is not None else None
            if exit_button is not None:
                exit_button.queryAction().doAction(0)
            try:
                window.wait(WAIT)
            except subprocess.TimeoutExpired:
                window.kill()
                fail("the window did not close on Выход")

    said = log.utterances()
    statuses = [m for u in said for m in STATUS.findall(u)]
    if statuses != expected:
        fail("after the runs %r Orca said %r; all it said:\n  %s" % (expected, statuses, "\n  ".join(said)))
    if said and said[-1] != "Screen reader off.":
        print("NOTE: Orca's log does not end with its farewell; it said last %r" % (said[-1:],))
    print("PASS: Orca said after each run: %s" % " | ".join(statuses))


if __name__ == "__main__":
    main()
