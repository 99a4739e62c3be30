# Sourced by the install checks: runs an installed vardeno the way a user would.

# run_installed BIN SCRATCH: --version, --list-sources, and a short headless run
# from the test camera that must write pictures; its files go in SCRATCH.
run_installed() {
  local bin=$1 scratch=$2
  local version
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --version)
  [ "$version" = "vardeno $VARDENO_VERSION" ] || fail "--version says '$version'"
  env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --list-sources >"$scratch/sources" ||
    fail "--list-sources failed"
  [ -s "$scratch/sources" ] || fail "--list-sources printed nothing"

  mkdir -p "$scratch/config"
  printf '[integer]\nRGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n[string]\nDED_Dest_Folder=%s\n' \
    "$scratch/rec" >"$scratch/config/datas.ini"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" --headless --source test \
    --duration 2 --config "$scratch/config" >"$scratch/out" 2>"$scratch/err" ||
    fail "the headless run failed: $(cat "$scratch/err")"
  grep -q ' stop settings saved' "$scratch/out" || fail "the headless run did not close: $(cat "$scratch/out")"
  find "$scratch/rec" -name '*.jpg' | grep -q . || fail "the headless run wrote no picture"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
