#!/bin/sh
# Appends to TABLE the encoding time of the scanned pages of ../shared/scans
# (or $SHARED/scans): jbg2 encode in one process and one job, generic and
# text mode (default and lossless), against jbig2enc -s run once per page
# when `jbig2` is on the PATH, else the figure the scans' RESULTS.md
# records (measured on this kind of machine). The target: text mode at
# most half of jbig2enc -s's time.
# Usage: bench/scans.sh JBG2 WORKDIR TABLE [RUNS]
set -eu
jbg2=$1
work=$2
table=$3
runs=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
shared=${SHARED:-$here/../../shared}
scans=$shared/scans
if ! ls "$scans"/*.png > /dev/null 2>&1; then
  printf '\n## Scanned pages\n\nNot measured: %s has no scans.\n' "$scans" >> "$table"
  exit 0
fi
rm -rf "$work"
mkdir -p "$work/out"
count=$(find "$scans" -maxdepth 1 -name "*.png" | wc -l)

median() { # label command: the median of RUNS runs, in seconds
  hyperfine -N -w 1 -r "$runs" --export-csv "$work/$1.csv" "$2" > /dev/null 2>&1 < /dev/null
  awk -F, 'NR == 2 {print $4}' "$work/$1.csv"
}
generic=$(median generic "$jbg2 encode -q -f -j 1 --out-dir $work/out $(echo "$scans"/*.png)")
text=$(median text "$jbg2 encode -q -f -j 1 --text --out-dir $work/out $(echo "$scans"/*.png)")
lossless=$(median lossless "$jbg2 encode -q -f -j 1 --text --lossless --out-dir $work/out $(echo "$scans"/*.png)")
if command -v jbig2 > /dev/null; then
  cat > "$work/peer.sh" << EOF
for f in $scans/*.png; do jbig2 -s "\$f" > $work/peer.jb2; done
EOF
  peer=$(median peer "sh $work/peer.sh")
  source="measured here"
else
  peer=$(awk -F'|' '/jbig2 -s \$f/ {gsub(/ /, "", $3); print $3; exit}' "$scans/RESULTS.md")
  source="from ../shared/scans/RESULTS.md (jbig2 is not installed here)"
fi
{
  echo
  echo "## Scanned pages: encoding time against jbig2enc"
  echo
  echo "The $count pages of ../shared/scans, each command once over all of them (median of $runs runs, hyperfine -N); jbig2enc 0.31 \`jbig2 -s\` once per page, $source."
  echo
  echo "| command | median s | / jbig2enc -s |"
  echo "|---|---:|---:|"
  for row in "jbg2 encode -j 1 (generic):$generic" "jbg2 encode -j 1 --text:$text" \
    "jbg2 encode -j 1 --text --lossless:$lossless" "jbig2 -s, per page:$peer"; do
    awk -v label="${row%%:*}" -v t="${row##*:}" -v p="$peer" \
      'BEGIN { printf "| %s | %.3f | %.2f |\n", label, t, t / p }'
  done
  echo
  awk -v t="$text" -v l="$lossless" -v p="$peer" 'BEGIN {
    r = (t > l ? t : l) / p
    printf "Target: text mode (default and lossless) at most 0.5 of jbig2enc -s: %.2f, %s.\n", r,
      r <= 0.5 ? "met" : "missed" }'
} >> "$table"
