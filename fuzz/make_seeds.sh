#!/bin/sh
# Writes the seed corpus: small movies in every form, made from the shipped sample by swfconv.
set -eu
cd "$(dirname "$0")/.."
tool=${1:-build/swfconv}
seeds=fuzz/seeds
mkdir -p "$seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
cp examples/sample.swf "$seeds/sample-fws.swf"
"$tool" -c examples/sample.swf "$work/c.swf" >/dev/null && cp "$work/c.swf" "$seeds/sample-cws.swf"
"$tool" -1 examples/sample.swf "$work/c1.swf" >/dev/null && cp "$work/c1.swf" "$seeds/sample-cws1.swf"
printf 'FWS\012\010\000\000\000' >"$seeds/empty-fws.swf"
"$tool" -c "$seeds/empty-fws.swf" "$work/e.swf" >/dev/null && cp "$work/e.swf" "$seeds/empty-cws.swf"
# The LZMA form needs version 13.
cp examples/sample.swf "$work/v13.swf"
printf '\015' | dd of="$work/v13.swf" bs=1 seek=3 conv=notrunc 2>/dev/null
"$tool" -z "$work/v13.swf" "$work/z.swf" >/dev/null && cp "$work/z.swf" "$seeds/sample-zws.swf"
