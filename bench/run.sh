#!/bin/sh
# Compares swfconv with the one-shot baseline and prints a Markdown table: for each movie size
# and operation, swfconv's wall time over the baseline's (median of paired runs), both medians,
# the instruction counts of both at 1 MiB (callgrind), and the peak resident memory of both.
# Byte-identical output is checked before anything is timed. Both outputs are removed before
# every run: a program that truncated its last output would wait on that file and lose.
#   bench/run.sh            (sizes 4 KiB, 1 MiB, 16 MiB and 128 MiB)
#   SIZES="4096 1048576" bench/run.sh
#   OPS="d t x tx" bench/run.sh   (only these rows: c9 c1 d t z6 x tx; BATCH=no skips the batch,
#                                  SCAN=no the scan, STDOUT=no the --stdout rows)
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
sizes=${SIZES:-"4096 1048576 16777216 134217728"}
ops=${OPS:-"c9 c1 d t z6 x tx"}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target swfconv baseline make_movie pairtime batch_loop >/dev/null
# The decompressor as it was, reading 4 KiB pieces, to be timed beside today's.
cmake -S . -B "$build-4k" -DCMAKE_BUILD_TYPE=Release -DSWFCONV_TESTS=OFF -DSWFCONV_INFLATE_PIECE=4096 >/dev/null
cmake --build "$build-4k" -j "$(nproc)" --target swfconv >/dev/null

work=$(mktemp -d "${BENCH_DIR:-$PWD/$build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
tool=$PWD/$build/swfconv
tool4k=$PWD/$build-4k/swfconv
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

# LZMA's compressor takes seconds per MiB: fewer runs, and none at 128 MiB.
lzma_runs_for() {
    case $1 in
    4096) echo 21 ;; 1048576) echo 7 ;; 16777216) echo 3 ;; *) echo 0 ;;
    esac
}

# The value of KEY in a line of pairtime's KEY=VALUE pairs.
field() {
    echo "$1" | sed -E "s/(^|.* )$2=([^ ]*).*/\\2/"
}

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# "RATIO (A / B)": the ratio of two instruction counts, and the counts.
instruction_ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f (%d / %d)", a / b, a, b }'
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
    # Version 13, so that it may be written with LZMA too.
    printf '\015' | dd of="$work/movie.swf" bs=1 seek=3 conv=notrunc 2>/dev/null
    "$base" c 9 "$work/movie.swf" "$work/packed.swf" >/dev/null
    "$base" z 6 "$work/movie.swf" "$work/lzma.swf" >/dev/null
    for op in $ops; do
        runs=$(runs_for "$size")
        case $op in
        c9) t="-9 -f $work/movie.swf $work/out.swf"; b="c 9 $work/movie.swf $work/ref.swf"; name="compress -9" ;;
        c1) t="-1 -f $work/movie.swf $work/out.swf"; b="c 1 $work/movie.swf $work/ref.swf"; name="compress -1" ;;
        # Decompression is short and compared with the 4 KiB build too: twice the rounds.
        d) t="-d -f $work/packed.swf $work/out.swf"; b="d $work/packed.swf $work/ref.swf"; name="decompress"; runs=$((runs * 2 + 1)) ;;
        z6) t="-z -6 -f $work/movie.swf $work/out.swf"; b="z 6 $work/movie.swf $work/ref.swf"; name="compress -z -6"; runs=$(lzma_runs_for "$size") ;;
        x) t="-d -f $work/lzma.swf $work/out.swf"; b="x $work/lzma.swf $work/ref.swf"; name="decompress ZWS" ;;
        # The test mode against the floor that decodes and writes nothing.
        t) t="-t $work/packed.swf"; b="d $work/packed.swf -"; name="test (-t)"; runs=$((runs * 2 + 1)) ;;
        tx) t="-t $work/lzma.swf"; b="x $work/lzma.swf -"; name="test ZWS (-t)" ;;
        esac
        [ "$runs" -gt 0 ] || continue
        rm -f "$work/out.swf" "$work/ref.swf"
        # shellcheck disable=SC2086
        "$tool" $t >/dev/null
        # shellcheck disable=SC2086
        "$base" $b >/dev/null
        if [ "$op" != t ] && [ "$op" != tx ] && ! cmp -s "$work/out.swf" "$work/ref.swf"; then
            echo "outputs differ: $name at $size bytes" >&2
            exit 1
        fi
        # The build with 4 KiB input pieces runs in the same rounds as decompression, so that the
        # two compare.
        third=""
        [ "$op" = d ] && third="-- $tool4k $t"
        # shellcheck disable=SC2086
        line=$($pin "$PWD/$build/pairtime" "$runs" "$work/out.swf" "$work/ref.swf" -- "$tool" $t -- "$base" $b $third)
        ratio=$(field "$line" ratio)
        a_s=$(field "$line" a_s)
        b_s=$(field "$line" b_s)
        a_rss=$(field "$line" a_rss)
        b_rss=$(field "$line" b_rss)
        iratio="—"
        if [ "$size" = 1048576 ] && [ "$have_callgrind" = yes ]; then
            # shellcheck disable=SC2086
            ia=$(rm -f "$work/out.swf"; instructions "$tool" $t)
            # shellcheck disable=SC2086
            ib=$(instructions "$base" $b)
            iratio=$(instruction_ratio "$ia" "$ib")
        fi
        echo "| $(human "$size") | $name | $ratio | $a_s | $b_s | $iratio | $a_rss KiB | $b_rss KiB |"
        if [ "$op" = d ]; then
            c_ratio=$(field "$line" c_ratio)
            c_s=$(field "$line" c_s)
            c_rss=$(field "$line" c_rss)
            c_iratio="—"
            if [ "$size" = 1048576 ] && [ "$have_callgrind" = yes ]; then
                # shellcheck disable=SC2086
                ic=$(rm -f "$work/out.swf"; instructions "$tool4k" $t)
                c_iratio=$(instruction_ratio "$ic" "$ib")
            fi
            echo "| $(human "$size") | decompress, 4 KiB input pieces | $c_ratio | $c_s | $b_s | $c_iratio | $c_rss KiB | $b_rss KiB |"
        fi
    done
