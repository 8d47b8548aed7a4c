#!/usr/bin/env python3
"""The compiled help is the proof: for each end of the contents file that a
run accepts, update a copy of the sample project with deriveriz-cli, compile
it with chmcmd through deriveriz-compile-hhp (as opening the project does),
and read the compiled file back with chmls: every new entry's page is inside,
and every new entry sits under the group it belongs to.

Usage: compile_variants.py DERIVERIZ_CLI SAMPLE_PROJECT DERIVERIZ_COMPILE_HHP
Exit status: 0 = pass, 1 = fail, 77 = skipped (chmcmd or chmls not installed).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def entry(n):
    return (f'\t\t<LI> <OBJECT type="text/sitemap">\r\n\t\t\t<param name="Name" value="{n}">\r\n'
            f'\t\t\t<param name="Local" value="rizad{n}\\rizad{n}\\index.htm">\r\n\t\t\t</OBJECT>\r\n').encode()


def issue(project, n):
    """Issue n, whole, a copy of the sample's issue 20 (its start page shows
    its frame page, so that the compiler takes that in too)."""
    inner = os.path.join(project, f"rizad{n}", f"rizad{n}")
    os.makedirs(os.path.join(inner, "frame"), exist_ok=True)
    shutil.copyfile(os.path.join(project, "rizad20", "rizad20", "index.htm"), os.path.join(inner, "index.htm"))


END = b"\t</UL>\r\n</UL>\r\n</BODY></HTML>\r\n"


def usual(project, hhc):
    return hhc


def outer_with_document_end(project, hhc):
    return hhc.replace(END, b"\t</UL>\r\n</UL></BODY></HTML>\r\n")


def group_closed_in_lower_case(project, hhc):
    return hhc.replace(END, b"\t</ul>\r\n</UL>\r\n</BODY></HTML>\r\n")


def empty_last_group(project, hhc):
    # Group 11-20 without its entries: issues 11 to 20 are new, and the run
    # opens a group 11-20 of its own after the empty one.
    start = hhc.index(b'\t\t<LI> <OBJECT type="text/sitemap">\r\n\t\t\t<param name="Name" value="11">')
    return hhc[:start] + END


def new_group(project, hhc):
    # Issues 19 and 20 listed, 21 and 22 new: they open group 21-30.
    for n in (21, 22):
        issue(project, n)
    return hhc.replace(END, entry(19) + entry(20) + END)


# name, how the contents file is changed, the new issues by the group they
# belong to (the last group of that name).
VARIANTS = [
    ("usual", usual, {"11-20": range(19, 21)}),
    ("outer closing line with the document's end", outer_with_document_end, {"11-20": range(19, 21)}),
    ("last group closed in lower case", group_closed_in_lower_case, {"11-20": range(19, 21)}),
    ("empty last group", empty_last_group, {"11-20": range(11, 21)}),
    ("numbers that open a new group", new_group, {"21-30": range(21, 23)}),
]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def outline(toc):
    """The compiled contents as (depth, name, local) per item, in order."""
    items, depth, name, local, inside = [], 0, "", "", False
    for line in toc.splitlines():
        upper = line.upper()
        if re.search(r'<OBJECT[^>]*TYPE="TEXT/SITEMAP"', upper):
            inside, name, local = True, "", ""
        if inside:
            found = re.search(r'name="name"\s+value="([^"]*)"', line, re.I)
            if found:
                name = found.group(1)
            found = re.search(r'name="local"\s+value="([^"]*)"', line, re.I)
            if found:
                local = found.group(1)
            if "</OBJECT>" in upper:
                items.append((depth, name, local))
                inside = False
        depth += upper.count("<UL>") - upper.count("</UL>")
    return items


def check(variant, change, groups, cli, sample, compile_hhp, tmp):
    root = os.path.join(tmp, re.sub(r"\W+", "-", variant))
    shutil.copytree(os.path.join(sample, "project"), os.path.join(root, "project"))
    shutil.copytree(os.path.join(sample, "work"), os.path.join(root, "work"))
    project = os.path.join(root, "project")
    contents = os.path.join(project, "Table of Contents.hhc")
    with open(contents, "rb") as f:
        hhc = f.read()
    with open(contents, "wb") as f:
        f.write(change(project, hhc))
    run = subprocess.run([cli, project], cwd=os.path.join(root, "work"), capture_output=True)
    if run.returncode != 0:
        fail(f"{variant}: deriveriz-cli exited with {run.returncode}: {run.stderr.decode(errors='replace')}")
    env = dict(os.environ, DERIVERIZ_COMPILE_QUIET="1")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    built = subprocess.run(["sh", compile_hhp, os.path.join(project, "rizad.hhp")], env=env, capture_output=True)
    log = built.stdout.decode("cp1251", errors="replace")
    chm = os.path.join(project, "rizad.chm")
    if built.returncode != 0 or not os.path.exists(chm) or os.path.getsize(chm) == 0:
        fail(f"{variant}: chmcmd did not build rizad.chm (status {built.returncode}):\n{log}")
    listed = subprocess.run(["chmls", "-p", "-n", "list", chm], capture_output=True, check=True).stdout.decode()
    pages = set(listed.split())
    toc_file = os.path.join(root, "toc.hhc")
    subprocess.run(["chmls", "extracttoc", chm, toc_file], capture_output=True, check=True)
    with open(toc_file, "rb") as f:
        items = outline(f.read().decode("cp1251"))
    for group, numbers in groups.items():
        # The items after the last group item of that name, one level down.
        starts = [i for i, (depth, name, _) in enumerate(items) if depth == 1 and name == group]
        if not starts:
            fail(f"{variant}: no group {group} in the compiled contents: {items}")
        below = []
        for depth, name, local in items[starts[-1] + 1:]:
            if depth <= 1:
                break
            below.append((name, local))
        for n in numbers:
            for page in ("index.htm", "frame/main.htm"):
                if f"/rizad{n}/rizad{n}/{page}" not in pages:
                    fail(f"{variant}: rizad.chm does not hold /rizad{n}/rizad{n}/{page}")
            if (str(n), f"rizad{n}\\rizad{n}\\index.htm") not in below:
                fail(f"{variant}: entry {n} is not under group {group} in the compiled contents: {below}")
            if sum(1 for _, name, _ in items if name == str(n)) != 1:
                fail(f"{variant}: entry {n} is not in the compiled contents once")
    print(f"ok: {variant}")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("chmcmd", "chmls"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} not found (Debian: apt-get install fp-utils)", file=sys.stderr)
            return SKIP
    cli, sample, compile_hhp = (os.path.abspath(a) for a in sys.argv[1:])
    with tempfile.TemporaryDirectory(prefix="deriveriz-chm-") as tmp:
        for variant, change, groups in VARIANTS:
            check(variant, change, groups, cli, sample, compile_hhp, tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
