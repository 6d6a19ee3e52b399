#!/bin/bash
# Runs the README's recipe that makes a Linux projector from /bin/true and a movie, as written
# there: the projector still runs, and the movie read from it is exactly the one put in.
#   projector_recipe_test.sh README SWFCONV SAMPLE
set -u
readme=$(realpath "$1")
tool_dir=$(dirname "$(realpath "$2")")
sample=$(realpath "$3")
command -v perl >/dev/null || { echo "perl is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$tool_dir:$PATH" TMPDIR="$work/tmp"
mkdir "$TMPDIR"

# The indented lines after the one that holds `$1`, without their indentation.
recipe=$(awk -v start='A Linux projector from' '
    index($0, start) { found = 1; next }
    found && /^      / { sub(/^      /, ""); print; seen = 1; next }
    found && seen { exit }' "$readme")
[ -n "$recipe" ] || { echo "no projector recipe in the README"; exit 1; }

cd "$work" || exit 1
cp "$sample" movie.swf
listing=$(bash -c "$recipe") || { echo "the recipe failed: $listing"; exit 1; }
fail=0
./game || { echo "the projector does not run"; fail=1; }
case $listing in
*"ELF:"*"  game"*) ;;
*) echo "not listed as a Linux projector: $listing"; fail=1 ;;
esac
swfconv -l --json game | grep -q '"container":"linux projector"' || { echo "no linux projector in the record"; fail=1; }
swfconv --extract game out.swf >/dev/null || { echo "--extract failed"; fail=1; }
cmp -s out.swf movie.swf || { echo "the movie read is not the one put in"; fail=1; }
exit $fail
