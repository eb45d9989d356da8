#!/usr/bin/env bash
# convert's tone options and the histogram command on a 3 x 2 picture: each option changes the
# channels it names by the amounts given, tables come from files, bad values are usage errors
# that name the option, and histogram counts the colours, charts the channels and draws a BMP.
set -u
vlmimg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "tone_operations: $*" >&2; exit 1; }
. "$(dirname "$0")/bmp_files.sh"

# Pixel (x, y), counted from the top, is (B, G, R) = (10 y + x + 1, 100, 200); rows are stored
# bottom-up and padded.
{
  printf '\x0b\x64\xc8\x0c\x64\xc8\x0d\x64\xc8\x00\x00\x00'  # y = 1
  printf '\x01\x64\xc8\x02\x64\xc8\x03\x64\xc8\x00\x00\x00'  # y = 0
} >"$dir/pixels"
write_bmp24 3 2 "$dir/pixels" "$dir/in.bmp"

# Byte k (0 blue, 1 green, 2 red) of pixel (x, y) of a 3 x 2 24-bit file.
byte() { od -An -tu1 -j $((54 + (1 - $3) * 12 + 3 * $2 + $4)) -N1 "$1" | tr -d ' '; }

# Each case: the options, then pixels of the result as x,y=B/G/R.
check() {
  local pixels=$1
  shift
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q "$@" || fail "'$*' failed"
  for p in $pixels; do
    local at=${p%%=*} v=${p#*=} x y got
    x=${at%,*} y=${at#*,}
    got="$(byte "$dir/out.bmp" "$x" "$y" 0)/$(byte "$dir/out.bmp" "$x" "$y" 1)/$(byte "$dir/out.bmp" "$x" "$y" 2)"
    [ "$got" = "$v" ] || fail "'$*': pixel $at is $got, not $v"
  done
}
check "0,0=11/110/210 2,1=23/110/210" --brightness 10
check "0,0=1/90/255 2,1=13/90/255" --brightness 60,-10,0
check "0,0=128/128/128" --contrast 0
check "0,0=1/100/200" --correct 0:1:1
check "0,0=16/160/226" --gamma 2  # 255 (1/255)^(1/2) = 15.97
check "0,0=6/100/190" --balance -10,0,5
check "0,0=0/100/200 2,1=255/100/200" --auto-contrast  # blue 1..13 spreads; green and red are flat
check "0,0=0/0/0" --hls 0:-1:0
check "0,0=200/0/100" --hls 240:0:0  # red turns to blue; the lowest level, 1, truncates to 0 on the way back
# Tables from files: 256 levels for every channel, or 768 (red's, green's, blue's).
seq 255 -1 0 >"$dir/invert.txt"
check "0,0=254/155/55" --table "$dir/invert.txt"
{ seq 0 255; seq 0 255 | tr '\n' ','; for _ in $(seq 0 255); do echo 7; done; } >"$dir/three.txt"
check "0,0=7/100/200" --table "$dir/three.txt"
# The options run in the order given.
check "0,0=255/255/255 2,1=255/255/255" --contrast 0 --brightness 127
check "0,0=128/128/128 2,1=128/128/128" --brightness 127 --contrast 0

# Bad values are usage errors that name the option; nothing is written.
seq 0 254 >"$dir/short.txt"
printf '%s\n' $(seq 0 254) 256 >"$dir/big.txt"
for bad in "--brightness 300" "--brightness 1,2" "--contrast -1" "--contrast 2.5" "--gamma 0" "--gamma nan" \
           "--correct 0:1" "--correct 0:3:1" "--balance 1.5,0,0" "--balance 0,0,256" "--hls 0:2:0" "--hls 0:0" \
           "--hls x:0:0" "--table $dir/short.txt" "--table $dir/big.txt" "--table $dir/missing.txt" "--gamma"; do
  rm -f "$dir/out.bmp"
  # shellcheck disable=SC2086
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q $bad 2>"$dir/err"
  rc=$?
  [ $rc -eq 2 ] || fail "'$bad' ended with $rc, not as a usage error"
  grep -q -- "${bad%% *}" "$dir/err" || fail "'$bad': the message does not name the option: $(cat "$dir/err")"
  [ ! -e "$dir/out.bmp" ] || fail "'$bad' wrote a file"
done

# histogram: the count, a chart per channel, and a picture the tool itself reads back.
"$vlmimg" histogram "$dir/in.bmp" "$dir/hist.bmp" >"$dir/out.txt" || fail "histogram failed: $(cat "$dir/out.txt")"
grep -q "in.bmp: 3 x 2, 6 colours" "$dir/out.txt" || fail "histogram did not count 6 colours: $(cat "$dir/out.txt")"
grep -q "^red: levels 200 to 200, most pixels (6) at 200" "$dir/out.txt" || fail "no red chart: $(cat "$dir/out.txt")"
grep -q "^blue: levels 1 to 13, most pixels (1) at 1" "$dir/out.txt" || fail "no blue chart: $(cat "$dir/out.txt")"
grep -q "^luminance: levels 118 to 119, most pixels (3) at 118" "$dir/out.txt" || fail "no luminance chart: $(cat "$dir/out.txt")"
[ "$(grep -c '^  |' "$dir/out.txt")" -eq 32 ] || fail "the charts are not 8 rows each"
"$vlmimg" info "$dir/hist.bmp" | grep -q "page 0: 272 x 480, 24-bit BGR" || fail "the picture is not a 272 x 480 BMP"
"$vlmimg" histogram "$dir/missing.bmp" 2>"$dir/err"
[ $? -eq 1 ] && grep -q "cannot read" "$dir/err" || fail "a missing file was not reported: $(cat "$dir/err")"
"$vlmimg" histogram 2>/dev/null
[ $? -eq 2 ] || fail "histogram without a file is not a usage error"
echo "tone options change the channels they name, in order; bad values named; histogram counts, charts and draws"
