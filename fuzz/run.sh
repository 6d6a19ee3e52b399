#!/bin/sh
# Fuzzes the whole program with AFL++: `fuzz/run.sh [seconds]` (default 600); with
# AFL_USE_ASAN=1 in the environment the program is also built with AddressSanitizer.
# Each input is recompressed into a scratch file, which takes it through the probe and, by its
# form, through the compressor or through the decompressor and then the compressor.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
command -v afl-fuzz >/dev/null || { echo "afl-fuzz not found: apt-get install -y afl++" >&2; exit 1; }

build=build-afl${AFL_USE_ASAN:+-asan}
CXX=afl-clang-fast++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSWFCONV_TESTS=OFF >/dev/null
cmake --build "$build" --target swfconv -j "$(nproc)" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
out=fuzz/out${AFL_USE_ASAN:+-asan}
mkdir -p "$out"
export TMPDIR="$scratch" AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1
afl-fuzz -V "$seconds" -t 2000 ${AFL_USE_ASAN:+-m none} -i fuzz/seeds -o "$out" -- \
    "$build/swfconv" -r -f @@ "$scratch/out.swf"
