#!/bin/bash
# Runs the README's recipes for converting a collection, as written there, on a folder of good,
# broken, upper-case and wrongly named movies: the failures are named, the status is not 0, and
# only the movies are touched.   recipes_test.sh README SWFCONV
set -u
readme=$(realpath "$1")
tool_dir=$(dirname "$(realpath "$2")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$tool_dir:$PATH" TMPDIR="$work/tmp" HOME="$work/home"
mkdir -p "$TMPDIR" "$HOME/.parallel"
touch "$HOME/.parallel/will-cite"

# The recipe after the line that begins with `$1`: its indented lines up to the blank one.
recipe() {
    awk -v start="$1" '
        index($0, start) == 1 { found = 1; next }
        found && /^    / { sub(/^    /, ""); print; seen = 1; next }
        found && seen { exit }' "$readme"
}

fws() { printf 'FWS\015'; printf "$(printf '\\%03o\\%03o\\000\\000' $((($2 + 8) % 256)) $((($2 + 8) / 256)))"; head -c "$2" /dev/zero | tr '\0' "$1"; }
setup() {
    rm -rf "$work/movies"
    mkdir -p "$work/movies/sub"
    cd "$work" || exit 1
    fws a 1000 >movies/good.swf
    fws b 2000 >movies/sub/LOUD.SWF
    fws c 3000 >movies/Mixed.Swf
    printf 'not a movie at all\n' >movies/broken.swf
    printf 'FW' >movies/sub/short.swf
    fws d 100 >movies/.hidden.swf
    fws e 100 >movies/notes.txt
    cp movies/notes.txt "$work/notes.before"
    cp movies/.hidden.swf "$work/hidden.before"
}

fail=0
check() {
    local name=$1 status=$2 err=$3
    [ "$status" -ne 0 ] || { echo "$name: status 0 although files failed"; fail=1; }
    local expected="movies/broken.swf: Not a flash file.
movies/sub/short.swf: Header error"
    [ "$(LC_ALL=C sort <<<"$err")" = "$expected" ] || { printf '%s: errors:\n%s\n' "$name" "$err"; fail=1; }
    for m in movies/good.swf movies/sub/LOUD.SWF movies/Mixed.Swf; do
        [ "$(head -c 3 "$m")" = CWS ] || { echo "$name: $m not converted"; fail=1; }
    done
    cmp -s movies/notes.txt notes.before || { echo "$name: notes.txt touched"; fail=1; }
    cmp -s movies/.hidden.swf hidden.before || { echo "$name: .hidden.swf touched"; fail=1; }
    [ -z "$(ls -A "$TMPDIR")" ] || { echo "$name: staged files left"; fail=1; }
}

one=$(recipe 'On one machine')
[ -n "$one" ] || { echo "no one-machine recipe in the README"; exit 1; }
setup
err=$(bash -c "$one" 2>&1 >/dev/null)
check "one machine" $? "$err"

with_parallel=$(recipe 'On one machine with GNU')
several=$(recipe 'On several machines')
[ -n "$with_parallel" ] || { echo "no recipe with GNU parallel on one machine in the README"; exit 1; }
[ -n "$several" ] || { echo "no several-machine recipe in the README"; exit 1; }
if command -v parallel >/dev/null; then
    setup
    err=$(bash -c "$with_parallel" 2>&1 >/dev/null)
    check "parallel on one machine" $? "$err"
    setup
    # This machine only: the command line, the named failures and the status; the transfer to
    # other machines is two_hosts_test.sh's.
    here=${several/server1,server2 --workdir ... --transferfile \{\} --return \{\} --cleanup/:}
    [ "$here" != "$several" ] || { echo "the several-machine recipe has changed"; exit 1; }
    err=$(bash -c "$here" 2>&1 >/dev/null)
    check "several machines" $? "$err"
else
    echo "GNU parallel is not installed"
    exit 77
fi
exit $fail
