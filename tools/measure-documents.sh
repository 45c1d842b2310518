#!/bin/bash
# Prints, as Markdown tables, what jbg2 writes for documents of several
# pages: the first 20 pages of bash(1) set by groff and rendered by
# Ghostscript at 150, 200, 300 and 600 dpi (and all its pages at 300 dpi),
# and the five documents of the shared scans (kant, ccitt, bois, ortiz,
# pageseg, pages in `sort -V` order), each as `jbg2 pdf --text`,
# `jbg2 pdf --text --lossless` and `jbg2 pdf` (generic) and as multi-page
# files from `jbg2 encode --text -o`, against jbig2enc -s -p.
#
# Checked on every page: the PDF's JBIG2 streams, taken out with qpdf and
# decoded by jbig2dec, equal what pdftoppm -mono, mutool draw (at the page's
# resolution) and jbg2 decode make of the PDF; the multi-page files decode
# alike through jbig2dec and jbg2 decode; the generic and lossless outputs
# equal the input page. The default text mode's changes are counted
# (pixels, largest 8-connected blob) against the largest difference blob it
# may drop: 3 pixels at 300 dpi, scaled by (dpi/300)^2 and kept at least 1.
# The exit status is 1 when a check fails; the size and blob targets are
# reported, not enforced.
# Needs ghostscript, groff, jbig2dec, qpdf, poppler-utils, mupdf-tools and
# netpbm; the scans are read from ../shared/scans (or $SHARED/scans).
# Usage: tools/measure-documents.sh BUILD WORKDIR
set -eu
build=$1
work=$2
jbg2=$build/bin/jbg2
shared=${SHARED:-$(dirname "$0")/../../shared}
scans=$shared/scans
# jbig2enc -s -p totals (symbol file plus page files): bash(1) at 300 dpi
# from the issue, the scans from ../shared/scans/RESULTS.md.
enc_bash_20=111152
enc_bash_all=436369
declare -A enc_doc=([kant]=176098 [ccitt]=199701 [bois]=105184 [ortiz]=174807 [pageseg]=333650)
failed=0
mkdir -p "$work"

# shellcheck source=tools/measure-common.sh
. "$(dirname "$0")/measure-common.sh"

# Sets px and blob to what `jbg2 compare A B` reports; px is "size" when the
# images differ in size. Returns 1 (after reporting it) when compare fails.
compare_pages() {
  local out status=0
  out=$("$jbg2" compare "$1" "$2" 2>&1) || status=$?
  if [ "$status" -gt 1 ]; then
    fail "jbg2 compare $1 $2: $out"
    return 1
  fi
  px=$(echo "$out" | sed -n 's/^differing pixels: *\([0-9]*\) .*/\1/p')
  blob=$(echo "$out" | sed -n 's/^largest blob: *\([0-9]*\) .*/\1/p')
  if [ -z "$px" ]; then
    px=size
    blob=size
  fi
}

# Fails unless A and B are the same image; NAME says which pair it is.
same_pages() {
  compare_pages "$1" "$2" || return 0
  [ "$px" = 0 ] || fail "$3: $1 and $2 differ ($px pixels)"
}

# Files in DIR matching PATTERN in page order.
pages_in() { find "$1" -maxdepth 1 -name "$2" | sort -V; }

# Adds the counts of the last compare to total_px and max_blob.
tally() {
  if [ "$px" = size ]; then
    total_px=size
    return
  fi
  [ "$total_px" = size ] || total_px=$((total_px + px))
  [ "$blob" -le "$max_blob" ] || max_blob=$blob
}

