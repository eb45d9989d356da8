#!/usr/bin/env bash
# setup.sh: installs the Debian 12 packages that building, testing and the demo need.
# Idempotent: a quick no-op when everything is there. `setup.sh --check` only reports.
set -euo pipefail

packages=(
  # native builds and tests
  cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the Windows build, run under Wine with a virtual display
  mingw-w64 g++-mingw-w64-x86-64-posix wine64 wine xvfb xauth
  # fuzzing and the sanitizer run-times of clang
  clang libclang-rt-14-dev
  # the release: the Debian package, the zip, pkg-config, the MSVC import library and its check
  dpkg-dev zip unzip pkgconf llvm-14 lld-14
  # fixtures and side-by-side checks against other image code
  python3-pil python3-numpy python3-opencv imagemagick libvips-dev
  # the codec plug-ins' libraries
  libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev libwebp-dev
)

missing() { # one dpkg-query for all of them; prints the ones not installed
  local p have
  have=" $(dpkg-query -W -f='${db:Status-Status}=${Package} ' "${packages[@]}" 2>/dev/null || true) "
  for p in "${packages[@]}"; do
    [[ $have == *" installed=$p "* ]] || printf '%s\n' "$p"
  done
}

mapfile -t need < <(missing)
if ((${#need[@]} == 0)); then
  exit 0
fi
if [[ ${1:-} == --check ]]; then
  printf 'missing: %s\n' "${need[*]}"
  exit 1
fi

if ((EUID != 0)); then
  echo "setup.sh: needs root to install: ${need[*]}" >&2
  exit 1
fi

echo "setup.sh: installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-q -y -o DPkg::Lock::Timeout=300)
apt-get "${apt_opts[@]}" update
# Recommends stay on: Wine's fonts and X libraries are among them, and the GDI results depend on them.
apt-get "${apt_opts[@]}" install "${need[@]}"

mapfile -t need < <(missing)
if ((${#need[@]} != 0)); then
  echo "setup.sh: still missing after install: ${need[*]}" >&2
  exit 1
fi
