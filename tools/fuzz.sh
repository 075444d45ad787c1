#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (both fatal) into build-fuzz/ and runs each for a while from the seed corpus and dictionary, as many
# targets side by side as there are processors.
#   tools/fuzz.sh [SECONDS] [TARGET...]   (./test --fuzz [SECONDS] runs it for every target)
#     SECONDS              per target, default 60
#     VEXTRAL_FUZZ_JOBS=N  fuzzing processes per target, default 1 (the machine may be shared)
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

# Runs one target and leaves its JSON line in logs/<target>.json and its verdict in
# logs/<target>.failed when it crashed, leaked or broke a sanitizer rule.
run_target() {
  local t=$1 log=$out/logs/$1.log status=0 runs cov
  mkdir -p "$out/corpus/$t" "$out/seeds/$t"
  rm -f "$out/logs/$t.failed"
  echo "fuzz: $t for ${VEXTRAL_FUZZ_RUNS:-$seconds s} x $jobs" >&2
  local args=("${limit[@]}" -max_len=4096 -dict="$root/fuzz/gdl90.dict" -print_final_stats=1
              -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "$out/seeds/$t")
  if [ "$jobs" -gt 1 ]; then
    # Parallel jobs share the corpus folder; libFuzzer copies each job's log into its own.
    mkdir -p "$out/logs/$t.jobs"
    (cd "$out/logs/$t.jobs" && rm -f fuzz-*.log &&
       "$out/bin/$t" -jobs="$jobs" -workers="$jobs" "${args[@]}" >"$log" 2>&1) || status=$?
  else
    "$out/bin/$t" "${args[@]}" >"$log" 2>&1 || status=$?
  fi
  runs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
  cov=$(grep -h -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  echo "{\"target\": \"$t\", \"executions\": $runs, \"edges\": ${cov:-0}, \"exit\": $status}" \
    >"$out/logs/$t.json"
  if [ "$status" -ne 0 ] || grep -q -E '^==[0-9]+== ?ERROR|runtime error:|SUMMARY: ' "$log"; then
    touch "$out/logs/$t.failed"
  fi
}

# As many targets at once as there are processors, each with its own processes; the JSON lines
# come out in the targets' order once all have run.
slots=$(( $(nproc) / jobs ))
[ "$slots" -ge 1 ] || slots=1
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$slots" ]; then wait -n || true; running=$((running - 1)); fi
  run_target "$t" &
  running=$((running + 1))
done
wait
failed=()
for t in "${targets[@]}"; do
  cat "$out/logs/$t.json"
  if [ -e "$out/logs/$t.failed" ]; then
    grep -h -E -A20 '^==[0-9]+== ?ERROR|runtime error:' "$out/logs/$t.log" | head -40 >&2 || true
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $out/artifacts/, logs in $out/logs/)" >&2
  exit 1
fi
