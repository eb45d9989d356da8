# bmp_files.sh: BMP files for the tool's shell tests, sourced by them.

# A 32-bit little-endian value as raw bytes.
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }

# write_bmp24 WIDTH HEIGHT SOURCE FILE: a 24-bit file whose pixel bytes come from SOURCE
# (/dev/urandom for noise, /dev/zero for black).
write_bmp24() {
  local w=$1 h=$2 row=$((($1 * 3 + 3) / 4 * 4))
  {
    printf 'BM'; le32 $((54 + row * h)); le32 0; le32 54
    le32 40; le32 "$w"; le32 "$h"; printf '\x01\x00\x18\x00'; le32 0; le32 0; le32 2835; le32 2835; le32 0; le32 0
    head -c $((row * h)) "$3"
  } >"$4"
}
