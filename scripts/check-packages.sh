#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the install and the Debian packages as an integrator meets them:
#   1. builds the packages and the Windows zip (scripts/package.sh, lintian
#      included) in a copy of the tree's files without any build folder, as
#      in a fresh clone, so that nothing built before hides a fault;
#   2. installs into a temporary prefix (the man pages must name its
#      plug-in, the documents' links must resolve there), builds
#      examples/minimal_host from that prefix alone (as installed there) and
#      runs it against the installed zocalorix-sim with a password: it must
#      print transactions, and exit non-zero without the password;
#   3. checks the packages' files, Depends and the plug-in's exports;
#   4. installs the packages with apt-get into a clean Debian 12 minbase root
#      (cached in build-deb/clean-root/) and runs the installed tools there.
# Needs root (debootstrap, chroot) and the Debian mirror of
# /etc/apt/sources.list*, the only host it contacts.
#
#   scripts/check-packages.sh              all of it
#   scripts/check-packages.sh build        step 1 alone (the copy stays in build-deb/fresh/)
#   scripts/check-packages.sh clean-root   the cached clean root alone
#   scripts/check-packages.sh check        steps 2 to 4, on what `build` made
#
# scripts/test.sh package runs it as part of the test command; the whole
# test command runs build and clean-root beside the tests, then check.
set -eu
cd "$(dirname "$0")/.."
phase=${1:-all}
case "$phase" in
  all | build | clean-root | check) ;;
  *) echo "usage: scripts/check-packages.sh [build | clean-root | check]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "check-packages: needs root (debootstrap and chroot for the clean root)" >&2
  exit 1
fi

# Each step reports the seconds it took.
step_start=""
step() {
  now=$(date +%s)
  [ -z "$step_start" ] || echo "    ($((now - step_start)) s)"
  step_start=$now
  [ -z "$*" ] || echo "=== $*"
}

# The log and the cached clean root live here; the packages are built in
# the fresh copy.
build=${ZOCALORIX_PACKAGE_DIR:-build-deb}
mkdir -p "$build"

. scripts/sim_process.sh

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

# The clean Debian 12 minbase root, cached as a tar file in
# $build/clean-root/ (downloaded once).
cache=$build/clean-root/debian12-minbase.tar
clean_root() {
  # The mirror that this machine's apt uses for bookworm.
  mirror=$(
    {
      cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /^\[/) i++;
                           if ($(i + 1) == "bookworm") print $i }'
      cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk 'BEGIN { RS = "" } { uri = ""; ok = 0
               for (n = 1; n <= NF; n++) {
                 if ($n == "URIs:") uri = $(n + 1)
                 if ($n == "Suites:") for (m = n + 1; m <= NF && $m !~ /:$/; m++) if ($m == "bookworm") ok = 1
               }
               if (ok && uri != "") print uri }'
    } | head -n 1)
  [ -n "$mirror" ] || fail "no bookworm mirror in /etc/apt/sources.list*"
  if [ ! -f "$cache" ]; then
    echo "debootstrap minbase bookworm from $mirror (cached in $cache)"
    mkdir -p "$build/clean-root"
    rm -rf "$build/clean-root/tree"
    debootstrap --variant=minbase bookworm "$build/clean-root/tree" "$mirror" >"$build/clean-root/debootstrap.log" 2>&1 ||
      { tail -20 "$build/clean-root/debootstrap.log"; fail "debootstrap failed"; }
    tar -C "$build/clean-root/tree" --numeric-owner -cf "$cache.part" .
    mv "$cache.part" "$cache"
    rm -rf "$build/clean-root/tree"
  fi
}

if [ "$phase" = clean-root ]; then
  step "clean Debian 12 root (debootstrap, cached)"
  clean_root
  step
  exit 0
fi

