#!/usr/bin/env bash
# What vlmimg convert does to whatever sits at its output path: regular files are replaced whole
# and keep their permissions, symbolic links are written through, '-' and character devices get
# the bytes, and directories, FIFOs and sockets are refused untouched. Nothing the tool did not
# make is ever removed, and no temporary file stays behind.
set -u
vlmimg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
convert() { timeout 20 "$vlmimg" convert in.bmp "$@" -q 2>err; }

"$vlmimg" sample in.bmp >/dev/null || { echo "cannot draw the sample"; exit 1; }
convert want.bmp || fail "a convert to a new file"

# A read-only file is replaced and stays read-only; a file of the user's named like a temporary
# one stays as it was.
echo old >ro.bmp && chmod 444 ro.bmp
echo mine >ro.bmp.partial
convert ro.bmp || fail "replacing a read-only file: $(cat err)"
cmp -s ro.bmp want.bmp || fail "the read-only file was not replaced"
[ "$(stat -c %a ro.bmp)" = 444 ] || fail "the replaced file has mode $(stat -c %a ro.bmp), not 444"
[ "$(cat ro.bmp.partial)" = mine ] || fail "ro.bmp.partial was touched"

# Symbolic links, to a file that exists and to one that does not yet, through a folder.
mkdir real && echo old >real/a.bmp
ln -s real/a.bmp link.bmp && ln -s real/new.bmp dangling.bmp && ln -s link.bmp chain.bmp
for link in link.bmp dangling.bmp chain.bmp; do
  convert $link || fail "writing through $link: $(cat err)"
  [ -L $link ] || fail "$link is no longer a symbolic link"
done
cmp -s real/a.bmp want.bmp || fail "real/a.bmp was not written through its link"
cmp -s real/new.bmp want.bmp || fail "real/new.bmp was not made through a dangling link"
ln -s loop1.bmp loop2.bmp && ln -s loop2.bmp loop1.bmp
convert loop1.bmp && fail "a loop of links was accepted"

# What is no file is refused, and left as it was.
mkdir out.bmp && mkfifo pipe.bmp
python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' sock.bmp 2>/dev/null
for target in out.bmp:directory pipe.bmp:FIFO sock.bmp:socket; do
  name=${target%%:*} kind=${target#*:}
  [ -e "$name" ] || continue
  before=$(stat -c %F "$name")
  if convert "$name"; then fail "$kind accepted"; fi
  grep -q "will not write '$name': it is a.* $kind" err || fail "$kind: message was: $(cat err)"
  [ "$(stat -c %F "$name")" = "$before" ] || fail "the $kind became $(stat -c %F "$name")"
done
[ -z "$(ls -A out.bmp)" ] || fail "something was put in the directory out.bmp"

# '-' is standard output; a terminal is refused (no terminal here to show it).
convert - >stdout.bmp || fail "writing to standard output: $(cat err)"
cmp -s stdout.bmp want.bmp || fail "standard output got other bytes than a file"

# Character devices are written into and stay devices; a full one is a failure that says why.
if [ "$(id -u)" = 0 ]; then
  mknod null c 1 3 && mknod full c 1 7
  convert null || fail "writing into a null device: $(cat err)"
  if convert full; then fail "a full device took the file without a word"; fi
  grep -q "No space left" err || fail "the full device: message was: $(cat err)"
  for dev in null full; do [ -c $dev ] || fail "the device $dev is now $(stat -c %F $dev)"; done
else
  convert /dev/null || fail "writing into /dev/null: $(cat err)"
fi

leftover=$(find . -name '.vlmimg-*')
[ -z "$leftover" ] || fail "temporary files left behind: $leftover"
[ $failures = 0 ] && echo "all output paths as expected"
exit $((failures > 0))
