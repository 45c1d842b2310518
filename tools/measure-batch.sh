#!/bin/sh
# Times jbg2 encode and jbg2 decode over a folder of pages with one job and
# with one job per processor: the eight CCITT test pages, eight copies each
# (64 pages of 1728 x 2376), in generic and text mode. The outputs of the
# two runs must be the same bytes.
# Needs jbigkit-bin, jbigkit-testdata and hyperfine.
# Usage: tools/measure-batch.sh BUILD WORKDIR
set -eu
build=$1
work=$2
jbg2=$build/bin/jbg2
jobs=$(nproc)
pages=$work/pages
mkdir -p "$pages"
for n in 1 2 3 4 5 6 7 8; do
  jbgtopbm "/usr/share/jbigkit-testdata/ccitt$n.jbg" "$pages/ccitt$n-a.pbm"
  for copy in b c d e f g h; do cp "$pages/ccitt$n-a.pbm" "$pages/ccitt$n-$copy.pbm"; done
done
for mode in generic text; do
  options=""
  [ "$mode" = text ] && options="--text"
  for j in 1 "$jobs"; do mkdir -p "$work/$mode-$j" "$work/$mode-$j-back"; done
  # shellcheck disable=SC2086 # the options are separate words
  hyperfine -N -w 2 -r 10 \
    "$jbg2 encode -q -f $options --jobs 1 --out-dir $work/$mode-1 $(echo "$pages"/*.pbm)" \
    "$jbg2 encode -q -f $options --jobs $jobs --out-dir $work/$mode-$jobs $(echo "$pages"/*.pbm)"
  hyperfine -N -w 2 -r 10 \
    "$jbg2 decode -q -f --jobs 1 --out-dir $work/$mode-1-back $(echo "$work/$mode-1"/*.jb2)" \
    "$jbg2 decode -q -f --jobs $jobs --out-dir $work/$mode-$jobs-back $(echo "$work/$mode-1"/*.jb2)"
  for dir in "$mode-1" "$mode-1-back"; do
    other=$(echo "$dir" | sed "s/-1/-$jobs/")
    for file in "$work/$dir"/*; do
      cmp -s "$file" "$work/$other/$(basename "$file")" || { echo "$file differs" >&2; exit 1; }
    done
  done
  "$jbg2" encode -f $options --jobs "$jobs" --out-dir "$work/$mode-$jobs" "$pages"/*.pbm
done
