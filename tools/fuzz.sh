#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (both fatal) into build-fuzz/ and runs each for a while from the seed corpus and dictionary.
#   tools/fuzz.sh [SECONDS] [TARGET...]   (./test --fuzz [SECONDS] runs it for every target)
#     SECONDS              per target, default 60
#     VEXTRAL_FUZZ_JOBS=N  fuzzing processes per target, default 1 (the machine may be shared);
#                          with 1, up to four targets (one per processor) run at once
#     VEXTRAL_FUZZ_RUNS=N  stop each target after N executions per process instead of the time
# Grown corpora stay in build-fuzz/corpus/<target>/, crashing inputs in build-fuzz/artifacts/.
# Exits 1 when a target crashed, leaked or broke a sanitizer rule.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
case "$seconds" in ''|*[!0-9]*) echo "fuzz: SECONDS must be a number, not '$seconds'" >&2; exit 2 ;; esac
jobs=${VEXTRAL_FUZZ_JOBS:-1}
out=$root/build-fuzz

CXX=clang++ CC=clang cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXTRAL_FUZZ=ON -DVEXTRAL_BENCH=OFF >/dev/null
# Standard output carries only the one JSON line per target; the build talks on standard error.
cmake --build "$out" -j"$(nproc)" --target fuzz_all >&2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(grep -v '^$' "$out/fuzz-targets.txt")

rm -rf "$out/seeds"
"$out/bin/make_seeds" "$out/seeds"
mkdir -p "$out/artifacts" "$out/logs"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
limit=(-max_total_time="$seconds")
[ -n "${VEXTRAL_FUZZ_RUNS:-}" ] && limit=(-runs="$VEXTRAL_FUZZ_RUNS")

# One target's run; its exit status goes to logs/<target>.status.
run_target() {
  local t=$1 log=$out/logs/$1.log status=0
  mkdir -p "$out/corpus/$t" "$out/seeds/$t"
  local args=("${limit[@]}" -max_len=4096 -dict="$root/fuzz/gdl90.dict" -print_final_stats=1
              -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "$out/seeds/$t")
  if [ "$jobs" -gt 1 ]; then
    # Parallel jobs share the corpus folder; libFuzzer copies each job's log into its own.
    (cd "$out/logs" && rm -f fuzz-*.log &&
       "$out/bin/$t" -jobs="$jobs" -workers="$jobs" "${args[@]}" >"$log" 2>&1) || status=$?
  else
    "$out/bin/$t" "${args[@]}" >"$log" 2>&1 || status=$?
  fi
  echo "$status" >"$out/logs/$t.status"
}

# Single-process targets run side by side, one per processor and at most four at once; their
# reports follow in order. A target of several jobs runs alone.
at_once=1
if [ "$jobs" -eq 1 ]; then
  at_once=$(nproc)
  [ "$at_once" -gt 4 ] && at_once=4
fi
running=0
for t in "${targets[@]}"; do
  echo "fuzz: $t for ${VEXTRAL_FUZZ_RUNS:-$seconds s} x $jobs" >&2
  rm -f "$out/logs/$t.status"
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$at_once" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for t in "${targets[@]}"; do
  log=$out/logs/$t.log
  status=$(cat "$out/logs/$t.status" 2>/dev/null || echo 1)
  runs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
  cov=$(grep -h -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  echo "{\"target\": \"$t\", \"executions\": $runs, \"edges\": ${cov:-0}, \"exit\": $status}"
  if [ "$status" -ne 0 ] || grep -q -E '^==[0-9]+== ?ERROR|runtime error:|SUMMARY: ' "$log"; then
    grep -h -E -A20 '^==[0-9]+== ?ERROR|runtime error:' "$log" | head -40 >&2 || true
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $out/artifacts/, logs in $out/logs/)" >&2
  exit 1
fi
