#!/usr/bin/env bash
# Builds the Debian package from the main build directory and checks it: the package is
# validated, linted, its file list compared with packaging/package-contents.txt and installed
# into a private dpkg root; then the end-to-end modules run against the package's files with the
# development build's program in place of the shipped one (the two differ only in their
# compiled-in configuration), so the installed layout is what they test.
#
# Run scripts/build.sh first. Environment: KESTRELBOX_PACKAGE_BUILD (the build directory,
# default build).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${KESTRELBOX_PACKAGE_BUILD:-build}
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

cache_value() { # name
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"
}

[ -f "$build_dir/CMakeCache.txt" ] || fail "$build_dir is not configured: run scripts/build.sh"
[ "$(cache_value KESTRELBOX_SERVICE_ORIGIN)" = https://app.kestrelbox.com ] ||
  fail "$build_dir is configured for another service than https://app.kestrelbox.com"
[ -z "$(cache_value KESTRELBOX_DEV_TRUSTED_CERT)" ] ||
  fail "$build_dir trusts a development certificate in its shipped program"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== package"
rm -f "$build_dir"/kestrelbox-desktop_*.deb
cmake --build "$build_dir" -j"$jobs" --target package >"$work/package.log" 2>&1 ||
  { tail -n 40 "$work/package.log"; fail "building the package in $build_dir failed"; }
debs=("$build_dir"/kestrelbox-desktop_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $build_dir"
deb=${debs[0]}
echo "$deb"
dpkg-deb -x "$deb" "$work/release"

echo "== desktop entry and AppStream metadata"
desktop-file-validate "$work/release/usr/share/applications/com.kestrelbox.desktop.desktop"
appstreamcli validate --no-net "$work/release/usr/share/metainfo/com.kestrelbox.desktop.metainfo.xml"

echo "== lintian"
lintian --fail-on error "$deb" ||
  fail "lintian reports errors in $deb"

echo "== spelling dictionaries recommended"
recommends=$(dpkg-deb -f "$deb" Recommends)
for dictionary in hunspell-de-de hunspell-en-us; do
  [[ ", $recommends," == *[\ \|]"$dictionary"[\ ,]* ]] ||
    fail "the package does not recommend $dictionary (Recommends: $recommends)"
done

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

echo "== the package's files with the development program, end to end"
dpkg-deb -x "$deb" "$work/dev"
install -m 0755 "$build_dir/kestrelbox-desktop-dev" "$work/dev/usr/bin/kestrelbox-desktop"
port=$(cache_value KESTRELBOX_DEV_PORT)
(cd tests/e2e && env KESTRELBOX_DEV_BINARY="$work/dev/usr/bin/kestrelbox-desktop" \
  KESTRELBOX_DEV_PORT="$port" KESTRELBOX_PACKAGE_ROOT="$work/dev" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest test_startup test_share test_bridge \
  test_desktop_entry)
echo "package check: passed"
