#!/bin/sh
# Does the zlib compressor gain from larger pieces? Times the shipped build (4 KiB input and
# output pieces) against one with 64 KiB pieces, in alternation on one core, at levels 1 and 9,
# and prints the median ratio of wall times (4 KiB over 64 KiB; above 1 means larger pieces win).
#   bench/pieces.sh            (16 MiB and 128 MiB)
#   SIZES=1048576 bench/pieces.sh
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
sizes=${SIZES:-"16777216 134217728"}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target swfconv make_movie pairtime >/dev/null
cmake -S . -B "$build-64k" -DCMAKE_BUILD_TYPE=Release -DSWFCONV_TESTS=OFF -DSWFCONV_DEFLATE_PIECE=65536 >/dev/null
cmake --build "$build-64k" -j "$(nproc)" --target swfconv >/dev/null
work=$(mktemp -d "${BENCH_DIR:-$PWD/$build}/pieces.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
pin=""
command -v taskset >/dev/null && pin="taskset -c $(($(nproc) - 1))"
echo "| size | level | ratio 4 KiB / 64 KiB | 4 KiB s | 64 KiB s |"
echo "|---|---|---|---|---|"
for size in $sizes; do
    "$PWD/$build/make_movie" "$size" 1 "$work/movie.swf"
    for level in 1 9; do
        "$build/swfconv" "-$level" -f "$work/movie.swf" "$work/a.swf" >/dev/null
        "$build-64k/swfconv" "-$level" -f "$work/movie.swf" "$work/b.swf" >/dev/null
        cmp -s "$work/a.swf" "$work/b.swf" || { echo "outputs differ at level $level" >&2; exit 1; }
        runs=$([ "$size" -gt 16777216 ] && echo 5 || echo 11)
        line=$($pin "$PWD/$build/pairtime" "$runs" "$work/out.swf" \
            -- "$PWD/$build/swfconv" "-$level" -f "$work/movie.swf" "$work/out.swf" \
            -- "$PWD/$build-64k/swfconv" "-$level" -f "$work/movie.swf" "$work/out.swf")
        echo "$line" | sed "s/.*ratio=\([^ ]*\) a_s=\([^ ]*\) b_s=\([^ ]*\).*/| $size | $level | \1 | \2 | \3 |/"
    done
done
