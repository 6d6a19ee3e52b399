#!/bin/bash
# The completion script in plain bash: options after a dash, else every file; after "--" only
# files. Then in an interactive bash on a terminal: an option with "=" is completed with neither
# a space nor an escaped "=", and a projector is offered to the pair form.
#   completion_test.sh COMPLETION_SCRIPT
set -u
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir movies old.swf.d
touch a.swf B.SWF c.Swf notes.txt swf game.exe movies/x.swf ./-dash.swf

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
game.exe
movies
notes.txt
old.swf.d
swf" swfconv ""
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
# Every file, in every form: each reads projectors, Scaleform files or archives too.
expect "notes.txt" swfconv -t n
expect "game.exe" swfconv -d g
expect "game.exe" swfconv --extract g
expect "notes.txt" swfconv -- n
# The values of --output-dir= and --files0-from= are completed right after the "=", in one word
# or in the three that bash makes of it.
expect "--output-dir=movies/
--output-dir=old.swf.d/" swfconv --each --output-dir=
expect "movies" swfconv --each --output-dir = mo
expect "--files0-from=notes.txt" swfconv -t --files0-from=no
expect "notes.txt" swfconv -t --files0-from = n
# What an interactive bash makes of a line once Tab has completed its last word: the words that
# a function named swfconv is then given.
typed() {
    python3 - "$script" "$1" <<'PYTHON'
import os, pty, sys
script, line = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    os.environ["INPUTRC"] = "/dev/null"
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
def send(text):
    os.write(fd, text.encode())
def until(marker):
    seen = b""
    while marker.encode() not in seen:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    return seen.decode(errors="replace")
# The markers are spelt in two pieces where they are typed, so that the echo is no match.
send("PS1=; source '%s'; swfconv() { printf 'AR''GS:'; printf '<%%s>' \"$@\"; echo ':E''ND'; }; echo 'rea''dy'\n" % script)
until("ready")
send(line + "\tX\n")
out = until(":END")
send("exit\n")
os.waitpid(pid, 0)
print(out[out.rfind("ARGS:") + 5:out.rfind(":END")] if "ARGS:" in out else out)
PYTHON
}
expect_typed() {
    local got
    got=$(typed "$2")
    [ "$got" = "$1" ] || { printf 'typing %s and Tab gives:\n%s\nnot:\n%s\n' "$2" "$got" "$1"; fail=1; }
}
expect_typed "<--at=X>" "swfconv --a"
expect_typed "<--member=X>" "swfconv --mem"
expect_typed "<-d><game.exe><X>" "swfconv -d gam"
exit $fail
