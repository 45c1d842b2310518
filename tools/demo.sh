#!/bin/sh
# make demo: encodes the sample page, decodes it back, checks that every
# pixel survived and prints both sizes. Usage: tools/demo.sh BUILD OUT
set -eu
build=$1
out=$2
page=samples/page.pbm
mkdir -p "$out"
"$build/bin/jbg2" encode "$page" "$out/page.jb2"
"$build/bin/jbg2" info "$out/page.jb2"
# The decoding side is an independent decoder, jbig2dec.
jbig2dec -q -t pbm -o "$out/page.decoded.pbm" "$out/page.jb2"
printf 'round trip:     '
"$build/bin/jbg2-pbm-same" "$page" "$out/page.decoded.pbm"
in=$(wc -c < "$page")
jb2=$(wc -c < "$out/page.jb2")
echo "sizes:          $page $in bytes, $out/page.jb2 $jb2 bytes ($((in / jb2)):1)"
