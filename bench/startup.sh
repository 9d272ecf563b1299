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

source bench/lib.sh
compare_commands "zivra displays" "xdotool getmouselocation" \
  "build/zivra '{\"op\":\"displays\"}'" \
  "xdotool getmouselocation"
