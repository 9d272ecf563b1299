#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for a set time, two at a time, starting from the committed seeds in tests/fuzz/corpus.
# New inputs collect in build-fuzz/corpus/TARGET, crashes in build-fuzz/crashes/TARGET. Exits
# non-zero when a target does not build, or finds a crash, a leak or a hang.
#   bench/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (CI runs each target for a few seconds)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(request key_combo desktop_entry png_reader a11y_node mcp_line mcp_http)

scripts/install-deps
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZIVRA_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz "${targets[@]/#/fuzz_}" >/dev/null
# Crashes of earlier runs stay for reading; only those found from here on are counted.
started=build-fuzz/.started
touch "$started"

run_one() {
  local target=$1 corpus=build-fuzz/corpus/$1 crashes=build-fuzz/crashes/$1
  mkdir -p "$corpus" "$crashes"
  build-fuzz/tests/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "tests/fuzz/corpus/$target" \
    >"build-fuzz/$target.log" 2>&1
}

status=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if [[ ${#pids[@]} -ge 2 ]]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for target in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$target.log" | grep -o '[0-9]*$' || echo 0)
  found=$(find "build-fuzz/crashes/$target" -type f -newer "$started" | wc -l)
  printf '%-14s %12s inputs in %ss, %s crash(es)\n' "$target" "$runs" "$seconds" "$found"
done
exit $status
