#!/usr/bin/env bash
# Input synthesis side by side with xdotool, on a private Xvfb with openbox and our fixture window
# as the receiver:
#   - typing 200 characters under a non-US layout (German by default): whole-process time minus
#     the fixed pauses (8 ms per character for both tools), and how many characters arrived intact;
#     the pauses are also measured as this machine sleeps them, in a bare loop, since a loaded
#     machine wakes late from every sleep whoever sleeps;
#   - a 16-step drag: whole-process time minus its fixed pauses (40 + 60 + 16 x 16 = 356 ms),
#     xdotool running the same gesture with the same sleeps in one process;
#   - likewise a triple click (40 + 3 x (25 + 60) = 295 ms), a click with ctrl+shift held
#     (40 + 15 + 25 + 60 = 140 ms) and a 1-second "press" hold of Shift (1000 ms).
# Times are medians over RUNS runs. Needs xdotool (scripts/install-deps --bench).
#
#   bench/input.sh [BUILD_DIR] [RUNS] [LAYOUT]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-7}
layout=${3:-de}
zivra=$build/zivra
fixture=$build/tests/desktop/zivra-fixture
for tool in Xvfb openbox setxkbmap xdotool xterm python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps --bench)"; exit 1; }
done
[[ -x $zivra && -x $fixture ]] || { echo "build zivra and zivra-fixture in $build first"; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A private server on a display number of its own choosing; the session's DISPLAY is not used.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$tmp/display" \
  >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$tmp/display")"
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
sleep 1
setxkbmap "$layout"


# Starts a fresh fixture window logging to $tmp/fixture.log and waits until it has the focus.
fixture_pid=""
start_fixture() {
  [[ -n $fixture_pid ]] && { kill "$fixture_pid" 2>/dev/null || true; wait "$fixture_pid" 2>/dev/null || true; }
  rm -f "$tmp/fixture.log"
  "$fixture" --geometry 900x500+100+100 --log "$tmp/fixture.log" &
  fixture_pid=$!
  pids+=("$fixture_pid")
  for _ in $(seq 300); do
    grep -q '"focus_in"' "$tmp/fixture.log" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "fixture did not get the focus"; exit 1
}

# Starts a fresh xterm that writes what it receives to $tmp/xterm.out, and waits until it has the
# focus.
xterm_pid=""
start_xterm() {
  [[ -n $xterm_pid ]] && { kill "$xterm_pid" 2>/dev/null || true; wait "$xterm_pid" 2>/dev/null || true; }
  rm -f "$tmp/xterm.out"
  xterm -T zivra-bench-xterm -u8 -geometry 100x10+50+50 \
    -e sh -c "stty -icanon -echo; cat > '$tmp/xterm.out'" >/dev/null 2>&1 &
  xterm_pid=$!
  pids+=("$xterm_pid")
  for _ in $(seq 300); do
    [[ -e $tmp/xterm.out && $(xdotool getactivewindow getwindowname 2>/dev/null) == zivra-bench-xterm ]] && return 0
    sleep 0.05
  done
  echo "xterm did not get the focus"; exit 1
}


# 200 characters: ASCII (with y and z, which a German layout swaps), symbols that layouts put on
# AltGr or dead keys, Latin accents, and characters no layout here has.
text=$(python3 - <<'EOF'
base = ("The quick brown fox jumps over the lazy dog; Zwölf Boxkämpfer jagen Viktor quer über "
        "den Sylter Deich. café naïve @home {x} [y] |z| ~tilde^ `grave` 50€ £ ¥ §ß ñ Å ø "
        "中文 日本 ✓ → Ωμ ")
text = (base * 3)[:200]
assert len(text) == 200
print(text, end="")
EOF
)

# Characters of the expected text that arrived, in order (longest matching blocks), at the
# fixture (no argument) or at the xterm ("xterm").
intact() {
  python3 - "$tmp" "$text" "${1:-fixture}" <<'EOF'
import difflib, json, sys
got = ""
if sys.argv[3] == "xterm":
    got = open(sys.argv[1] + "/xterm.out", encoding="utf-8", errors="replace").read()
else:
    for line in open(sys.argv[1] + "/fixture.log", encoding="utf-8", errors="replace"):
        line = line.strip("\x00").strip()
        if line.startswith("{"):
            e = json.loads(line)
            if e.get("event") == "key_press":
                got += e.get("text", "")
want = sys.argv[2]
m = difflib.SequenceMatcher(None, want, got, autojunk=False)
print(sum(b.size for b in m.get_matching_blocks()), len(got))
EOF
}

typing_pauses_ms=$((200 * 8))
drag_pauses_ms=$((40 + 60 + 16 * 16))
zivra_type=$(python3 -c 'import json,sys; print(json.dumps({"op":"type","text":sys.argv[1],"settle_ms":0}))' "$text")

# The drag: press at (200,200), 16 steps to (360,280), release.
xdotool_drag=(xdotool mousemove 200 200 sleep 0.04 mousedown 1 sleep 0.06)
for i in $(seq 16); do
  xdotool_drag+=(mousemove $((200 + 10 * i)) $((200 + 5 * i)) sleep 0.016)
done
xdotool_drag+=(mouseup 1)
zivra_drag='{"op":"drag","x":200,"y":200,"to_x":360,"to_y":280,"settle_ms":0}'

triple_pauses_ms=$((40 + 3 * (25 + 60)))
xdotool_triple=(xdotool mousemove 300 300 sleep 0.04)
for _ in 1 2 3; do xdotool_triple+=(mousedown 1 sleep 0.025 mouseup 1 sleep 0.06); done
zivra_triple='{"op":"triple_click","x":300,"y":300,"settle_ms":0}'

modified_pauses_ms=$((40 + 15 + 25 + 60))
xdotool_modified=(xdotool mousemove 320 300 sleep 0.04 keydown ctrl+shift sleep 0.015 mousedown 1
  sleep 0.025 mouseup 1 keyup ctrl+shift sleep 0.06)
zivra_modified='{"op":"click","x":320,"y":300,"modifiers":"ctrl+shift","settle_ms":0}'

hold_pauses_ms=1000
xdotool_hold=(xdotool keydown shift sleep 1 keyup shift)
zivra_hold='{"op":"press","keys":"shift","hold_ms":1000,"settle_ms":0}'

# One timed run of "$@", in ms.
# Milliseconds a command takes, to the microsecond. The clock is read by bash itself
# ($EPOCHREALTIME): a `date` started for each reading would add its own start-up, about a
# millisecond, to every figure of both tools.
timed() {
  local t0 t1
  t0=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1 || true
  t1=${EPOCHREALTIME/./}
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.3f\n", d / 1000 }'
}

# The same sleeps in a bare loop, in ms: what the pauses alone cost on this machine right now
# (a loaded machine wakes late from every sleep, for every tool alike).
slept() {
  python3 -c '
import sys, time
pauses = [float(p) for p in sys.argv[1:]]
t = time.perf_counter()
for p in pauses: time.sleep(p / 1000)
print(round((time.perf_counter() - t) * 1000, 3))' "$@"
}
typing_sleeps=$(printf '8 %.0s' $(seq 200))
drag_sleeps="40 60 $(printf '16 %.0s' $(seq 16))"
triple_sleeps="40 25 60 25 60 25 60"
modified_sleeps="40 15 25 60"
hold_sleeps="1000"

# Runs alternate between the tools so that changes in machine load hit them alike.
: >"$tmp/zivra_type" >"$tmp/xdotool_type" >"$tmp/sleep_type"
: >"$tmp/zivra_drag" >"$tmp/xdotool_drag" >"$tmp/sleep_drag"
for gesture in triple modified hold; do
  : >"$tmp/zivra_$gesture" >"$tmp/xdotool_$gesture" >"$tmp/sleep_$gesture"
done
zivra_intact=200
xdotool_intact=200
zivra_xterm_intact=200
xdotool_xterm_intact=200
for _ in $(seq "$runs"); do
  start_fixture
  timed "$zivra" "$zivra_type" >>"$tmp/zivra_type"
  sleep 0.5  # the window handles the last keys before its log is read
  read -r ok _ < <(intact)
  ((ok < zivra_intact)) && zivra_intact=$ok
  start_fixture
  # xdotool sleeps half its --delay after each key press and half after each release.
  timed xdotool type --delay 16 -- "$text" >>"$tmp/xdotool_type"
  sleep 0.5
  read -r ok _ < <(intact)
  ((ok < xdotool_intact)) && xdotool_intact=$ok
  # shellcheck disable=SC2086
  slept $typing_sleeps >>"$tmp/sleep_type"
  # A real terminal as the receiver: intact characters only.
  start_xterm
  "$zivra" "$zivra_type" >/dev/null
  sleep 0.5
  read -r ok _ < <(intact xterm)
  ((ok < zivra_xterm_intact)) && zivra_xterm_intact=$ok
  start_xterm
  xdotool type --delay 16 -- "$text"
  sleep 0.5
  read -r ok _ < <(intact xterm)
  ((ok < xdotool_xterm_intact)) && xdotool_xterm_intact=$ok
done
kill "$xterm_pid" 2>/dev/null || true
start_fixture
for _ in $(seq "$runs"); do
  timed "$zivra" "$zivra_drag" >>"$tmp/zivra_drag"
  timed "${xdotool_drag[@]}" >>"$tmp/xdotool_drag"
  # shellcheck disable=SC2086
  slept $drag_sleeps >>"$tmp/sleep_drag"
  timed "$zivra" "$zivra_triple" >>"$tmp/zivra_triple"
  sleep 0.3  # past the double-click time, so the next triple click counts from one
  timed "${xdotool_triple[@]}" >>"$tmp/xdotool_triple"
  sleep 0.3
  # shellcheck disable=SC2086
  slept $triple_sleeps >>"$tmp/sleep_triple"
  timed "$zivra" "$zivra_modified" >>"$tmp/zivra_modified"
  sleep 0.3
  timed "${xdotool_modified[@]}" >>"$tmp/xdotool_modified"
  sleep 0.3
  # shellcheck disable=SC2086
  slept $modified_sleeps >>"$tmp/sleep_modified"
  timed "$zivra" "$zivra_hold" >>"$tmp/zivra_hold"
  timed "${xdotool_hold[@]}" >>"$tmp/xdotool_hold"
  # shellcheck disable=SC2086
  slept $hold_sleeps >>"$tmp/sleep_hold"
done

report() {  # name file nominal_pauses_ms slept_file
  local total slept
  total=$(median $(<"$2"))
  slept=$(median $(<"$4"))
  awk -v n="$1" -v t="$total" -v p="$3" -v s="$slept" 'BEGIN {
    printf "  %-8s %7.1f ms   minus pauses %5d ms = %5.1f ms (%4.1f %%)   minus pauses as slept %7.1f ms = %5.1f ms (%4.1f %%)\n",
      n, t, p, t - p, 100 * (t - p) / p, s, t - s, 100 * (t - s) / p }'
}
echo "Typing 200 characters under layout '$layout', median of $runs runs"
report zivra "$tmp/zivra_type" "$typing_pauses_ms" "$tmp/sleep_type"
report xdotool "$tmp/xdotool_type" "$typing_pauses_ms" "$tmp/sleep_type"
echo "  characters intact (fewest over the runs), fixture window: zivra $zivra_intact / 200, xdotool $xdotool_intact / 200"
echo "  characters intact (fewest over the runs), xterm:          zivra $zivra_xterm_intact / 200, xdotool $xdotool_xterm_intact / 200"
echo "  (zivra waits up to 100 ms after its last temporarily bound key before restoring the keymap)"
echo "16-step drag, median of $runs runs"
report zivra "$tmp/zivra_drag" "$drag_pauses_ms" "$tmp/sleep_drag"
report xdotool "$tmp/xdotool_drag" "$drag_pauses_ms" "$tmp/sleep_drag"
echo "Triple click, median of $runs runs"
report zivra "$tmp/zivra_triple" "$triple_pauses_ms" "$tmp/sleep_triple"
report xdotool "$tmp/xdotool_triple" "$triple_pauses_ms" "$tmp/sleep_triple"
echo "Click with ctrl+shift held, median of $runs runs"
report zivra "$tmp/zivra_modified" "$modified_pauses_ms" "$tmp/sleep_modified"
report xdotool "$tmp/xdotool_modified" "$modified_pauses_ms" "$tmp/sleep_modified"
echo "Shift held for 1 s (press with hold_ms 1000), median of $runs runs"
report zivra "$tmp/zivra_hold" "$hold_pauses_ms" "$tmp/sleep_hold"
report xdotool "$tmp/xdotool_hold" "$hold_pauses_ms" "$tmp/sleep_hold"
