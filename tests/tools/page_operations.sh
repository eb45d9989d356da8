#!/usr/bin/env bash
# convert's page operations on a 3 x 2 picture whose pixels all differ: quarter turns go the way
# the common tools turn (clockwise for positive angles), flips and mirrors move the right pixels,
# fills, inversions, mosaics and noise change the right bytes,
# the operations run in the order given, sizes follow the arguments, and every bad argument or
# failed operation names its option.
set -u
vlmimg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "page_operations: $*" >&2; exit 1; }
. "$(dirname "$0")/bmp_files.sh"

# Pixel (x, y), counted from the top, has blue 10 y + x + 1; rows are stored bottom-up and padded.
{
  printf '\x0b\x00\x00\x0c\x00\x00\x0d\x00\x00\x00\x00\x00'  # y = 1
  printf '\x01\x00\x00\x02\x00\x00\x03\x00\x00\x00\x00\x00'  # y = 0
} >"$dir/pixels"
write_bmp24 3 2 "$dir/pixels" "$dir/in.bmp"

# The blue byte of pixel (x, y) of a 24-bit file, and its size as "W x H".
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
blue() {
  local w h row
  w=$(u32 "$1" 18) h=$(u32 "$1" 22) row=$((($(u32 "$1" 18) * 3 + 3) / 4 * 4))
  od -An -tu1 -j $((54 + (h - 1 - $3) * row + 3 * $2)) -N1 "$1" | tr -d ' '
}
size() { echo "$(u32 "$1" 18) x $(u32 "$1" 22)"; }

