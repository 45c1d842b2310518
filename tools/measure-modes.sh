#!/bin/sh
# Prints, as a Markdown table, the sizes jbg2 encode writes for the eight
# CCITT test pages and for manual pages rendered at 300 dpi in generic mode,
# text mode without loss and text mode with the default settings, and how
# many pixels the default settings change (each file decoded by jbig2dec and
# by jbg2 decode, which must agree).
# Needs jbigkit-bin, jbigkit-testdata, jbig2dec, ghostscript and groff.
# Usage: tools/measure-modes.sh BUILD WORKDIR
set -eu
build=$1
work=$2
jbg2=$build/bin/jbg2
pages=$work/pages
out=$work/out
mkdir -p "$pages" "$out"
for n in 1 2 3 4 5 6 7 8; do
  jbgtopbm "/usr/share/jbigkit-testdata/ccitt$n.jbg" "$pages/ccitt$n.pbm"
done
sh "$(dirname "$0")/render-pages.sh" "$pages" 300

echo "| page | size | generic | text lossless | text default | pixels changed by the default | largest blob changed |"
echo "|---|---|---:|---:|---:|---:|---:|"
for page in "$pages"/ccitt*.pbm "$pages"/*-300.pbm; do
  name=$(basename "$page" .pbm)
  sizes=""
  for mode in generic lossless default; do
    case $mode in
      generic) options="" ;;
      lossless) options="--text --lossless" ;;
      default) options="--text" ;;
    esac
    # shellcheck disable=SC2086 # the options are separate words
    "$jbg2" encode --force $options "$page" "$out/$name-$mode.jb2"
    jbig2dec -q -t pbm -o "$out/$name-$mode.out.pbm" "$out/$name-$mode.jb2"
    "$jbg2" decode --force "$out/$name-$mode.jb2" "$out/$name-$mode.own.pbm"
    if ! "$jbg2" compare "$out/$name-$mode.out.pbm" "$out/$name-$mode.own.pbm" > /dev/null; then
      echo "$name: $mode: jbig2dec and jbg2 decode disagree" >&2
      exit 1
    fi
    status=0
    "$jbg2" compare "$page" "$out/$name-$mode.out.pbm" > "$out/$name-$mode.txt" || status=$?
    if [ "$mode" != default ] && [ "$status" -ne 0 ]; then
      echo "$name: $mode does not decode to the page" >&2
      exit 1
    fi
    sizes="$sizes | $(wc -c < "$out/$name-$mode.jb2")"
  done
  size=$("$jbg2" info "$out/$name-generic.jb2" | awk '/^width/ {w = $2} /^height/ {h = $2} END {print w "x" h}')
  changed=$(sed -n 's/^differing pixels: *\([0-9]*\) .*/\1/p' "$out/$name-default.txt")
  blob=$(sed -n 's/^largest blob: *\([0-9]*\) .*/\1/p' "$out/$name-default.txt")
  echo "| $name | $size$sizes | ${changed:-0} | ${blob:-0} |"
done
