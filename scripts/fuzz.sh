#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target, side by side, from its seeds in
# fuzz/corpus/<target>/ for a bounded time. What a run adds to the corpus, and whatever a target
# makes in its temporary folder, goes to one temporary folder, never into the repository. A crash,
# a broken check, a leak or an input that takes over 10 s fails the script, which then keeps that
# folder (with the input that did it) and names it. Each clean target's line gives its inputs in
# all and per second, as libFuzzer counted them.
# Usage: scripts/fuzz.sh [seconds per target]   (default 45)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-45}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "=== fuzz: configure, build, run each target for ${seconds} s"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
declare -A runs=()
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  mkdir -p "$work/$target/corpus"
  TMPDIR="$work/$target" build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target/" "$work/$target/corpus" "$seeds" \
    >"$work/$target/log" 2>&1 &
  runs[$target]=$!
done

failed=()
for target in "${!runs[@]}"; do
  if wait "${runs[$target]}"; then
    inputs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target/log" | grep -o '[0-9]*$')
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$work/$target/log" | grep -o '[0-9]*$')
    echo "fuzz: $target clean ($inputs inputs, $rate a second)"
  else
    tail -n 40 "$work/$target/log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${failed[*]} failed; logs and inputs kept in $work" >&2
  exit 1
fi
rm -rf "$work"
