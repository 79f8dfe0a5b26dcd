#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Reads the version resource of a Windows DLL or program from the file, with
# Debian's PE reader (python3-pefile), and checks that it states the
# project's version, the product, the file's own name and the licence.
#
#   version_resource_check.py FILE VERSION ORIGINAL_FILE_NAME
#
# Prints one line per check; exits 0 when every check held.
import sys

import pefile


def main():
    path, version, file_name = sys.argv[1:4]
    failures = 0

    def check(ok, what):
        nonlocal failures
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures += 1

    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    check(hasattr(pe, "VS_FIXEDFILEINFO"), "a VERSIONINFO resource")
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return 1
    fixed = pe.VS_FIXEDFILEINFO[0]
    parts = [int(p) for p in version.split(".")]
    parts += [0] * (4 - len(parts))
    ms = (parts[0] << 16) | parts[1]
    ls = (parts[2] << 16) | parts[3]
    check(fixed.FileVersionMS == ms and fixed.FileVersionLS == ls,
          "fixed FileVersion %s" % version)
    check(fixed.ProductVersionMS == ms and fixed.ProductVersionLS == ls,
          "fixed ProductVersion %s" % version)

    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    expected = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "MetadataModelZoCalorix",
        "OriginalFilename": file_name,
        "InternalName": file_name.rsplit(".", 1)[0],
    }
    for key, value in expected.items():
        check(strings.get(key) == value, "%s \"%s\" (found \"%s\")" % (key, value, strings.get(key)))
    check(bool(strings.get("FileDescription")), "a FileDescription")
    check("Apache-2.0" in strings.get("LegalCopyright", ""), "LegalCopyright names Apache-2.0")
    print("%s: %d failed" % ("passed" if failures == 0 else "FAILED", failures))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
