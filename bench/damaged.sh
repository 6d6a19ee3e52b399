#!/bin/sh
# What damaged files and a scan's candidates cost the modes that only read: -t and -l --json over
# 1000 small movies (2 to 8 KB, half CWS), whole and with their last 3 bytes cut, and -t --scan
# over files holding 10,000 and 20,000 candidate headers beside a file of none. Prints Markdown
# tables of the median of 7 runs. TOOL=path times another build of the program.
#   bench/damaged.sh
#   TOOL=/elsewhere/build/swfconv bench/damaged.sh
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target swfconv baseline make_movie >/dev/null
tool=${TOOL:-$PWD/$build/swfconv}
base=$PWD/$build/baseline
work=$(mktemp -d "${BENCH_DIR:-$PWD/$build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

# The median wall time, in seconds, of 7 runs of COMMAND; its status does not count.
median() {
    for run in 1 2 3 4 5 6 7; do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
    done | sort -n | sed -n 4p
}

mkdir "$work/whole" "$work/cut"
awk 'BEGIN { srand(7); for (i = 0; i < 1000; i++) printf "%d\n", 2000 + rand() * 6000 }' |
    while read -r bytes; do
        i=$((${i:-0} + 1))
        "$PWD/$build/make_movie" "$bytes" "$i" "$work/whole/m$i.swf"
        if [ $((i % 2)) = 0 ]; then
            "$base" c 9 "$work/whole/m$i.swf" "$work/c.swf" >/dev/null
            mv "$work/c.swf" "$work/whole/m$i.swf"
        fi
        size=$(wc -c <"$work/whole/m$i.swf")
        head -c $((size - 3)) "$work/whole/m$i.swf" >"$work/cut/m$i.swf"
    done

echo "| 1000 small movies | whole, s | last 3 bytes cut, s | cut / whole |"
echo "|---|---|---|---|"
for mode in "-t" "-l --json"; do
    # The mode's words are split on purpose.
    # shellcheck disable=SC2086
    a=$(cd "$work/whole" && median "$tool" $mode ./*.swf)
    # shellcheck disable=SC2086
    b=$(cd "$work/cut" && median "$tool" $mode ./*.swf)
    awk -v m="$mode" -v a="$a" -v b="$b" 'BEGIN { printf "| swfconv %s | %.3f | %.3f | %.2f |\n", m, a, b, b / a }'
done

# A candidate header ("FWS", version 10, a length) every 16 bytes of random bytes, and the same
# bytes with no signature in them.
candidates() { # COUNT FILE
    awk -v n="$1" 'BEGIN { srand(3); for (i = 0; i < n; i++) { printf "FWS%c", 10; for (j = 0; j < 12; j++) printf "%c", 97 + int(rand() * 26) } }' >"$2"
}
candidates 10000 "$work/c10k.bin"
candidates 20000 "$work/c20k.bin"
tr 'FWS' 'xyz' <"$work/c10k.bin" >"$work/none.bin"
echo
echo "| -t --scan over | bytes | s |"
echo "|---|---|---|"
for f in none.bin c10k.bin c20k.bin; do
    echo "| $f | $(wc -c <"$work/$f") | $(median "$tool" -t --scan "$work/$f") |"
done
