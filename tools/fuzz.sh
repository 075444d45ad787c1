#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a while.
#   tools/fuzz.sh [SECONDS]     (default 60 per target; corpora kept in build-fuzz/corpus/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
CXX=clang++ CC=clang cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXTRAL_FUZZ=ON -DVEXTRAL_BENCH=OFF >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" --target fuzz_stream fuzz_cobs fuzz_fisb fuzz_fisbproducts
for t in fuzz_stream fuzz_cobs fuzz_fisb fuzz_fisbproducts; do
  mkdir -p "$root/build-fuzz/corpus/$t"
  "$root/build-fuzz/bin/$t" -max_total_time="$seconds" -max_len=4096 "$root/build-fuzz/corpus/$t"
done
