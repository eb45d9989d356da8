#!/usr/bin/env bash
# convert's --filter and --matrix on a 3 x 2 picture whose pixels all differ: the built-in kernels
# and matrices from the command line and from files move the right values, palette pages are
# filtered as colour, and bad kernels are usage errors or refusals that name the option.
set -u
vlmimg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "filter_operations: $*" >&2; exit 1; }
. "$(dirname "$0")/bmp_files.sh"

# Pixel (x, y), counted from the top, has blue 10 y + x + 1; rows are stored bottom-up and padded.
{
  printf '\x0b\x00\x00\x0c\x00\x00\x0d\x00\x00\x00\x00\x00'  # y = 1
  printf '\x01\x00\x00\x02\x00\x00\x03\x00\x00\x00\x00\x00'  # y = 0
} >"$dir/pixels"
write_bmp24 3 2 "$dir/pixels" "$dir/in.bmp"

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
bits() { od -An -tu2 -j 28 -N2 "$1" | tr -d ' '; }
blue() {
  local h row
  h=$(u32 "$1" 22) row=$((($(u32 "$1" 18) * 3 + 3) / 4 * 4))
  od -An -tu1 -j $((54 + (h - 1 - $3) * row + 3 * $2)) -N1 "$1" | tr -d ' '
}

# Each case: pixels of the result as x,y=blue, then the options.
check() {
  local pixels=$1
  shift
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q "$@" || fail "'$*' failed"
  for p in $pixels; do
    local at=${p%%=*} v=${p#*=} got
    got=$(blue "$dir/out.bmp" "${at%,*}" "${at#*,}")
    [ "$got" = "$v" ] || fail "'$*': pixel $at is $got, not $v"
  done
}
check "0,0=2 2,1=26" --matrix 2/1
# The right neighbour, the last column repeated at the edge.
check "0,0=2 2,0=3 1,1=13" --matrix 0,0,0,0,0,1,0,0,0
# Box blur of (0, 0): rows 0, 0, 1 and columns 0, 0, 1 (edges repeated): (4 + 4 + 34) / 9.
check "0,0=4" --filter box-blur
# Edges: 8 x 1 - (1 + 1 + 2 + 1 + 2 + 11 + 11 + 12) + 127 = 94.
check "0,0=94" --filter edges-8
# The default divisor is the coefficients' sum: 1 2 1 over three in a row.
check "1,0=2 0,1=11" --matrix "0 0 0 1 2 1 0 0 0"
# A sum of 0 means divisor 1; a bias comes after the divisor.
check "0,0=1 2,1=0" --matrix -1,1,0,0
check "0,0=6 2,1=18" --matrix 1/1/5
# Options run in the order given: 1 doubled, then taken by 3 / 2.
check "0,0=3" --matrix 2/1 --matrix 3/2
printf '# the right neighbour plus 5\n0 0 0\n0 0 1 # this row\n0 0 0\n/1/5\n' >"$dir/kernel.txt"
check "0,0=7 2,1=18" --matrix "@$dir/kernel.txt"

# A palette page is filtered as 24-bit colour, and the tool says so.
"$vlmimg" convert "$dir/in.bmp" "$dir/indexed.bmp" -q --pixels indexed || fail "no indexed file"
"$vlmimg" convert "$dir/indexed.bmp" "$dir/out.bmp" -q --filter sharpen 2>"$dir/err" || fail "sharpen of a palette page failed"
[ "$(bits "$dir/out.bmp")" = 24 ] || fail "the filtered palette page was written with $(bits "$dir/out.bmp") bits"
grep -q -- "--filter sharpen: palette page filtered as 24-bit colour" "$dir/err" || fail "no note of the conversion: $(cat "$dir/err")"

# Bad kernels are usage errors naming the option; nothing is written.
for bad in "--filter blurry" "--matrix 1,2" "--matrix 1,2,3,4/0" "--matrix abc" "--matrix 1/2/3/4" \
           "--matrix 3000000000" "--matrix @$dir/none.txt" "--matrix" "--filter"; do
  rm -f "$dir/out.bmp"
  # shellcheck disable=SC2086
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q $bad 2>"$dir/err"
  rc=$?
  [ $rc -eq 2 ] || fail "'$bad' ended with $rc, not as a usage error"
  grep -q -- "${bad%% *}" "$dir/err" || fail "'$bad': the message does not name the option: $(cat "$dir/err")"
  [ ! -e "$dir/out.bmp" ] || fail "'$bad' wrote a file"
done
# 256 coefficients are more than a 15 x 15 kernel.
"$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --matrix "$(printf '1,%.0s' $(seq 256))" 2>"$dir/err"
[ $? -eq 2 ] && grep -q "256 coefficients do not make a square" "$dir/err" || fail "a 16 x 16 kernel was taken: $(cat "$dir/err")"

# Kernels the library refuses (all zero; sums beyond 32 bits) fail the convert with their option.
for refused in "0,0,0,0" "2000000000"; do
  rm -f "$dir/out.bmp"
  "$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" -q --matrix "$refused" 2>"$dir/err"
  rc=$?
  [ $rc -eq 1 ] && grep -q -- "--matrix $refused failed on" "$dir/err" && grep -q "Invalid argument" "$dir/err" &&
    [ ! -e "$dir/out.bmp" ] || fail "--matrix $refused was not refused as it should be ($rc): $(cat "$dir/err")"
done
echo "built-in kernels, matrices from the command line and files, palette pages, bad kernels and refusals"