# Each case: the options, the size they make, then pixels of the result as x,y=blue.
check() {
  local want=$1 pixels=$2
  shift 2
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q "$@" || fail "'$*' failed"
  [ "$(size "$dir/out.bmp")" = "$want" ] || fail "'$*' made $(size "$dir/out.bmp"), not $want"
  for p in $pixels; do
    local at=${p%%=*} v=${p#*=}
    local got
    got=$(blue "$dir/out.bmp" "${at%,*}" "${at#*,}")
    [ "$got" = "$v" ] || fail "'$*': pixel $at is $got, not $v"
  done
}
check "2 x 3" "0,0=11 1,0=1 0,2=13 1,2=3" --rotate 90
check "2 x 3" "0,0=3 1,0=13 0,2=1" --rotate -90
check "2 x 3" "0,0=3 1,0=13" --rotate 270
check "3 x 2" "0,0=13 2,1=1" --rotate 180
check "3 x 2" "0,0=1 2,1=13" --rotate 720
check "3 x 2" "0,0=3 2,0=1 0,1=13" --mirror
check "3 x 2" "0,0=11 2,1=3" --flip
# The order given is the order done: a mirror and a quarter turn do not commute.
check "2 x 3" "0,0=13 1,0=3" --mirror --rotate 90
check "2 x 3" "0,0=1 1,0=11" --rotate 90 --mirror
check "6 x 4" "0,0=1 1,0=1 5,3=13" --scale 200%:nearest
check "6 x 4" "" --scale 6x
check "1 x 2" "0,0=2 0,1=12" --scale x2:nearest --scale 1x2:nearest  # the middle column

check "2 x 1" "0,0=12 1,0=13" --crop 2x1+1+1
check "2 x 2" "0,0=2 1,1=13" --crop 9x9+1+0  # clipped to the page
check "1 x 1" "0,0=1" --crop 1x1

# Fills, inversions and replacements change the blue bytes they should and no others.
check "3 x 2" "0,0=1 1,0=255 2,0=3 1,1=12" --fill '#0000ff@1x1+1+0'
check "3 x 2" "0,0=5 2,1=5" --fill '#000005'
check "3 x 2" "0,0=254 2,1=242" --invert
check "3 x 2" "0,0=254 1,1=243" --invert-channel blue
check "3 x 2" "0,0=1 1,1=12" --invert-channel red
check "3 x 2" "0,0=99 1,0=2 0,1=11" --replace '#000001:#000063'
# Mosaic blocks of 2 take the pixel at (1, 1) of each block, the cut third column its own right
# one; the average of the whole page's six is 7.
check "3 x 2" "0,0=12 1,1=12 2,0=13" --mosaic 2
check "3 x 2" "0,0=7 2,1=7" --mosaic 3x2:average
check "3 x 2" "0,0=1 2,1=13" --noise 0
# A fresh process draws the run-time generator's numbers from its start: the same pixels on
# every platform.
check "3 x 2" "0,0=0 1,0=80 2,0=0 0,1=73 1,1=65 2,1=0" --noise 255
# --tile covers the page with a 2 x 1 tile of blues 200 and 100, from the offset given, after the
# operations before it; an opacity scales the tile's values first: (v * 128 + 63) / 255.
{
  printf '\xc8\x00\x00\x64\x00\x00\x00\x00'
} >"$dir/tile_pixels"
write_bmp24 2 1 "$dir/tile_pixels" "$dir/tile.bmp"
check "3 x 2" "0,0=200 1,0=100 2,0=200 0,1=200 2,1=200" --tile "$dir/tile.bmp"
check "3 x 2" "0,0=100 1,0=200 2,0=100 1,1=200" --tile "$dir/tile.bmp@1,7"
check "3 x 2" "0,0=100 1,0=50" --tile "$dir/tile.bmp:50%"
check "3 x 2" "0,0=50 1,0=100 2,0=50" --tile "$dir/tile.bmp:128@1,0"
check "2 x 3" "0,0=200 1,0=100 0,2=200" --rotate 90 --tile "$dir/tile.bmp"
check "3 x 2" "0,0=200 1,0=100 2,0=200" --tile "$dir/tile.bmp" --mirror

# --trim keeps what differs from the top-left pixel: a 5 x 4 page of one colour but for two
# pixels, (2, 1) and (3, 2), keeps the 2 x 2 between them.
{
  for y in 3 2 1 0; do
    for x in 0 1 2 3 4; do
      if [ "$x,$y" = "2,1" ]; then printf '\x21\x00\x00'
      elif [ "$x,$y" = "3,2" ]; then printf '\x32\x00\x00'
      else printf '\x07\x00\x00'; fi
    done
    printf '\x00'
  done
} >"$dir/margins"
write_bmp24 5 4 "$dir/margins" "$dir/margins.bmp"
"$vlmimg" convert "$dir/margins.bmp" "$dir/out.bmp" -q --trim 2>"$dir/err" || fail "--trim failed"
[ "$(size "$dir/out.bmp")" = "2 x 2" ] || fail "--trim made $(size "$dir/out.bmp"), not 2 x 2"
[ "$(blue "$dir/out.bmp" 0 0)" = 33 ] && [ "$(blue "$dir/out.bmp" 1 1)" = 50 ] && [ "$(blue "$dir/out.bmp" 1 0)" = 7 ] ||
  fail "--trim kept the wrong pixels"
grep -q -- "--trim: kept 2x2+2+1 of 5x4" "$dir/err" || fail "--trim did not say what it kept: $(cat "$dir/err")"

# --rop combines the page with a source through a raster-operation code: 55 inverts, CC with a
# colour fills, 66 with the file itself clears, CC with a larger file copies its top-left pixels.
check "3 x 2" "0,0=254 2,1=242" --rop 55
check "3 x 2" "0,0=255 2,1=255" --rop "0xCC:#0000ff"
check "3 x 2" "0,0=0 2,1=0" --rop "66:$dir/in.bmp"
check "3 x 2" "0,0=7 2,0=7 2,1=33" --rop "cc:$dir/margins.bmp"
# The rank filters on a 3 x 3 picture of blue 50 with 200 in the middle: the median and the
# despeckle take the speck away, dust-and-scratch only when its threshold is below the 150 it
# stands out by. On the 3 x 2 picture the bottom row takes the 4th smallest of its windows, one
# below their middle: the three 11s, 12s and 13s of (1, 1)'s window give it 11.
printf '\x32\x00\x00\x32\x00\x00\x32\x00\x00\x00\x00\x00' >"$dir/speck"
printf '\x32\x00\x00\xc8\x00\x00\x32\x00\x00\x00\x00\x00' >>"$dir/speck"
printf '\x32\x00\x00\x32\x00\x00\x32\x00\x00\x00\x00\x00' >>"$dir/speck"
write_bmp24 3 3 "$dir/speck" "$dir/speck.bmp"
for case in "50|--median 1" "50|--median 4" "50|--despeckle" "200|--dust-scratch 1:150" "50|--dust-scratch 1:149"; do
  want=${case%%|*} ops=${case#*|}
  # shellcheck disable=SC2086
  "$vlmimg" convert "$dir/speck.bmp" "$dir/out.bmp" -q $ops || fail "'$ops' failed"
  [ "$(blue "$dir/out.bmp" 1 1)" = "$want" ] || fail "'$ops': the middle is $(blue "$dir/out.bmp" 1 1), not $want"
  [ "$(blue "$dir/out.bmp" 0 0)" = 50 ] || fail "'$ops' changed the corner"
done
check "3 x 2" "0,0=1 1,0=2 2,0=3 0,1=11 1,1=11 2,1=12" --median 1

# Bad arguments are usage errors that name the option; nothing is written.
for bad in "--scale 0x5" "--scale 50%:fancy" "--scale 12" "--rotate abc" "--rotate 10:cubic" "--shear 46" \
           "--shear 10:diagonal" "--background #12345" "--background" "--rotate" "--crop 10x10+4" "--crop 0x5" \
           "--crop 5x5-1+0" "--fill #12345@1x1" "--fill red@0x1" "--fill #123456@2x2+1" "--invert-channel purple" \
           "--replace #000001" "--replace #000001:pink" "--mosaic 0" "--mosaic 2:fancy" "--mosaic 2x" "--noise abc" \
           "--noise 256" "--noise -1" "--noise 10:loud" "--mosaic" "--noise" "--rop" "--rop 1FF" "--rop xyz" \
           "--rop 66:#12" "--tile" "--tile @1,2" "--tile :50%@1,2" "--tile t.bmp@1" "--tile t.bmp@-1,0" \
           "--tile t.bmp@1,2,3" "--tile t.bmp:256" "--tile t.bmp:101%" "--tile t.bmp@1,2:50%" "--median 0" \
           "--median x" "--median 32768" "--median" "--dust-scratch 2" "--dust-scratch 2:256" "--dust-scratch 0:5" \
           "--dust-scratch 2:1.5"; do
  rm -f "$dir/out.bmp"
  # shellcheck disable=SC2086
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q $bad 2>"$dir/err"
  rc=$?
  [ $rc -eq 2 ] || fail "'$bad' ended with $rc, not as a usage error"
  grep -q -- "${bad%% *}" "$dir/err" || fail "'$bad': the message does not name the option: $(cat "$dir/err")"
  [ ! -e "$dir/out.bmp" ] || fail "'$bad' wrote a file"
done

# An operation the library refuses fails the convert, says which one and why, and writes nothing.
rm -f "$dir/out.bmp"
"$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --mirror --scale 2000000000x2000000000 2>"$dir/err"
rc=$?
[ $rc -eq 1 ] || fail "a refused scale ended with $rc"
grep -q -- "--scale 2000000000x2000000000 failed on" "$dir/err" || fail "no word of the failed option: $(cat "$dir/err")"
grep -q "Out of memory" "$dir/err" || fail "no reason: $(cat "$dir/err")"
[ ! -e "$dir/out.bmp" ] || fail "a failed convert wrote a file"
# A crop wholly off the page is refused the same way.
"$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --crop 2x2+5+0 2>"$dir/err"
[ $? -eq 1 ] && grep -q -- "--crop 2x2+5+0 failed on" "$dir/err" && [ ! -e "$dir/out.bmp" ] ||
  fail "a crop off the page was not refused as it should be: $(cat "$dir/err")"
# A source that cannot be read fails the convert, naming the option.
"$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --rop "CC:$dir/none.bmp" 2>"$dir/err"
[ $? -eq 1 ] && grep -q -- "--rop CC:$dir/none.bmp failed on" "$dir/err" && [ ! -e "$dir/out.bmp" ] ||
  fail "a missing --rop source was not refused as it should be: $(cat "$dir/err")"
# A tile file that cannot be read fails the convert the same way.
"$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --tile "$dir/missing.bmp@1,1" 2>"$dir/err"
[ $? -eq 1 ] && grep -q -- "--tile $dir/missing.bmp@1,1 failed on" "$dir/err" && [ ! -e "$dir/out.bmp" ] ||
  fail "a missing tile was not refused as it should be: $(cat "$dir/err")"
echo "quarter turns, flips, mirrors, scales, crops, trims, fills, inversions, replacements, mosaics, noise, raster operations, tiles and rank filters in the order given; bad arguments and refusals named"
