#!/bin/sh
# Compares swfconv with the one-shot baseline and prints a Markdown table: for each movie size
# and operation, swfconv's wall time over the baseline's (median of paired runs), both medians,
# the instruction counts of both at 1 MiB (callgrind), and the peak resident memory of both.
# Byte-identical output is checked before anything is timed.
#   bench/run.sh            (sizes 4 KiB, 1 MiB, 16 MiB and 128 MiB)
#   SIZES="4096 1048576" bench/run.sh
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
sizes=${SIZES:-"4096 1048576 16777216 134217728"}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target swfconv baseline make_movie pairtime >/dev/null

work=$(mktemp -d "${BENCH_DIR:-$PWD/$build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
tool=$PWD/$build/swfconv
base=$PWD/$build/baseline
have_callgrind=$(command -v valgrind >/dev/null && echo yes || echo no)
# Both programs run on one core, the last, so that neither gains from landing on a faster one.
pin=""
if command -v taskset >/dev/null; then
    pin="taskset -c $(($(nproc) - 1))"
fi

# Runs for a size: enough for a stable median where runs are short.
runs_for() {
    case $1 in
    4096) echo 41 ;; 1048576) echo 21 ;; 16777216) echo 15 ;; *) echo 7 ;;
    esac
}

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

human() {
    case $1 in
    4096) echo "4 KiB" ;; 1048576) echo "1 MiB" ;; 16777216) echo "16 MiB" ;;
    134217728) echo "128 MiB" ;; *) echo "$1 B" ;;
    esac
}

echo "| size | operation | time ratio | swfconv s | baseline s | instr. ratio (1 MiB) | swfconv peak RSS | baseline peak RSS |"
echo "|---|---|---|---|---|---|---|---|"
for size in $sizes; do
    "$PWD/$build/make_movie" "$size" 1 "$work/movie.swf"
    "$base" c 9 "$work/movie.swf" "$work/packed.swf" >/dev/null
    for op in c9 c1 d; do
        case $op in
        c9) t="-9 -f $work/movie.swf $work/out.swf"; b="c 9 $work/movie.swf $work/ref.swf"; name="compress -9" ;;
        c1) t="-1 -f $work/movie.swf $work/out.swf"; b="c 1 $work/movie.swf $work/ref.swf"; name="compress -1" ;;
        d) t="-d -f $work/packed.swf $work/out.swf"; b="d $work/packed.swf $work/ref.swf"; name="decompress" ;;
        esac
        rm -f "$work/out.swf" "$work/ref.swf"
        # shellcheck disable=SC2086
        "$tool" $t >/dev/null
        # shellcheck disable=SC2086
        "$base" $b >/dev/null
        if ! cmp -s "$work/out.swf" "$work/ref.swf"; then
            echo "outputs differ: $name at $size bytes" >&2
            exit 1
        fi
        # shellcheck disable=SC2086
        line=$($pin "$PWD/$build/pairtime" "$(runs_for "$size")" "$work/out.swf" -- "$tool" $t -- "$base" $b)
        ratio=$(echo "$line" | sed 's/.*ratio=\([^ ]*\).*/\1/')
        a_s=$(echo "$line" | sed 's/.*a_s=\([^ ]*\).*/\1/')
        b_s=$(echo "$line" | sed 's/.*b_s=\([^ ]*\).*/\1/')
        a_rss=$(echo "$line" | sed 's/.*a_rss=\([^ ]*\).*/\1/')
        b_rss=$(echo "$line" | sed 's/.*b_rss=\([^ ]*\).*/\1/')
        iratio="—"
        if [ "$size" = 1048576 ] && [ "$have_callgrind" = yes ]; then
            # shellcheck disable=SC2086
            ia=$(rm -f "$work/out.swf"; instructions "$tool" $t)
            # shellcheck disable=SC2086
            ib=$(instructions "$base" $b)
            iratio=$(awk -v a="$ia" -v b="$ib" 'BEGIN { printf "%.4f (%d / %d)", a / b, a, b }')
        fi
        echo "| $(human "$size") | $name | $ratio | $a_s | $b_s | $iratio | $a_rss KiB | $b_rss KiB |"
    done
done
