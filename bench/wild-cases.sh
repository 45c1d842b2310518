#!/bin/sh
# One group of wild rows of bench/compare.sh: the wild files of the shared
# folder with one kind of coding that have an expected image, decoded by
# jbg2 and by jbig2dec. GROUP picks them from the manifest:
#   refinement  refinement or aggregation (and no Huffman, MMR or halftone),
#               by the unsupported column as the manifest was made
#   halftone    halftone regions or pattern dictionaries (and no Huffman), by
#               the coding flags of the features column
#   huffman     Huffman-coded symbol dictionaries or text regions, or code
#               table segments, by the coding flags of the features column
# Each file becomes one comparison line of CASES, its kind naming the group
# and the file's source (compare.sh sums each kind into one row):
#   real-world streams  the PDF streams (pdfreal-*) and pdfbox's files
#                       (pdfbox-*, every page decoded)
#   Serenity test files the small files of SerenityOS's test suite
#   UBC test bitstreams the 1999 UBC encoder's files
# A file jbig2dec fails on (exit status not 0, or a first page other than
# the expected image) or jbg2 cannot decode (it refuses a coding it does not
# know yet, say) is left out and named in LEFT; a file whose first page jbg2
# decodes to anything but the expected image stops the run (status 1), as a
# disagreement does in compare.sh. The files are read where they are, never
# copied.
#
# Usage: bench/wild-cases.sh GROUP JBG2 WILD WORK OUTS CASES LEFT
#   GROUP  refinement, halftone or huffman
#   JBG2   the jbg2 program
#   WILD   the shared wild folder (manifest.tsv, files/, expected/)
#   WORK   a folder for the outputs of the checks and the expected images
#   OUTS   the folder the measured commands write into (@ in their names)
#   CASES  the comparison lines are appended here (compare.sh's format)
#   LEFT   the files left out are appended here, one line each
set -eu
group=$1
jbg2=$2
wild=$3
work=$4
outs=$5
cases=$6
left=$7
case "$group" in
  refinement) label=refinement select='$6 ~ /refinement/ && $6 !~ /huffman|mmr|halftone/' ;;
  halftone) label=halftone select='$5 ~ /halftone|patterndict/ && $5 !~ /sbhuff|sdhuff|tables/' ;;
  huffman) label=Huffman select='$5 ~ /sbhuff|sdhuff|tables/' ;;
  *) echo "wild-cases.sh: unknown group '$group'" >&2; exit 2 ;;
esac

decodeForce=""
if "$jbg2" decode --help 2>/dev/null | grep -q -- '--force'; then decodeForce="--force"; fi

# Width and height of a binary PBM as "W H" (comment lines skipped).
pbm_size() {
  head -c 200 "$1" | LC_ALL=C awk '
    /^#/ {next}
    { for (i = 1; i <= NF; i++) { if (seen++ == 0) continue; size[seen - 1] = $i; if (seen == 3) { print size[1], size[2]; exit } } }'
}

mkdir -p "$work"
awk -F'\t' "NR > 1 && $select && \$7 != \"-\" { print \$1, \$7 }" "$wild/manifest.tsv" |
  while read -r name expected; do
    case "$name" in
      pdfreal-* | pdfbox-*) kind="decode $label, real-world streams" ;;
      serenity-*) kind="decode $label, Serenity test files" ;;
      *) kind="decode $label, UBC test bitstreams" ;;
    esac
    input=$wild/files/$name
    base=${name%.jb2}
    case "$expected" in
      *.gz) gzip -dc "$wild/expected/$expected" > "$work/expected.pbm" ;;
      *) cp "$wild/expected/$expected" "$work/expected.pbm" ;;
    esac
    if ! jbig2dec -q -t pbm -o "$work/peer.pbm" "$input" >/dev/null 2>&1; then
      echo "$kind: $name (jbig2dec fails)" >> "$left"
      continue
    fi
    # jbig2dec exits 0 also when it gave up part of the way (on a segment
    # type it does not know, say): its figure would then count work it did
    # not do. Its first page (it writes the pages one after another) must
    # be the expected image.
    set -- $(pbm_size "$work/peer.pbm")
    head -c $(($(head -2 "$work/peer.pbm" | wc -c) + ($1 + 7) / 8 * $2)) "$work/peer.pbm" \
      > "$work/peer-first.pbm"
    if ! cmp -s "$work/peer-first.pbm" "$work/expected.pbm" &&
      ! "$jbg2" compare "$work/expected.pbm" "$work/peer-first.pbm" >/dev/null 2>&1; then
      echo "$kind: $name (jbig2dec decodes another page)" >> "$left"
      continue
    fi
    rm -f "$work"/ours*.pbm
    if ! "$jbg2" decode -q $decodeForce "$input" "$work/ours.pbm" 2> "$work/ours.err"; then
      # jbg2's message without its "jbg2: FILE: " in front.
      echo "$kind: $name ($(head -1 "$work/ours.err" | sed "s|^jbg2: $input: ||"))" >> "$left"
      continue
    fi
    # One output for a page, OUT-1.pbm ... (or -01 ...) for several: the
    # expected image is the first page's.
    first=$(ls "$work"/ours*.pbm | head -1)
    if ! cmp -s "$first" "$work/expected.pbm" &&
      ! "$jbg2" compare "$work/expected.pbm" "$first" >/dev/null 2>&1; then
      echo "wild-cases.sh: $name: jbg2 decodes a page other than the expected image" >&2
      exit 1
    fi
    pixels=0
    for page in "$work"/ours*.pbm; do
      set -- $(pbm_size "$page")
      pixels=$((pixels + $1 * $2))
    done
    echo "$kind|$base|$pixels|0|$jbg2 decode $decodeForce $input $outs/@.pbm|jbig2dec -q -t pbm -o $outs/@.pbm $input" >> "$cases"
  done
rm -f "$work"/ours*.pbm "$work"/peer*.pbm "$work/expected.pbm" "$work/ours.err"
