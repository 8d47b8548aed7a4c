#!/usr/bin/env python3
"""Builds a large help project for the benchmark.

generate.py FOLDER LISTED NEW [--no-listed-folders | --no-listed-frames] [--files COUNT]

FOLDER/project holds a Windows-1251 contents file listing issues 1..LISTED
in groups of ten, each entry with a Cyrillic comment line, and issue folders
rizad1..rizad(LISTED+NEW), each with rizadN/index.htm and rizadN/frame, so
that NEW of them are
not listed yet; FOLDER/work holds the template page. With
--no-listed-folders only the new issues get folders (a huge contents file
over a small scan, whose listed entries all lead to no page); with
--no-listed-frames the listed issues get rizadN/rizadN/index.htm without the
frame folder (every page there, in less room on disk). --files COUNT adds COUNT empty files to the project
folder (a long folder listing with little else to do).
"""
import os
import sys


def contents(listed):
    lines = ['<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML//EN">', "<HTML>", "<HEAD>",
             '<meta name="GENERATOR" content="Microsoft&reg; HTML Help Workshop 4.1">',
             "<!-- Sitemap 1.0 -->", "</HEAD><BODY>", '<OBJECT type="text/site properties">',
             '\t<param name="ImageType" value="Folder">', "</OBJECT>", "<UL>"]
    for n in range(1, listed + 1):
        if (n - 1) % 10 == 0:
            if n > 1:
                lines.append("\t</UL>")
            lines += ['\t<LI> <OBJECT type="text/sitemap">',
                      f'\t\t<param name="Name" value="{n}-{n + 9}">', "\t\t</OBJECT>", "\t<UL>"]
        lines += ['\t\t<LI> <OBJECT type="text/sitemap">',
                  f'\t\t\t<param name="Name" value="{n}">',
                  f'\t\t\t<param name="Comment" value="Выпуск №{n}">',
                  f'\t\t\t<param name="Local" value="rizad{n}\\rizad{n}\\index.htm">',
                  "\t\t\t</OBJECT>"]
    if listed:
        lines.append("\t</UL>")
    lines += ["</UL>", "</BODY></HTML>"]
    return "".join(line + "\r\n" for line in lines)


def main():
    args = sys.argv[1:]
    files = 0
    if "--files" in args:
        at = args.index("--files")
        files = int(args[at + 1])
        del args[at:at + 2]
    all_folders = "--no-listed-folders" not in args
    listed_frames = "--no-listed-frames" not in args
    args = [a for a in args if a not in ("--no-listed-folders", "--no-listed-frames")]
    if len(args) != 3:
        sys.exit(__doc__)
    root, listed, new = args[0], int(args[1]), int(args[2])
    project = os.path.join(root, "project")
    work = os.path.join(root, "work")
    os.makedirs(project, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "main.htm"), "w", encoding="ascii") as f:
        f.write("<html><body>frame</body></html>\r\n")
    with open(os.path.join(project, "Table of Contents.hhc"), "w", encoding="cp1251", newline="") as f:
        f.write(contents(listed))
    first = 1 if all_folders else listed + 1
    for n in range(first, listed + new + 1):
        inner = os.path.join(project, f"rizad{n}", f"rizad{n}")
        os.makedirs(os.path.join(inner, "frame") if listed_frames or n > listed else inner, exist_ok=True)
        with open(os.path.join(inner, "index.htm"), "w", encoding="ascii") as f:
            f.write(f"<html><body>issue {n}</body></html>\r\n")
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    for i in range(files):
        os.close(os.open(os.path.join(project, f"page{i}.htm"), flags, 0o644))


if __name__ == "__main__":
    main()
