#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Holds the folders' include rules, so that no arrow points up. Reads every
# quoted or angled include of the project's sources and refuses those that
# cross a rule; prints each one with its file and line, and exits 1.
#
# The library's folders, from the bottom up; each may include its own
# headers and those of the folders below it:
#   platform    the kernel services and the debug channel with its trace
#   sysutils    the runtime wrappers, threads, locks, the text-field copy
#   properties  the setting descriptors and their host records
#   plugin      the model base, channels, queue and property operations
#   client      the receiver (which hands its texts to the model base), the
#               server protocol and the socket helper
#   thermal     the thermal model
# The public headers (include/zocalorix/) include only each other, and the
# library reaches them from properties/ up. The one exception:
# plugin/plugin_exports.cpp creates the thermal model, so it may include
# thermal/.
#
# Around the library: tools/ use only the public headers and themselves (a
# host is built apart from the library); tests/, bench/ and fuzz/ may use
# every library folder (tests/ also tools/, bench/ also tools/); examples/
# only the public headers. An include of "../" is refused everywhere.
#
#   scripts/check-layers.sh         the project's tree
#   scripts/check-layers.sh ROOT    another tree (the check's own test)
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

layers="platform sysutils properties plugin client thermal"

# What a file of folder $1 (path $2) may include, as first path components.
allowed() {
  case "$1" in
    include) echo "zocalorix" ;;
    tools) echo "tools zocalorix" ;;
    examples) echo "zocalorix" ;;
    tests) echo "$layers zocalorix tools tests" ;;
    bench) echo "$layers zocalorix tools bench" ;;
    fuzz) echo "$layers zocalorix fuzz" ;;
    *)
      below=""
      for layer in $layers; do
        below="$below $layer"
        [ "$layer" = "$1" ] && break
      done
      case "$1" in platform | sysutils) ;; *) below="$below zocalorix" ;; esac
      [ "$2" = plugin/plugin_exports.cpp ] && below="$below thermal"
      echo "$below"
      ;;
  esac
}

# Only these first components name the project's folders; any other
# (gtest/, gmock/, support/ of the tests' own) is not ruled here.
known=" $layers zocalorix tools tests bench fuzz examples "

status=0
for folder in $layers include tools tests bench fuzz examples; do
  [ -d "$folder" ] || continue
  files=$(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.in' \) | sort)
  for file in $files; do
    rules=" $(allowed "$folder" "$file") "
    # "file:line:target" for every include of the file.
    found=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p' "$file" |
            sort -u)
    for target in $found; do
      case "$target" in
        *../*)
          echo "$file: includes \"$target\": no include may climb out with ../" >&2
          status=1
          continue
          ;;
        */*) first=${target%%/*} ;;
        *) continue ;;
      esac
      case "$known" in *" $first "*) ;; *) continue ;; esac
      case "$rules" in
        *" $first "*) ;;
        *)
          echo "$file: includes \"$target\", but $folder/ may include only:$rules" >&2
          status=1
          ;;
      esac
    done
  done
done
if [ "$status" -ne 0 ]; then
  echo "check-layers: include rules broken (see scripts/check-layers.sh)" >&2
fi
exit "$status"
