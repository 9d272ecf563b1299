#!/usr/bin/env bash
# Screenshot speed and memory side by side, on a desktop of its own.
#
#   bench/screenshot.sh [BUILD_DIR] [RUNS]      (defaults: build, 21)
#
# Starts Xvfb (1920x1080, a free display number, never the session's), openbox and a few busy
# windows, then runs, alternating so that machine load falls on all alike:
#   JPEG: zivra "screenshot" with settle_ms 0 and the default capture (JPEG, long side 1280)
#         scrot to a file, ImageMagick convert to 1280x720 JPEG q70, base64 (the usual pipeline)
#         scrot -t writing a 1280x720 JPEG q70 thumbnail, base64 of it (scrot scaling by itself)
#         and ImageMagick import of the root window to a 1280x720 JPEG q70
#   PNG:  the same with "format":"png" and every peer writing PNG
# and prints medians with the ratios, a split of our run, peak resident memory against the raw
# frame and the cost of one stillness pass against a whole screenshot run.
# Needs scripts/install-deps --bench (scrot, imagemagick, time) and a built BUILD_DIR
# (zivra, zivra-screencapture, bench/capture_stages, tests/desktop/zivra-fixture).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-21}
zivra=$build/zivra
convert=/usr/bin/convert
for tool in Xvfb openbox xterm scrot "$convert" import base64 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --bench" >&2; exit 1; }
done
[[ -x $zivra ]] || { echo "no $zivra: build first" >&2; exit 1; }

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- the desktop -------------------------------------------------------------------------------
exec 3>"$scratch/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s $scratch/displayfd ]] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '\n' <"$scratch/displayfd")"
unset XDG_RUNTIME_DIR  # the fallback tool's file goes to TMPDIR or /tmp; nothing else matters here
HOME=$scratch openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
xterm -geometry 110x45+20+30 -bg '#102040' -fg '#e0e0e0' -e sh -c 'ls -l /usr/bin | head -300; sleep 100000' 2>/dev/null &
pids+=($!)
xterm -geometry 90x30+700+300 -e sh -c 'man -P cat bash 2>/dev/null | head -200 || ls -lR /usr/share/doc | head -200; sleep 100000' 2>/dev/null &
pids+=($!)
fixture=$build/tests/desktop/zivra-fixture
if [[ -x $fixture ]]; then
  "$fixture" --geometry 500x300+1300+650 --color 3a7d44 &
  pids+=($!)
  "$fixture" --geometry 300x200+1500+100 --color c0392b &
  pids+=($!)
fi
sleep 1.5

