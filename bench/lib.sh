# Shared by the side-by-side benchmarks: source it, then call
#   compare_commands "our label" "peer label" "our command" "peer command"
# which times both commands with hyperfine in ROUNDS rounds of RUNS runs (alternating which goes
# first, so neither always runs on a warmer machine) and prints the medians and their ratio.

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

compare_commands() {
  local our_label=$1 peer_label=$2 ours=$3 peer=$4
  local rounds=${ROUNDS:-5} runs=${RUNS:-100} i json order
  local medians_ours=() medians_peer=()
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2)); then order=("$peer" "$ours"); else order=("$ours" "$peer"); fi
    json=$(mktemp)
    hyperfine -N --style none --warmup 10 --runs "$runs" --export-json "$json" "${order[@]}" >/dev/null
    medians_ours+=("$(jq --arg c "$ours" '.results[] | select(.command == $c) | .median' "$json")")
    medians_peer+=("$(jq --arg c "$peer" '.results[] | select(.command == $c) | .median' "$json")")
    rm -f "$json"
  done
  awk -v o="$(median "${medians_ours[@]}")" -v p="$(median "${medians_peer[@]}")" \
    -v ol="$our_label" -v pl="$peer_label" 'BEGIN {
    printf "%-28s %8.2f ms\n", ol, o * 1000
    printf "%-28s %8.2f ms\n", pl, p * 1000
    printf "%-28s %8.2f (target <= 1.0)\n", "ratio", o / p
  }'
}