done

# The smallest zlib form on small movies only (larger ones take minutes): seconds per MiB, and
# the size against level 9's.
if [ "${SMALLEST:-yes}" = yes ]; then
    echo
    echo "| size | --smallest s/MiB | --smallest bytes | -9 bytes | size / -9 |"
    echo "|---|---|---|---|---|"
    for size in 1048576 4194304; do
        "$PWD/$build/make_movie" "$size" 1 "$work/movie.swf"
        start=$(date +%s.%N)
        "$tool" --smallest -f "$work/movie.swf" "$work/small.swf" >/dev/null
        end=$(date +%s.%N)
        "$tool" -9 -f "$work/movie.swf" "$work/nine.swf" >/dev/null
        a=$(wc -c <"$work/small.swf")
        b=$(wc -c <"$work/nine.swf")
        awk -v n="$(human "$size")" -v s="$start" -v e="$end" -v m="$size" -v a="$a" -v b="$b" \
            'BEGIN { printf "| %s | %.2f | %d | %d | %.4f |\n", n, (e - s) / (m / 1048576), a, b, a / b }'
    done
fi
# The scan: -t --scan over a 64 MiB file of a real movie's bytes (every candidate in it is
# checked in a process of its own), beside -t on that movie, in MiB/s.
if [ "${SCAN:-yes}" = yes ]; then
"$PWD/$build/make_movie" 67108864 5 "$work/plain.swf"
cp "$work/plain.swf" "$work/inside.bin"
printf 'some bytes before the movie' | cat - "$work/plain.swf" >"$work/inside.bin"
mib=$(($(wc -c <"$work/inside.bin") / 1048576))
scan_rate() { # COMMAND...: MiB/s of one run over $mib MiB
    start=$(date +%s.%N)
    # Warnings end a check with status 2; only the time counts here.
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v m="$mib" 'BEGIN { printf "%.1f", m / (e - s) }'
}
echo
echo "Scan of a $mib MiB file holding one movie:"
echo
echo "| pass | MiB/s |"
echo "|---|---|"
echo "| swfconv -t on the movie | $(scan_rate "$tool" -t "$work/plain.swf") |"
echo "| swfconv -t --scan on the file | $(scan_rate "$tool" -t --scan "$work/inside.bin") |"
rm -f "$work/plain.swf" "$work/inside.bin"
fi

# --stdout into a pipe beside the pair form followed by cat of its result into the same kind of
# pipe: what staging the result before it is copied costs.
if [ "${STDOUT:-yes}" = yes ]; then
    echo
    echo "| size | --stdout | pair form, then cat | ratio |"
    echo "|---|---|---|---|"
    for size in 16777216 134217728; do
        "$PWD/$build/make_movie" "$size" 7 "$work/s.swf"
        "$tool" -1 "$work/s.swf" "$work/sc.swf" >/dev/null
        s0=$(date +%s.%N)
        "$tool" -d --stdout "$work/sc.swf" | cat >/dev/null
        s1=$(date +%s.%N)
        "$tool" -d "$work/sc.swf" "$work/sd.swf" >/dev/null && cat "$work/sd.swf" | cat >/dev/null
        s2=$(date +%s.%N)
        a=$(awk -v x="$s0" -v y="$s1" 'BEGIN { print y - x }')
        b=$(awk -v x="$s1" -v y="$s2" 'BEGIN { print y - x }')
        awk -v n="$(human "$size")" -v a="$a" -v b="$b" 'BEGIN { printf "| %s | %.3f | %.3f | %.2f |\n", n, a, b, a / b }'
        rm -f "$work/s.swf" "$work/sc.swf" "$work/sd.swf"
    done
fi
[ "${BATCH:-yes}" = yes ] || exit 0

