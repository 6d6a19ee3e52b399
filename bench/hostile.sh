#!/bin/bash
# What hostile samples cost -t --scan and -t, and what a scan calls a movie: a file of 65,536
# candidates that fail at once, 2,000 candidates that each claim the 8 MiB after them, a sparse
# 2 GiB ELF whose section table claims to fill it, the CPU time of a scan of six decompression
# bombs under a one-second budget (every process counted), the movies a scan reports in files
# that hold none (FOLDER, /usr/lib/x86_64-linux-gnu by default), and the movies it finds in a
# dump of 40 generated movies among random bytes. TOOL=path measures another build.
#   bench/hostile.sh
#   TOOL=/elsewhere/build/swfconv FOLDER=/usr/share bench/hostile.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target swfconv make_movie >/dev/null
tool=${TOOL:-$PWD/$build/swfconv}
folder=${FOLDER:-/usr/lib/x86_64-linux-gnu}
work=$(mktemp -d "${BENCH_DIR:-$PWD/$build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

# Wall seconds, and CPU seconds of the command and every process it waited for.
timed() {
    local start end
    start=$(date +%s.%N)
    local times
    times=$( { TIMEFORMAT='%U %S'; time "$@" >/dev/null 2>&1 || true; } 2>&1)
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v t="$times" 'BEGIN { split(t, c, " "); printf "%.2f s, %.2f s of CPU", e - s, c[1] + c[2] }'
}

python3 - "$work" <<'EOF'
import os, random, struct, sys, zlib
work = sys.argv[1]
with open(os.path.join(work, "repeated.bin"), "wb") as f:
    f.write(b"CWS\x01" * 65536)
run = 8 << 20
with open(os.path.join(work, "overlapping.bin"), "wb") as f:
    for i in range(2000):
        f.write(b"FWS\x0a" + struct.pack("<I", run + 8 * (2000 - i)))
    f.write(bytes(run))
# A 32-bit ELF whose section count, in the first section's size, fills a sparse 2 GiB file.
size = 2 << 30
count = (size - 52) // 40
header = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, 0, 0, 52, 0, 52, 0, 0, 40, 0, 0)
section0 = struct.pack("<IIIIIIIIII", 0, 0, 0, 0, 0, count, 0, 0, 0, 0)
with open(os.path.join(work, "player"), "wb") as f:
    f.write(header + section0)
    f.truncate(size)
EOF

"$PWD/$build/make_movie" 1048576 3 "$work/m.swf"
python3 - "$work" <<'EOF'
import os, sys, zlib
work = sys.argv[1]
zeros = zlib.compressobj(9)
body = b"".join(zeros.compress(bytes(1 << 20)) for _ in range(300)) + zeros.flush()
bomb = b"CWS\x0a" + ((300 << 20) + 8).to_bytes(4, "little") + body
with open(os.path.join(work, "bombs.bin"), "wb") as f:
    for i in range(6):
        f.write(os.urandom(1000) + bomb)
EOF

echo "| sample | time |"
echo "|---|---|"
echo "| -t --scan, 65,536 candidates that fail at once (256 KiB) | $(timed "$tool" -t --scan "$work/repeated.bin") |"
echo "| -t --scan, 2,000 candidates over 8 MiB each | $(timed "$tool" -t --scan "$work/overlapping.bin") |"
echo "| -t, sparse 2 GiB ELF whose table claims to fill it | $(timed "$tool" -t "$work/player") |"
echo "| -t --scan, six bombs, ulimit -S -t 1 | $( (ulimit -S -t 1; timed "$tool" -t --scan "$work/bombs.bin")) |"
rm -f "$work/player" "$work/bombs.bin"

# Movies that a scan reports in files that hold none, and in a dump of real ones.
find "$folder" -maxdepth 1 -type f -print0 >"$work/files"
files=$(tr -cd '\0' <"$work/files" | wc -c)
start=$(date +%s.%N)
false_movies=$(xargs -0 -n 200 "$tool" -l --json --scan <"$work/files" 2>/dev/null | grep -c '"error":null' || true)
end=$(date +%s.%N)
holding=$(xargs -0 -n 200 "$tool" -l --json --scan <"$work/files" 2>/dev/null | grep '"error":null' | sed 's/^{"file":"\([^"]*\)".*/\1/' | sort -u | wc -l || true)
echo
echo "| -l --scan over $folder ($files files) | movies reported | in files | time |"
echo "|---|---|---|---|"
awk -v n="$false_movies" -v h="$holding" -v s="$start" -v e="$end" 'BEGIN { printf "| | %d | %d | %.1f s |\n", n, h, e - s }'

python3 - "$work" "$PWD/$build/make_movie" <<'EOF'
import os, random, subprocess, sys, zlib
work, make = sys.argv[1], sys.argv[2]
random.seed(11)
out = open(os.path.join(work, "dump.bin"), "wb")
for i in range(40):
    path = os.path.join(work, "one.swf")
    subprocess.run([make, str(random.randint(2000, 200000)), str(i + 1), path], check=True)
    movie = open(path, "rb").read()
    if i % 2:
        movie = b"C" + movie[1:8] + zlib.compress(movie[8:], 9)
    out.write(random.randbytes(random.randint(100, 20000)) + movie)
out.write(random.randbytes(5000))
out.close()
EOF
found=$("$tool" -l --json --scan "$work/dump.bin" 2>/dev/null | grep -c '"error":null' || true)
echo
echo "| -l --scan of 40 movies among random bytes | movies found |"
echo "|---|---|"
echo "| | $found |"
