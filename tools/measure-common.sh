# Shell functions the measuring scripts share; sourced, not run. The
# sourcing script sets failed=0 first.

# Reports a failed check and marks the run failed.
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# A / B with three decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# The largest difference blob the default text mode drops at X x Y dpi.
blob_limit() {
  awk -v x="$1" -v y="$2" 'BEGIN { n = int(3 * x * y / 90000); print (n < 1 ? 1 : n) }'
}
