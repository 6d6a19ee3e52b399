#!/bin/sh
# What --repair costs against the conversions of the whole movie: --repair -d of a damaged movie
# (cut at two thirds of its file) against -d of the whole one, and --repair -6 against -r -6 of the
# whole one, for a CWS and a ZWS of 16 MiB. Prints a Markdown table of the median of 7 runs.
#   bench/repair.sh
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target swfconv make_movie >/dev/null
tool=$PWD/$build/swfconv
work=$(mktemp -d "${BENCH_DIR:-$PWD/$build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

# The median wall time, in seconds, of 7 runs of COMMAND, its output removed before each.
median() {
    for run in 1 2 3 4 5 6 7; do
        rm -f "$work/out.swf"
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
    done | sort -n | sed -n 4p
}

"$PWD/$build/make_movie" 16777216 3 "$work/m.swf"
# Version 13, so that the LZMA form may be written.
printf '\015' | dd of="$work/m.swf" bs=1 seek=3 conv=notrunc 2>/dev/null
"$tool" -c "$work/m.swf" "$work/whole.cws" >/dev/null
"$tool" -z -6 "$work/m.swf" "$work/whole.zws" >/dev/null
echo "| 16 MiB movie | whole: -d s | damaged: --repair -d s | ratio | whole: -r -6 s | damaged: --repair -6 s | ratio |"
echo "|---|---|---|---|---|---|---|"
for form in cws zws; do
    size=$(wc -c <"$work/whole.$form")
    head -c $((size * 2 / 3)) "$work/whole.$form" >"$work/cut.$form"
    d=$(median "$tool" -d "$work/whole.$form" "$work/out.swf")
    rd=$(median "$tool" --repair -d "$work/cut.$form" "$work/out.swf")
    r=$(median "$tool" -r -6 "$work/whole.$form" "$work/out.swf")
    r6=$(median "$tool" --repair -6 "$work/cut.$form" "$work/out.swf")
    awk -v f="$form" -v d="$d" -v rd="$rd" -v r="$r" -v r6="$r6" \
        'BEGIN { printf "| %s | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f |\n", toupper(f), d, rd, rd / d, r, r6, r6 / r }'
done