# The tree's files as a clone has them (with their uncommitted changes), or
# everything but the build folders outside a git checkout.
main=$(pwd)
tree=$build/fresh
packaged=$tree/build-deb
if [ "$phase" = all ] || [ "$phase" = build ]; then
  rm -rf "$tree"
  mkdir "$tree"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' copy |
      tar --null -T - -cf - | tar -C "$tree" -xf -
  else
    tar --exclude='./build*' -cf - . | tar -C "$tree" -xf -
  fi
  [ ! -e "$tree/build-windows" ] || fail "the fresh copy has a build-windows folder"
  step "packages, lintian and the Windows zip in a fresh copy (scripts/package.sh)"
  # The zip needs the DLL and zocalorix-host.exe alone (the Windows tests are
  # built and run in build-windows/); the Debian sources, APR and GoogleTest
  # are taken from build-windows/ when it has them for the same patch and
  # toolchain.
  (cd "$tree" && ZOCALORIX_PACKAGE_DIR=build-deb ZOCALORIX_WINDOWS_CACHE="$main/build-windows" \
     ZOCALORIX_WINDOWS_TARGETS="MetadataModelZoCalorix zocalorix-host" scripts/package.sh) \
    >"$build/package.log" 2>&1 ||
    { cat "$build/package.log"; fail "scripts/package.sh failed in a fresh copy of the tree"; }
  sed -n '/^=== zocalorix/,/^=== Windows/p' "$build/package.log"
  if [ "$phase" = build ]; then
    step
    exit 0
  fi
fi
[ -d "$packaged/debs" ] || fail "no packages in $packaged (scripts/check-packages.sh build first)"

step "install into a temporary prefix"
prefix=$work/prefix
cmake --install "$packaged" --prefix "$prefix" >/dev/null
pc_dir=$(dirname "$(find "$prefix" -name zocalorix-plugin.pc)")
plugin=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=plugin zocalorix-plugin)
[ -f "$plugin" ] || fail "pkg-config's plugin $plugin is missing"
cflags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags zocalorix-plugin | sed 's/ *$//')
[ "$cflags" = "-I$prefix/include" ] || fail "pkg-config --cflags gave '$cflags'"
printf '#include <zocalorix/plugin_model.h>\nint main() { return sizeof(ModelInfo) == 937 ? 0 : 1; }\n' \
  >"$work/pc_probe.cpp"
c++ $cflags -o "$work/pc_probe" "$work/pc_probe.cpp" && "$work/pc_probe" ||
  fail "the header does not build with pkg-config's flags"
# The installed host finds the plug-in installed with it under any prefix.
"$prefix/bin/zocalorix-host" inspect >"$work/prefix_inspect.out" 2>&1 ||
  { cat "$work/prefix_inspect.out"; fail "the installed host's inspect failed"; }
grep -qx "Library: $plugin" "$work/prefix_inspect.out" ||
  fail "the host in the prefix did not take the prefix's plug-in"
# The man page gives that plug-in as the default (roff writes '-' as '\-').
plugin_roff=$(printf '%s' "$plugin" | sed 's/-/\\-/g')
for page in "$prefix"/share/man/man1/*.1.gz; do
  ! zcat "$page" | grep -q '/usr/local' || fail "$(basename "$page") names /usr/local"
done
zcat "$prefix/share/man/man1/zocalorix-host.1.gz" | grep -qxF -- ".I $plugin_roff" ||
  fail "zocalorix-host.1 does not give $plugin as the --library default"
# Every relative link of the installed documents leads to an installed
# file (targets without a letter are log texts in code blocks, no links).
for doc in $(find "$prefix/share/doc" -name '*.md'); do
  for target in $(grep -o '](\([A-Za-z0-9_./#-]*\))' "$doc" | sed 's/^](//; s/)$//; s/#.*//'); do
    case $target in *[A-Za-z]*) ;; *) continue ;; esac
    [ -e "$(dirname "$doc")/$target" ] || fail "${doc#"$prefix"/} links to $target, not installed"
  done
done

step "the example host, built against the prefix only"
example=$prefix/share/doc/zocalorix-plugin-dev/examples/minimal_host
cmake -S "$example" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
secret=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
export ZOCALORIX_SIM_PASSWORD="$secret"
start_sim check-packages "$prefix/bin/zocalorix-sim" --port 0 --cameras 1 --profile fever:period_ms=2000 \
  --user admin --duration 60
unset ZOCALORIX_SIM_PASSWORD
ZOCALORIX_PASSWORD=$secret "$work/example/minimal_host" 127.0.0.1 "$port" 10.0.0.1 4 \
  >"$work/example.out" 2>&1 || { cat "$work/example.out"; fail "the example failed"; }
