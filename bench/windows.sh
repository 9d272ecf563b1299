#!/usr/bin/env bash
# Whole-process wall time of `zivra '{"op":"windows","bundle_id":...}'` against
# `xdotool search --class ...` on the same private Xvfb desktop with openbox and 30 fixture
# windows: 15 of the application asked about (started from its desktop entry, WM_CLASS Bench)
# and 15 of another. Both answer "which windows does this application show". Prints the medians
# and their ratio (target: at most 1.0).
# ENTRIES=N installs N more entries (as a machine with many applications has; every third claims
# a window class through StartupWMClass), none of them for the windows shown. BASELINE=PATH also
# times "windows" and "probe" (over a window of the other program, which has no entry) of this
# build against the zivra binary at PATH, side by side on the same desktop.
#   bench/windows.sh            BUILD (default build) is configured and built first
#   BUILD=build-x RUNS=50 ROUNDS=3 bench/windows.sh
#   ENTRIES=300 BASELINE=/tmp/old/build/zivra bench/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [[ "${1:-}" != "--on-desktop" ]]; then
  scripts/install-deps --bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" zivra zivra-fixture >/dev/null
  BUILD=$build exec scripts/with-desktop --size 1920x1080 -- "$0" --on-desktop
fi

zivra=$build/zivra
fixture=$build/tests/desktop/zivra-fixture
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bench-windows-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The application's entry, in an XDG tree of its own so the machine's entries play no part.
mkdir -p "$scratch/data/applications" "$scratch/system"
entry=$scratch/data/applications/org.example.Bench.desktop
printf '[Desktop Entry]\nType=Application\nName=Bench\nExec=%s\n' "$fixture" >"$entry"
export XDG_DATA_HOME=$scratch/data XDG_DATA_DIRS=$scratch/system
mkdir -p "$scratch/system/applications"
for ((i = 0; i < ${ENTRIES:-0}; i++)); do
  extra=""
  ((i % 3)) || extra="StartupWMClass=ToolMain$i"
  printf '[Desktop Entry]\nType=Application\nName=Tool %d\nExec=tool%d %%F\n%s\n' "$i" "$i" "$extra" \
    >"$scratch/system/applications/org.example.tool$i.desktop"
done
# Directories that changed a moment ago are not trusted to show the next change by their time.
sleep 3

for ((i = 0; i < 30; i++)); do
  geometry="300x200+$((40 * i % 1600))+$((25 * i % 800))"
  if ((i % 2)); then
    GIO_LAUNCHED_DESKTOP_FILE=$entry "$fixture" --title "Bench $i" --class bench,Bench \
      --geometry "$geometry" &
  else
    "$fixture" --title "Other $i" --class other,Other --geometry "$geometry" &
  fi
  pids+=($!)
done
# Every window is up once both tools see all of its kind.
for _ in $(seq 200); do
  ours=$("$zivra" '{"op":"windows","bundle_id":"org.example.Bench"}' | jq '.windows | length')
  theirs=$(xdotool search --class '^Bench$' 2>/dev/null | wc -l)
  [[ $ours -eq 15 && $theirs -eq 15 ]] && break
  sleep 0.1
done
[[ $ours -eq 15 && $theirs -eq 15 ]] || { echo "windows did not come up ($ours, $theirs)" >&2; exit 1; }

source bench/lib.sh
if [[ -n "${BASELINE:-}" ]]; then
  # Window 0 ("Other 0", no entry) lies at 0,0 300x200; the others start further right or down.
  probe='{"op":"probe","x":20,"y":20}'
  compare_commands "windows, this build" "windows, baseline" \
    "$zivra '{\"op\":\"windows\",\"bundle_id\":\"org.example.Bench\"}'" \
    "$BASELINE '{\"op\":\"windows\",\"bundle_id\":\"org.example.Bench\"}'"
  compare_commands "probe, this build" "probe, baseline" "$zivra '$probe'" "$BASELINE '$probe'"
fi
compare_commands "zivra windows (15 of 30)" "xdotool search --class" \
  "$zivra '{\"op\":\"windows\",\"bundle_id\":\"org.example.Bench\"}'" \
  "xdotool search --class ^Bench\$"
