#!/usr/bin/env bash
# The .deb installed by apt into a throw-away Debian root (debootstrap), as on a
# fresh machine: apt finds every dependency in the archive, and the installed
# program runs there and has its manual page. Needs root and the Debian archive;
# without them it skips (exit 77).
# Usage: check-apt-install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "needs root for debootstrap and chroot"
command -v debootstrap >/dev/null || skip "no debootstrap"
. /etc/os-release
suite=${VERSION_CODENAME:?}
# The machine's own mirror, the one apt already reaches.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
mirror=${mirror:-http://deb.debian.org/debian}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log")"
deb=$scratch/out/vardeno_${version}_$(dpkg --print-architecture).deb

root=$scratch/root
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
  skip "no throw-away root from $mirror: $(tail -n 3 "$scratch/debootstrap.log")"
cp "$deb" "$root/tmp/"
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# man-db only to read the page, as a user who has it would.
if ! in_root sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends \
    /tmp/$(basename "$deb") man-db" >"$scratch/apt.log" 2>&1; then
  grep -Eq 'Failed to fetch|Temporary failure resolving|Could not connect|Unable to fetch' \
    "$scratch/apt.log" && skip "the archive went away: $(tail -n 3 "$scratch/apt.log")"
  fail "apt-get install: $(tail -n 20 "$scratch/apt.log")"
fi

[ "$(in_root vardeno --version)" = "vardeno $version" ] || fail "--version: $(in_root vardeno --version)"
in_root vardeno --list-sources | grep -q . || fail "--list-sources printed nothing"
in_root sh -c 'mkdir -p /tmp/cam && printf "[integer]\nRGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n[string]\nDED_Dest_Folder=/tmp/rec\n" >/tmp/cam/datas.ini' 
out=$(in_root vardeno --headless --source test --duration 2 --config /tmp/cam 2>&1) ||
  fail "the headless run failed: $out"
grep -q ' stop settings saved' <<<"$out" || fail "the headless run did not close: $out"
ls "$root"/tmp/rec/*/*.jpg >/dev/null 2>&1 || fail "the headless run wrote no picture"
in_root man vardeno 2>&1 | grep -q -- '--list-sources' || fail "man vardeno does not show the page"
echo "apt installed $(basename "$deb") into a fresh $suite root; it runs there"
