#!/usr/bin/env bash
# Whole-process wall time of zivra's "elements" and "element_at" against the Python bindings of
# AT-SPI (pyatspi, bench/elements_pyatspi.py) reading the same window for the same fields, side by
# side on a private desktop with a session bus and at-spi2-core:
#   - "elements" of Mousepad's window (GTK 3, a text editor)
#   - "element_at" at the centre of Mousepad's editor
#   - "elements" of Firefox ESR showing a 500-row table (about 4,000 elements, most scrolled away)
# Prints the medians and their ratios (targets: 60 ms, 20 ms and 150 ms for zivra, and at most 0.2
# of pyatspi's time), and the peak memory of "elements" beside the size of its answer (target:
# under 3 x the answer plus 8 MB).
#   bench/elements.sh            BUILD (default build) is configured and built first
#   BUILD=build-x RUNS=10 ROUNDS=3 FIREFOX=0 bench/elements.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [[ "${1:-}" != "--on-desktop" ]]; then
  scripts/install-deps --bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" zivra >/dev/null
  BUILD=$build exec scripts/with-desktop --session-bus --size 1600x1000 -- "$0" --on-desktop
fi
source bench/lib.sh
export RUNS=${RUNS:-10} ROUNDS=${ROUNDS:-3}

zivra=$PWD/$build/zivra
peer=$PWD/bench/elements_pyatspi.py
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bench-elements-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache GSETTINGS_BACKEND=memory

# The window of a process, once it is up: "id pid".
window_of() {
  local pid=$1 id
  for _ in $(seq 600); do
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name . 2>/dev/null | head -1 || true)
    [[ -n "$id" ]] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window of $pid" >&2
  exit 1
}

# Waits until "elements" of the window lists something matching the jq filter.
wait_for_tree() {
  local window=$1 filter=$2
  for _ in $(seq 600); do
    "$zivra" "{\"op\":\"elements\",\"window_id\":$window}" | jq -e "$filter" >/dev/null && return
    sleep 0.1
  done
  echo "window $window published no tree" >&2
  exit 1
}

memory() {
  local request=$1 kb bytes
  kb=$( { /usr/bin/time -f %M "$zivra" "$request" >"$scratch/answer.json"; } 2>&1)
  bytes=$(stat -c %s "$scratch/answer.json")
  awk -v kb="$kb" -v b="$bytes" 'BEGIN {
    printf "%-28s %8.1f MB (answer %.2f MB; target < %.1f MB)\n", "peak RSS", kb / 1024, b / 1048576, 3 * b / 1048576 + 8
  }'
}

setsid mousepad --disable-server >/dev/null 2>&1 &
pids+=($!)
mousepad_pid=${pids[-1]}
mousepad=$(window_of "$mousepad_pid")
wait_for_tree "$mousepad" '.elements[] | select(.role == "text")'
count=$("$zivra" "{\"op\":\"elements\",\"window_id\":$mousepad}" | jq .count)
echo "== elements, Mousepad's window ($count showing elements)"
compare_commands "zivra elements" "pyatspi" "$zivra {\"op\":\"elements\",\"window_id\":$mousepad}" \
  "$peer walk $mousepad_pid"
memory "{\"op\":\"elements\",\"window_id\":$mousepad}"

read -r x y < <("$zivra" "{\"op\":\"elements\",\"window_id\":$mousepad,\"role\":\"text\"}" |
  jq -r '.elements[-1].bounds | "\((.x + .width / 2) | floor) \((.y + .height / 2) | floor)"')
echo "== element_at, Mousepad's editor"
compare_commands "zivra element_at" "pyatspi" "$zivra {\"op\":\"element_at\",\"x\":$x,\"y\":$y}" \
  "$peer at $mousepad_pid $x $y"

if [[ "${FIREFOX:-1}" == 1 ]]; then
  {
    echo '<!doctype html><title>Table</title><table>'
    for ((r = 0; r < 500; r++)); do
      echo "<tr><td>$r</td><td>a$r</td><td>b$r</td><td>c$r</td><td>d$r</td><td>e$r</td></tr>"
    done
    echo '</table>'
  } >"$scratch/table.html"
  mkdir -p "$scratch/profile"
  cat >"$scratch/profile/user.js" <<'PREFS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
PREFS
  GNOME_ACCESSIBILITY=1 setsid firefox-esr --no-remote --new-instance --profile "$scratch/profile" \
    "file://$scratch/table.html" >/dev/null 2>&1 &
  pids+=($!)
  firefox_pid=${pids[-1]}
  firefox=$(window_of "$firefox_pid")
  wait_for_tree "$firefox" '.elements[] | select(.role == "table cell")'
  all=$("$zivra" "{\"op\":\"elements\",\"window_id\":$firefox,\"all\":true,\"max_nodes\":20000}" | jq .count)
  count=$("$zivra" "{\"op\":\"elements\",\"window_id\":$firefox}" | jq .count)
  echo "== elements, Firefox ESR with a 500-row table ($all elements, $count showing)"
  compare_commands "zivra elements" "pyatspi" "$zivra {\"op\":\"elements\",\"window_id\":$firefox}" \
    "$peer walk $firefox_pid"
  memory "{\"op\":\"elements\",\"window_id\":$firefox}"
fi