# Without the password it never connects, and says so in its exit code.
if env -u ZOCALORIX_PASSWORD "$work/example/minimal_host" 127.0.0.1 "$port" 10.0.0.1 2 \
  >"$work/example_refused.out" 2>&1; then
  cat "$work/example_refused.out"
  fail "the example exited 0 although the server refused it"
fi
grep -q '^never connected to ' "$work/example_refused.out" ||
  { cat "$work/example_refused.out"; fail "the example did not say that it never connected"; }
stop_sim || true
grep -qx "plug-in $plugin" "$work/example.out" || fail "the example did not load the prefix's plug-in"
grep -q '^status 3601' "$work/example.out" || fail "the example never connected"
transactions=$(grep -c '^<TRANSACTION_START>' "$work/example.out" || true)
alarms=$(grep -c '^exceed_ulimit=1' "$work/example.out" || true)
[ "$transactions" -ge 1 ] || fail "the example printed $transactions transaction(s)"
echo "example: $transactions transaction(s), $alarms with the alarm keyword"

step "package files and Depends"
runtime=$(ls "$packaged"/debs/zocalorix-plugin_*.deb)
dev=$(ls "$packaged"/debs/zocalorix-plugin-dev_*.deb)
version=$(dpkg-deb --field "$runtime" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
files() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
files "$runtime" >"$work/runtime.files"
sort >"$work/runtime.expected" <<LIST
./usr/bin/zocalorix-host
./usr/bin/zocalorix-sim
./usr/lib/$multiarch/zocalorix/libMetadataModelZoCalorix.so
./usr/share/doc/zocalorix-plugin/README.md
./usr/share/doc/zocalorix-plugin/changelog.gz
./usr/share/doc/zocalorix-plugin/copyright
./usr/share/doc/zocalorix-plugin/docs/images/web_view.png
./usr/share/doc/zocalorix-plugin/docs/images/web_view_quiet.png
./usr/share/doc/zocalorix-plugin/docs/performance.md
./usr/share/doc/zocalorix-plugin/docs/reliability.md
./usr/share/doc/zocalorix-plugin/docs/tools.md
./usr/share/doc/zocalorix-plugin/docs/windows.md
./usr/share/doc/zocalorix-plugin/tools/simulator/README.md
./usr/share/man/man1/zocalorix-host.1.gz
./usr/share/man/man1/zocalorix-sim.1.gz
LIST
files "$dev" >"$work/dev.files"
# Every public header of the tree, and the files listed.
{ for header in include/zocalorix/*.h; do echo "./usr/$header"; done; cat; } <<LIST |
./usr/share/doc/zocalorix-plugin-dev/examples/minimal_host/CMakeLists.txt
./usr/share/doc/zocalorix-plugin-dev/examples/minimal_host/main.cpp
./usr/lib/$multiarch/cmake/ZoCalorixPlugin/ZoCalorixPluginConfig.cmake
./usr/lib/$multiarch/cmake/ZoCalorixPlugin/ZoCalorixPluginConfigVersion.cmake
./usr/lib/$multiarch/pkgconfig/zocalorix-plugin.pc
./usr/share/doc/zocalorix-plugin-dev/changelog.gz
./usr/share/doc/zocalorix-plugin-dev/copyright
LIST
  sort >"$work/dev.expected"
diff -u "$work/runtime.expected" "$work/runtime.files" || fail "zocalorix-plugin's files differ"
diff -u "$work/dev.expected" "$work/dev.files" || fail "zocalorix-plugin-dev's files differ"

# Every Depends of the plug-in package comes from dpkg-shlibdeps: one for
# the package of each shared library that the plug-in and the tools link
# directly (NEEDED), besides those named by hand in
# ZOCALORIX_DEB_EXTRA_DEPENDS.
depends=$(dpkg-deb --field "$runtime" Depends)
extra=$(sed -n 's/^ZOCALORIX_DEB_EXTRA_DEPENDS:[A-Z]*=//p' "$packaged/CMakeCache.txt")
package_names() { tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep . | sort -u | tr '\n' ' '; }
names=$(echo "$depends" | package_names)
# The package that owns a library, whichever of its names (the soname link
# or the file, under /lib or /usr/lib with the merged /usr) dpkg recorded.
owner_of() {
  real=$(readlink -f "$1")
  for candidate in "$1" "$real" "$(dirname "$1")/$(basename "$real")" "${real#/usr}"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | sed 's/:.*//' | head -1)
    if [ -n "$owner" ]; then
      echo "$owner"
      return
    fi
  done
}
dpkg-deb --extract "$runtime" "$work/linked"
direct=""
for file in $(find "$work/linked" -type f); do
  file "$file" | grep -q ELF || continue
  for soname in $(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }'); do
    path=$(ldd "$file" | awk -v s="$soname" '$1 == s { print $3 }')
    [ -n "$path" ] || continue
    direct="$direct,$(owner_of "$path")"
  done
done
wanted=$(printf '%s,%s' "$direct" "$extra" | package_names)
[ "$names" = "$wanted" ] || fail "zocalorix-plugin Depends: $depends (expected $wanted)"
echo "$depends" | grep -q 'libapr1 (>= ' || fail "libapr1 without a version: $depends"
# The README names every package of the Depends, and every header installed.
for name in $names; do
  grep -qF "\`$name\`" README.md || fail "README.md does not name the Depends $name"
done
for header in include/zocalorix/*.h; do
  grep -qF "\`$header\`" README.md || fail "README.md's install table lacks $header"
done
dev_depends=$(dpkg-deb --field "$dev" Depends)
[ "$dev_depends" = "zocalorix-plugin (= $version)" ] ||
  fail "zocalorix-plugin-dev Depends: $dev_depends"

exports=$(nm -D --defined-only "$work/linked/usr/lib/$multiarch/zocalorix/libMetadataModelZoCalorix.so" |
  awk '{ print $3 }' | sort | tr '\n' ' ')
[ "$exports" = "CreatePluginModel ReleasePluginModel " ] || fail "the plug-in exports: $exports"
echo "files, Depends and exports as expected"

step "clean Debian 12 root (debootstrap, cached)"
clean_root
step "apt-get install in the clean root"
root=$work/root
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$cache"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/debs"
cp "$runtime" "$dev" "$root/debs/"
# Commands run in a mount namespace of their own with a /proc of their own,
# which vanishes with them: nothing stays mounted below $root. Without a PID
# namespace the last exec is the command itself, so its pid is its own.
set -- unshare --mount --mount-proc="$root/proc" chroot "$root" /usr/bin/env -i \
  PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive
"$@" apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update failed"; }
# apt resolves the Depends (libapr1 and the C++ runtime) from the mirror.
"$@" sh -c 'cd /debs && apt-get install -y -q --no-install-recommends ./zocalorix-plugin_*.deb' \
  >>"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install of zocalorix-plugin failed"; }
"$@" sh -c 'cd /debs && apt-get install -y -q --no-install-recommends ./zocalorix-plugin-dev_*.deb' \
  >>"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install of zocalorix-plugin-dev failed"; }
grep '^Setting up' "$work/apt.log" | sed 's/^/  /'

step "the installed tools in the clean root"
"$@" zocalorix-host inspect >"$work/inspect.out" 2>&1 || { cat "$work/inspect.out"; fail "inspect failed"; }
grep -q "^Library: /usr/lib/$multiarch/zocalorix/libMetadataModelZoCalorix.so$" "$work/inspect.out" ||
  fail "the installed host did not take the installed plug-in"
grep -q "version  *$version$" "$work/inspect.out" || fail "inspect shows no version $version"
sed -n '/^Library/,/^ *version/p' "$work/inspect.out"
# --duration ends it should the script itself be killed.
start_sim check-packages "$@" zocalorix-sim --port 0 --cameras 1 --duration 60
"$@" zocalorix-host run --server 127.0.0.1 --port "$port" --user admin --channel 1,10.0.0.1 \
  --duration 2.5 >"$work/run.out" 2>&1 || { cat "$work/run.out"; fail "run failed"; }
stop_sim || true
grep -q 'status 3601' "$work/run.out" || fail "the installed host never connected"
grep -q 'channel 1 .*cam_ip=10.0.0.1' "$work/run.out" || fail "the installed host saw no transaction"
echo "installed in a clean root: inspect and run work"
scripts/install-deps.sh --package | grep -qx 'install-deps: every package needed is installed' ||
  fail "install-deps.sh --package did not say that everything is installed"
step
echo "=== package checks passed"
