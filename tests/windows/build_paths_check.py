#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Finds paths of the build machine in files meant for other machines.

    build_paths_check.py <source folder> <build folder> <file>...

Reads each file as `strings -a -n 6` does, in 8-bit and in UTF-16
(`strings -el`) form, and looks for the source folder, the build folder and
the home folder ($HOME), with / and with \\ as separator. A compiler may keep
such a text in pieces (a string built from 8-byte immediates, say), so it
also looks for every 8-character piece of each folder's path that holds a
separator, and for each folder name of 6 or 7 characters that is not a plain
word. Pieces within one name are left out: a checkout named after the project
shares them with the file names the program rightly holds, and a plain word
such as "windows" is found in ordinary text. Prints each finding; exits 1 when
something was found, 0 when nothing was, 2 when a file cannot be read.
"""
import os
import subprocess
import sys

PIECE = 8
SHORT_NAME = 6


def patterns(folders):
    found = set()
    for folder in folders:
        folder = folder.rstrip("/")
        if not folder:
            continue
        for form in (folder + "/", folder.replace("/", "\\") + "\\"):
            found.add(form)
            for start in range(len(form) - PIECE + 1):
                piece = form[start:start + PIECE]
                if "/" in piece or "\\" in piece:
                    found.add(piece)
        for name in folder.split("/"):
            if SHORT_NAME <= len(name) < PIECE and not name.isalpha():
                found.add(name)
    return sorted(found)


def texts(path):
    out = []
    for encoding in ("s", "l"):
        result = subprocess.run(["strings", "-a", "-n", str(SHORT_NAME), "-e", encoding, path],
                                capture_output=True)
        if result.returncode != 0:
            sys.stderr.write("strings failed on %s: %s\n" % (path, result.stderr.decode(errors="replace")))
            sys.exit(2)
        out.extend(result.stdout.decode("utf-8", errors="replace").splitlines())
    return out


def main():
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    folders = [os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])]
    home = os.environ.get("HOME", "")
    if home not in ("", "/"):
        folders.append(os.path.realpath(home))
    wanted = patterns(folders)
    findings = 0
    for path in sys.argv[3:]:
        for line in texts(path):
            for pattern in wanted:
                if pattern in line:
                    findings += 1
                    if findings <= 20:
                        print("%s: %r in %r" % (os.path.basename(path), pattern, line[:160]))
    print("%d finding(s) of %d patterns (from %s) in %d file(s)"
          % (findings, len(wanted), ", ".join(folders), len(sys.argv) - 3))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
