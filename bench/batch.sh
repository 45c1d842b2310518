#!/bin/sh
# Text-mode batches of large pages: 30 A3 pages at 600 dpi (a manual page
# set by groff for A3 and rendered by Ghostscript, linked 30 times), encoded
# with -j 1, -j 6 and the default jobs, which the memory limit bounds.
# Appends a Markdown table to TABLE; the default must stay within 15 % of
# the best -j.
# Usage: bench/batch.sh JBG2 WORKDIR TABLE
set -eu
jbg2=$1
work=$2
table=$3
runs=${RUNS:-5}
mkdir -p "$work/in" "$work/out"
zcat -f /usr/share/man/man1/bash.1.gz | groff -man -Tps -P-pa3 > "$work/page.ps" 2>/dev/null
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r600 -sPAPERSIZE=a3 -dFIXEDMEDIA \
  -dFirstPage=1 -dLastPage=1 -sOutputFile="$work/page.pbm" "$work/page.ps"
rm -f "$work/page.ps"
i=0
while [ "$i" -lt 30 ]; do
  i=$((i + 1))
  ln -sf "$work/page.pbm" "$work/in/p$i.pbm"
done
inputs=$(echo "$work"/in/*.pbm)
size=$(head -c 100 "$work/page.pbm" | sed -n 3p)
{
  echo
  echo "## Batches of large pages: jbg2 encode --text on 30 A3 pages at 600 dpi ($size)"
  echo
  echo "| jobs | median s | vs the best -j | retried alone | |"
  echo "|---|---:|---:|---:|---|"
} >> "$table"
results=$work/results
: > "$results"
for jobs in "-j 1" "-j 6" ""; do
  name=${jobs:-default}
  csv=$work/$(echo "$name" | tr -d ' -').csv
  # shellcheck disable=SC2086 # the options are separate words
  hyperfine -N -w 1 -r "$runs" --export-csv "$csv" \
    "$jbg2 encode -q -f --text $jobs --out-dir $work/out $inputs" >/dev/null 2>&1 </dev/null
  # shellcheck disable=SC2086
  retried=$("$jbg2" encode -f --text $jobs --out-dir "$work/out" $inputs |
    sed -n 's/.*(\([0-9]*\) retried alone.*/\1/p')
  echo "$name $(awk -F, 'NR == 2 {print $4}' "$csv") ${retried:-0}" >> "$results"
done
awk '{ n = NR; label[n] = $1; time[n] = $(NF - 1); retried[n] = $NF; if ($1 == "-j") label[n] = "-j " $2 }
  END {
    best = 0
    for (k = 1; k <= n; k++) if (label[k] != "default" && (best == 0 || time[k] < best)) best = time[k]
    for (k = 1; k <= n; k++) {
      r = time[k] / best
      verdict = label[k] == "default" ? (r <= 1.15 ? "met (within 15 % of the best -j)" : sprintf("missed by %.0f %%", (r / 1.15 - 1) * 100)) : ""
      printf "| %s | %.2f | %.2f | %d | %s |\n", label[k], time[k], r, retried[k], verdict
    } }' "$results" >> "$table"
