# Gives the benchmark an X display: the caller's, or a private Xvfb started here and stopped
# when the shell exits. Sourced by the run scripts that start a window.
#   source bench/common/display.sh; bench_display "$work"
bench_display() {
  local work=$1
  [[ -n ${DISPLAY:-} ]] && return 0
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  bench_xvfb_pid=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  [[ -s $work/display ]] || { echo "bench: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(cat "$work/display")"
}
# Call from the caller's EXIT trap.
bench_display_stop() { [[ -n ${bench_xvfb_pid-} ]] && kill "$bench_xvfb_pid" 2>/dev/null || true; }
