#!/bin/sh
# Measures jbg2 side by side with the peers on the same pages, in one run:
# jbg2 decode against jbig2dec (our generic and text-mode files, the
# symbol-mode pdfbox pages, the CCITT pages coded with MMR and the wild
# files with refinement, halftone or Huffman coding), jbg2 encode against
# JBIG-KIT's pbmtojbg, jbgtopbm as the reference for decoding JBIG1,
# libtiff's Group 4 decoder as the reference for decoding MMR, text mode
# against generic mode. Wall time comes from hyperfine (the median of RUNS runs), instruction
# counts from callgrind (stable on a busy machine), peak memory from
# /usr/bin/time (the maximum resident set size that -v reports). Prints one
# table of ratios (ours / peer) and the targets, and writes both as Markdown
# to OUT (default bench/RESULTS.md).
#
# Pages: the eight CCITT pages of jbigkit-testdata and manual pages rendered
# at 300 and 600 dpi (tools/render-pages.sh), made in WORKDIR, never kept.
#
# Usage: bench/compare.sh BUILD [WORKDIR [OUT]]
#   BUILD   a build with -DJBG2_BENCH=ON (bin/jbg2, bin/jbg2-bench-mend,
#           bin/jbg2-bench-page, bin/jbg2-bench-tile, bin/jbg2-bench-mmr,
#           bin/coder_bench)
#   WORKDIR new or empty, or one compare.sh made before (default
#           BUILD/compare); cleared first
#   OUT     where the table goes (default bench/RESULTS.md; with ROWS, only
#           WORKDIR/table.md unless OUT is given)
#   ROWS    the rows to measure, a list of: pages (our generic and text-mode
#           files, encoding, JBIG1, the large page, the coder benchmark, the
#           batches), pdfbox, mmr, refinement, halftone, huffman, scans
#           (encoding the scanned pages against jbig2enc, bench/scans.sh)
#           (default all of them), e.g. ROWS="mmr halftone" bench/compare.sh BUILD
#   RUNS    hyperfine runs per command (default 10)
#   QUICK=1 only the 300-dpi pages and one CCITT page
#   BIG=N   side of the tiled page of text for the memory rows (default
#           20000; 0: none; needs the 600-dpi pages)
#   BLOBS=WxH size of the random-blob page (default 1240x1754, a quarter of
#           A4 at 300 dpi: text mode's matching takes about a minute on the
#           whole A4 page today)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "$1" && pwd)
work=${2:-$build/compare}
rows=${ROWS:-all}
out=${3:-}
[ -z "$out" ] && [ "$rows" = all ] && out=$here/RESULTS.md
runs=${RUNS:-10}
jobs=$(nproc 2>/dev/null || echo 2)
jbg2=$build/bin/jbg2
mend=$build/bin/jbg2-bench-mend
pageWriter=$build/bin/jbg2-bench-page
tiler=$build/bin/jbg2-bench-tile
mmrFiles=$build/bin/jbg2-bench-mmr

case "$work$build" in
  *" "*) echo "compare.sh: paths with spaces are not supported" >&2; exit 2 ;;
esac
for tool in "$jbg2" "$mend" "$pageWriter" "$tiler" "$mmrFiles" jbig2dec pbmtojbg jbgtopbm hyperfine valgrind /usr/bin/time gs groff; do
  command -v "$tool" >/dev/null 2>&1 || { echo "compare.sh: $tool is missing" >&2; exit 1; }
done

# True when ROWS asks for the rows named $1.
want() {
  case " $rows " in
    *" all "* | *" $1 "*) return 0 ;;
  esac
  return 1
}

