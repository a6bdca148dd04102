# Interleaved A/B measurement for the benchmarks, sourced by their run scripts:
#
#   source "$(dirname "$0")/../common/pairs.sh"
#   bench_measures "the path this benchmark times, in words"
#   pairs_new write
#   for ((r = 0; r < rounds; r++)); do
#     a=$(bench_time ours ...)     # arm A: the program
#     b=$(bench_time base ...)     # arm B: the baseline, right after A
#     pairs_add write "$a" "$b"
#   done
#   pairs_report write "save_editor_prefs vs file echo" 1e3 us "<= 1.3"
#
# Each pair's ratio A/B is taken on its own, so load that drifts during a run lands on both
# arms of a pair; the report gives the median ratio with its minimum and maximum.

declare -A bench_pairs=()

# Prints the line that says what the benchmark measures.
bench_measures() { printf 'measures: %s\n' "$*"; }

bench_now() { date +%s%N; }

# Runs a command with its output to /dev/null (or to $BENCH_OUT when set) and prints its
# wall time in nanoseconds; a failing command stops the benchmark.
bench_time() {
  local start end out=${BENCH_OUT:-/dev/null}
  start=$(bench_now)
  "$@" >"$out" || { echo "bench: '$*' failed" >&2; exit 1; }
  end=$(bench_now)
  echo $((end - start))
}

pairs_new() { bench_pairs[$1]=""; }

# pairs_add NAME A B: one interleaved pair, both in the same unit (any positive numbers).
pairs_add() { bench_pairs[$1]+="$2 $3"$'\n'; }

# pairs_report NAME LABEL DIVISOR UNIT [TARGET]
#   the median A and B, each divided by DIVISOR and shown in UNIT, and the ratio A/B of each
#   pair: median (min-max). TARGET is "<= X" or ">= X" for the ratio, with "met" or "NOT met".
pairs_report() {
  local name=$1 label=$2 div=$3 unit=$4 target=${5-}
  awk -v label="$label" -v div="$div" -v unit="$unit" -v target="$target" '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    NF == 2 { n++; a[n] = $1; b[n] = $2; r[n] = ($2 > 0 ? $1 / $2 : 0) }
    END {
      if (n == 0) { print "  " label ": no pairs measured"; exit 1 }
      lo = r[1]; hi = r[1]
      for (i = 1; i <= n; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
      m = median(r, n); ma = median(a, n) / div; mb = median(b, n) / div
      line = sprintf("  %s: %.4g %s vs %.4g %s; ratio %.2f (min %.2f, max %.2f, %d pairs)", label, ma, unit, mb, unit, m, lo, hi, n)
      if (target != "") {
        split(target, t, " ")
        ok = (t[1] == "<=") ? m <= t[2] + 0 : m >= t[2] + 0
        line = line sprintf("  target %s: %s", target, ok ? "met" : "NOT met")
      }
      print line
    }' <<<"${bench_pairs[$name]-}"
}
