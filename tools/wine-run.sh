#!/usr/bin/env bash
# wine-run.sh: runs a program of the Windows build under 64-bit Wine in a private prefix; it is
# CTest's emulator for the windows preset, so every Windows test binary starts through here.
#
#   wine-run.sh PROGRAM.exe [ARGS...]   run it; the exit code is the program's
#   wine-run.sh --init                  make the prefix ready and wait for its wineserver to end
#   wine-run.sh --wineserver [ARGS...]  run the prefix's wineserver (-p, -k, -w ...)
#
# The build folder is the one (with CMakeCache.txt) that holds PROGRAM or the current folder, else
# the source tree's build/windows: a program of one's own, built elsewhere against the import
# libraries, runs with the same prefix and finds the built DLLs in the build folder's bin/, which
# is put on Wine's search path. The prefix is $VLM_WINEPREFIX, else <build folder>/wineprefix.
# DISPLAY comes from the caller: the test command starts Xvfb. A wineserver already running for
# the prefix is simply used.
set -uo pipefail

if [[ -x /usr/lib/wine/wine64 ]]; then
  loader=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver64
else
  loader=$(command -v wine64 || command -v wine) server=$(command -v wineserver)
fi
if [[ -z $loader || -z $server ]]; then
  echo "wine-run.sh: Wine is not installed (bash tools/setup.sh installs it)" >&2
  exit 127
fi

build_dir_of() { # the nearest folder at or above $1 that holds a CMakeCache.txt
  local d=$1
  while [[ -n $d && $d != / ]]; do
    if [[ -f $d/CMakeCache.txt ]]; then
      printf '%s\n' "$d"
      return 0
    fi
    d=$(dirname "$d")
  done
  return 1
}

program_dir=
[[ $# -gt 0 && $1 != --* ]] && program_dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd)
build=$(build_dir_of "$program_dir") || build=$(build_dir_of "$PWD") ||
  build=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/windows
prefix=${VLM_WINEPREFIX:-$build/wineprefix}
# A program outside the build folder's bin/ looks for vlmcore.dll and vlmrt.dll there too (Wine's
# drive Z: is the root).
outside=0
if [[ -n $program_dir && -f $1 && $program_dir != "$build/bin" ]]; then
  outside=1
  dlls=Z:${build//\//\\}\\bin
  export WINEPATH="$dlls${WINEPATH:+;$WINEPATH}"
fi

export WINEPREFIX=$prefix WINEARCH=win64 WINELOADER=$loader WINESERVER=$server
export WINEDEBUG=${VLM_WINEDEBUG:--all}
# No Mono or Gecko install prompts, no menu entries for the host's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [[ -z ${HOME:-} ]]; then
  HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
  export HOME
fi

ready=$prefix/.vlm-ready

# Creates the prefix once; concurrent callers (ctest -j) wait on the lock. Returns 0 when this call
# did the work.
init_prefix() {
  [[ -f $ready ]] && return 1
  mkdir -p "$(dirname "$prefix")"
  local log rc=1
  exec 9>"$prefix.lock"
  flock 9
  if [[ ! -f $ready ]]; then
    # The lock's descriptor stays out of Wine: the wineserver started here would hold it for good.
    if log=$("$loader" wineboot -i 9>&- 2>&1); then
      touch "$ready"
      rc=0
    else
      printf 'wine-run.sh: wineboot -i failed for %s:\n%s\n' "$prefix" "$log" >&2
      exit 125
    fi
  fi
  flock -u 9
  exec 9>&-
  return $rc
}

case ${1:-} in
  --init)
    # The wineserver that wineboot started goes on a few seconds after it; waiting for it lets the
    # caller start a persistent one of its own. A bounded wait: someone else's may be persistent.
    if init_prefix; then
      timeout 60 "$server" -w || true
    fi
    exit 0
    ;;
  --wineserver)
    shift
    exec "$server" "$@"
    ;;
  "" | -h | --help)
    sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac

init_prefix || true
((outside)) || exec "$loader" "$@"
"$loader" "$@"
rc=$?
# Wine ends with 53 when a DLL the program imports is not found, without a word while its own
# messages are off.
if ((rc == 53)); then
  echo "wine-run.sh: $1 did not start: a DLL it imports was not found beside it or in $build/bin" \
    "(build the windows preset, or set VLM_WINEDEBUG=err+module to see which)" >&2
fi
exit $rc
