#!/bin/bash
# Prints, as Markdown tables, what jbg2 encode writes for every scanned page
# of ../shared/scans (or $SHARED/scans) in generic mode, text mode without
# loss and text mode with the default settings, against jbig2enc: run when
# `jbig2` is on the PATH (jbig2 P.png, jbig2 -s -t 0.85 P.png), else the
# figures of the scans' RESULTS.md.
#
# Checked on every page: the generic and lossless files decode to the page
# bit for bit through jbg2 decode and through jbig2dec; the default file
# decodes alike through both, and its changes are counted (pixels, largest
# 8-connected blob) against the largest difference blob it may drop: 3
# pixels at 300 dpi, scaled by (dpi/300)^2 and kept at least 1. The exit
# status is 1 when a check fails; the size targets are reported, not
# enforced.
# Needs jbig2dec and netpbm.
# Usage: tools/measure-scans.sh BUILD WORKDIR
set -eu
build=$1
work=$2
jbg2=$build/bin/jbg2
shared=${SHARED:-$(dirname "$0")/../../shared}
scans=$shared/scans
mkdir -p "$work"
failed=0

# shellcheck source=tools/measure-common.sh
. "$(dirname "$0")/measure-common.sh"

# jbig2enc's bytes for a page: generic and -s -t 0.85, measured or from
# RESULTS.md (its per-page table: generic is column 7, -s -t0.85 column 9).
enc_sizes() {
  local name=$1 png=$2
  if command -v jbig2 > /dev/null; then
    echo "$(jbig2 "$png" 2> /dev/null | wc -c) $(jbig2 -s -t 0.85 "$png" 2> /dev/null | wc -c)"
  else
    awk -F'|' -v n="$name" '$2 ~ "^ " n " $" {
      split($10, t, " "); gsub(/ /, "", $8); print $8, t[1]; exit }' "$scans/RESULTS.md"
  fi
}

# Encodes one page in every mode and checks it; writes its table row and
# figures to WORK/NAME.row.
measure_page() {
  local png=$1 name out pbm mode options
  name=$(basename "$png" .png)
  out=$work/$name
  mkdir -p "$out"
  pbm=$out/page.pbm
  pngtopnm "$png" > "$pbm" 2> /dev/null || { fail "$name: pngtopnm"; return; }
  declare -A size px blob
  for mode in generic lossless default; do
    case $mode in
      generic) options="" ;;
      lossless) options="--text --lossless" ;;
      default) options="--text" ;;
    esac
    # shellcheck disable=SC2086 # the options are separate words
    "$jbg2" encode -q -f $options "$png" "$out/$mode.jb2" || { fail "$name: $mode: encode"; return; }
    size[$mode]=$(wc -c < "$out/$mode.jb2")
    jbig2dec -q -t pbm -o "$out/$mode.peer.pbm" "$out/$mode.jb2" || fail "$name: $mode: jbig2dec"
    "$jbg2" decode -q -f "$out/$mode.jb2" "$out/$mode.own.pbm" || fail "$name: $mode: jbg2 decode"
    "$jbg2" compare "$out/$mode.peer.pbm" "$out/$mode.own.pbm" > /dev/null ||
      fail "$name: $mode: jbig2dec and jbg2 decode disagree"
    local report status=0
    report=$("$jbg2" compare "$pbm" "$out/$mode.peer.pbm" 2>&1) || status=$?
    [ "$status" -le 1 ] || fail "$name: $mode: compare: $report"
    px[$mode]=$(echo "$report" | sed -n 's/^differing pixels: *\([0-9]*\) .*/\1/p')
    blob[$mode]=$(echo "$report" | sed -n 's/^largest blob: *\([0-9]*\) .*/\1/p')
    [ "$mode" = default ] || [ "${px[$mode]}" = 0 ] || fail "$name: $mode does not decode to the page"
  done
  local x y limit enc_generic enc_t85 flags=""
  read -r x y < <("$jbg2" info "$out/generic.jb2" |
    awk '/^x resolution/ {x = $3} /^y resolution/ {y = $3} END {print x, y}')
  limit=$(blob_limit "$x" "$y")
  read -r enc_generic enc_t85 < <(enc_sizes "$name" "$png")
  [ "${size[default]}" -le "${size[lossless]}" ] || flags=" larger"
  [ "${blob[default]}" -le "$limit" ] || flags="$flags over"
  echo "$name $x ${size[generic]} ${size[lossless]} ${size[default]} ${px[default]} ${blob[default]} $limit $enc_generic $enc_t85$flags" > "$work/$name.row"
  [ "$failed" = 1 ] || rm -rf "$out"
  exit "$failed"
}

pids=()
for png in "$scans"/*.png; do
  measure_page "$png" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$(nproc)" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

echo "| page | dpi | generic B | --text --lossless B | --text B | --text: px changed / largest blob (limit) | jbig2enc generic B | jbig2enc -s -t 0.85 B | lossless / enc generic | --text / enc -t 0.85 |"
echo "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|"
rows=$(sort -V "$work"/*.row | awk '
  { printf "| %s | %s | %d | %d | %d%s | %d / %d (%d)%s | %d | %d | %.3f | %.3f |\n",
      $1, $2, $3, $4, $5, ($0 ~ /larger/ ? " **larger than lossless**" : ""), $6, $7, $8,
      ($0 ~ / over/ ? " **over**" : ""), $9, $10, $4 / $9, $5 / $10 }')
echo "$rows"
read -r g l d px b eg et larger over < <(cat "$work"/*.row | awk '
  { g += $3; l += $4; d += $5; px += $6; if ($7 > b) b = $7; eg += $9; et += $10
    if ($0 ~ /larger/) larger = larger "," $1
    if ($0 ~ / over/) over = over "," $1 }
  END { print g, l, d, px, b, eg, et, (larger == "" ? "none" : substr(larger, 2)),
        (over == "" ? "none" : substr(over, 2)) }')
echo "| **total** | | $g | $l | $d | $px / $b | $eg | $et | $(ratio "$l" "$eg") | $(ratio "$d" "$et") |"
echo
echo "Targets:"
met() { awk -v v="$1" -v l="$2" 'BEGIN { print (v + 0 <= l + 0 ? "met" : "not met") }'; }
echo "- --text --lossless / jbig2enc generic: $(ratio "$l" "$eg"), at most 0.85: $(met "$(ratio "$l" "$eg")" 0.85)"
echo "- --text / jbig2enc -s -t 0.85: $(ratio "$d" "$et"), at most 0.9: $(met "$(ratio "$d" "$et")" 0.9)"
echo "- pages whose --text file is larger than the lossless one: $larger"
echo "- pages whose largest changed blob is over the limit: $over"
exit "$failed"
