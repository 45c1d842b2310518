#!/bin/sh
# make demo: encodes the sample page in generic mode, in text mode with the
# default (lossy) settings and in text mode without loss; decodes each file
# back with jbig2dec and with jbg2 decode, checks both against the page and
# prints the sizes side by side; then writes the page as a PDF and checks
# that poppler renders it as jbg2 decodes it.
# Usage: tools/demo.sh BUILD OUT
set -eu
build=$1
out=$2
jbg2=$build/bin/jbg2
page=samples/page.pbm
mkdir -p "$out"
in=$(wc -c < "$page")
echo "$page: $in bytes"
echo
printf '%-15s %8s %7s  %s\n' mode bytes ratio "decoded (by jbig2dec and by jbg2 decode), against the page"
for mode in generic text text-lossless; do
  case $mode in
    generic) options="" ;;
    text) options="--text" ;;
    text-lossless) options="--text --lossless" ;;
  esac
  # shellcheck disable=SC2086 # the options are separate words
  "$jbg2" encode --force $options "$page" "$out/page-$mode.jb2"
  # Two decoders: an independent one, jbig2dec, and our own.
  jbig2dec -q -t pbm -o "$out/page-$mode.jbig2dec.pbm" "$out/page-$mode.jb2"
  "$jbg2" decode --force "$out/page-$mode.jb2" "$out/page-$mode.jbg2.pbm"
  verdict=""
  for decoder in jbig2dec jbg2; do
    decoded=$out/page-$mode.$decoder.pbm
    # compare exits 1 when pixels differ: expected for the lossy settings.
    status=0
    "$jbg2" compare "$page" "$decoded" > "$decoded.txt" || status=$?
    [ "$status" -le 1 ] || { cat "$decoded.txt"; exit 1; }
    if [ "$status" -eq 0 ]; then
      said="identical"
    else
      said=$(tr '\n' ';' < "$decoded.txt" | sed 's/  */ /g; s/;$//; s/;/, /g')
    fi
    # Without loss means identical: anything else fails the demo.
    if [ "$mode" != text ] && [ "$status" -ne 0 ]; then
      echo "$mode: $decoder decodes a page that differs from the original: $said" >&2
      exit 1
    fi
    # Both decoders must agree.
    if [ -n "$verdict" ] && [ "$said" != "$verdict" ]; then
      echo "$mode: jbig2dec and jbg2 decode disagree: $verdict / $said" >&2
      exit 1
    fi
    verdict=$said
  done
  jb2=$(wc -c < "$out/page-$mode.jb2")
  printf '%-15s %8s %6s:1  %s\n' "$mode" "$jb2" "$((in / jb2))" "$verdict"
done
echo
"$jbg2" info "$out/page-text.jb2"
echo "files in $out/ (jbg2 compare --diff shows where the text-mode page differs)"
echo

# The page as a PDF, in text mode; at the page's resolution (300 dpi, as
# for any PBM) poppler must draw exactly the pixels jbg2 decodes from it.
# (A PDF is coded as a document, whose defaults differ from a single
# page's: its page is compared with its own decoding.)
pdf=$out/page.pdf
"$jbg2" pdf --force --text "$page" -o "$pdf"
"$jbg2" decode --force "$pdf" "$out/page.pdf.jbg2.pbm"
pdftoppm -mono -r 300 -singlefile "$pdf" "$out/page.poppler"
if ! "$jbg2" compare "$out/page.pdf.jbg2.pbm" "$out/page.poppler.pbm" > /dev/null; then
  echo "$pdf: poppler renders other pixels than jbg2 decode" >&2
  exit 1
fi
echo "$pdf: $(wc -c < "$pdf") bytes, one page in text mode (poppler draws it pixel for pixel)"
echo "view it with any of:"
echo "  xdg-open $pdf"
echo "  evince $pdf"
echo "  mupdf $pdf"
echo "  pdftoppm -png -r 300 $pdf $out/page-view    # then open $out/page-view-1.png"
