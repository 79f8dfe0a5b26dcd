#!/bin/sh
# Installs what building and testing the library needs on Debian 12.
# As root it installs the missing packages with apt-get; otherwise it prints
# the one apt-get line to run and exits non-zero.
set -eu

PACKAGES="cmake g++ ninja-build pkg-config libapr1-dev libgtest-dev libgmock-dev \
libbenchmark-dev nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev \
clang libclang-rt-14-dev python3 \
libcpp-httplib-dev libjs-dygraphs chromium chromium-driver python3-selenium"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends $missing
