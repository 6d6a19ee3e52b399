#!/bin/bash
# Runs the README's recipe over several machines for real: an sshd of its own on a free port of
# 127.0.0.1, with a host key and a user key made here, is the second machine, and GNU parallel
# sends it movies, converts them there with swfconv --each and brings them back. The bytes that
# come back are zlib's own. Skipped (77) where sshd or parallel cannot be run.
#   two_hosts_test.sh README SWFCONV
set -u
readme=$(realpath "$1")
tool_dir=$(dirname "$(realpath "$2")")
skip() { echo "skipped: $*"; exit 77; }
command -v parallel >/dev/null || skip "GNU parallel is not installed"
command -v rsync >/dev/null || skip "rsync is not installed"
[ -x /usr/sbin/sshd ] || skip "openssh-server is not installed"
command -v ssh-keygen >/dev/null || skip "ssh-keygen is missing"
[ "$(id -u)" = 0 ] || skip "sshd needs root here"
/usr/bin/python3 -c 'import zlib' 2>/dev/null || skip "python3 is missing"

work=$(mktemp -d)
sshd_pid=
cleanup() {
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
mkdir -p keys tmp home/.parallel /run/sshd
touch home/.parallel/will-cite
ssh-keygen -q -t ed25519 -N '' -f keys/host || skip "no host key"
ssh-keygen -q -t ed25519 -N '' -f keys/user || skip "no user key"
cp keys/user.pub keys/authorized_keys

# A free port: the kernel gives one, which this sshd then takes.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >sshd_config <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/keys/host
AuthorizedKeysFile $work/keys/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
SetEnv PATH=$tool_dir:/usr/local/bin:/usr/bin:/bin TMPDIR=$work/tmp HOME=$work/home
EOF
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
cat >ssh_config <<EOF
Host second third
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    IdentityFile $work/keys/user
    IdentitiesOnly yes
    BatchMode yes
    StrictHostKeyChecking no
    UserKnownHostsFile $work/known_hosts
    LogLevel ERROR
EOF
up=no
for _ in $(seq 1 200); do
    if ssh -F ssh_config second true 2>/dev/null; then
        up=yes
        break
    fi
    kill -0 "$sshd_pid" 2>/dev/null || break
    # The server's start, not a race: it is polled until it answers.
    sleep 0.05
done
[ $up = yes ] || { cat sshd.log; skip "sshd does not start here"; }

# The recipe as the README gives it, with this test's two machines for the README's.
recipe=$(awk 'index($0, "On several machines") == 1 { found = 1; next }
    found && /^    / { sub(/^    /, ""); print; seen = 1; next }
    found && seen { exit }' "$readme")
[ -n "$recipe" ] || { echo "no several-machine recipe in the README"; exit 1; }
case $recipe in
*"server1,server2 "*) ;;
*) echo "the recipe names no server1,server2"; exit 1 ;;
esac
# Two names of the one sshd: two machines to parallel.
recipe=${recipe/server1,server2 /second,third }

# Movies of their own bodies: each comes back as zlib at level 6 makes it.
mkdir -p movies/sub
/usr/bin/python3 - <<'EOF'
import random, struct
for i, name in enumerate(["movies/a.swf", "movies/b.swf", "movies/sub/c.swf", "movies/sub/d.SWF"]):
    rnd = random.Random(i)
    body = bytes([0x78, 0x00, 0x05, 0x5f, 0x00, 0x00, 0x0f, 0xa0, 0x00, 0x00, 0x18, 0x01, 0x00])
    shape = bytes(rnd.choice(b"abcdefgh ") for _ in range(3000 + 997 * i))
    body += struct.pack("<HI", (2 << 6) | 0x3f, len(shape)) + shape + b"\x40\x00\x00\x00"
    with open(name, "wb") as f:
        f.write(b"FWS\x0a" + struct.pack("<I", 8 + len(body)) + body)
    with open(name + ".expected", "wb") as f:
        import zlib
        f.write(b"CWS\x0a" + struct.pack("<I", 8 + len(body)) + zlib.compress(body, 6))
EOF
for f in movies/a.swf movies/b.swf movies/sub/c.swf movies/sub/d.SWF; do
    mv "$f.expected" "expected.$(basename "$f")"
done
export PATH="$tool_dir:$PATH" TMPDIR="$work/tmp" HOME="$work/home"
recipe=${recipe/parallel /parallel --ssh \'ssh -F $work/ssh_config\' }
err=$(bash -c "$recipe" 2>&1 >/dev/null)
status=$?
fail=0
[ $status = 0 ] || { printf 'status %s:\n%s\n' "$status" "$err"; fail=1; }
for f in movies/a.swf movies/b.swf movies/sub/c.swf movies/sub/d.SWF; do
    cmp -s "$f" "expected.$(basename "$f")" || { echo "$f did not come back as zlib made it"; fail=1; }
done
[ -z "$(ls -A "$TMPDIR")" ] || { echo "staged files left"; fail=1; }
exit $fail
