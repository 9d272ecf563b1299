#!/usr/bin/env bash
# Screenshot speed and memory side by side, on a desktop of its own.
#
#   bench/screenshot.sh [BUILD_DIR] [RUNS] [SIZE]      (defaults: build, 21, 1920x1080)
#   BEFORE_BUILD=DIR bench/screenshot.sh ...           (also times the build in DIR, side by side)
#
# Starts Xvfb (SIZE, a free display number, never the session's), openbox and a few busy
# windows, then runs, alternating so that machine load falls on all alike:
#   JPEG: zivra "screenshot" with settle_ms 0 and the default capture (JPEG, long side 1280)
#         scrot to a file, ImageMagick convert to 1280x720 JPEG q70, base64 (the usual pipeline)
#         scrot -t writing a 1280x720 JPEG q70 thumbnail, base64 of it (scrot scaling by itself)
#         and ImageMagick import of the root window to a 1280x720 JPEG q70
#   PNG:  the same with "format":"png" and every peer writing PNG
# and prints medians (and our 90th percentile) with the ratios, our CPU time per run, peak
# resident memory against the raw frame, the stage table of our run (start-up, snapshot queries,
# and each capture stage timed in a fresh process by bench/capture_stages --one-shot) and the
# cost of one stillness pass against a whole screenshot run. Peers scale to a long side of 1280
# like ours. The load average is printed first and last: wall-clock figures mean little when it
# is high, CPU time and the stage split less so.
# Needs scripts/install-deps --bench (scrot, imagemagick, time) and a built BUILD_DIR
# (zivra, zivra-screencapture, bench/capture_stages, tests/desktop/zivra-fixture).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-21}
size=${3:-1920x1080}
[[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "SIZE must be WIDTHxHEIGHT" >&2; exit 1; }
screen_w=${BASH_REMATCH[1]}
screen_h=${BASH_REMATCH[2]}
# The picture's size: long side 1280, as ours makes it by default.
if ((screen_w >= screen_h)); then
  thumb="1280x$(((screen_h * 1280 + screen_w / 2) / screen_w))"
else
  thumb="$(((screen_w * 1280 + screen_h / 2) / screen_h))x1280"
fi
zivra=$build/zivra
before=""
if [[ -n ${BEFORE_BUILD:-} ]]; then
  before=$(cd "$BEFORE_BUILD" && pwd)
  [[ -x $before/zivra ]] || { echo "no $before/zivra" >&2; exit 1; }
fi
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
Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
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

echo "== $size desktop, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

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
# The 90th percentile (nearest rank).
p90() { sort -n | awk '{ v[NR] = $1 } END { i = int(NR * 0.9 + 0.999); if (i < 1) i = 1; print v[i] }'; }
# cpu_ms CMD...: user + system time of the command, per run, over 20 runs (bash's own time
# keeps milliseconds, where /usr/bin/time keeps hundredths of a second).
cpu_ms() {
  local TIMEFORMAT='%3U %3S' times
  times=$({ time (for _ in $(seq 20); do "$@" >/dev/null 2>&1; done); } 2>&1)
  awk -v t="$times" 'BEGIN { split(t, p, " "); printf "%.2f", (p[1] + p[2]) * 1000 / 20 }'
}

ours_jpeg() { "$zivra" '{"op":"screenshot","settle_ms":0,"capture":{}}'; }
before_jpeg() { "$before/zivra" '{"op":"screenshot","settle_ms":0,"capture":{}}'; }
ours_version() { "$zivra" '{"op":"version"}'; }
ours_cursor() { "$zivra" '{"op":"cursor_position","settle_ms":0}'; }
before_version() { "$before/zivra" '{"op":"version"}'; }
before_cursor() { "$before/zivra" '{"op":"cursor_position","settle_ms":0}'; }
ours_png() { "$zivra" '{"op":"screenshot","settle_ms":0,"capture":{"format":"png"}}'; }
ours_nocapture() { "$zivra" '{"op":"screenshot","settle_ms":0}'; }
scrot_pipeline_jpeg() {
  scrot -o "$scratch/full.png" && "$convert" "$scratch/full.png" -resize "$thumb" -quality 70 "$scratch/small.jpg" &&
    base64 -w0 "$scratch/small.jpg"
}
scrot_pipeline_png() {
  scrot -o "$scratch/full.png" && "$convert" "$scratch/full.png" -resize "$thumb" "$scratch/small.png" &&
    base64 -w0 "$scratch/small.png"
}
# scrot scaling by itself, in the same format as ours: the thumbnail lands beside the full-size
# file as NAME-thumb.EXT, and its base64 text is what a caller would send on.
scrot_thumb_jpeg() { scrot -o -z -q 70 -t "$thumb" "$scratch/shot.jpg" && base64 -w0 "$scratch/shot-thumb.jpg"; }
scrot_thumb_png() { scrot -o -z -t "$thumb" "$scratch/shot.png" && base64 -w0 "$scratch/shot-thumb.png"; }
import_jpeg() { import -window root -resize "$thumb" -quality 70 "$scratch/import.jpg"; }
import_png() { import -window root -resize "$thumb" "$scratch/import.png"; }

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
  local ours ours90
  ours=$(grep -v '^$' "$scratch/t.${names[0]}" | median)
  ours90=$(grep -v '^$' "$scratch/t.${names[0]}" | p90)
  printf '  %-22s %8.1f ms   (90th percentile %.1f ms = %.2fx the median)\n' "${names[0]}" "$ours" "$ours90" \
    "$(awk -v a="$ours90" -v b="$ours" 'BEGIN { print a / b }')"
  for name in "${names[@]:1}"; do
    local m
    m=$(grep -v '^$' "$scratch/t.$name" | median)
    printf '  %-22s %8.1f ms   %5.1fx ours\n' "$name" "$m" "$(awk -v a="$m" -v b="$ours" 'BEGIN { print a / b }')"
  done
  eval "median_${names[0]}=$ours"
}

