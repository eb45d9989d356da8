#!/usr/bin/env bash
# convert's channel operations on a 2 x 2 picture of known colours: --swap-channels by its
# letters and by the library's mode, --split into the planes of a colour model written as three
# gray files (the output page itself unchanged), and the usage errors that name the option and
# write nothing.
set -u
vlmimg=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "channel_operations: $*" >&2; exit 1; }
. "$(dirname "$0")/bmp_files.sh"

# Top row: (B, G, R) = (10, 20, 30) and white; bottom row: (1, 2, 3) and black. Rows are stored
# bottom-up, each padded to 8 bytes.
{
  printf '\x01\x02\x03\x00\x00\x00\x00\x00'
  printf '\x0a\x14\x1e\xff\xff\xff\x00\x00'
} >"$dir/pixels"
write_bmp24 2 2 "$dir/pixels" "$dir/in.bmp"

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# Byte k of pixel (x, y) (from the top) of a file with B bytes a pixel.
byte() {
  local file=$1 bytes=$2 x=$3 y=$4 k=$5 w h row
  w=$(u32 "$file" 18) h=$(u32 "$file" 22) row=$(((w * bytes + 3) / 4 * 4))
  od -An -tu1 -j $(($(u32 "$file" 10) + (h - 1 - y) * row + bytes * x + k)) -N1 "$file" | tr -d ' '
}
# The gray level of pixel (x, y) of an 8-bit file: the blue of the palette entry it names.
level() { od -An -tu1 -j $((54 + 4 * $(byte "$1" 1 "$2" "$3" 0))) -N1 "$1" | tr -d ' '; }
pixel() { echo "$(byte "$1" 3 "$2" "$3" 0),$(byte "$1" 3 "$2" "$3" 1),$(byte "$1" 3 "$2" "$3" 2)"; }

for order in bgr 2; do
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --swap-channels $order || fail "--swap-channels $order failed"
  [ "$(pixel "$dir/out.bmp" 0 0)" = "30,20,10" ] && [ "$(pixel "$dir/out.bmp" 0 1)" = "3,2,1" ] ||
    fail "--swap-channels $order made $(pixel "$dir/out.bmp" 0 0) and $(pixel "$dir/out.bmp" 0 1)"
done
# brg: the new red is the old blue, the new green the old red, the new blue the old green.
"$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --swap-channels brg || fail "--swap-channels brg failed"
[ "$(pixel "$dir/out.bmp" 0 0)" = "20,30,10" ] || fail "--swap-channels brg made $(pixel "$dir/out.bmp" 0 0)"

# The planes of each model at the four pixels, as gray levels.
split() {
  local model=$1
  shift
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --split "$model:$dir/p1.bmp,$dir/p2.bmp,$dir/p3.bmp" 2>"$dir/err" ||
    fail "--split $model failed: $(cat "$dir/err")"
  grep -q -- "--split $model:.*: wrote the planes" "$dir/err" || fail "--split $model did not say what it wrote"
  local at=0
  for want in "$@"; do
    local x=$((at % 2)) y=$((at / 2)) got
    got="$(level "$dir/p1.bmp" $x $y),$(level "$dir/p2.bmp" $x $y),$(level "$dir/p3.bmp" $x $y)"
    [ "$got" = "$want" ] || fail "--split $model: pixel $x,$y has planes $got, not $want"
    at=$((at + 1))
  done
  [ "$(pixel "$dir/out.bmp" 0 0)" = "10,20,30" ] || fail "--split $model changed the page"
}
split rgb "30,20,10" "255,255,255" "3,2,1" "0,0,0"
split ycbcr "21,121,133" "255,128,128" "2,127,128" "0,128,128"
split yiq "21,137,126" "255,127,127" "2,128,127" "0,128,128"

# Bad arguments are usage errors that name the option; nothing is written.
for bad in "--swap-channels rrb" "--swap-channels 6" "--swap-channels" "--split cmyk:a,b,c" "--split rgb:a,b" \
           "--split rgb:a,a,c" "--split rgb:a,,c" "--split rgb:$dir,b,c" "--split"; do
  rm -f "$dir/out.bmp" "$dir/b" "$dir/c"
  # shellcheck disable=SC2086
  (cd "$dir" && "$vlmimg" convert in.bmp out.bmp -q $bad 2>err)
  rc=$?
  [ $rc -eq 2 ] || fail "'$bad' ended with $rc, not as a usage error"
  grep -q -- "${bad%% *}" "$dir/err" || fail "'$bad': the message does not name the option: $(cat "$dir/err")"
  [ ! -e "$dir/out.bmp" ] && [ ! -e "$dir/b" ] || fail "'$bad' wrote a file"
done
echo "channels swapped by letters and modes, planes split into three files, bad arguments named"
