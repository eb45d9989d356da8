#!/usr/bin/env bash
# A conversion whose output crosses the process's file-size limit (ulimit -f) fails as a full
# disk, says so, exits non-zero and leaves nothing behind, instead of being killed by SIGXFSZ
# with its temporary file left in the output folder.
set -u
vlmimg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "file_size_limit: $*" >&2; exit 1; }

# A 1000 x 1000 24-bit picture: about 3 MB, three times the limit set below.
w=1000 h=1000
row=$(((w * 3 + 3) / 4 * 4))
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
{
  printf 'BM'; le32 $((54 + row * h)); le32 0; le32 54
  le32 40; le32 $w; le32 $h; printf '\x01\x00\x18\x00'; le32 0; le32 0; le32 2835; le32 2835; le32 0; le32 0
  head -c $((row * h)) /dev/zero
} >"$dir/in.bmp"

# 1024 blocks of 1024 bytes in bash.
(ulimit -f 1024; exec "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q) 2>"$dir/err"
rc=$?
cat "$dir/err"
[ $rc -ne 0 ] || fail "the conversion past the limit exited with 0"
[ $rc -lt 128 ] || fail "the tool was killed by a signal (exit $rc)"
grep -q "Disk full" "$dir/err" || fail "no word of a full disk"
left=$(ls -A "$dir" | grep -v -x -e in.bmp -e err)
[ -z "$left" ] || fail "left behind: $left"
echo "conversion past the file-size limit: exit $rc, disk full, nothing left behind"
