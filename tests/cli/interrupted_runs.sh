#!/bin/sh
# Stops jbg2 runs (one encode, batches of encodes and decodes) with SIGTERM,
# two SIGTERMs or SIGKILL at random moments, then checks that every output
# present is whole (it decodes) and that the next run into the folder
# leaves no temporary file of the stopped ones behind.
# Usage: interrupted_runs.sh JBG2 [ROUNDS]
set -u
jbg2=$1
rounds=${2:-12}
work=$(mktemp -d "${TMPDIR:-/tmp}/jbg2-interrupted-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() {
    echo "interrupted_runs: $*" >&2
    exit 1
}

# Noise pages: slow to code in text mode, so a signal finds work under way.
mkdir "$work/in" "$work/coded" "$work/out"
for i in 1 2 3 4 5 6; do
    { printf 'P4\n800 1000\n'; head -c 100000 /dev/urandom; } >"$work/in/p$i.pbm"
    "$jbg2" encode "$work/in/p$i.pbm" "$work/coded/p$i.jb2" || fail "cannot make the inputs"
done

# Every output present must be whole: a JBIG2 file decodes, a PBM reads.
check_outputs() {
    for f in "$work"/out/*; do
        [ -e "$f" ] || continue
        case $f in
        *.jb2) "$jbg2" decode "$f" /dev/null 2>/dev/null || fail "partial output $f" ;;
        *.pbm) "$jbg2" encode "$f" /dev/null 2>/dev/null || fail "partial output $f" ;;
        esac
    done
}

leftovers=0
i=0
while [ "$i" -lt "$rounds" ]; do
    case $((i % 3)) in
    0) "$jbg2" encode -f --text "$work/in/p1.pbm" "$work/out/single.jb2" 2>/dev/null & ;;
    1) "$jbg2" encode -f -q -j 2 --text --out-dir "$work/out" "$work"/in/*.pbm 2>/dev/null & ;;
    2) "$jbg2" decode -f -q -j 2 --out-dir "$work/out" "$work"/coded/*.jb2 2>/dev/null & ;;
    esac
    pid=$!
    # A moment between 0 and 0.3 s into the run.
    sleep "$(awk -v seed="$$$i" 'BEGIN { srand(seed); printf "%.3f", rand() * 0.3 }')"
    case $((i % 4)) in
    0 | 2) kill -KILL "$pid" 2>/dev/null ;;
    1) kill -TERM "$pid" 2>/dev/null ;;
    3)
        kill -TERM "$pid" 2>/dev/null
        kill -TERM "$pid" 2>/dev/null
        ;;
    esac
    wait "$pid"
    check_outputs
    left=$(ls -A "$work/out" | grep -c '\.tmp$')
    leftovers=$((leftovers + left))
    i=$((i + 1))
done

# The next run into the folder removes what the stopped runs left.
"$jbg2" encode -f -q --out-dir "$work/out" "$work/in/p1.pbm" || fail "the last run failed"
check_outputs
stale=$(ls -A "$work/out" | grep '\.tmp$')
[ -z "$stale" ] || fail "temporary files left behind: $stale"
echo "interrupted_runs: $rounds runs stopped, $leftovers temporary files left by them, none after the next run"