# check_pdf PDF DPI MODE PAGE...: decodes the PDF's JBIG2 streams with
# jbig2dec and renders it with pdftoppm, mutool and jbg2 decode; all must
# agree page for page. Sets stream_bytes (globals plus page streams) and
# total_px / max_blob (the decoded pages against PAGE...), which must be 0
# unless MODE is default.
check_pdf() {
  local pdf=$1 dpi=$2 mode=$3
  shift 3
  local dir=$pdf.d
  rm -rf "$dir"
  mkdir -p "$dir"
  "$jbg2" info "$pdf" | sed -n 's/^page \([0-9]*\): *object \([0-9]*\),.*globals object \([0-9]*\).*/\1 \2 \3/p;
    /globals object/!s/^page \([0-9]*\): *object \([0-9]*\),.*/\1 \2 -/p' > "$dir/objects"
  pdftoppm -mono -r "$dpi" "$pdf" "$dir/r" &
  local poppler=$!
  mutool draw -q -r "$dpi" -o "$dir/m-%d.pbm" "$pdf" 2> /dev/null &
  local mupdf=$!
  "$jbg2" decode -q -f "$pdf" "$dir/o.pbm" &
  local own=$!
  local page object globals
  while read -r page object globals; do
    qpdf --show-object="$object" --raw-stream-data "$pdf" > "$dir/s-$page.jb2"
    if [ "$globals" = - ]; then
      jbig2dec -q -e -t pbm -o "$dir/j-$page.pbm" "$dir/s-$page.jb2" || fail "$pdf: jbig2dec page $page"
    else
      [ -f "$dir/globals.jb2" ] ||
        qpdf --show-object="$globals" --raw-stream-data "$pdf" > "$dir/globals.jb2"
      jbig2dec -q -e -t pbm -o "$dir/j-$page.pbm" "$dir/globals.jb2" "$dir/s-$page.jb2" ||
        fail "$pdf: jbig2dec page $page"
    fi
  done < "$dir/objects"
  wait "$poppler" || fail "$pdf: pdftoppm"
  wait "$mupdf" || fail "$pdf: mutool draw"
  wait "$own" || fail "$pdf: jbg2 decode"
  stream_bytes=$(cat "$dir"/s-*.jb2 "$dir"/globals.jb2 2> /dev/null | wc -c)
  local decoded rendered drawn ours
  mapfile -t decoded < <(pages_in "$dir" 'j-*.pbm')
  mapfile -t rendered < <(pages_in "$dir" 'r-*.pbm')
  mapfile -t drawn < <(pages_in "$dir" 'm-*.pbm')
  mapfile -t ours < <(pages_in "$dir" 'o*.pbm')
  local count=$#
  for list in "${#decoded[@]}" "${#rendered[@]}" "${#drawn[@]}" "${#ours[@]}"; do
    [ "$list" -eq "$count" ] || fail "$pdf: $list pages decoded or rendered of $count"
  done
  total_px=0
  max_blob=0
  local i=0
  for source in "$@"; do
    if [ "$i" -lt "${#decoded[@]}" ]; then
      same_pages "${rendered[$i]:-none}" "${decoded[$i]}" "$pdf page $((i + 1)) pdftoppm"
      same_pages "${drawn[$i]:-none}" "${decoded[$i]}" "$pdf page $((i + 1)) mutool"
      same_pages "${ours[$i]:-none}" "${decoded[$i]}" "$pdf page $((i + 1)) jbg2 decode"
      if compare_pages "$source" "${decoded[$i]}"; then
        tally
        [ "$mode" = default ] || [ "$px" = 0 ] || fail "$pdf page $((i + 1)): $mode differs from $source"
      fi
    fi
    i=$((i + 1))
  done
}

