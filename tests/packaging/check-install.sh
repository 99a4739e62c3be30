#!/usr/bin/env bash
# cmake --install into a scratch prefix: every file a desktop and systemd look
# for is there and valid, the manual page shows, and the installed program runs.
# Usage: check-install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
export VARDENO_VERSION=$2
. "$(dirname "$0")/RunInstalled.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/vardeno share/applications/vardeno.desktop \
  share/icons/hicolor/scalable/apps/vardeno.svg share/metainfo/org.example.vardeno.metainfo.xml \
  share/man/man1/vardeno.1.gz lib/systemd/user/vardeno.service lib/systemd/user/vardeno@.service; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/vardeno.png
  [ -e "$png" ] || fail "no ${size}x$size icon"
  file "$png" | grep -q "PNG image data, $size x $size" || fail "$png: $(file -b "$png")"
done

# The desktop's validators print warnings with a zero exit: any output fails.
out=$(desktop-file-validate "$prefix/share/applications/vardeno.desktop" 2>&1) ||
  fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.example.vardeno.metainfo.xml" ||
  fail "appstreamcli validate"
grep -qx 'Icon=vardeno' "$prefix/share/applications/vardeno.desktop" || fail "Icon is not vardeno"
grep -qx 'Exec=vardeno' "$prefix/share/applications/vardeno.desktop" || fail "Exec is not vardeno"

# man vardeno finds and shows the page.
page=$(MANPATH="$prefix/share/man" MANWIDTH=80 man vardeno 2>&1) || fail "man vardeno: $page"
grep -q -- '--list-sources' <<<"$page" || fail "man vardeno does not show the options"

# The units name the installed program, and systemd accepts them.
grep -q "^ExecStart=$prefix/bin/vardeno --headless" "$prefix/lib/systemd/user/vardeno.service" ||
  fail "vardeno.service does not start the installed program"
if command -v systemd-analyze >/dev/null; then
  runtime=$scratch/runtime
  mkdir -m 700 "$runtime"
  cp "$prefix/lib/systemd/user/vardeno@.service" "$runtime/vardeno@front.service"
  out=$(MANPATH="$prefix/share/man" XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify \
    "$prefix/lib/systemd/user/vardeno.service" "$runtime/vardeno@front.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "no systemd-analyze here: the units are not verified"
fi

# The template's own command line for an instance "front", as systemd expands it
# (%h, %i, the source from the environment file), stopped the way systemd stops it.
home=$scratch/home
mkdir -p "$home/.config/vardeno/front"
echo 'VARDENO_SOURCE=test' >"$home/.config/vardeno/front/source.env"
exec_start=$(sed -n 's/^ExecStart=//p' "$prefix/lib/systemd/user/vardeno@.service")
# shellcheck disable=SC1091
. "$home/.config/vardeno/front/source.env"
exec_start=${exec_start//%h/$home}
exec_start=${exec_start//%i/front}
exec_start=${exec_start//'${VARDENO_SOURCE}'/$VARDENO_SOURCE}
read -r -a command <<<"$exec_start"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "${command[@]}" >"$scratch/unit.out" 2>&1 &
unit=$!
for _ in $(seq 100); do
  grep -q ' start ' "$scratch/unit.out" && break
  sleep 0.1
done
kill -TERM "$unit"
wait "$unit" || fail "the instance's command did not stop cleanly on SIGTERM: $(cat "$scratch/unit.out")"
grep -q ' stop settings saved' "$scratch/unit.out" || fail "no close sequence: $(cat "$scratch/unit.out")"
[ -f "$home/.config/vardeno/front/datas.ini" ] || fail "the instance kept no settings in its folder"

mkdir "$scratch/run"
run_installed "$prefix/bin/vardeno" "$scratch/run"
echo "installed and ran from $prefix"
