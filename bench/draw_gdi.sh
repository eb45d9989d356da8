#!/usr/bin/env bash
# draw_gdi.sh: builds draw_gdi.exe against the windows build (cmake --preset windows and a build
# first) and runs it under Wine through tools/wine-run.sh, on one core when taskset is there.
#
#   bash bench/draw_gdi.sh [RUNS] [CORE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/windows
[[ -f $build/bin/vlmcore.dll ]] || { echo "draw_gdi.sh: build the windows preset first" >&2; exit 1; }
mkdir -p "$build/bench"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -I"$root/include" "$root/bench/draw_gdi.cpp" \
  -o "$build/bench/draw_gdi.exe" "$build/lib/libvlmcore.dll.a" "$build/lib/libvlmrt.dll.a" -lgdi32 -static
core=${2:-3}
if command -v taskset >/dev/null; then
  taskset -c "$core" bash "$root/tools/wine-run.sh" "$build/bench/draw_gdi.exe" "${1:-5}"
else
  bash "$root/tools/wine-run.sh" "$build/bench/draw_gdi.exe" "${1:-5}"
fi