# check_jb2 FILE MODE PAGE...: decodes a multi-page file with jbig2dec (one
# PBM stream, split) and with jbg2 decode, which must agree page for page;
# sets total_px / max_blob against PAGE..., 0 unless MODE is default.
check_jb2() {
  local file=$1 mode=$2
  shift 2
  local dir=$file.d
  rm -rf "$dir"
  mkdir -p "$dir"
  jbig2dec -q -t pbm -o "$dir/all.pbm" "$file" || fail "$file: jbig2dec"
  pamsplit -padname=4 "$dir/all.pbm" "$dir/j-%d.pbm" 2> /dev/null || fail "$file: pamsplit"
  rm -f "$dir/all.pbm"
  "$jbg2" decode -q -f "$file" "$dir/o.pbm" || fail "$file: jbg2 decode"
  local decoded ours
  mapfile -t decoded < <(pages_in "$dir" 'j-*.pbm')
  mapfile -t ours < <(pages_in "$dir" 'o*.pbm')
  [ "${#decoded[@]}" -eq $# ] || fail "$file: jbig2dec wrote ${#decoded[@]} pages of $#"
  [ "${#ours[@]}" -eq $# ] || fail "$file: jbg2 decode wrote ${#ours[@]} pages of $#"
  total_px=0
  max_blob=0
  local i=0
  for source in "$@"; do
    if [ "$i" -lt "${#decoded[@]}" ]; then
      same_pages "${ours[$i]:-none}" "${decoded[$i]}" "$file page $((i + 1)) jbg2 decode"
      if compare_pages "$source" "${decoded[$i]}"; then
        tally
        [ "$mode" = default ] || [ "$px" = 0 ] || fail "$file page $((i + 1)): $mode differs from $source"
      fi
    fi
    i=$((i + 1))
  done
  [ "$failed" = 1 ] || rm -rf "$dir"
}

options_for() {
  case $1 in
    default) echo "--text" ;;
    lossless) echo "--text --lossless" ;;
    generic) echo "" ;;
  esac
}

