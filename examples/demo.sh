#!/bin/sh
# Shows the round trip on the shipped sample: compress it, decompress it again, compare.
set -eu
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export TMPDIR="$work"

cp "$here/sample.swf" movie.swf
echo "The sizes swfconv prints are the files' lengths less 4 bytes."
echo
echo "\$ swfconv movie.swf            # uncompressed, so it is compressed in place"
"$tool" movie.swf
echo "\$ swfconv -d movie.swf back.swf # and decompressed into a new file"
"$tool" -d movie.swf back.swf
echo
printf '%-12s %6s bytes  %s\n' "sample.swf" "$(wc -c <"$here/sample.swf")" "$(head -c 3 "$here/sample.swf")"
printf '%-12s %6s bytes  %s\n' "movie.swf" "$(wc -c <movie.swf)" "$(head -c 3 movie.swf)"
printf '%-12s %6s bytes  %s\n' "back.swf" "$(wc -c <back.swf)" "$(head -c 3 back.swf)"
if cmp -s "$here/sample.swf" back.swf; then
    echo "back.swf is identical to sample.swf"
else
    echo "back.swf differs from sample.swf" >&2
    exit 1
fi
