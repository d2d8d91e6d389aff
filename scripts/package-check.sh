#!/usr/bin/env bash
# Builds the Debian package and checks it: the production package is validated, linted, its file
# list compared with packaging/package-contents.txt and installed into a private dpkg root; a
# second package, built against the development service, is unpacked and end-to-end modules run
# against the program inside it. Both come from one build directory: only the configuration's
# own file differs between them, so the second build recompiles just that.
#
# Environment: KESTRELBOX_PACKAGE_BUILD (the build directory, default build-pkg),
# KESTRELBOX_PACKAGE_DEV_PORT (the development service's port).
set -euo pipefail
cd "$(dirname "$0")/.."

package_dir=${KESTRELBOX_PACKAGE_BUILD:-build-pkg}
port=${KESTRELBOX_PACKAGE_DEV_PORT:-47473}
jobs=$(nproc)

fail() {
  echo "package check: $*" >&2
  exit 1
}

# tool and the Debian package that brings it
for pair in desktop-file-validate:desktop-file-utils appstreamcli:appstream lintian:lintian \
  dpkg-shlibdeps:dpkg-dev dpkg-deb:dpkg rsvg-convert:librsvg2-bin; do
  command -v "${pair%%:*}" >/dev/null ||
    fail "${pair%%:*} not found: install the Debian package ${pair#*:} (scripts/install-deps.sh)"
done

build_package() { # build directory, extra configure arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKESTRELBOX_BUILD_TESTS=OFF \
    -DKESTRELBOX_BUILD_BENCH=OFF "$@" >/dev/null
  rm -f "$dir"/kestrelbox-desktop_*.deb
  cmake --build "$dir" -j"$jobs" --target package >"$dir/package.log" 2>&1 ||
    { tail -n 40 "$dir/package.log"; fail "building the package in $dir failed"; }
  local debs=("$dir"/kestrelbox-desktop_*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $dir"
  echo "${debs[0]}"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== production package"
deb=$(build_package "$package_dir" -DKESTRELBOX_SERVICE_ORIGIN=https://app.kestrelbox.com \
  -DKESTRELBOX_DEV_TRUSTED_CERT=)
mv "$deb" "$work/"
deb="$work/$(basename "$deb")"
echo "$deb"
dpkg-deb -x "$deb" "$work/release"

echo "== desktop entry and AppStream metadata"
desktop-file-validate "$work/release/usr/share/applications/com.kestrelbox.desktop.desktop"
appstreamcli validate --no-net "$work/release/usr/share/metainfo/com.kestrelbox.desktop.metainfo.xml"

echo "== lintian"
lintian --fail-on error "$deb" ||
  fail "lintian reports errors in $deb"

echo "== file list"
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/contents.txt"
diff -u packaging/package-contents.txt "$work/contents.txt" ||
  fail "the package's files differ from packaging/package-contents.txt"

echo "== installed into a private dpkg root, dpkg -S owns the program"
root="$work/dpkg-root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# Its dependencies are not in that root: dpkg is told to go on, and its complaints are kept aside.
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not install $deb"; }
[ "$(dpkg --root="$root" -S /usr/bin/kestrelbox-desktop)" = \
  "kestrelbox-desktop: /usr/bin/kestrelbox-desktop" ] || fail "dpkg -S does not own the program"

echo "== package against the development service, end to end"
dev_deb=$(build_package "$package_dir" -DKESTRELBOX_SERVICE_ORIGIN="https://127.0.0.1:$port" \
  -DKESTRELBOX_DEV_TRUSTED_CERT="$PWD/tests/e2e/certs/dev-cert.pem")
echo "$dev_deb"
dpkg-deb -x "$dev_deb" "$work/dev"
(cd tests/e2e && env KESTRELBOX_DEV_BINARY="$work/dev/usr/bin/kestrelbox-desktop" \
  KESTRELBOX_DEV_PORT="$port" KESTRELBOX_PACKAGE_ROOT="$work/dev" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m unittest test_startup test_share test_bridge test_desktop_entry)
echo "package check: passed"
