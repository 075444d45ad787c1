#!/usr/bin/env bash
# CPU share of VextralMoro while its attitude page repaints at 30 frames a second under Xvfb,
# fed by vextral-sim: user plus system time of the process over a window of wall time, as a
# share of one core. Measured three times: as the application starts here (it takes Qt Quick's
# software scene graph where OpenGL is a software rasteriser, as Mesa's is on this machine), on
# the OpenGL scene graph kept with QT_QUICK_BACKEND=opengl (the path where a graphics processor
# is present, here rasterised on the CPU), and on the software scene graph asked for by name.
#   bench/cpu_share.sh [BIN_DIR]     (default build/bin; VEXTRAL_CPU_SECONDS sets the window, 10)
# Prints "BENCH attitude_page_cpu_share <percent> %",
#        "BENCH attitude_page_cpu_share_opengl <percent> %" and
#        "BENCH attitude_page_cpu_share_software_sg <percent> %".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/bin}")
seconds=${VEXTRAL_CPU_SECONDS:-10}
warmup=2
for exe in VextralMoro vextral-sim; do
  [ -x "$bin/$exe" ] || { echo "no $bin/$exe; build first" >&2; exit 2; }
done

sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# measure NAME [VAR=VALUE...]: one run of the app with the given environment.
measure() {
  local name=$1; shift
  "$bin/vextral-sim" --duration $((seconds + warmup + 10)) >/dev/null 2>&1 &
  sim_pid=$!
  env "$@" LIBGL_ALWAYS_SOFTWARE=1 VEXTRAL_BIN="$bin" VEXTRAL_SECONDS="$seconds" \
    VEXTRAL_WARMUP="$warmup" VEXTRAL_NAME="$name" \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      set -euo pipefail
      "$VEXTRAL_BIN/VextralMoro" >/dev/null 2>&1 &
      app=$!
      ticks() { read -r -a f < "/proc/$app/stat"; echo $(( f[13] + f[14] )); }
      sleep "$VEXTRAL_WARMUP"
      start=$(ticks); t0=$(date +%s.%N)
      sleep "$VEXTRAL_SECONDS"
      end=$(ticks); t1=$(date +%s.%N)
      kill "$app"; wait "$app" 2>/dev/null || true
      awk -v d=$((end - start)) -v hz="$(getconf CLK_TCK)" -v a="$t0" -v b="$t1" \
        -v name="$VEXTRAL_NAME" \
        "BEGIN { printf \"BENCH %s %.1f %%\n\", name, 100 * d / hz / (b - a) }"
    '
  cleanup
  sim_pid=""
}

measure attitude_page_cpu_share
measure attitude_page_cpu_share_opengl QT_QUICK_BACKEND=opengl
measure attitude_page_cpu_share_software_sg QT_QUICK_BACKEND=software
