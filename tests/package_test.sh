#!/bin/sh
# The Debian package holds the program, its manual page, its completion, its copyright and its
# changelog, nothing else; says what it needs and what it is; and lintian finds no error or
# warning in it.   package_test.sh BUILD_DIR
set -eu
build=$1
command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-dev is not installed"; exit 77; }
command -v file >/dev/null || { echo "file is not installed (CPack needs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/swfconv_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no $deb"; ls "$work"; exit 1; }

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected="./usr/bin/swfconv
./usr/share/bash-completion/completions/swfconv
./usr/share/doc/swfconv/changelog.gz
./usr/share/doc/swfconv/copyright
./usr/share/man/man1/swfconv.1.gz
./usr/share/swfconv/records.schema.json"
[ "$files" = "$expected" ] || { printf 'files:\n%s\n' "$files"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
fail=0
check() { [ "$2" = "$3" ] || { echo "$1: '$2', not '$3'"; fail=1; }; }
check Package "$(field Package)" swfconv
check Version "$(field Version)" "$version"
check Recommends "$(field Recommends)" bash-completion
check Maintainer "$(field Maintainer)" "swfconv maintainers <maintainers@users.noreply.c-seed-04f62c46.example>"
# libzopfli1, libnettle8 and libarchive13 are loaded only by --smallest, --hash and an archive, so
# they are named by hand.
field Depends | grep -q "^libzopfli1, libnettle8, libarchive13," || { echo "Depends lacks libzopfli1, libnettle8 or libarchive13: $(field Depends)"; fail=1; }
# The description has its extended part, wrapped below 80 columns.
lines=$(field Description | wc -l)
[ "$lines" -ge 4 ] || { echo "no extended description"; fail=1; }
field Description | awk 'length > 79 { print "too long: " $0; bad = 1 } END { exit bad }' || fail=1
for lib in libc6 zlib1g liblzma5; do
    field Depends | grep -q "\b$lib (>=" || { echo "Depends lacks $lib: $(field Depends)"; fail=1; }
done
# The packaged program and manual page work as installed.
dpkg-deb -x "$deb" "$work/root"
check version "$("$work/root/usr/bin/swfconv" --version)" "swfconv $version
License: MIT"
gzip -dc "$work/root/usr/share/man/man1/swfconv.1.gz" | grep -q '^\.TH SWFCONV 1' || { echo "manual page"; fail=1; }
doc="$work/root/usr/share/doc/swfconv"
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    { echo "copyright is not machine-readable"; fail=1; }
grep -q '^License: Expat$' "$doc/copyright" || { echo "copyright names no licence"; fail=1; }
gzip -dc "$doc/changelog.gz" | head -n 1 | grep -q "^swfconv ($version) " || { echo "changelog"; fail=1; }
# gzip -n: no name and no time in the header, so that the build is reproducible.
[ "$(od -An -tx1 -j3 -N5 "$doc/changelog.gz" | tr -d ' ')" = 0000000000 ] || { echo "changelog.gz has a name or a time"; fail=1; }
if command -v lintian >/dev/null; then
    found=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
    [ -z "$found" ] || { echo "lintian:"; echo "$found"; fail=1; }
else
    echo "lintian is not installed; its check is left out"
fi
exit $fail
