#!/bin/sh
# Renders the first page of a few manual pages, set by groff, to 1-bit PBM
# files with Ghostscript: NAME-300.pbm and NAME-600.pbm in OUTDIR (letter
# size: 2550x3300 and 5100x6600 pixels). Nothing rendered is kept in the
# repository. Usage: tools/render-pages.sh OUTDIR [DPI...]
set -eu
out=$1
shift
dpis=${*:-300 600}
mkdir -p "$out"
for name in groff bash ls; do
  source=""
  for candidate in /usr/share/man/man1/$name.1.gz /usr/share/man/man1/$name.1; do
    [ -f "$candidate" ] && source=$candidate && break
  done
  [ -n "$source" ] || continue
  zcat -f "$source" | groff -man -Tps -P-pletter > "$out/$name.ps" 2>/dev/null
  for dpi in $dpis; do
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r"$dpi" -dFirstPage=1 -dLastPage=1 \
       -sOutputFile="$out/$name-$dpi.pbm" "$out/$name.ps"
  done
  rm -f "$out/$name.ps"
done
ls "$out"/*.pbm >/dev/null 2>&1 || { echo "render-pages: no manual page found to render" >&2; exit 1; }
