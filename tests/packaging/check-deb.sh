#!/usr/bin/env bash
# The .deb as CPack makes it: its control fields, its files under /usr, apt's view
# of its dependencies, and the program run from the unpacked package.
# Usage: check-deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
export VARDENO_VERSION=$2
. "$(dirname "$0")/RunInstalled.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log")"
deb=$scratch/out/vardeno_${VARDENO_VERSION}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$scratch/out")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vardeno ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$VARDENO_VERSION" ] || fail "Version: $(field Version)"
depends=$(field Depends)
# From the binary (shlibdeps), and the plug-ins the frame sources load.
# qt6-qpa-plugins: without its xcb plug-in the window aborts; no linker sees it.
for package in libqt6core6 libqt6widgets6 libqt6svg6 libgstreamer1.0-0 libsodium23 libmosquitto1 \
  libjpeg62-turbo gstreamer1.0-plugins-base gstreamer1.0-plugins-good qt6-qpa-plugins; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for file in ./usr/bin/vardeno ./usr/share/applications/vardeno.desktop \
  ./usr/share/icons/hicolor/scalable/apps/vardeno.svg ./usr/share/icons/hicolor/48x48/apps/vardeno.png \
  ./usr/share/metainfo/org.example.vardeno.metainfo.xml ./usr/share/man/man1/vardeno.1.gz \
  ./usr/lib/systemd/user/vardeno.service ./usr/lib/systemd/user/vardeno@.service \
  ./usr/share/doc/vardeno/copyright ./usr/share/doc/vardeno/changelog.gz; do
  grep -qx -- "$file" <<<"$contents" || fail "not in the package: $file"
done
grep -v '^\./usr/' <<<"$contents" | grep -v '^\./$' | grep -q . &&
  fail "files outside /usr: $(grep -v '^\./usr/' <<<"$contents")"

# apt resolves the dependencies from the archive (or what is installed) and would
# install it; a real install changes the machine, so it is simulated.
out=$(apt-get install --simulate --no-install-recommends -q "$deb" 2>&1) ||
  fail "apt-get install --simulate: $out"
grep -q '^Inst vardeno ' <<<"$out" || fail "apt would not install vardeno: $out"

# Debian's own check of the package: no error and no warning; the informational tags
# that are so on purpose are overridden in the package, each with its reason.
out=$(lintian --fail-on error,warning "$deb" 2>&1) ||
  fail "lintian: $out"
grep -E '^(E|W): ' <<<"$out" && fail "lintian: $out"

dpkg-deb -x "$deb" "$scratch/root"
# A user manager has no network-online.target to order after.
if grep -l 'network-online' "$scratch/root/usr/lib/systemd/user/"*.service; then
  fail "a user unit orders itself after network-online.target"
fi
gzip -dc "$scratch/root/usr/share/doc/vardeno/changelog.gz" | dpkg-parsechangelog -l- -SVersion |
  grep -qx "$VARDENO_VERSION" || fail "the changelog's version is not $VARDENO_VERSION"
grep -q '^ExecStart=/usr/bin/vardeno --headless' "$scratch/root/usr/lib/systemd/user/vardeno.service" ||
  fail "the packaged unit does not start /usr/bin/vardeno"
mkdir "$scratch/run"
run_installed "$scratch/root/usr/bin/vardeno" "$scratch/run"
echo "packaged $(basename "$deb"): Depends: $depends"
