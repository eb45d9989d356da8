#!/usr/bin/env bash
# demo.sh: the demo command. Builds vlmimg (native preset) when needed and runs it on a few
# built-in samples. A new step is one more `step` line at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=$root/build/native
vlmimg=$build/bin/vlmimg

if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null || ! command -v ninja >/dev/null; then
  bash tools/setup.sh
fi
# Ninja's no-op is quick, so the tool is always the one the sources make.
if ! log=$( { [[ -f $build/CMakeCache.txt ]] || cmake --preset native; } 2>&1 &&
            cmake --build "$build" --target vlmimg --parallel "$(nproc)" 2>&1); then
  printf '%s\n' "$log" >&2
  echo "demo.sh: vlmimg does not build" >&2
  exit 1
fi

step() { # vlmimg arguments; prints the command, then what the tool prints
  printf '\n$ vlmimg %s\n' "$*"
  "$vlmimg" "$@"
}

step version
step status 0x82032712

# The round trip: a sample drawn with the library, saved, reduced, converted and saved again.
out=$build/demo
mkdir -p "$out"
step sample "$out/sample.bmp"
step info "$out/sample.bmp"
step convert "$out/sample.bmp" "$out/colors16_dither.bmp" --reduce 16 --type 5 -q
step convert "$out/sample.bmp" "$out/colors16_plain.bmp" --reduce 16 --type 5 --no-dither -q
step convert "$out/sample.bmp" "$out/colors256_dither.bmp" --reduce 256 -q
step convert "$out/sample.bmp" "$out/colors256_plain_rle.bmp" --reduce 256 --no-dither --option COMP=32773 -q
step convert "$out/sample.bmp" "$out/gray.bmp" --gray -q
step convert "$out/sample.bmp" "$out/hicolor565.bmp" --type 20 -q
step info "$out/colors256_plain_rle.bmp"
printf '\nThe demo wrote these BMP files:\n'
for f in sample colors16_dither colors16_plain colors256_dither colors256_plain_rle gray hicolor565; do
  printf '  %s (%s bytes)\n' "$out/$f.bmp" "$(stat -c %s "$out/$f.bmp")"
done
