#!/usr/bin/env bash
# Line coverage of the fuzz targets' corpora: builds the targets with clang's source-based
# coverage into build-fuzz-cov/, runs each over build-fuzz/corpus/<target>/ and its seeds
# (tools/fuzz.sh grows them), and prints, per target, the share of lines reached in each
# source file of the receiver, the command codec and the Intel HEX codec.
#   tools/fuzz-coverage.sh [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz-cov
CXX=clang++ CC=clang cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXTRAL_FUZZ=ON -DVEXTRAL_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$out" -j"${VEXTRAL_JOBS:-$(nproc)}" --target fuzz_all >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(grep -v '^$' "$out/fuzz-targets.txt")
rm -rf "$out/seeds" "$out/profiles"
LLVM_PROFILE_FILE=/dev/null "$out/bin/make_seeds" "$out/seeds"
mkdir -p "$out/profiles"
export ASAN_OPTIONS="detect_leaks=0"
for t in "${targets[@]}"; do
  mkdir -p "$root/build-fuzz/corpus/$t"
  LLVM_PROFILE_FILE="$out/profiles/$t.profraw" "$out/bin/$t" -runs=0 \
    "$root/build-fuzz/corpus/$t" "$out/seeds/$t" >/dev/null 2>&1
  llvm-profdata merge -sparse "$out/profiles/$t.profraw" -o "$out/profiles/$t.profdata"
  echo "== $t ($(ls "$root/build-fuzz/corpus/$t" | wc -l) corpus inputs)"
  llvm-cov report "$out/bin/$t" -instr-profile="$out/profiles/$t.profdata" \
    "$root/receiver" "$root/commands/cobs.cpp" "$root/upgrade/intelhex.cpp" | awk 'NR == 1 || /\.cpp/ {print}' |
    sed "s|$root/||"
done
