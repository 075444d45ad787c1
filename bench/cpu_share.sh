#!/usr/bin/env bash
# CPU share and peak memory of VextralMoro while its attitude page repaints at 30 frames a second
# under Xvfb, fed by vextral-sim: user plus system time of the process over a window of wall time,
# as a share of one core, and the process's peak resident memory (VmHWM). Measured as the
# application starts here (it takes Qt Quick's software scene graph where OpenGL is a software
# rasteriser, as Mesa's is on this machine), on the OpenGL scene graph kept with
# QT_QUICK_BACKEND=opengl (the path where a graphics processor is present, here rasterised on the
# CPU), on the software scene graph asked for by name, and, as the baseline, for a minimal Qt
# Quick window on the software scene graph that turns one rectangle at the same 33 ms rate.
# Then the start-up to the first attitude frame: vextral-screenshot's launch until it has saved
# the window with attitude data shown, median of five, as the application starts and with the
# software scene graph asked for by name.
# With --traffic: the same CPU share against vextral-sim --scenario es1090 (52 aircraft) with the
# attitude page shown and with the traffic page opened (through the information page, by mouse
# clicks that xdotool gives the window), and their ratio.
#   bench/cpu_share.sh [--traffic] [BIN_DIR]   (default build/bin; VEXTRAL_CPU_SECONDS sets the
#                                              window, 10; VEXTRAL_SHOTS=DIR saves each run's
#                                              window there as NAME.png at the window's end)
# Prints "BENCH <name> <value> <unit>" lines: attitude_page_cpu_share,
# attitude_page_cpu_share_opengl, attitude_page_cpu_share_software_sg, minimal_quick_cpu_share
# and cpu_share_over_minimal (%, ratio); attitude_page_peak_memory (and _opengl, _software_sg,
# MB); startup_to_attitude_frame, startup_to_attitude_frame_software_sg (ms) and their ratio.
# With --traffic: attitude_page_es1090_cpu_share, traffic_page_es1090_cpu_share (%) and
# traffic_over_attitude_cpu (ratio).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
traffic=0
if [ "${1:-}" = "--traffic" ]; then
  traffic=1
  shift
fi
bin=$(realpath "${1:-$root/build/bin}")
seconds=${VEXTRAL_CPU_SECONDS:-10}
warmup=2
for exe in VextralMoro vextral-sim vextral-screenshot minimal_quick_window; do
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

# measure NAME PROGRAM [VAR=VALUE...]: one run of the program with the given environment; prints
# "NAME <cpu %> <peak MB>". VEXTRAL_SIM_ARGS (words) go to vextral-sim; VEXTRAL_CLICKS, a list
# of "X,Y" window points, are clicked in turn (a second apart) before the window of time.
measure() {
  local name=$1 program=$2; shift 2
  # shellcheck disable=SC2086
  "$bin/vextral-sim" --duration $((seconds + warmup + 20)) ${VEXTRAL_SIM_ARGS:-} >/dev/null 2>&1 &
  sim_pid=$!
  env "$@" LIBGL_ALWAYS_SOFTWARE=1 VEXTRAL_PROGRAM="$bin/$program" VEXTRAL_SECONDS="$seconds" \
    VEXTRAL_WARMUP="$warmup" VEXTRAL_NAME="$name" VEXTRAL_CLICKS="${VEXTRAL_CLICKS:-}" \
    VEXTRAL_SHOTS="${VEXTRAL_SHOTS:-}" \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      set -euo pipefail
      "$VEXTRAL_PROGRAM" >/dev/null 2>&1 &
      app=$!
      ticks() { read -r -a f < "/proc/$app/stat"; echo $(( f[13] + f[14] )); }
      sleep "$VEXTRAL_WARMUP"
      if [ -n "$VEXTRAL_CLICKS" ]; then
        window=$(xdotool search --sync --onlyvisible --pid "$app" | head -n 1)
        for point in $VEXTRAL_CLICKS; do
          xdotool mousemove --window "$window" "${point%,*}" "${point#*,}" sleep 0.3 click 1
          sleep 1
        done
      fi
      start=$(ticks); t0=$(date +%s.%N)
      sleep "$VEXTRAL_SECONDS"
      end=$(ticks); t1=$(date +%s.%N)
      peak=$(awk "/^VmHWM:/ { print \$2 }" "/proc/$app/status")
      if [ -n "${VEXTRAL_SHOTS:-}" ] && command -v xdotool >/dev/null && command -v xwdtopnm >/dev/null; then
        window=$(xdotool search --onlyvisible --pid "$app" | head -n 1)
        xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng > "$VEXTRAL_SHOTS/$VEXTRAL_NAME.png"
      fi
      kill "$app"; wait "$app" 2>/dev/null || true
      awk -v d=$((end - start)) -v hz="$(getconf CLK_TCK)" -v a="$t0" -v b="$t1" \
        -v name="$VEXTRAL_NAME" -v peak="$peak" \
        "BEGIN { printf \"%s %.2f %.1f\n\", name, 100 * d / hz / (b - a), peak / 1024 }"
    '
  cleanup
  sim_pid=""
}

