#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Checks that every program the scripts and tests call comes from a package
# that a fresh Debian 12 has once scripts/install-deps.sh ran: a package it
# installs (any of its lists), a dependency of one (Depends, Pre-Depends,
# followed through), or a package of priority "required" (what a minbase
# system has). A program that came from anywhere else is there only on the
# machines that happen to have it, and the test that calls it fails or
# skips on a new one.
#
#   scripts/check-programs.py
#
# What counts as a call: in the shell scripts, Python scripts and CMake
# files, every word outside comments and here-documents; in the Python
# scripts, the C++ tests and the benchmarks, the first word of every string
# literal (a program's path, or a command line for a shell). A word is a program when it is an absolute path
# of an executable file or names one on the default PATH of a Debian root
# shell. Words that name a program without calling it are harmless when the
# program is a permitted one, and listed in NOT_CALLS below otherwise.
#
# Each program is resolved with realpath before dpkg is asked which package
# owns it: alternatives (wine, x86_64-w64-mingw32-g++) lead to the real
# file, and the merged /usr (/usr/sbin/ip, recorded by dpkg as /sbin/ip) is
# tried both ways. Exits 1, naming each program, the file and line that call
# it and its package, when one is not permitted, or when a program named by
# its path in a program folder is not on this machine at all.
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The PATH of root's shell on Debian (/etc/profile, /etc/login.defs).
DEFAULT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Words that name a program of this machine without calling it: the kinds
# of file they are passed over in ("source": first words of string
# literals; "script": the scripts' words), and why. Every other word counts.
NOT_CALLS = {
    "ip": (("source",), "the camera's key of the JSON and the server's list (a call of "
           "iproute2's ip would name /usr/sbin/ip)"),
    "time": (("source", "script"), "the chart's axis label in web_view_test.py, \"time (...)\", "
             "and the trace line's time in the Windows checks' messages; no script runs the "
             "time program"),
}

SCRIPTS = ["scripts/*.sh", ".ci/run", "tests/**/*.sh", "**/CMakeLists.txt", "cmake/**/*.cmake"]
SOURCES = ["scripts/*.py", "tests/**/*.py", "tests/**/*.cpp", "tests/**/*.h", "bench/**/*.cpp",
           "bench/**/*.h"]
# Words: split at white space and the shell's and CMake's punctuation.
SEPARATORS = re.compile(r"""[\s;|&()<>`"'{}\[\],=:]+""")
# A literal's first word ends at white space or shell punctuation
# ("ip=10.0.0.1" is one word).
LITERAL_SEPARATORS = re.compile(r"""[\s;|&()<>`"'{}\[\],]+""")
STRING_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"|\'((?:[^\'\\\n]|\\.)*)\'')
# Where programs live; other absolute paths (/etc/resolv.conf) are data.
PROGRAM_FOLDERS = ("/usr/", "/bin/", "/sbin/", "/lib/", "/opt/")
# Where a path names a program and nothing else.
BIN_FOLDERS = ("/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/", "/usr/local/bin/")


def pattern_regex(pattern):
    """The regular expression of a glob pattern: "**/" any folders, "*" any
    part of one name."""
    out = ""
    i = 0
    while i < len(pattern):
        if pattern.startswith("**/", i):
            out += "(?:.*/)?"
            i += 3
        elif pattern[i] == "*":
            out += "[^/]*"
            i += 1
        else:
            out += re.escape(pattern[i])
            i += 1
    return re.compile(out + r"\Z")


def files(patterns):
    """The tree's files that match `patterns`, never looking into the build
    folders (build*/ at the top, which hold unpacked source packages) nor
    into .git."""
    regexes = [pattern_regex(pattern) for pattern in patterns]
    found = set()
    for folder, subfolders, names in os.walk(ROOT):
        if folder == ROOT:
            subfolders[:] = [name for name in subfolders
                             if not name.startswith("build") and name != ".git"]
        for name in names:
            relative = os.path.relpath(os.path.join(folder, name), ROOT)
            # This check and install-deps.sh's package lists call nothing.
            if relative in ("scripts/check-programs.py", "scripts/install-deps.sh"):
                continue
            if any(regex.match(relative) for regex in regexes):
                found.add(relative)
    return sorted(found)


def words_of_script(text):
    """(line number, word) of every line outside comments and here-documents
    (which are data)."""
    end = None
    for number, line in enumerate(text.splitlines(), 1):
        if end is not None:
            if line.strip() == end:
                end = None
            continue
        here = re.search(r"<<-?\s*['\"]?([A-Za-z_]+)['\"]?", line)
        if here:
            end = here.group(1)
        line = re.sub(r"(^|\s)#.*$", "", line)
        for word in SEPARATORS.split(line):
            yield number, word


