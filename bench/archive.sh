#!/bin/sh
# What reading movies inside a ZIP costs: -l --json --hash over a ZIP of 1000 small movies (2 to 8
# KB, half CWS, deflated) against unzip -p of that ZIP into /dev/null plus the same command over
# the movies as plain files; and -t of one plain movie, which loads no libarchive. Prints a
# Markdown table of the median of 7 runs.
#   bench/archive.sh
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target swfconv baseline make_movie >/dev/null
tool=$PWD/$build/swfconv
base=$PWD/$build/baseline
work=$(mktemp -d "${BENCH_DIR:-$PWD/$build}/bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export TMPDIR="$work"

median() {
    for run in 1 2 3 4 5 6 7; do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
    done | sort -n | sed -n 4p
}

mkdir "$work/m"
awk 'BEGIN { srand(7); for (i = 0; i < 1000; i++) printf "%d\n", 2000 + rand() * 6000 }' |
    while read -r bytes; do
        i=$((${i:-0} + 1))
        "$PWD/$build/make_movie" "$bytes" "$i" "$work/m/m$i.swf"
        if [ $((i % 2)) = 0 ]; then
            "$base" c 9 "$work/m/m$i.swf" "$work/c.swf" >/dev/null
            mv "$work/c.swf" "$work/m/m$i.swf"
        fi
    done
(cd "$work" && zip -q -r pack.zip m)
zip_run=$(cd "$work" && median "$tool" -l --json --hash pack.zip)
unzip_run=$(cd "$work" && median unzip -p pack.zip)
plain_run=$(cd "$work" && median "$tool" -l --json --hash --recursive m)
one=$(cd "$work" && median "$tool" -t m/m1.swf)
echo "| 1000 small movies | seconds |"
echo "|---|---|"
echo "| swfconv -l --json --hash pack.zip | $zip_run |"
echo "| unzip -p pack.zip > /dev/null | $unzip_run |"
echo "| swfconv -l --json --hash over the plain files | $plain_run |"
awk -v z="$zip_run" -v u="$unzip_run" -v p="$plain_run" 'BEGIN { printf "| the ZIP against both | %.2f |\n", z / (u + p) }'
echo "| swfconv -t of one plain movie | $one |"