# measure_pdfs NAME DPI GIVEN PAGE...: one PDF per mode for the pages, the
# three made and checked at once (with --dpi DPI when GIVEN is set); sets
# pdf_size[MODE], pdf_streams[MODE] and pdf_check[MODE] ("px / blob"
# against the pages).
declare -A pdf_size pdf_streams pdf_check
measure_pdfs() {
  local name=$1 dpi=$2 given=$3
  shift 3
  local mode pids=() resolution=()
  [ -z "$given" ] || resolution=(--dpi "$dpi")
  for mode in default lossless generic; do
    (
      pdf=$work/$name-$mode.pdf
      # shellcheck disable=SC2046 # the options are separate words
      "$jbg2" pdf -q -f "${resolution[@]}" $(options_for "$mode") "$@" -o "$pdf" ||
        fail "$pdf: jbg2 pdf"
      check_pdf "$pdf" "$dpi" "$mode" "$@"
      echo "$(wc -c < "$pdf") $stream_bytes $total_px / $max_blob" > "$pdf.result"
      # What was decoded and rendered is kept only where a check failed.
      [ "$failed" = 1 ] || rm -rf "$pdf.d"
      exit "$failed"
    ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  local size streams check
  for mode in default lossless generic; do
    if ! read -r size streams check < "$work/$name-$mode.pdf.result"; then
      size="?" streams="?" check="?"
    fi
    pdf_size[$mode]=$size
    pdf_streams[$mode]=$streams
    pdf_check[$mode]=$check
  done
}

# single_page_total NAME MODE DPI PAGE...: the total of single-page files
# of the pages in MODE (with --dpi DPI unless DPI is empty).
single_page_total() {
  local name=$1 mode=$2 resolution=()
  [ -z "$3" ] || resolution=(--dpi "$3")
  shift 3
  rm -rf "$work/$name-single-$mode"
  mkdir -p "$work/$name-single-$mode"
  # shellcheck disable=SC2046 # the options are separate words
  "$jbg2" encode -q -f "${resolution[@]}" $(options_for "$mode") --out-dir "$work/$name-single-$mode" "$@"
  cat "$work/$name-single-$mode"/*.jb2 | wc -c
}

# target WHAT VALUE [LIMIT]: a line of the targets' summary; with LIMIT,
# whether VALUE is at most LIMIT.
targets=""
target() {
  local verdict=""
  [ $# -lt 3 ] || verdict=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v + 0 <= l + 0 ? " (met)" : " (not met)") }')
  targets="$targets- $1: $2$verdict"$'\n'
}

# bash(1), set by groff as the issue does (the default paper size).
zcat /usr/share/man/man1/bash.1.gz | groff -man -Tps > "$work/bash.ps" 2> /dev/null
render_bash() {
  local dpi=$1 last=$2 dir=$work/bash-$1-$2
  rm -rf "$dir"
  mkdir -p "$dir"
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r"$dpi" -dFirstPage=1 -dLastPage="$last" \
    -sOutputFile="$dir/p-%02d.pbm" "$work/bash.ps"
}
all_pages=$(grep -c '^%%Page:' "$work/bash.ps")

echo "#### bash(1), $all_pages pages set by groff"
echo
echo "| dpi | pages | pdf --text B (streams) | pdf --text --lossless B (streams) | pdf generic B (streams) | single-page --text files B | --text -o .jb2 B | --text / jbig2enc -s -p | --lossless / jbig2enc -s -p | default: px changed / largest blob (limit) |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for run in 150:20 200:20 300:20 600:20 300:$all_pages; do
  dpi=${run%:*}
  count=${run#*:}
  render_bash "$dpi" "$count"
  mapfile -t pages < <(pages_in "$work/bash-$dpi-$count" 'p-*.pbm')
  name=bash-$dpi-$count
  measure_pdfs "$name" "$dpi" given "${pages[@]}"
  singles=$(single_page_total "$name" default "$dpi" "${pages[@]}")
  "$jbg2" encode -q -f --dpi "$dpi" --text "${pages[@]}" -o "$work/$name.jb2"
  check_jb2 "$work/$name.jb2" default "${pages[@]}"
  [ "$total_px / $max_blob" = "${pdf_check[default]}" ] ||
    fail "$name: the .jb2 changes $total_px / $max_blob, the PDF ${pdf_check[default]}"
  limit=$(blob_limit "$dpi" "$dpi")
  enc_ratio="" lossless_ratio=""
  if [ "$dpi" = 300 ]; then
    enc=$enc_bash_20
    [ "$count" = 20 ] || enc=$enc_bash_all
    enc_ratio="$(ratio "${pdf_size[default]}" "$enc") (streams $(ratio "${pdf_streams[default]}" "$enc"))"
    lossless_ratio="$(ratio "${pdf_size[lossless]}" "$enc") (streams $(ratio "${pdf_streams[lossless]}" "$enc"))"
    if [ "$count" = 20 ]; then
      target "bash, 20 pages, pdf --text / jbig2enc -s -p, at most 0.7" \
        "$(ratio "${pdf_size[default]}" "$enc")" 0.7
      target "bash, 20 pages, pdf --text --lossless / jbig2enc -s -p, at most 1.05" \
        "$(ratio "${pdf_size[lossless]}" "$enc")" 1.05
    fi
  fi
  echo "| $dpi | $count | ${pdf_size[default]} (${pdf_streams[default]}) | ${pdf_size[lossless]} (${pdf_streams[lossless]}) | ${pdf_size[generic]} (${pdf_streams[generic]}) | $singles | $(wc -c < "$work/$name.jb2") | $enc_ratio | $lossless_ratio | ${pdf_check[default]} ($limit) |"
  target "bash, $dpi dpi, $count pages, largest changed blob, at most $limit" "$max_blob" "$limit"
done
echo

# The scans: documents, then their pages, then the multi-page files.
doc_rows=""
page_rows=""
jb2_rows=""
larger=""
over_limit=""
for doc in kant ccitt bois ortiz pageseg; do
  mapfile -t pages < <(pages_in "$scans" "$doc-*.png")
  [ "${#pages[@]}" -gt 0 ] || {
    fail "no pages of $doc in $scans"
    continue
  }
  singles=$(single_page_total "$doc" default "" "${pages[@]}")
  single_page_total "$doc" lossless "" "${pages[@]}" > /dev/null
  # The resolution the pages carry, as jbg2 read it.
  dpi=$("$jbg2" info "$work/$doc-single-default/$(basename "${pages[0]}" .png).jb2" |
    awk '/^x resolution/ {print $3}')
  measure_pdfs "$doc" "$dpi" "" "${pages[@]}"
  enc=${enc_doc[$doc]}
  doc_rows="$doc_rows| $doc | ${#pages[@]} | $dpi | ${pdf_size[default]} (${pdf_streams[default]}) | ${pdf_size[lossless]} (${pdf_streams[lossless]}) | ${pdf_size[generic]} (${pdf_streams[generic]}) | $enc | $(ratio "${pdf_size[default]}" "$enc") | $(ratio "${pdf_streams[default]}" "$enc") | ${pdf_check[default]} |"$'\n'
  target "$doc, pdf --text / jbig2enc -s -p, at most 0.85" "$(ratio "${pdf_size[default]}" "$enc")" 0.85

  for page in "${pages[@]}"; do
    base=$(basename "$page" .png)
    default=$work/$doc-single-default/$base.jb2
    lossless=$work/$doc-single-lossless/$base.jb2
    jbig2dec -q -t pbm -o "$default.pbm" "$default" || fail "$default: jbig2dec"
    compare_pages "$page" "$default.pbm" || continue
    read -r x y < <("$jbg2" info "$default" | awk '/^x resolution/ {x = $3} /^y resolution/ {y = $3} END {print x, y}')
    limit=$(blob_limit "$x" "$y")
    d=$(wc -c < "$default")
    l=$(wc -c < "$lossless")
    flag=""
    if [ "$d" -gt "$l" ]; then
      flag=" **larger**"
      larger="$larger $base"
    fi
    over=""
    if [ "$blob" = size ] || [ "$blob" -gt "$limit" ]; then
      over=" **over**"
      over_limit="$over_limit $base"
    fi
    page_rows="$page_rows| $base | $x | $d | $l | $((d - l))$flag | $px / $blob | $limit$over |"$'\n'
  done

  "$jbg2" encode -q -f --text "${pages[@]}" -o "$work/$doc-default.jb2"
  "$jbg2" encode -q -f --text --lossless "${pages[@]}" -o "$work/$doc-lossless.jb2"
  check_jb2 "$work/$doc-lossless.jb2" lossless "${pages[@]}"
  lossless_check="$total_px / $max_blob"
  check_jb2 "$work/$doc-default.jb2" default "${pages[@]}"
  jb2_rows="$jb2_rows| $doc | $singles | $(wc -c < "$work/$doc-default.jb2") | $(wc -c < "$work/$doc-lossless.jb2") | $enc | $(ratio "$(wc -c < "$work/$doc-default.jb2")" "$enc") | $total_px / $max_blob | $lossless_check |"$'\n'
done

echo "#### Scanned documents"
echo
echo "| document | pages | dpi | pdf --text B (streams) | pdf --text --lossless B (streams) | pdf generic B (streams) | jbig2enc -s -p B | --text / jbig2enc | streams / jbig2enc | default: px changed / largest blob |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
printf %s "$doc_rows"
echo
echo "| page | dpi | encode --text B | --text --lossless B | default - lossless B | default: px changed / largest blob | blob limit |"
echo "|---|---:|---:|---:|---:|---|---:|"
printf %s "$page_rows"
echo
echo "| document | single-page --text files B | encode --text -o B | --text --lossless -o B | jbig2enc -s -p B | --text -o / jbig2enc | default: px changed / largest blob | lossless: px changed / largest blob |"
echo "|---|---:|---:|---:|---:|---:|---|---|"
printf %s "$jb2_rows"
echo
target "scanned pages whose default file is larger than the lossless one" "${larger:- none}"
target "scanned pages whose largest changed blob is over the limit" "${over_limit:- none}"
echo "Targets:"
printf %s "$targets"
[ "$failed" = 0 ] || echo "Some checks failed (see above)." >&2
exit "$failed"
