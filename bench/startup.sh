#!/usr/bin/env bash
# Whole-process wall time of `zivra '{"op":"displays"}'` against `xdotool getmouselocation` on
# the same private Xvfb desktop: both only connect and ask. Prints the medians and their ratio
# (target: at most 1.0).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != "--on-desktop" ]]; then
  scripts/install-deps --bench
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build zivra >/dev/null
  exec scripts/with-desktop -- "$0" --on-desktop
fi

rounds=${ROUNDS:-5}
runs=${RUNS:-100}
ours="build/zivra '{\"op\":\"displays\"}'"
peer="xdotool getmouselocation"
medians_ours=()
medians_peer=()
for ((i = 0; i < rounds; i++)); do
  # Alternate the order between rounds so neither side always runs on a warmer machine.
  if ((i % 2)); then order=("$peer" "$ours"); else order=("$ours" "$peer"); fi
  json=$(mktemp)
  hyperfine -N --style none --warmup 10 --runs "$runs" --export-json "$json" "${order[@]}" >/dev/null
  medians_ours+=("$(jq --arg c "$ours" '.results[] | select(.command == $c) | .median' "$json")")
  medians_peer+=("$(jq --arg c "$peer" '.results[] | select(.command == $c) | .median' "$json")")
  rm -f "$json"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${medians_ours[@]}")
m_peer=$(median "${medians_peer[@]}")
awk -v o="$m_ours" -v p="$m_peer" 'BEGIN {
  printf "zivra displays            %6.2f ms\n", o * 1000
  printf "xdotool getmouselocation  %6.2f ms\n", p * 1000
  printf "ratio zivra / xdotool     %6.2f (target <= 1.0)\n", o / p
}'