# A batch: "-r -6" in place over a folder of small movies (1 KB to 1 MB, log-uniform, half of
# them CWS at level 9), each pass on a fresh copy, beside one process that does the same
# recompression with zlib alone, without staging or flushing; then the modes that only read,
# beside one process that only reads the movies and inflates the compressed ones.
count=${BATCH_COUNT:-300}
mkdir "$work/batch"
awk -v n="$count" 'BEGIN { srand(42); for (i = 0; i < n; i++) printf "%d\n", exp(log(1000) + rand() * log(1000)) }' |
    while read -r bytes; do
        i=$((${i:-0} + 1))
        "$PWD/$build/make_movie" "$bytes" "$i" "$work/batch/m$i.swf"
        if [ $((i % 2)) = 0 ]; then
            "$base" c 9 "$work/batch/m$i.swf" "$work/batch/c$i.swf" >/dev/null
            mv "$work/batch/c$i.swf" "$work/batch/m$i.swf"
        fi
    done
total=$(cat "$work/batch"/*.swf | wc -c)
now() { date +%s.%N; }
pass() { # LABEL COMMAND...: runs COMMAND in a fresh copy of the folder and prints a table row
    label=$1
    shift
    rm -rf "$work/copy"
    cp -r "$work/batch" "$work/copy"
    start=$(now)
    (cd "$work/copy" && "$@") >/dev/null
    end=$(now)
    awk -v l="$label" -v s="$start" -v e="$end" -v n="$count" -v b="$total" \
        'BEGIN { t = e - s; printf "| %s | %.2f | %.0f | %.1f |\n", l, t, n / t, b / t / 1e6 }'
}
echo
echo "Batch of $count movies, $total bytes, on $(nproc) cores:"
echo
echo "| pass | seconds | files/s | MB/s |"
echo "|---|---|---|---|"
# The commands take their program as $0, expanded by the inner shell.
# shellcheck disable=SC2016
pass "swfconv -r -6, one at a time" sh -c 'for f in *.swf; do "$0" -r -6 "$f"; done' "$tool"
# shellcheck disable=SC2016
pass "swfconv -r -6, xargs -P $(nproc)" sh -c 'printf "%s\0" *.swf | xargs -0 -n 1 -P "$(nproc)" "$0" -r -6' "$tool"
# shellcheck disable=SC2016
pass "one process, zlib alone" sh -c '"$0" *.swf' "$PWD/$build/batch_loop"
# shellcheck disable=SC2016
pass "swfconv -t, one command" sh -c '"$0" -t *.swf' "$tool"
# shellcheck disable=SC2016
pass "swfconv -t, xargs -P $(nproc)" sh -c 'printf "%s\0" *.swf | xargs -0 -P "$(nproc)" "$0" -t' "$tool"
# shellcheck disable=SC2016
pass "swfconv -t, xargs -n 1" sh -c 'printf "%s\0" *.swf | xargs -0 -n 1 "$0" -t' "$tool"
# shellcheck disable=SC2016
pass "swfconv -l --json, one command" sh -c '"$0" -l --json *.swf' "$tool"
# shellcheck disable=SC2016
pass "one process, read and inflate alone" sh -c '"$0" -t *.swf' "$PWD/$build/batch_loop"

# Checking costs little more than reading, so over the folder above inflating its 39 MB is most
# of the time, whatever the number of processes. What a process per file costs shows on small
# movies: 1000 of 2 to 8 KB, half of them CWS.
small=${SMALL_COUNT:-1000}
mkdir "$work/small"
i=0
while [ "$i" -lt "$small" ]; do
    i=$((i + 1))
    "$PWD/$build/make_movie" $((2000 + i * 6000 / small)) "$i" "$work/small/m$i.swf"
    if [ $((i % 2)) = 0 ]; then
        "$tool" "$work/small/m$i.swf" >/dev/null
    fi
done
rm -rf "$work/batch"
mv "$work/small" "$work/batch"
count=$small
total=$(cat "$work/batch"/*.swf | wc -c)
echo
echo "Small movies: $count, $total bytes:"
echo
echo "| pass | seconds | files/s | MB/s |"
echo "|---|---|---|---|"
# shellcheck disable=SC2016
pass "swfconv -t, one command" sh -c '"$0" -t *.swf' "$tool"
# shellcheck disable=SC2016
pass "swfconv -t, xargs -n 1" sh -c 'printf "%s\0" *.swf | xargs -0 -n 1 "$0" -t' "$tool"
# shellcheck disable=SC2016
pass "swfconv -l --json, one command" sh -c '"$0" -l --json *.swf' "$tool"
# shellcheck disable=SC2016
pass "swfconv -l --json --hash, one command" sh -c '"$0" -l --json --hash *.swf' "$tool"
# shellcheck disable=SC2016
pass "swfconv -l --json, xargs -P $(nproc)" sh -c 'printf "%s\0" *.swf | xargs -0 -n 100 -P "$(nproc)" "$0" -l --json' "$tool"
# shellcheck disable=SC2016
pass "swfconv -l --json --hash, xargs -P $(nproc)" sh -c 'printf "%s\0" *.swf | xargs -0 -n 100 -P "$(nproc)" "$0" -l --json --hash' "$tool"
# shellcheck disable=SC2016
pass "one process, read and inflate alone" sh -c '"$0" -t *.swf' "$PWD/$build/batch_loop"

