#!/bin/sh
# Says which tests were skipped and why, from the JUnit report of a ctest run: the reason that a
# test gave (the line after GoogleTest's "Skipped", or a script's last line).   skipped.sh REPORT
[ -f "$1" ] || exit 0
awk '
    function text(s) {
        gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
        gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
        return s
    }
    function done() {
        if (name != "") {
            lines[++count] = "  " name ": " (reason != "" ? reason : last)
        }
        name = ""
    }
    /<testcase / {
        done()
        if ($0 ~ /status="notrun"/) {
            name = $0
            sub(/.*<testcase name="/, "", name)
            sub(/".*/, "", name)
            name = text(name)
            reason = ""; last = ""; after_skip = 0
        }
        next
    }
    name == "" { next }
    /<\/testcase>/ { done(); next }
    {
        line = $0
        sub(/.*<system-out>/, "", line)
        sub(/<\/system-out>.*/, "", line)
        line = text(line)
        if (after_skip && reason == "") { reason = line }
        after_skip = line ~ /: Skipped$/
        if (line != "" && line !~ /^\[/) { last = line }
    }
    END {
        done()
        if (count > 0) {
            print count " tests skipped, and why:"
            for (i = 1; i <= count; i++) print lines[i]
        }
    }' "$1"
