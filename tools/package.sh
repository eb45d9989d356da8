#!/usr/bin/env bash
# package.sh: builds every release archive into build/packages/ (or --out DIR):
#   vlmcore_<version>_amd64.deb     the Debian package (library, plug-ins, headers, vlmimg)
#   vlmcore-<version>-source.tar.gz the source archive (the tree without build/ and .git)
#   vlmcore-<version>-win64.zip     the Windows release: DLLs, plug-ins, vlmimg.exe, headers,
#                                   MinGW and MSVC import libraries, the C example
#
#   bash tools/package.sh [--no-build] [--only linux|windows] [--out DIR]
#
# It configures and builds the native and windows presets first (a no-op when they are up to
# date); --no-build packs the build trees as they stand. VLM_JOBS: parallel jobs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out=$root/build/packages build=1 only=''
while (($#)); do
  case $1 in
    --no-build) build=0; shift ;;
    --only) only=${2:?--only needs linux or windows}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
case $only in '' | linux | windows) ;; *) echo "package.sh: --only takes linux or windows" >&2; exit 2 ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${VLM_JOBS:-$(nproc 2>/dev/null || echo 2)}

prepare() { # preset
  if ((build)); then
    cmake --preset "$1" >/dev/null
    cmake --build "build/$1" --parallel "$jobs" >/dev/null
  elif [[ ! -f build/$1/CPackConfig.cmake ]]; then
    echo "package.sh: build/$1 is not configured (run without --no-build)" >&2
    exit 1
  fi
}

# CPack stages the install in its own folder under the build tree and leaves the archive in the
# current one; -B names it.
if [[ $only != windows ]]; then
  prepare native
  (cd build/native && cpack -G DEB -B "$out/.cpack-native" >/dev/null &&
    cpack --config CPackSourceConfig.cmake -B "$out/.cpack-source" >/dev/null)
  mv "$out"/.cpack-native/*.deb "$out"/.cpack-source/*.tar.gz "$out"/
fi
if [[ $only != linux ]]; then
  prepare windows
  (cd build/windows && cpack -G ZIP -B "$out/.cpack-windows" >/dev/null)
  mv "$out"/.cpack-windows/*.zip "$out"/
fi
rm -rf "$out"/.cpack-native "$out"/.cpack-source "$out"/.cpack-windows
find "$out" -maxdepth 1 -type f \( -name "*.deb" -o -name "*.tar.gz" -o -name "*.zip" \) | sort
