#!/usr/bin/env bash
# vlmimg with the codec plug-ins beside the library (CODECS: that folder): OUT's extension picks
# the format unless --format names one, the plug-ins' save options are listed and checked, and
# PNG is lossless through a round trip.
set -u
vlmimg=$1
export LD_LIBRARY_PATH=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
magic() { head -c "$2" "$1" | od -An -tx1 | tr -d ' \n'; }

"$vlmimg" sample in.bmp >/dev/null || { echo "cannot draw the sample"; exit 1; }
"$vlmimg" convert in.bmp out.png -q || fail "convert to out.png"
[ "$(magic out.png 4)" = 89504e47 ] || fail "out.png is not a PNG file: $(magic out.png 4)"
"$vlmimg" convert in.bmp OUT.JPG -q || fail "convert to OUT.JPG"
[ "$(magic OUT.JPG 3)" = ffd8ff ] || fail "OUT.JPG is not a JPEG file"
"$vlmimg" convert in.bmp named.png --format BMP -q || fail "convert with --format BMP"
[ "$(magic named.png 2)" = 424d ] || fail "--format BMP did not win over the extension"
"$vlmimg" convert in.bmp same.unknown -q || fail "convert to an extension no format claims"
[ "$(magic same.unknown 2)" = 424d ] || fail "an unclaimed extension did not keep the format read"

# Lossless: BMP -> PNG -> BMP gives the pixels of BMP -> BMP.
"$vlmimg" convert in.bmp want.bmp -q && "$vlmimg" convert out.png back.bmp -q || fail "convert back"
cmp -s want.bmp back.bmp || fail "the PNG round trip changed the file"

# The options come from the plug-ins' descriptions, and are checked against them.
"$vlmimg" formats -v >formats.txt 2>&1 || fail "formats -v"
for word in "Compression Level" Interlaced Quality Progressive "Chroma Subsampling"; do
  grep -q "$word" formats.txt || fail "formats -v does not list $word"
done
"$vlmimg" convert in.bmp i.png --option INTL=1 --option ZLEV=9 -q || fail "PNG options"
"$vlmimg" info i.png >info.txt 2>&1 || fail "info i.png"
grep -q "PNG" info.txt || fail "info does not name PNG: $(cat info.txt)"
"$vlmimg" convert in.bmp p.jpg --option PROG=1 --option SUBS=444 --option QUAL=90 -q || fail "JPEG options"
"$vlmimg" convert in.bmp bad.jpg --option QUAL=101 -q 2>err && fail "QUAL=101 was taken"
[ -e bad.jpg ] && fail "a refused option still wrote bad.jpg"

[ "$failures" = 0 ] && echo "all passed"
exit "$((failures > 0))"
