#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The same source gives the same Windows zip, byte for byte, in another
# folder: copies the source tree (without build folders and git) to a folder
# of its own, builds it there with scripts/build-windows.sh into another
# build folder, with the source time of the first build
# (source-date-epoch) and without the test programs, and compares the two
# zips; when they differ, names the files that do. The second build reuses
# the first one's Debian source packages, APR and GoogleTest, so it fetches
# nothing and builds only the DLL and zocalorix-host.exe.
#
#   same_zip_check.sh <source folder> <first build folder> <work folder>
#
# ZOCALORIX_JOBS limits the second build's parallel jobs (default 4).
# Exits 0 when both zips are the same.
set -u
source=$(cd "$1" && pwd)
first=$(cd "$2" && pwd)
work=$3
rm -rf "$work"
mkdir -p "$work/source" "$work/build"
work=$(cd "$work" && pwd)

zip=$(cd "$first" && ls MetadataModelZoCalorix-*-win64.zip 2>/dev/null)
if [ -z "$zip" ] || [ ! -f "$first/source-date-epoch" ]; then
  echo "FAIL no zip or source-date-epoch in $first"
  exit 1
fi
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/source" -xf -
cp -a "$first/sources" "$first/apr" "$first/gtest" "$work/build/"
SOURCE_DATE_EPOCH=$(cat "$first/source-date-epoch") ZOCALORIX_WINDOWS_TESTS=OFF \
  ZOCALORIX_JOBS=${ZOCALORIX_JOBS:-4} ZOCALORIX_SIMULATOR=/nonexistent \
  sh "$work/source/scripts/build-windows.sh" "$work/build" >"$work/build.txt" 2>&1 ||
  { echo "FAIL the second build"; tail -n 20 "$work/build.txt"; exit 1; }

sha256sum "$first/$zip" "$work/build/$zip" | sed 's/^/     /'
if cmp -s "$first/$zip" "$work/build/$zip"; then
  echo "ok   $zip: the same bytes from $source and from $work/source"
  rm -rf "$work/source" "$work/build"
  exit 0
fi
echo "FAIL $zip differs between the two builds"
mkdir -p "$work/a" "$work/b"
(cd "$work/a" && unzip -q "$first/$zip")
(cd "$work/b" && unzip -q "$work/build/$zip")
(cd "$work/a" && find . -type f | LC_ALL=C sort) >"$work/a.txt"
(cd "$work/b" && find . -type f | LC_ALL=C sort) >"$work/b.txt"
diff "$work/a.txt" "$work/b.txt" | sed 's/^/     files: /'
while read -r file; do
  [ -f "$work/b/$file" ] && ! cmp -s "$work/a/$file" "$work/b/$file" && echo "     differs: $file"
done <"$work/a.txt"
unzip -Z -T "$first/$zip" | tail -n +2 >"$work/a.list"
unzip -Z -T "$work/build/$zip" | tail -n +2 >"$work/b.list"
diff "$work/a.list" "$work/b.list" | sed 's/^/     entries: /' | head -n 20
exit 1
