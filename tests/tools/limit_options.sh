#!/usr/bin/env bash
# The resource limits from vlmimg's side: a 66 KB run-length file declaring 32768 x 32767 pixels
# is refused with the reason and the options that let it through, the options let it through,
# and values that are no counts are usage errors.
set -u
vlmimg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "limit_options: $*" >&2; exit 1; }

# Headers, a two-entry palette, then an end-of-line code a row and the end-of-picture code.
w=32768 h=32767
data=$((h * 2 + 2)) offset=$((14 + 40 + 8))
. "$(dirname "$0")/bmp_files.sh"
{
  printf 'BM'; le32 $((offset + data)); le32 0; le32 $offset
  le32 40; le32 $w; le32 $h; printf '\x01\x00\x08\x00'; le32 1; le32 $data; le32 0; le32 0; le32 2; le32 0
  printf '\x00\x00\x00\x00\xff\xff\xff\x00'
  head -c $((h * 2)) /dev/zero
  printf '\x00\x01'
} >"$dir/bomb.bmp"

"$vlmimg" info "$dir/bomb.bmp" >"$dir/out" 2>&1 && fail "the file was described under the default limits"
grep -q "Image exceeds the resource limits" "$dir/out" || fail "no reason given: $(cat "$dir/out")"
grep -q -- "--max-expansion" "$dir/out" || fail "no word of the options"
"$vlmimg" convert "$dir/bomb.bmp" "$dir/out.bmp" -q 2>/dev/null && fail "the file was converted under the default limits"
[ ! -e "$dir/out.bmp" ] || fail "a refused conversion left an output file"

"$vlmimg" info "$dir/bomb.bmp" --max-expansion 16K >"$dir/out" 2>&1 || fail "raised limits still refuse: $(cat "$dir/out")"
grep -q "32768 x 32767" "$dir/out" || fail "the page was not described: $(cat "$dir/out")"

for bad in "--max-pixels 0" "--max-bytes 12X" "--max-expansion 8G" "--max-bytes -5" "--max-pixels"; do
  # shellcheck disable=SC2086
  "$vlmimg" info "$dir/bomb.bmp" $bad >/dev/null 2>&1
  rc=$?
  [ $rc -eq 2 ] || fail "'$bad' ended with $rc, not as a usage error"
done
echo "limits refuse the bomb, the options raise them, bad values are usage errors"