# --- timing helpers ------------------------------------------------------------------------------
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
# time_ms CMD...: wall time of one run in milliseconds (fractional), output discarded.
time_ms() {
  local start end
  start=$(now_us)
  "$@" >/dev/null 2>&1
  end=$(now_us)
  awk -v d=$((end - start)) 'BEGIN { printf "%.2f", d / 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours_jpeg() { "$zivra" '{"op":"screenshot","settle_ms":0,"capture":{}}'; }
ours_png() { "$zivra" '{"op":"screenshot","settle_ms":0,"capture":{"format":"png"}}'; }
ours_nocapture() { "$zivra" '{"op":"screenshot","settle_ms":0}'; }
scrot_pipeline_jpeg() {
  scrot -o "$scratch/full.png" && "$convert" "$scratch/full.png" -resize 1280x720 -quality 70 "$scratch/small.jpg" &&
    base64 -w0 "$scratch/small.jpg"
}
scrot_pipeline_png() {
  scrot -o "$scratch/full.png" && "$convert" "$scratch/full.png" -resize 1280x720 "$scratch/small.png" &&
    base64 -w0 "$scratch/small.png"
}
# scrot scaling by itself, in the same format as ours: the thumbnail lands beside the full-size
# file as NAME-thumb.EXT, and its base64 text is what a caller would send on.
scrot_thumb_jpeg() { scrot -o -z -q 70 -t 1280x720 "$scratch/shot.jpg" && base64 -w0 "$scratch/shot-thumb.jpg"; }
scrot_thumb_png() { scrot -o -z -t 1280x720 "$scratch/shot.png" && base64 -w0 "$scratch/shot-thumb.png"; }
import_jpeg() { import -window root -resize 1280x720 -quality 70 "$scratch/import.jpg"; }
import_png() { import -window root -resize 1280x720 "$scratch/import.png"; }

# Check that ours answers with a picture before timing anything.
"$zivra" '{"op":"screenshot","settle_ms":0,"capture":{}}' | grep -q '"media_type":"image/jpeg"' ||
  { echo "zivra did not answer with a screenshot" >&2; exit 1; }

# compare LABEL CMD...: times each CMD, alternating, `runs` times (after one warm-up each), and
# prints the medians; the first CMD is ours, the others get their ratio to it.
compare() {
  local label=$1
  shift
  local names=("$@") i name
  for name in "${names[@]}"; do "$name" >/dev/null 2>&1 || true; : >"$scratch/t.$name"; done
  for ((i = 0; i < runs; i++)); do
    for name in "${names[@]}"; do time_ms "$name" >>"$scratch/t.$name"; echo >>"$scratch/t.$name"; done
  done
  echo "== $label: median of $runs alternating runs"
  local ours
  ours=$(grep -v '^$' "$scratch/t.${names[0]}" | median)
  printf '  %-22s %8.1f ms\n' "${names[0]}" "$ours"
  for name in "${names[@]:1}"; do
    local m
    m=$(grep -v '^$' "$scratch/t.$name" | median)
    printf '  %-22s %8.1f ms   %5.1fx ours\n' "$name" "$m" "$(awk -v a="$m" -v b="$ours" 'BEGIN { print a / b }')"
  done
  eval "median_${names[0]}=$ours"
}

compare "JPEG q70, long side 1280" ours_jpeg scrot_pipeline_jpeg scrot_thumb_jpeg import_jpeg
compare "PNG, long side 1280" ours_png scrot_pipeline_png scrot_thumb_png import_png
compare "start-up and snapshot (no capture)" ours_nocapture

# --- memory --------------------------------------------------------------------------------------
raw_kb=$((1920 * 1080 * 4 / 1024))
peak() { for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | tail -1; }
echo "== peak resident memory (largest of 5 runs) against the raw frame (${raw_kb} KiB)"
for cmd in ours_jpeg ours_png; do
  kb=$(peak "$zivra" "$( [[ $cmd == ours_png ]] && echo '{"op":"screenshot","settle_ms":0,"capture":{"format":"png"}}' || echo '{"op":"screenshot","settle_ms":0,"capture":{}}')")
  printf '  %-22s %8d KiB   %5.2fx raw frame\n' "$cmd" "$kb" "$(awk -v a="$kb" -v b="$raw_kb" 'BEGIN { print a / b }')"
done

# --- split of our run ------------------------------------------------------------------------------
echo "== our run, split: start-up and snapshot queries ${median_ours_nocapture} ms of ${median_ours_jpeg} ms;"
echo "   capture to base64 in a fresh process: $(awk -v a="$median_ours_jpeg" -v b="$median_ours_nocapture" 'BEGIN { printf "%.1f", a - b }') ms."
echo "   In-process stage times (warm, this desktop):"
stages=$build/bench/capture_stages
if [[ -x $stages ]]; then
  "$stages" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ { printf "   %-34s %10s %s\n", $1, $2, $3 } /_median/ && /stillnessPass/ { pass = $2 }
         END { if (pass != "") print "STILL " pass }' >"$scratch/stages"
  grep -v '^STILL' "$scratch/stages"
  pass=$(grep '^STILL' "$scratch/stages" | cut -d' ' -f2 || true)
  if [[ -n $pass ]]; then
    printf '== one stillness pass (thumbnail and comparison) %s ms = %.2f of a whole screenshot run\n' \
      "$pass" "$(awk -v a="$pass" -v b="$median_ours_jpeg" 'BEGIN { print a / b }')"
  fi
else
  echo "   (no $stages)"
fi
