#!/bin/sh
# The Debian package holds the program, its manual page and its completion, nothing else, and
# says what it needs.   package_test.sh BUILD_DIR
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
./usr/share/man/man1/swfconv.1.gz"
[ "$files" = "$expected" ] || { printf 'files:\n%s\n' "$files"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
fail=0
check() { [ "$2" = "$3" ] || { echo "$1: '$2', not '$3'"; fail=1; }; }
check Package "$(field Package)" swfconv
check Version "$(field Version)" "$version"
check Recommends "$(field Recommends)" bash-completion
check Maintainer "$(field Maintainer)" "swfconv maintainers <maintainers@users.noreply.c-seed-04f62c46.example>"
for lib in libc6 zlib1g liblzma5; do
    field Depends | grep -q "\b$lib (>=" || { echo "Depends lacks $lib: $(field Depends)"; fail=1; }
done
# The packaged program and manual page work as installed.
dpkg-deb -x "$deb" "$work/root"
check version "$("$work/root/usr/bin/swfconv" --version)" "swfconv $version
License: MIT"
gzip -dc "$work/root/usr/share/man/man1/swfconv.1.gz" | grep -q '^\.TH SWFCONV 1' || { echo "manual page"; fail=1; }
exit $fail