def words_of_source(text):
    """(line number, first word) of every string literal outside comments and
    Python's documentation strings and C++'s raw literals (data: JSON)."""
    # Those blanked with their line ends kept.
    blank = lambda match: "\n" * match.group(0).count("\n")
    text = re.sub(r'"""(.|\n)*?"""', blank, text)
    text = re.sub(r'R"([^(]*)\((.|\n)*?\)\1"', blank, text)
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith(("//", "#")):
            continue
        for match in STRING_LITERAL.finditer(line):
            literal = match.group(1) or match.group(2) or ""
            # Keys of a dictionary or a subscript ({"ip": ...}, found["time"]).
            before, after = line[:match.start()].rstrip(), line[match.end():].lstrip()
            if after.startswith(":") or (before.endswith("[") and after.startswith("]")):
                continue
            words = [word for word in LITERAL_SEPARATORS.split(literal) if word]
            if words:
                yield number, words[0]


def resolve(word):
    """The path of the program that `word` names, or None."""
    if word.startswith("/"):
        if not word.startswith(PROGRAM_FOLDERS):
            return None
        return word if os.path.isfile(word) and os.access(word, os.X_OK) else None
    if not re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9_.+-]*", word):
        return None
    for folder in DEFAULT_PATH.split(":"):
        path = os.path.join(folder, word)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def owners(paths):
    """{path: package} for the paths that dpkg knows, each tried as realpath
    gives it and with or without the /usr prefix."""
    candidates = {}
    for path in paths:
        real = os.path.realpath(path)
        tries = []
        for name in (real, path):
            tries += [name, name[len("/usr"):] if name.startswith("/usr/") else "/usr" + name]
        candidates[path] = tries
    everything = sorted({name for tries in candidates.values() for name in tries})
    listing = subprocess.run(["dpkg", "-S"] + everything, capture_output=True, text=True).stdout
    known = {}
    for line in listing.splitlines():
        packages, _, name = line.partition(": ")
        if name and "diversion" not in packages:
            known.setdefault(name, packages.split(",")[0].strip().split(":")[0])
    result = {}
    for path, tries in candidates.items():
        result[path] = next((known[name] for name in tries if name in known), None)
    return result


def permitted_packages():
    """install-deps.sh's packages, their dependencies and the required ones."""
    listed = subprocess.run([os.path.join(ROOT, "scripts/install-deps.sh"), "--list"],
                            capture_output=True, text=True, check=True).stdout.split()
    fields = "${Package}\t${Priority}\t${Depends}\t${Pre-Depends}\t${Provides}\t${db:Status-Abbrev}\n"
    query = subprocess.run(["dpkg-query", "-W", "-f", fields], capture_output=True, text=True,
                           check=True).stdout
    depends, providers, permitted = {}, {}, set()
    for line in query.splitlines():
        package, priority, direct, pre, provides, status = (line.split("\t") + [""] * 6)[:6]
        if not status.startswith("ii"):
            continue
        names = [re.sub(r"[\s(:].*", "", alternative.strip())
                 for group in (direct + "," + pre).split(",") for alternative in group.split("|")]
        depends[package] = [name for name in names if name]
        for virtual in provides.split(","):
            if virtual.strip():
                providers.setdefault(re.sub(r"[\s(:].*", "", virtual.strip()), []).append(package)
        if priority == "required":
            permitted.add(package)
    todo = list(listed)
    while todo:
        name = todo.pop()
        for package in [name] + providers.get(name, []):
            if package in depends and package not in permitted:
                permitted.add(package)
                todo += depends[package]
    # The listed packages themselves, whether or not installed here (an
    # uninstalled one fails install-deps.sh itself).
    return permitted | set(listed)


def main():
    calls = {}  # path -> (word, first file:line)
    absent = {}  # path -> first file:line
    for kind, patterns, words_of in (("script", SCRIPTS, words_of_script),
                                     ("source", SOURCES, words_of_source)):
        for name in files(patterns):
            with open(os.path.join(ROOT, name), encoding="utf-8", errors="replace") as handle:
                text = handle.read()
            for number, word in words_of(text):
                if (not word or word.startswith(("-", "$")) or
                        kind in NOT_CALLS.get(word, ((),))[0]):
                    continue
                path = resolve(word)
                if path is not None:
                    calls.setdefault(path, (word, f"{name}:{number}"))
                elif word.startswith(BIN_FOLDERS) and not os.path.lexists(word):
                    absent.setdefault(word, f"{name}:{number}")
    package_of = owners(calls)
    permitted = permitted_packages()
    faults = 0
    # A program named by its path that is not here at all: no package can be
    # asked for it, and a fresh machine would lack it too.
    for word, where in sorted(absent.items(), key=lambda item: item[1]):
        print(f"check-programs: {word}, called in {where}, is not installed here, so no "
              "package of scripts/install-deps.sh brings it", file=sys.stderr)
        faults += 1
    for path, (word, where) in sorted(calls.items(), key=lambda item: item[1][1]):
        package = package_of[path]
        if package is None:
            print(f"check-programs: {word} ({os.path.realpath(path)}), called in {where}, "
                  "belongs to no Debian package", file=sys.stderr)
            faults += 1
        elif package not in permitted:
            print(f"check-programs: {word} ({os.path.realpath(path)}), called in {where}, comes "
                  f"from {package}, which scripts/install-deps.sh does not install (nor any "
                  "package it installs depends on it, nor is it of priority required)",
                  file=sys.stderr)
            faults += 1
    print(f"check-programs: {len(calls)} program(s) called by the scripts and tests, "
          f"{faults} not from a permitted package")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
