#!/bin/sh
# make fuzz: runs each fuzz target of a fuzz build for a while, starting from
# seeds made here (the conformance files, the small wild files and the
# refinement ones of ../shared, files our encoder writes, a few round-trip
# inputs, the wild PDFs of ../shared and PDFs jbg2 pdf writes) and from the
# corpus earlier runs left in the build.
# Usage: tools/run-fuzzers.sh BUILD SECONDS [JOBS]
# Findings go to BUILD/fuzz-artifacts/TARGET/; copy each into
# fuzz/regressions/TARGET/ once it is fixed, so make test replays it.
# Exits non-zero when a target found anything.
set -eu
build=$1
seconds=$2
jobs=${3:-1}
seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
logs=$build/fuzz-logs
for target in load roundtrip pdf; do
  mkdir -p "$seeds/$target" "$corpus/$target" "$artifacts/$target"
done
mkdir -p "$logs"

# Load seeds: every conformance file, the small wild files, and our encoder's output for a few
# crops of the sample page in each template and option.
# The conformance files are other projects' files, which the project does
# not hold: they are read from the shared reference folder next to it.
shared=${JBG2_SHARED:-../shared}
if [ -d "$shared/conformance" ]; then
  cp "$shared"/conformance/*/*.jb2 "$shared"/conformance/*/*.jbig2 "$seeds/load/"
else
  echo "$shared/conformance not found: no conformance seeds" >&2
fi
# The wild files of every organisation, page count and coding (those under
# 64 KiB, which the fuzzer takes whole).
if [ -d "$shared/wild/files" ]; then
  find "$shared/wild/files" -name '*.jb*' -size -64k -exec cp {} "$seeds/load/" \;
  # The wild files with refinement, aggregate, Huffman, MMR or halftone
  # coding, all of them: those past the fuzzer's 64 KiB as their first
  # 64 KiB, which hold the first page's dictionaries and regions.
  if [ -f "$shared/wild/manifest.tsv" ]; then
    awk -F'\t' 'NR > 1 && $6 ~ /refinement|huffman|mmr|halftone/ && $7 != "-" {
        print $1 }' "$shared/wild/manifest.tsv" |
      while read -r name; do
        head -c 65536 "$shared/wild/files/$name" > "$seeds/load/$name"
      done
  fi
else
  echo "$shared/wild/files not found: no wild seeds" >&2
fi
page=samples/page.pbm
crops=$build/fuzz-crops
mkdir -p "$crops"
pamcut -left 100 -top 100 -width 240 -height 120 "$page" > "$crops/words.pbm"
pamcut -left 0 -top 0 -width 64 -height 40 "$page" > "$crops/corner.pbm"
for crop in words corner; do
  for options in "--template 0" "--template 1 --no-tpgdon" "--template 2 --no-marker" \
                 "--template 3" "--template 0 --at 2,-1,-2,-1,1,-2,-1,-2"; do
    name=$crop-$(echo "$options" | tr -c 'a-z0-9' '_').jb2
    "$build/bin/jbg2" encode --force $options "$crops/$crop.pbm" "$seeds/load/$name"
  done
  if "$build/bin/jbg2" encode --help | grep -q -- '--text'; then
    "$build/bin/jbg2" encode --force --text "$crops/$crop.pbm" "$seeds/load/$crop-text.jb2"
  fi
done

# Round-trip seeds: option bytes (see fuzz/roundtrip_fuzzer.cpp), then pixels
# from a crop's rows.
body() { tail -c "$1" "$crops/words.pbm"; }
printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000\100\000\060\000\000' > "$seeds/roundtrip/generic"
body 800 >> "$seeds/roundtrip/generic"
printf '\001\000\000\000\000\000\000\000\000\000\000\000\000\000\240\000\140\040\020\000' > "$seeds/roundtrip/text-tiled"
body 80 >> "$seeds/roundtrip/text-tiled"
printf '\203\001\002\000\000\000\000\000\000\000\000\001\000\000\200\000\100\000\000\003\004\144' > "$seeds/roundtrip/lossy-text"
body 900 >> "$seeds/roundtrip/lossy-text"
# The same as documents of three pages (bit 0x80 of the limits byte).
printf '\001\000\000\000\000\000\000\000\000\000\000\000\000\000\240\000\140\040\020\200' > "$seeds/roundtrip/text-document"
body 80 >> "$seeds/roundtrip/text-document"
printf '\203\001\002\000\000\000\000\000\000\000\000\001\000\000\200\000\100\000\000\003\004\344' > "$seeds/roundtrip/lossy-document"
body 900 >> "$seeds/roundtrip/lossy-document"
# Refined text (bit 0x80 of the palette byte), match 10, untiled words:
# without loss, and lossy as a document.
printf '\001\000\000\000\000\000\000\000\000\000\000\200\000\240\000\140\000\000\012\000' > "$seeds/roundtrip/refined-text"
body 1920 >> "$seeds/roundtrip/refined-text"
printf '\201\000\000\000\000\000\000\000\000\000\000\200\000\240\000\140\000\000\001\002\012\200' > "$seeds/roundtrip/refined-lossy-document"
body 1920 >> "$seeds/roundtrip/refined-lossy-document"
# Word pieces (bit 0x40) in a refined tiled document, and the generic
# fallback (bit 0x20) of a lossy refined page of words.
printf '\021\000\000\000\000\000\000\000\000\000\000\300\000\240\000\140\040\020\012\200' > "$seeds/roundtrip/words-document"
body 80 >> "$seeds/roundtrip/words-document"
printf '\201\000\000\000\000\000\000\000\000\000\000\240\000\240\000\140\000\000\001\002\012\000' > "$seeds/roundtrip/fallback-lossy-text"
body 1920 >> "$seeds/roundtrip/fallback-lossy-text"

# PDF seeds: the wild PDFs of the shared folder (read from there, as the
# conformance files are), our own made-up PDFs, and what jbg2 pdf writes.
if [ -d "$shared/wild/pdf" ]; then
  cp "$shared"/wild/pdf/*.pdf "$seeds/pdf/"
else
  echo "$shared/wild/pdf not found: no wild PDF seeds" >&2
fi
cp fuzz/regressions/pdf/*.pdf "$seeds/pdf/"
"$build/bin/jbg2" pdf -f -q "$crops/words.pbm" "$crops/corner.pbm" -o "$seeds/pdf/generic.pdf"
"$build/bin/jbg2" pdf -f --text "$crops/words.pbm" -o "$seeds/pdf/text.pdf"

status=0
run() {
  target=$1
  max_len=$2
  shift 2
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len="$max_len" \
         -print_final_stats=1 -artifact_prefix="$artifacts/$target/" "$@"
  [ "$jobs" -gt 1 ] && set -- -fork="$jobs" -ignore_crashes=0 "$@"
  echo "fuzz: $target for $seconds s (log: $logs/$target.log)"
  if "$build/bin/${target}_fuzzer" "$@" "$corpus/$target" "$seeds/$target" \
       > "$logs/$target.log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  # The last status line: "#RUNS ... cov: N ft: N ..." (also in fork mode).
  runs=$(grep -oE '^#[0-9]+' "$logs/$target.log" | tail -1 | tr -d '#')
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$logs/$target.log" | tail -1)
  echo "fuzz: $target $result: ${runs:-0} runs, $coverage"
  if [ "$result" = FAILED ]; then
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$logs/$target.log" | head -20
  fi
}
run load 65536 -dict=fuzz/load.dict
run roundtrip 16384
run pdf 262144 -dict=fuzz/pdf.dict
exit $status
