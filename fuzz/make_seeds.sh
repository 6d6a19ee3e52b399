#!/bin/sh
# Writes the seed corpus: small movies in both forms, made from the shipped sample by swfconv.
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