# WORKDIR is cleared before each run, so it must be new, empty or one that
# compare.sh made before (it carries a marker file).
if [ -e "$work" ] && [ ! -f "$work/.jbg2-compare" ] && [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
  echo "compare.sh: $work exists and was not made by compare.sh; give a new folder" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work/pages" "$work/files" "$work/out" "$work/measure"
: > "$work/.jbg2-compare"
pages=$work/pages
files=$work/files
outs=$work/out
measure=$work/measure

# jbg2 encode and decode keep an existing output unless told otherwise.
force=""
if "$jbg2" encode --help 2>/dev/null | grep -q -- '--force'; then force="--force"; fi
decodeForce=""
if "$jbg2" decode --help 2>/dev/null | grep -q -- '--force'; then decodeForce="--force"; fi
textMode=no
if "$jbg2" encode --help 2>/dev/null | grep -q -- '--text'; then textMode=yes; fi

echo "compare.sh: pages" >&2
ccitt="1 2 3 4 5 6 7 8"
[ "${QUICK:-0}" = 1 ] && ccitt="1"
for n in $ccitt; do
  jbgtopbm "/usr/share/jbigkit-testdata/ccitt$n.jbg" "$pages/ccitt$n.pbm"
done
if ! want pages; then
  :
elif [ "${QUICK:-0}" = 1 ]; then
  sh "$root/tools/render-pages.sh" "$pages" 300 >/dev/null
else
  sh "$root/tools/render-pages.sh" "$pages" 300 600 >/dev/null
fi

# Random 6 x 6 blobs on an 8-pixel grid: many distinct small objects, for
# text mode's matching. In text mode by default they are texture and go to
# the generic region; with nothing dropped every blob is a symbol.
blobs=${BLOBS:-1240x1754}
want pages && "$pageWriter" blobs "${blobs%x*}" "${blobs#*x}" "$pages/blobs.pbm"

# Width and height of a binary PBM as "W H": the two numbers after the
# magic number, comment lines skipped.
pbm_size() {
  head -c 200 "$1" | LC_ALL=C awk '
    /^#/ {next}
    { for (i = 1; i <= NF; i++) { if (seen++ == 0) continue; size[seen - 1] = $i; if (seen == 3) { print size[1], size[2]; exit } } }'
}
# Width and height of the first generic region of a file jbg2 encode wrote:
# its region information follows the file header (13 bytes), the page
# information segment (30) and the region's segment header (11).
region_size() {
  od -An -v -tu1 -j54 -N8 "$1" | awk '{
    printf "%d %d\n", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }'
}