# startup NAME [VAR=VALUE...]: median over five launches of vextral-screenshot until it has saved
# the window with attitude data, in ms.
startup() {
  local name=$1; shift
  local port=$((20000 + RANDOM % 20000))
  "$bin/vextral-sim" --port "$port" --duration 120 >/dev/null 2>&1 &
  sim_pid=$!
  local shot
  shot=$(mktemp --suffix=.png)
  env "$@" LIBGL_ALWAYS_SOFTWARE=1 VEXTRAL_BIN="$bin" VEXTRAL_PORT="$port" VEXTRAL_SHOT="$shot" \
    VEXTRAL_NAME="$name" xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      set -euo pipefail
      times=()
      for i in 1 2 3 4 5; do
        t0=$(date +%s%N)
        "$VEXTRAL_BIN/vextral-screenshot" "$VEXTRAL_SHOT" 5000 "$VEXTRAL_PORT" 2>&1 \
          | grep -q "with attitude data" || { echo "$VEXTRAL_NAME: no attitude frame" >&2; exit 1; }
        t1=$(date +%s%N)
        times+=($(( (t1 - t0) / 1000000 )))
      done
      printf "%s\n" "${times[@]}" | sort -n | sed -n 3p | sed "s/^/$VEXTRAL_NAME /"
    '
  rm -f "$shot"
  cleanup
  sim_pid=""
}

if [ "$traffic" = 1 ]; then
  command -v xdotool >/dev/null || { echo "--traffic needs xdotool" >&2; exit 2; }
  # The Info button at the attitude page's bottom right, then Traffic on the information page
  # (the window's points at its first size, 360 x 480).
  results=$(
    VEXTRAL_SIM_ARGS="--scenario es1090" measure attitude_page_es1090 VextralMoro
    VEXTRAL_SIM_ARGS="--scenario es1090" VEXTRAL_CLICKS="318,452 144,86" \
      measure traffic_page_es1090 VextralMoro
  )
  echo "$results" | awk '
    { cpu[$1] = $2 }
    END {
      printf "BENCH attitude_page_es1090_cpu_share %.2f %%\n", cpu["attitude_page_es1090"]
      printf "BENCH traffic_page_es1090_cpu_share %.2f %%\n", cpu["traffic_page_es1090"]
      if (cpu["attitude_page_es1090"] > 0)
        printf "BENCH traffic_over_attitude_cpu %.2f ratio\n", cpu["traffic_page_es1090"] / cpu["attitude_page_es1090"]
    }'
  exit 0
fi

results=$(
  measure attitude_page VextralMoro
  measure attitude_page_opengl VextralMoro QT_QUICK_BACKEND=opengl
  measure attitude_page_software_sg VextralMoro QT_QUICK_BACKEND=software
  measure minimal_quick minimal_quick_window QT_QUICK_BACKEND=software
  startup startup_to_attitude_frame
  startup startup_to_attitude_frame_software_sg QT_QUICK_BACKEND=software
)
echo "$results" | awk '
  NF == 3 { cpu[$1] = $2; mem[$1] = $3 }
  NF == 2 { ms[$1] = $2 }
  END {
    printf "BENCH attitude_page_cpu_share %.2f %%\n", cpu["attitude_page"]
    printf "BENCH attitude_page_cpu_share_opengl %.2f %%\n", cpu["attitude_page_opengl"]
    printf "BENCH attitude_page_cpu_share_software_sg %.2f %%\n", cpu["attitude_page_software_sg"]
    printf "BENCH minimal_quick_cpu_share %.2f %%\n", cpu["minimal_quick"]
    if (cpu["minimal_quick"] > 0)
      printf "BENCH cpu_share_over_minimal %.2f ratio\n", cpu["attitude_page"] / cpu["minimal_quick"]
    printf "BENCH attitude_page_peak_memory %.1f MB\n", mem["attitude_page"]
    printf "BENCH attitude_page_peak_memory_opengl %.1f MB\n", mem["attitude_page_opengl"]
    printf "BENCH attitude_page_peak_memory_software_sg %.1f MB\n", mem["attitude_page_software_sg"]
    printf "BENCH startup_to_attitude_frame %d ms\n", ms["startup_to_attitude_frame"]
    printf "BENCH startup_to_attitude_frame_software_sg %d ms\n", ms["startup_to_attitude_frame_software_sg"]
    if (ms["startup_to_attitude_frame_software_sg"] > 0)
      printf "BENCH startup_over_software_sg %.2f ratio\n", ms["startup_to_attitude_frame"] / ms["startup_to_attitude_frame_software_sg"]
  }'
