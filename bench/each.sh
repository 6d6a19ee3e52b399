#!/bin/sh
# Many files in one command against one command a file or a batch: --each -r -6 --output-dir
# over 4000 small movies (2 to 8 KB, half CWS) against the old recipe, xargs -n 1 -P N swfconv -r -6
# in place on a copy (the bytes of both compared first); -t and -l --json with N workers against
# xargs -n 500 -P N of the same command with one worker each; and N workers against one over
# large movies. Prints Markdown tables of the median of 5 runs. N is the number of processors.
#   bench/each.sh
#   COUNT=1000 bench/each.sh
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
count=${COUNT:-4000}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target swfconv baseline make_movie >/dev/null
tool=$PWD/$build/swfconv
base=$PWD/$build/baseline
work=$(mktemp -d "${BENCH_DIR:-$PWD/$build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
n=$(nproc)

# The median wall time, in seconds, of 5 runs of COMMAND after SETUP (a shell command, run
# before each, untimed); the command's status does not count.
median() { # SETUP COMMAND...
    setup=$1
    shift
    for run in 1 2 3 4 5; do
        sh -c "$setup"
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
    done | sort -n | sed -n 3p
}

mkdir "$work/small" "$work/large"
awk -v n="$count" 'BEGIN { srand(11); for (i = 0; i < n; i++) printf "%d\n", 2000 + rand() * 6000 }' |
    while read -r bytes; do
        i=$((${i:-0} + 1))
        "$PWD/$build/make_movie" "$bytes" "$i" "$work/small/m$i.swf"
        if [ $((i % 2)) = 0 ]; then
            "$base" c 9 "$work/small/m$i.swf" "$work/c.swf" >/dev/null
            mv "$work/c.swf" "$work/small/m$i.swf"
        fi
    done
for i in $(seq 1 $((2 * n))); do
    "$PWD/$build/make_movie" 16777216 "$i" "$work/m.swf"
    "$base" c 6 "$work/m.swf" "$work/large/m$i.swf" >/dev/null
done
rm -f "$work/m.swf"

# The recipe of old, in place on a fresh copy, and --each into a fresh folder: the same bytes.
old="rm -rf $work/copy && cp -r $work/small $work/copy"
new="rm -rf $work/out && mkdir $work/out"
sh -c "$old"
(cd "$work" && find copy -type f -print0 | xargs -0 -n 1 -P "$n" "$tool" -r -6 >/dev/null)
sh -c "$new"
(cd "$work" && "$tool" --each -r -6 --output-dir=out --recursive small)
for f in "$work"/copy/*.swf; do
    cmp -s "$f" "$work/out/small/$(basename "$f")" || { echo "$f: not the same bytes"; exit 1; }
done

rate() { # SECONDS FILES
    awk -v s="$1" -v n="$2" 'BEGIN { printf "%.3f | %.0f", s, n / s }'
}
one_each=$(cd "$work" && median "$old" sh -c "find copy -type f -print0 | xargs -0 -n 1 -P $n $tool -r -6")
each=$(cd "$work" && median "$new" "$tool" --each -r -6 --output-dir=out --recursive small)
echo "| $count small movies, -r -6 | seconds | files/s |"
echo "|---|---|---|"
echo "| xargs -0 -n 1 -P $n swfconv -r -6, in place | $(rate "$one_each" "$count") |"
echo "| swfconv --each -r -6 --output-dir (-j $n) | $(rate "$each" "$count") |"
awk -v a="$one_each" -v b="$each" 'BEGIN { printf "| --each against xargs -n 1 | %.1f times the files a second | |\n", a / b }'
echo

echo "| $count small movies | seconds | files/s |"
echo "|---|---|---|"
for mode in "-t" "-l --json"; do
    # The mode's words are split on purpose.
    # shellcheck disable=SC2086
    batch=$(cd "$work" && median true sh -c "find small -type f -print0 | xargs -0 -n 500 -P $n $tool $mode -j 1")
    # shellcheck disable=SC2086
    workers=$(cd "$work" && median true "$tool" $mode -j "$n" --recursive small)
    echo "| xargs -0 -n 500 -P $n swfconv $mode -j 1 | $(rate "$batch" "$count") |"
    echo "| swfconv $mode -j $n | $(rate "$workers" "$count") |"
done
echo

large=$((2 * n))
one=$(cd "$work" && median true "$tool" -t -j 1 --recursive large)
all=$(cd "$work" && median true "$tool" -t -j "$n" --recursive large)
echo "| $large movies of 16 MiB (CWS) | seconds | files/s |"
echo "|---|---|---|"
echo "| swfconv -t -j 1 | $(rate "$one" "$large") |"
echo "| swfconv -t -j $n | $(rate "$all" "$large") |"
awk -v a="$one" -v b="$all" -v n="$n" 'BEGIN { printf "| %d workers against one | %.1f times as fast (%.2f of %d) | |\n", n, a / b, a / b / n, n }'