jpeg_peers=(scrot_pipeline_jpeg scrot_thumb_jpeg import_jpeg)
[[ -n $before ]] && jpeg_peers+=(before_jpeg)
compare "JPEG q70, long side 1280" ours_jpeg "${jpeg_peers[@]}"
compare "PNG, long side 1280" ours_png scrot_pipeline_png scrot_thumb_png import_png
compare "start-up and snapshot (no capture)" ours_nocapture
compare "start-up alone (version)" ours_version
compare "start-up and snapshot queries (cursor_position)" ours_cursor
if [[ -n $before ]]; then
  compare "before: start-up alone (version)" before_version
  compare "before: start-up and snapshot queries (cursor_position)" before_cursor
  compare "before: JPEG" before_jpeg
fi

echo "== CPU time (user + system) per run, over 20 runs"
printf '  %-22s %8s ms\n' ours_jpeg "$(cpu_ms ours_jpeg)"
[[ -n $before ]] && printf '  %-22s %8s ms\n' before_jpeg "$(cpu_ms before_jpeg)"
printf '  %-22s %8s ms\n' scrot_thumb_jpeg "$(cpu_ms scrot_thumb_jpeg)"

# --- memory --------------------------------------------------------------------------------------
raw_kb=$((screen_w * screen_h * 4 / 1024))
peak() { for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | tail -1; }
echo "== peak resident memory (largest of 5 runs) against the raw frame (${raw_kb} KiB)"
for cmd in ours_jpeg ours_png; do
  kb=$(peak "$zivra" "$( [[ $cmd == ours_png ]] && echo '{"op":"screenshot","settle_ms":0,"capture":{"format":"png"}}' || echo '{"op":"screenshot","settle_ms":0,"capture":{}}')")
  printf '  %-22s %8d KiB   %5.2fx raw frame\n' "$cmd" "$kb" "$(awk -v a="$kb" -v b="$raw_kb" 'BEGIN { print a / b }')"
done

# --- stage table ---------------------------------------------------------------------------------
# stage_medians STAGES_BINARY: the median of each stage over `runs` fresh processes, "name ms".
stage_medians() {
  local bin=$1 i
  : >"$scratch/oneshot"
  for ((i = 0; i < runs; i++)); do "$bin" --one-shot >>"$scratch/oneshot" 2>/dev/null || true; done
  awk '{ print $1 }' "$scratch/oneshot" | awk '!seen[$0]++' | while read -r stage; do
    echo "$stage $(awk -v s="$stage" '$1 == s { print $2 }' "$scratch/oneshot" | median)"
  done
}
stage_row() { printf '  %-40s %8s ms %s\n' "$1" "$2" "${3:-}"; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }
echo "== our run, stage by stage (medians; the capture stages in fresh processes, one each)"
stage_row "start-up (process, connection, displays)" "$median_ours_version" \
  "${before:+(before $median_before_version)}"
stage_row "snapshot queries (cursor_position - version)" "$(minus "$median_ours_cursor" "$median_ours_version")" \
  "${before:+(before $(minus "$median_before_cursor" "$median_before_version"))}"
stage_row "capture, whole (screenshot - cursor_position)" "$(minus "$median_ours_jpeg" "$median_ours_cursor")" \
  "${before:+(before $(minus "$median_before_jpeg" "$median_before_cursor"))}"
stages=$build/bench/capture_stages
if [[ -x $stages ]]; then
  stage_medians "$stages" >"$scratch/stages.now"
  [[ -n $before && -x $before/bench/capture_stages ]] && stage_medians "$before/bench/capture_stages" >"$scratch/stages.before"
  while read -r stage ms; do
    was=""
    [[ -s $scratch/stages.before ]] && was="(before $(awk -v s="$stage" '$1 == s { print $2 }' "$scratch/stages.before"))"
    stage_row "  $stage" "$ms" "$was"
  done <"$scratch/stages.now"
  echo "   In-process stage times (warm, this desktop):"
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
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
