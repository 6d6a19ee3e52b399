#!/bin/bash
# The completion script in plain bash: options after a dash, else directories and movies whose
# names end in ".swf" in any case; after "--" only files, and after -t or -l every file.
#   completion_test.sh COMPLETION_SCRIPT
set -u
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir movies old.swf.d
touch a.swf B.SWF c.Swf notes.txt swf movies/x.swf ./-dash.swf

fail=0
# complete WORDS... : the replies for the last word, one per line, sorted.
complete_words() {
    bash --norc --noprofile -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _swfconv
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' sh "$script" "$@"
}
expect() {
    local got
    got=$(complete_words "${@:2}")
    if [ "$got" != "$1" ]; then
        printf 'completing %s:\n%s\nnot:\n%s\n' "${*:2}" "$got" "$1"
        fail=1
    fi
}
bash --norc --noprofile -c 'source "$1" && complete -p swfconv' sh "$script" >/dev/null ||
    { echo "the script does not load"; exit 1; }
expect "-dash.swf
B.SWF
a.swf
c.Swf
movies
old.swf.d" swfconv ""
expect "a.swf" swfconv -r a
expect "movies" swfconv -c mo
expect "movies/x.swf" swfconv -c movies/
expect "--at=
--each
--extract
--files0-from=
--hash
--help
--jobs=
--json
--list
--member=
--output-dir=
--recursive
--repair
--scan
--skip-existing
--smallest
--stdout
--test
--verbose
--version" swfconv --
expect "--at=
--each
--extract
--files0-from=
--hash
--help
--jobs=
--json
--list
--member=
--output-dir=
--recursive
--repair
--scan
--skip-existing
--smallest
--stdout
--test
--verbose
--version
-0
-1
-2
-3
-4
-5
-6
-7
-8
-9
-c
-d
-f
-j
-l
-r
-t
-v
-z" swfconv -
# After "--" a word with a dash is a file.
expect "-dash.swf" swfconv -r -- -
# With -t or -l, every file: those modes find out what a file is.
expect "notes.txt" swfconv -t n
expect "notes.txt" swfconv -tv n
expect "notes.txt" swfconv --list n
expect "" swfconv -c n
expect "" swfconv -- -t n
# The values of --output-dir= and --files0-from= are completed right after the "=", in one word
# or in the three that bash makes of it.
expect "--output-dir=movies/
--output-dir=old.swf.d/" swfconv --each --output-dir=
expect "movies" swfconv --each --output-dir = mo
expect "--files0-from=notes.txt" swfconv -t --files0-from=no
expect "notes.txt" swfconv -t --files0-from = n
exit $fail
