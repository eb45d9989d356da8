#!/usr/bin/env bash
# convert's --blend and --place on 3 x 2 pictures: the pixels the modes and opacities give, the
# position of a placed file and its clipping, the other file following the page's format, and
# every bad argument or failed load naming its option.
set -u
vlmimg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "blend_options: $*" >&2; exit 1; }
. "$(dirname "$0")/bmp_files.sh"

# in.bmp: pixel (x, y), counted from the top, has blue 10 y + x + 1, green and red 0.
{
  printf '\x0b\x00\x00\x0c\x00\x00\x0d\x00\x00\x00\x00\x00'  # y = 1
  printf '\x01\x00\x00\x02\x00\x00\x03\x00\x00\x00\x00\x00'  # y = 0
} >"$dir/pixels"
write_bmp24 3 2 "$dir/pixels" "$dir/in.bmp"
# half.bmp: every byte 128.
head -c 24 /dev/zero | tr '\0' '\200' >"$dir/half"
write_bmp24 3 2 "$dir/half" "$dir/half.bmp"

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# Byte k (0 blue, 1 green, 2 red) of pixel (x, y) of a 24-bit file.
byte() {
  local h row
  h=$(u32 "$1" 22) row=$((($(u32 "$1" 18) * 3 + 3) / 4 * 4))
  od -An -tu1 -j $((54 + (h - 1 - $3) * row + 3 * $2 + $4)) -N1 "$1" | tr -d ' '
}

# Each case: pixels of the result as x,y,k=value, then the options.
check() {
  local pixels=$1
  shift
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q "$@" || fail "'$*' failed"
  for p in $pixels; do
    local at=${p%%=*} v=${p#*=}
    IFS=, read -r x y k <<<"$at"
    local got
    got=$(byte "$dir/out.bmp" "$x" "$y" "$k")
    [ "$got" = "$v" ] || fail "'$*': byte $k of pixel $x,$y is $got, not $v"
  done
}
# multiply: (d s + 63) / 255; screen: 255 - ((255 - d)(255 - s) + 63) / 255; overlay below 128
# is (2 d s) / 255.
check "0,0,0=0 2,1,0=6 1,1,2=0" --blend "$dir/half.bmp:multiply"
check "0,0,0=129 2,1,0=135 0,0,1=128" --blend "$dir/half.bmp:screen"
check "0,0,0=1 2,1,0=13 1,0,2=0" --blend "$dir/half.bmp:overlay"
check "0,0,0=129 0,0,1=128" --blend "$dir/half.bmp:xor"
# Opacity 128 with the top-left pixel at 1,1: (128 s + 127 d + 126) / 255 where it lands, the rest
# as it was; the file's other pixels fall off the page.
check "0,0,0=1 1,0,0=2 0,1,0=11 1,1,0=70 2,1,0=71 1,1,1=64" --place "$dir/half.bmp:128@1,1"
check "0,0,0=128 2,1,0=128" --place "$dir/half.bmp:alpha"  # a file without alpha: fully opaque
check "0,0,0=1 2,1,0=13" --place "$dir/half.bmp:0%"
check "0,0,0=65 1,0,0=2 2,0,0=3 0,1,0=11" --place "$dir/half.bmp:50%@-2,-1"  # only its last pixel lands
# Files of other formats: an 8-bit indexed file blended onto the 24-bit page is converted to it;
# an 8-bit indexed page that a 24-bit file is blended onto becomes 24-bit.
"$vlmimg" convert "$dir/half.bmp" "$dir/gray.bmp" -q --pixels gray || fail "no gray copy"
check "0,0,0=0 2,1,0=6" --blend "$dir/gray.bmp:multiply"
"$vlmimg" convert "$dir/gray.bmp" "$dir/out.bmp" -q --blend "$dir/half.bmp:multiply" || fail "blend onto indexed failed"
[ "$(od -An -tu2 -j 28 -N2 "$dir/out.bmp" | tr -d ' ')" = 24 ] && [ "$(byte "$dir/out.bmp" 1 1 2)" = 64 ] ||
  fail "an indexed page blended with a 24-bit file did not become the 24-bit blend"

# Bad arguments are usage errors that name the option; nothing is written.
for bad in "--blend $dir/half.bmp" "--blend :multiply" "--blend $dir/half.bmp:fancy" "--place $dir/half.bmp:256" \
           "--place $dir/half.bmp:101%" "--place $dir/half.bmp:50@1" "--place $dir/half.bmp:50@x,1" \
           "--place $dir/half.bmp:alpha*" "--place"; do
  rm -f "$dir/out.bmp"
  # shellcheck disable=SC2086
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q $bad 2>"$dir/err"
  rc=$?
  [ $rc -eq 2 ] || fail "'$bad' ended with $rc, not as a usage error"
  grep -q -- "${bad%% *}" "$dir/err" || fail "'$bad': the message does not name the option: $(cat "$dir/err")"
  [ ! -e "$dir/out.bmp" ] || fail "'$bad' wrote a file"
done
# A file that cannot be read fails the convert, naming the option and why; nothing is written.
"$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --place "$dir/missing.bmp:9" 2>"$dir/err"
[ $? -eq 1 ] && grep -q -- "--place $dir/missing.bmp:9 failed on" "$dir/err" && [ ! -e "$dir/out.bmp" ] ||
  fail "a missing file was not refused as it should be: $(cat "$dir/err")"
echo "blends, placings at an offset and with opacities, formats followed; bad arguments and refusals named"