echo "compare.sh: files" >&2
cases=$work/cases
: > "$cases"
# One comparison: kind|page|pixels|bound bytes of ours (0: none)|ours|peer
add_case() {
  echo "$1|$2|$3|$4|$5|$6" >> "$cases"
}
mb16=16777216
for page in "$pages"/*.pbm; do
  want pages || break
  name=$(basename "$page" .pbm)
  if [ "$name" = blobs ]; then
    if [ "$textMode" = yes ]; then
      set -- $(pbm_size "$page")
      pixels=$(($1 * $2))
      add_case "encode text vs generic" "$name" "$pixels" $((5 * pixels + mb16)) \
        "$jbg2 encode $force --text $page $outs/@.jb2" \
        "$jbg2 encode $force $page $outs/@.jb2"
      add_case "encode text, nothing dropped, vs generic" "$name" "$pixels" $((5 * pixels + mb16)) \
        "$jbg2 encode $force --text --noise 0 --diff-min 0 $page $outs/@.jb2" \
        "$jbg2 encode $force $page $outs/@.jb2"
    fi
    continue
  fi
  set -- $(pbm_size "$page")
  w=$1
  h=$2
  pixels=$((w * h))
  packed=$(((w / 8 + 8) * h))
  "$jbg2" encode $force --tpgdon "$page" "$files/$name.jb2"
  "$jbg2" encode $force --no-tpgdon "$page" "$files/$name-notp.jb2"
  pbmtojbg "$page" "$files/$name.jbg"
  jbig2dec -q -t pbm -o "$outs/check.pbm" "$files/$name.jb2"
  if ! cmp -s "$outs/check.pbm" "$page"; then
    "$jbg2" compare "$page" "$outs/check.pbm" >/dev/null || {
      echo "compare.sh: $name.jb2 does not decode to the page with jbig2dec" >&2; exit 1; }
  fi
  for variant in "" -notp; do
    set -- $(region_size "$files/$name$variant.jb2")
    bound=$((packed + $1 * $2 + mb16))
    kind="decode generic"
    [ "$variant" = -notp ] && kind="decode generic, no TPGDON"
    add_case "$kind" "$name" "$pixels" "$bound" \
      "$jbg2 decode $decodeForce $files/$name$variant.jb2 $outs/@.pbm" \
      "jbig2dec -q -t pbm -o $outs/@.pbm $files/$name$variant.jb2"
  done
  add_case "decode JBIG1 reference (jbgtopbm)" "$name" "$pixels" 0 \
    "$jbg2 decode $decodeForce $files/$name.jb2 $outs/@.pbm" \
    "jbgtopbm $files/$name.jbg $outs/@.pbm"
  add_case "encode generic vs pbmtojbg" "$name" "$pixels" $((2 * pixels + mb16)) \
    "$jbg2 encode $force $page $outs/@.jb2" \
    "pbmtojbg $page $outs/@.jbg"
  if [ "$textMode" = yes ]; then
    "$jbg2" encode $force --text "$page" "$files/$name-text.jb2"
    add_case "decode text mode" "$name" "$pixels" $((packed + pixels + mb16)) \
      "$jbg2 decode $decodeForce $files/$name-text.jb2 $outs/@.pbm" \
      "jbig2dec -q -t pbm -o $outs/@.pbm $files/$name-text.jb2"
    # The extraction holds four page-sized images besides the page itself.
    add_case "encode text vs generic" "$name" "$pixels" $((5 * pixels + mb16)) \
      "$jbg2 encode $force --text $page $outs/@.jb2" \
      "$jbg2 encode $force $page $outs/@.jb2"
  fi
done
# A 20000 x 20000 page of text (400 Mpixels, 50 MB packed), the 600-dpi
# bash page tiled: memory must follow the packed page. Bounds: decode and
# generic encode 1.3 x the packed page + 16 MB, text mode 4 x + 16 MB.
big=${BIG:-20000}
if want pages && [ -f "$pages/bash-600.pbm" ] && [ "$big" != 0 ]; then
  bigPage=$work/big-text.pbm
  "$tiler" "$pages/bash-600.pbm" "$big" "$big" "$bigPage"
  pixels=$((big * big))
  packed=$(((big + 7) / 8 * big))
  "$jbg2" encode $force "$bigPage" "$files/big-text.jb2"
  add_case "decode generic, 400-Mpixel page" "text-$big" "$pixels" $((packed * 13 / 10 + mb16)) \
    "$jbg2 decode $decodeForce $files/big-text.jb2 $outs/@.pbm" \
    "jbig2dec -q -t pbm -o $outs/@.pbm $files/big-text.jb2"
  add_case "encode generic vs pbmtojbg, 400-Mpixel page" "text-$big" "$pixels" $((packed * 13 / 10 + mb16)) \
    "$jbg2 encode $force $bigPage $outs/@.jb2" \
    "pbmtojbg $bigPage $outs/@.jbg"
  if [ "$textMode" = yes ]; then
    add_case "encode text vs generic, 400-Mpixel page" "text-$big" "$pixels" $((4 * packed + mb16)) \
      "$jbg2 encode $force --text $bigPage $outs/@.jb2" \
      "$jbg2 encode $force $bigPage $outs/@.jb2"
  fi
fi
# The pdfbox files are another project's, read from the shared reference
# folder next to the project.
for source in "$root"/../shared/conformance/pdfbox/*.jb2; do
  want pdfbox || break
  [ -e "$source" ] || { echo "$root/../shared/conformance not found: no pdfbox cases" >&2; break; }
  name=pdfbox-$(basename "$source" .jb2)
  "$mend" "$source" "$files/$name.jb2"
  # Its dictionary comes before the page information, which jbg2 info wants
  # first: the size comes from the decoded page.
  jbig2dec -q -t pbm -o "$outs/size.pbm" "$files/$name.jb2"
  set -- $(pbm_size "$outs/size.pbm")
  pixels=$(($1 * $2))
  add_case "decode symbol mode (pdfbox)" "$name" "$pixels" $((($1 / 8 + 8) * $2 + pixels + mb16)) \
    "$jbg2 decode $decodeForce $files/$name.jb2 $outs/@.pbm" \
    "jbig2dec -q -t pbm -o $outs/@.pbm $files/$name.jb2"
done

# The CCITT pages coded by libtiff's Group 4 encoder, each as a JBIG2 file
# with one MMR generic region and as a TIFF with the same coded bytes
# (bench/MmrPageFiles.cpp): jbg2 decode against jbig2dec and against
# libtiff's decoding of the TIFF. Each group is summed into one row.
for n in $ccitt; do
  want mmr || break
  page=$pages/ccitt$n.pbm
  name=ccitt$n-mmr
  "$mmrFiles" write "$page" "$files/$name.jb2" "$files/$name.tif"
  for check in "$jbg2 decode -q $decodeForce $files/$name.jb2 $outs/check.pbm" \
    "jbig2dec -q -t pbm -o $outs/check.pbm $files/$name.jb2" \
    "$mmrFiles decode-tiff $files/$name.tif $outs/check.pbm"; do
    rm -f "$outs/check.pbm"
    $check
    "$jbg2" compare "$page" "$outs/check.pbm" >/dev/null || {
      echo "compare.sh: $name: $check does not give the page back" >&2; exit 1; }
  done
  set -- $(pbm_size "$page")
  pixels=$(($1 * $2))
  add_case "decode MMR vs jbig2dec, CCITT pages" "$name" "$pixels" 0 \
    "$jbg2 decode $decodeForce $files/$name.jb2 $outs/@.pbm" \
    "jbig2dec -q -t pbm -o $outs/@.pbm $files/$name.jb2"
  add_case "decode MMR vs libtiff Group 4, CCITT pages" "$name" "$pixels" 0 \
    "$jbg2 decode $decodeForce $files/$name.jb2 $outs/@.pbm" \
    "$mmrFiles decode-tiff $files/$name.tif $outs/@.pbm"
done

# The wild files with refinement and aggregate coding, with halftone
# coding and with Huffman coding, each in up to three groups
# (bench/wild-cases.sh), read from the shared reference folder.
wildLeft=$work/wild-left-out
: > "$wildLeft"
for group in refinement halftone huffman; do
  want "$group" || continue
  if [ -f "$root/../shared/wild/manifest.tsv" ]; then
    sh "$here/wild-cases.sh" "$group" "$jbg2" "$root/../shared/wild" "$work/wild-$group" "$outs" \
      "$cases" "$wildLeft"
  else
    echo "$root/../shared/wild not found: no $group rows" >&2
  fi
done

# Every command gets an id and its own output file (@ in the command).
commands=$measure/commands
: > "$commands"
n=0
while IFS='|' read -r kind page pixels bound ours peer; do
  n=$((n + 1))
  echo "$n" "$(echo "$ours" | sed "s|@|c$n-ours|g")" >> "$commands"
  echo "$n" "$(echo "$peer" | sed "s|@|c$n-peer|g")" >> "$commands"
done < "$cases"

# The decoders must agree on every file before anything is timed.
while IFS='|' read -r kind page pixels bound ours peer; do
  case "$kind" in
    # Checked against their expected images when they were added.
    "decode refinement"* | "decode halftone"* | "decode Huffman"*) ;;
    decode*)
      a=$(echo "$ours" | sed "s|@|agree-ours|g")
      b=$(echo "$peer" | sed "s|@|agree-peer|g")
      $a && $b
      oursOut=$outs/agree-ours.pbm
      peerOut=$outs/agree-peer.pbm
      if ! cmp -s "$oursOut" "$peerOut" && ! "$jbg2" compare "$oursOut" "$peerOut" >/dev/null; then
        echo "compare.sh: $kind $page: jbg2 and the peer decode different pages" >&2
        exit 1
      fi
      rm -f "$oursOut" "$peerOut" ;;
  esac
done < "$cases"

echo "compare.sh: instruction counts ($(wc -l < "$commands") commands, $jobs at a time)" >&2
i=0
while read -r id command; do
  i=$((i + 1))
  echo "$command" > "$measure/$i.cmd"
done < "$commands"
ls "$measure"/*.cmd | xargs -P "$jobs" -I{} sh -c \
  'valgrind --tool=callgrind --callgrind-out-file=/dev/null $(cat "$1") >/dev/null 2>"$1.cg" || { echo "failed: $(cat "$1")" >&2; exit 1; }' _ {}

echo "compare.sh: peak memory" >&2
i=0
while read -r id command; do
  i=$((i + 1))
  /usr/bin/time -f %M -o "$measure/$i.mem" $command >/dev/null
done < "$commands"

echo "compare.sh: wall time ($runs runs each, ours and the peer interleaved)" >&2
n=0
while IFS='|' read -r kind page pixels bound ours peer; do
  n=$((n + 1))
  a=$(echo "$ours" | sed "s|@|c$n-ours|g")
  b=$(echo "$peer" | sed "s|@|c$n-peer|g")
  # Every run writes a new file, as a run on a page usually does: jbg2
  # waits for the disk only when it replaces a file, which the peers never do.
  fresh="rm -f"
  for side in ours peer; do
    for ext in pbm jb2 jbg; do fresh="$fresh $outs/c$n-$side.$ext"; done
  done
  # The pages of a multi-page file, as the runs above wrote them.
  for page in "$outs/c$n-ours"-*.pbm; do
    [ -e "$page" ] && fresh="$fresh $page"
  done
  hyperfine -N -w 2 -r "$runs" --prepare "$fresh" --export-csv "$measure/$n.csv" "$a" "$b" \
    >/dev/null 2>&1 </dev/null
done < "$cases"

# Google Benchmark: the generic decoder's cost per pixel against one bare
# decision of the MQ decoder, measured in one run of the program.
gbench=$measure/coder.json
want pages && "$build/bin/coder_bench" --benchmark_format=json \
  --benchmark_filter='BM_MqDecode(Sequence|Skewed)$|BM_GenericDecode/template:0/tpgdon:0/movedAT:0' \
  > "$gbench" 2>/dev/null

instructions() {
  awk '/Collected :/ {print $NF}' "$measure/$1.cmd.cg"
}
results=$measure/results
: > "$results"
n=0
while IFS='|' read -r kind page pixels bound ours peer; do
  n=$((n + 1))
  oursId=$((2 * n - 1))
  peerId=$((2 * n))
  times=$(awk -F, 'NR > 1 {printf "%s ", $4}' "$measure/$n.csv")
  # CPU time: the mean user plus system time of the runs.
  cpu=$(awk -F, 'NR > 1 {printf "%.9f ", $5 + $6}' "$measure/$n.csv")
  echo "$kind|$page|$pixels|$bound|$times|$(instructions $oursId) $(instructions $peerId)|$(cat "$measure/$oursId.mem") $(cat "$measure/$peerId.mem")|$cpu" >> "$results"
done < "$cases"

# The rows of file groups (the wild files, the MMR pages): each group as one
# row, summed over its files (times, instructions, CPU time, pixels), its
# memory the largest of any file.
awk -F'|' '
  $1 ~ /^decode (refinement|halftone|Huffman|MMR)/ {
    k = $1
    if (!(k in files)) order[++groups] = k
    files[k]++; pixels[k] += $3
    split($5, t, " "); split($6, c, " "); split($7, m, " "); split($8, u, " ")
    t1[k] += t[1]; t2[k] += t[2]; c1[k] += c[1]; c2[k] += c[2]; u1[k] += u[1]; u2[k] += u[2]
    if (m[1] > m1[k]) m1[k] = m[1]
    if (m[2] > m2[k]) m2[k] = m[2]
    next }
  { print }
  END {
    for (g = 1; g <= groups; g++) {
      k = order[g]
      printf "%s|%d %s|%.0f|0|%.9f %.9f |%.0f %.0f|%d %d|%.9f %.9f \n", k, files[k],
        files[k] == 1 ? "file" : "files", pixels[k],
        t1[k], t2[k], c1[k], c2[k], m1[k], m2[k], u1[k], u2[k] } }' "$results" > "$results.grouped"
mv "$results.grouped" "$results"

{
  echo "# jbg2 against the peers"
  echo
  echo "Made by \`make bench\` (bench/compare.sh) on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "- Machine: $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo), $jobs processors, $(awk '/MemTotal/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo), $(uname -sr); load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- Versions: jbg2 $(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown), $(jbig2dec --version 2>&1 | head -1), JBIG-KIT $(dpkg-query -W -f='${Version}' jbigkit-bin 2>/dev/null) (pbmtojbg, jbgtopbm), $(hyperfine --version), $(valgrind --version), $(g++ --version | head -1)"
  echo "- Time: median of $runs hyperfine runs (ours and the peer interleaved in one hyperfine call, each run writing a new output file); CPU time: the mean user + system time of those runs; instructions: callgrind, whole process; memory: maximum resident set size (/usr/bin/time)."
  echo "- Ratios are ours / peer: below 1 means jbg2 is faster or smaller. For \"encode text vs generic\" the peer is jbg2's own generic mode."
  echo "- Memory bound: what the targets allow jbg2 on that file (decode: packed page + the largest region image + 16 MB; generic encode: 2 bytes per pixel + 16 MB; text mode: the page and the four page-sized images of the extraction + 16 MB; the 400-Mpixel page: decode and generic encode 1.3 x the packed page + 16 MB, text mode 4 x the packed page + 16 MB)."
  echo
  echo "| comparison | page | Mpixels | ours ms | peer ms | time | ours Minstr | peer Minstr | instr | ours MB | peer MB | memory | bound MB |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk -F'|' '{
    split($5, t, " "); split($6, c, " "); split($7, m, " ");
    bound = $4 > 0 ? sprintf("%.1f", $4 / 1048576) : "-";
    printf "| %s | %s | %.2f | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f | %s |\n",
      $1, $2, $3 / 1e6, t[1] * 1e3, t[2] * 1e3, t[1] / t[2], c[1] / 1e6, c[2] / 1e6, c[1] / c[2],
      m[1] / 1024, m[2] / 1024, m[1] / m[2], bound }' "$results"
  echo
  echo "## Targets"
  echo
  echo "| target | limit | measured (worst case) | |"
  echo "|---|---|---|---|"
  # Worst ratio of a kind over the 300-dpi text pages (or every page: all).
  worst() {
    awk -F'|' -v kind="$1" -v field="$2" -v pages="$3" '
      $1 == kind && (pages == "all" || $2 ~ /-300$/) {
        split($5, t, " "); split($6, c, " "); split($8, u, " ");
        r = field == "time" ? t[1] / t[2] : field == "cpu" ? u[1] / u[2] : c[1] / c[2];
        if (r > worst) { worst = r; at = $2 } }
      END { if (at == "") print "none"; else printf "%.2f %s\n", worst, at }' "$results"
  }
  target_row() { # label limit kind field pages
    set -- "$1" "$2" $(worst "$3" "$4" "$5")
    if [ "$3" = none ]; then
      echo "| $1 | $2 | not measured | |"
    else
      verdict=$(awk -v r="$3" -v l="$2" 'BEGIN { print (r <= l ? "met" : sprintf("missed by %.0f %%", (r / l - 1) * 100)) }')
      # The page, or a group's "N files".
      label=$1 limit=$2 ratio=$3
      shift 3
      echo "| $label | $limit | $ratio ($*) | $verdict |"
    fi
  }
  target_row "generic decode, instructions vs jbig2dec (TPGDON on)" 0.5 "decode generic" instr 300
  target_row "generic decode, instructions vs jbig2dec (TPGDON off)" 0.5 "decode generic, no TPGDON" instr 300
  target_row "generic decode, wall time vs jbig2dec (TPGDON on)" 0.6 "decode generic" time 300
  target_row "generic decode, wall time vs jbig2dec (TPGDON off)" 0.6 "decode generic, no TPGDON" time 300
  target_row "symbol-mode decode (our text-mode files), wall time vs jbig2dec" 0.6 "decode text mode" time 300
  target_row "symbol-mode decode (our text-mode files), instructions vs jbig2dec, every page" 0.5 "decode text mode" instr all
  target_row "symbol-mode decode (our text-mode files), CPU time (user + system) vs jbig2dec, every page" 0.6 "decode text mode" cpu all
  target_row "symbol-mode decode (pdfbox pages), wall time vs jbig2dec" 0.6 "decode symbol mode (pdfbox)" time all
  target_row "refinement decode (real-world streams), instructions vs jbig2dec, summed" 0.5 "decode refinement, real-world streams" instr all
  target_row "refinement decode (Serenity test files), instructions vs jbig2dec, summed" 0.5 "decode refinement, Serenity test files" instr all
  target_row "refinement decode (UBC test bitstreams), instructions vs jbig2dec, summed" 0.5 "decode refinement, UBC test bitstreams" instr all
  target_row "halftone decode (Serenity test files), instructions vs jbig2dec, summed" 0.5 "decode halftone, Serenity test files" instr all
  target_row "halftone decode (UBC test bitstreams), instructions vs jbig2dec, summed" 0.5 "decode halftone, UBC test bitstreams" instr all
  target_row "Huffman decode (real-world streams), instructions vs jbig2dec, summed" 0.5 "decode Huffman, real-world streams" instr all
  target_row "Huffman decode (Serenity test files), instructions vs jbig2dec, summed" 0.5 "decode Huffman, Serenity test files" instr all
  target_row "Huffman decode (UBC test bitstreams), instructions vs jbig2dec, summed" 0.5 "decode Huffman, UBC test bitstreams" instr all
  target_row "MMR decode (CCITT pages), instructions vs jbig2dec, summed" 0.5 "decode MMR vs jbig2dec, CCITT pages" instr all
  target_row "generic encode, wall time vs pbmtojbg" 0.6 "encode generic vs pbmtojbg" time 300
  target_row "text-mode encode vs generic encode of the page, wall time" 1.0 "encode text vs generic" time 300
  target_row "random-blob page in text mode (nothing dropped: every blob a symbol) vs generic, wall time" 3.0 "encode text, nothing dropped, vs generic" time all
  # Peak memory against the bounds, over every page.
  awk -F'|' '$4 > 0 { split($7, m, " "); r = m[1] * 1024 / $4;
      if (r > worst[$1]) { worst[$1] = r; at[$1] = $2 } }
    END { for (k in worst) printf "| peak memory, %s | 1.00 of the bound | %.2f (%s) | %s |\n",
      k, worst[k], at[k], worst[k] <= 1 ? "met" : sprintf("missed by %.0f %%", (worst[k] - 1) * 100) }' "$results" | sort
  if [ -f "$gbench" ]; then
    awk '
      /"name":/ { name = $2; gsub(/[",]/, "", name) }
      /"items_per_second":/ { value = $2; gsub(/,/, "", value); rate[name] = value }
      END {
        px = rate["BM_GenericDecode/template:0/tpgdon:0/movedAT:0"];
        bare = rate["BM_MqDecodeSkewed"] > rate["BM_MqDecodeSequence"] ? rate["BM_MqDecodeSkewed"] : rate["BM_MqDecodeSequence"];
        if (px > 0 && bare > 0) {
          r = bare / px;
          printf "| generic decoder per pixel vs one bare MqDecode decision (Google Benchmark, letter page, template 0, no TPGDON; the faster of the two MQ runs) | 1.5 | %.2f (%.2f ns per pixel, %.2f ns per decision) | %s |\n",
            r, 1e9 / px, 1e9 / bare, r <= 1.5 ? "met" : sprintf("missed by %.0f %%", (r / 1.5 - 1) * 100) } }' "$gbench"
  fi
} > "$work/table.md"
{
  echo
  echo "The refinement, halftone and Huffman rows are the wild files with that coding that have an expected image, each coding in up to three groups by the files' source (bench/wild-cases.sh). The MMR rows are the CCITT pages coded by libtiff's Group 4 encoder (Debian's libtiff $(dpkg-query -W -f='${Version}' libtiff6 2>/dev/null)), each as a JBIG2 file with one MMR generic region and as a TIFF with the same coded bytes (bench/MmrPageFiles.cpp); the libtiff reference is jbg2-bench-mmr decode-tiff, which reads the TIFF, decodes its strip with TIFFReadEncodedStrip and writes the PBM, as jbg2 decode does with the JBIG2 file. Each of these rows sums the times, instructions and pixels of its files (memory: the largest)."
  if [ -s "$wildLeft" ]; then
    echo
    echo "Left out of the wild rows (a file jbg2 refuses is measured once jbg2 decodes it):"
    echo
    sed 's/^/- /' "$wildLeft"
  fi
} >> "$work/table.md"

# Batches, when jbg2 encode takes several inputs at once.
if ! want pages; then
  :
elif "$jbg2" encode --help 2>/dev/null | grep -q -- '--jobs'; then
  echo "compare.sh: batches" >&2
  batch=$work/batch
  mkdir -p "$batch/in" "$batch/out"
  i=0
  while [ "$i" -lt $((4 * jobs)) ]; do
    for page in "$pages"/ccitt*.pbm "$pages"/*-300.pbm; do
      i=$((i + 1))
      ln -s "$page" "$batch/in/p$i.pbm"
    done
  done
  inputs=$(echo "$batch"/in/*.pbm)
  {
    echo
    echo "## Batches: jbg2 encode --jobs N on $i pages"
    echo
    echo "| N | median s | throughput vs one job | per job | |"
    echo "|---:|---:|---:|---:|---|"
  } >> "$work/table.md"
  single=""
  n=1
  while :; do
    hyperfine -N -w 1 -r 3 --export-csv "$batch/$n.csv" \
      "$jbg2 encode -q $force --jobs $n --out-dir $batch/out $inputs" >/dev/null 2>&1 </dev/null
    median=$(awk -F, 'NR == 2 {print $4}' "$batch/$n.csv")
    [ -z "$single" ] && single=$median
    awk -v n="$n" -v t="$median" -v s="$single" 'BEGIN {
      speed = s / t; per = speed / n;
      printf "| %d | %.2f | %.2f | %.2f | %s |\n", n, t, speed, per, (per >= 0.8 ? "met" : "missed") }' >> "$work/table.md"
    [ "$n" -ge "$jobs" ] && break
    n=$((n * 2))
    [ "$n" -gt "$jobs" ] && n=$jobs
  done
else
  printf '\n## Batches\n\nNot measured: this jbg2 encode has no --jobs.\n' >> "$work/table.md"
fi

want pages && [ "$textMode" = yes ] && sh "$here/batch.sh" "$jbg2" "$work/batch-a3" "$work/table.md"
want scans && sh "$here/scans.sh" "$jbg2" "$work/scans" "$work/table.md"
cat "$work/table.md"
if [ -n "$out" ]; then
  cp "$work/table.md" "$out"
  echo "compare.sh: wrote $out" >&2
else
  echo "compare.sh: wrote $work/table.md (only ROWS=\"$rows\")" >&2
fi
