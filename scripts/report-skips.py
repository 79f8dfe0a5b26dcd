#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Lists the tests that a ctest run skipped, with their reasons, from the
# JUnit file that `ctest --output-junit` wrote, and tells a skip for a
# missing package from one with a reason of its own.
#
#   scripts/report-skips.py <suite name> <junit file>
#
# A skip is for a missing package when its output has a line that begins
# with "missing package:" (for example "missing package: gnumeric
# (/usr/bin/ssconvert)"): the form every test uses when a program or file
# that scripts/install-deps.sh installs is not there, and the form of the
# tests that CMake registers in place of those it cannot build for want of
# a tool. Any other reason (no root, no namespaces in this container) is a
# skip of the machine, not of the project.
#
# Exits 1 when CI is "true" and a test skipped for a missing package: in CI
# such a test would otherwise never run where it matters. Exits 0 otherwise.
import os
import sys
import xml.etree.ElementTree as ElementTree

MISSING = "missing package:"


def reason_of(output):
    """The skip's reason: a "missing package:" line, else GoogleTest's skip
    message (the lines between "...: Skipped" and "[  SKIPPED ]"), else the
    last line of the output."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    for line in lines:
        if line.startswith(MISSING):
            return line
    message = []
    inside = False
    for line in lines:
        if line.endswith(": Skipped"):
            inside, message = True, []
        elif line.startswith("[  SKIPPED ]"):
            if inside and message:
                return " ".join(message)
            inside = False
        elif inside:
            message.append(line)
    return lines[-1] if lines else "(no output)"


def main():
    if len(sys.argv) != 3:
        print("usage: report-skips.py <suite name> <junit file>", file=sys.stderr)
        return 2
    suite, path = sys.argv[1], sys.argv[2]
    skipped = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        output = case.findtext("system-out") or ""
        skipped.append((case.get("name"), reason_of(output)))
    missing = [name for name, reason in skipped if reason.startswith(MISSING)]
    print(f"=== {suite}: {len(skipped)} test(s) skipped"
          + (f", {len(missing)} for a missing package" if missing else ""))
    for name, reason in skipped:
        print(f"  {name}: {reason}")
    if missing and os.environ.get("CI") == "true":
        print(f"{suite}: in CI a test skipped for a missing package fails the run; "
              "scripts/install-deps.sh must install it", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
