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
. "$(dirname "$0")/bmp_files.sh"
write_bmp24 1000 1000 /dev/zero "$dir/in.bmp"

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
