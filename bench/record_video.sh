#!/usr/bin/env bash
# The recording's video beside ffmpeg's screen grabber, on a private Xvfb desktop (a free display
# number, never the session's) with openbox and an xterm that scrolls without pause:
#   ours: zivra-frames, the frame source of zivra-mcp, asked for video as a recording asks it
#         (frames only when the screen changed, at most 10 a second, 1280 pixels wide, VP8 in
#         WebM);
#   peer: ffmpeg -f x11grab at 10 frames a second, scaled to 1280 pixels, VP8 (libvpx) in real
#         time at the same bit rate, as a screen recorder runs it.
# Both record the same screen at the same time for SECONDS; prints each one's processor time
# (user + system) per minute of video, its file size per minute and frames, the same per frame
# (a loaded machine makes both take fewer frames than asked for), and the ratios.
#   bench/record_video.sh [BUILD_DIR] [SECONDS] [SIZE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-60}
size=${3:-1920x1080}
for tool in Xvfb openbox xterm ffmpeg ffprobe /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps --bench)" >&2; exit 2; }
done
[[ -x $build/zivra-frames ]] || { echo "build zivra-frames in $build first" >&2; exit 2; }

scratch=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.1; done
display=":$(cat "$scratch/display")"
export DISPLAY=$display
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1
# A terminal that fills most of the screen and scrolls without pause.
xterm -geometry 180x56+0+0 -fa 'DejaVu Sans Mono' -fs 10 -e sh -c 'while :; do ls -la /usr/lib /usr/share; done' &
pids+=($!)
sleep 2

width=${size%x*}
height=${size#*x}
# Ours: the settings line, then the video wanted for SECONDS, then the end of its input.
{
  echo '{"max_long_side":1280,"fps":10}'
  echo "{\"record\":{\"path\":\"$scratch/ours.webm\"}}"
  sleep "$seconds"
} | /usr/bin/time -f '%U %S' -o "$scratch/ours.time" "$build/zivra-frames" >/dev/null &
ours=$!
# The peer on the same screen at the same time.
/usr/bin/time -f '%U %S' -o "$scratch/peer.time" ffmpeg -loglevel error -f x11grab -framerate 10 \
  -video_size "${width}x${height}" -i "$display" -t "$seconds" -vf scale=1280:-2 \
  -c:v libvpx -deadline realtime -cpu-used 8 -b:v 1500k "$scratch/peer.webm" </dev/null &
peer=$!
wait "$ours" "$peer"

report() {
  local label=$1 file=$2 timing=$3
  local cpu frames bytes
  cpu=$(awk '{print $1 + $2}' "$timing")
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$file")
  bytes=$(stat -c %s "$file")
  printf '%s %s %s %s\n' "$label" "$cpu" "$bytes" "$frames"
}
{
  report ours "$scratch/ours.webm" "$scratch/ours.time"
  report peer "$scratch/peer.webm" "$scratch/peer.time"
} | awk -v s="$seconds" '
  { cpu[$1] = $2 * 60 / s; mb[$1] = $3 * 60 / s / 1048576; frames[$1] = $4
    msPerFrame[$1] = $4 ? $2 * 1000 / $4 : 0; kbPerFrame[$1] = $4 ? $3 / 1024 / $4 : 0 }
  END {
    printf "%-42s %9s %8s %7s %10s %9s\n", "", "CPU s/min", "MB/min", "frames", "CPU ms/fr", "KB/frame"
    printf "%-42s %9.2f %8.2f %7d %10.1f %9.1f\n", "zivra-frames (DAMAGE, 10 fps, VP8)", cpu["ours"], mb["ours"], frames["ours"], msPerFrame["ours"], kbPerFrame["ours"]
    printf "%-42s %9.2f %8.2f %7d %10.1f %9.1f\n", "ffmpeg -f x11grab (10 fps, VP8 realtime)", cpu["peer"], mb["peer"], frames["peer"], msPerFrame["peer"], kbPerFrame["peer"]
    printf "%-42s %9.2f %8.2f %7s %10.2f %9.2f\n", "ratio", cpu["ours"] / cpu["peer"], mb["ours"] / mb["peer"], "", msPerFrame["ours"] / msPerFrame["peer"], kbPerFrame["ours"] / kbPerFrame["peer"]
  }'
