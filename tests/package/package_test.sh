#!/usr/bin/env bash
# package_test.sh: the release as a host developer gets it, from the build trees the test
# command made: an installed prefix moved to a path with spaces and non-ASCII characters, built
# against with find_package and with pkg-config; the plug-in folder with foreign files and with no
# plug-ins; the Debian package installed and removed in a scratch root; the source archive; and,
# with a windows build, the release zip unpacked into such a path, its example built with
# mingw-w64 (by hand and through its CMake package) and run under Wine, and its MSVC import
# library linked by lld-link.
#
#   package_test.sh SOURCE NATIVE_BUILD [WINDOWS_BUILD]
#
# One line per case, "ok - NAME" or "not ok - NAME", then "N passed, N failed". The Windows cases
# run under the Wine prefix and display the caller set up (tools/test.sh does).
set -uo pipefail

src=$(cd "$1" && pwd) native=$(cd "$2" && pwd) windows=${3:+$(cd "$3" && pwd)}
version=$(sed -n 's/^project(vlmcore VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
work=$native/package-test
rm -rf "$work"
mkdir -p "$work/logs"
passed=0 failed=0

# check NAME COMMAND...: runs the command with its output in logs/NAME.log; a failure shows the
# end of the log.
check() {
  local name=$1
  shift
  if "$@" >"$work/logs/$name.log" 2>&1; then
    echo "ok - $name"
    passed=$((passed + 1))
  else
    echo "not ok - $name"
    tail -n 25 "$work/logs/$name.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
}
fail() { echo "$*"; return 1; }
# expect TEXT COMMAND...: the command succeeds and prints TEXT (a fixed string) among its lines.
expect() {
  local text=$1 out
  shift
  out=$("$@" 2>&1 | tr -d '\r') || { printf '%s\n' "$out"; fail "failed: $*"; return 1; }
  printf '%s\n' "$out"
  grep -qxF -- "$text" <<<"$out" || fail "expected the line: $text"
}

# The formats the host lists, as sorted words: the registry's order follows the folder's.
formats_of() {
  "$@" 2>&1 | tr -d '\r' | sed -n 's/^formats: //p' | tr -s ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' '
}
expect_formats() {
  local want got
  want=$(tr -s ' ' '\n' <<<"$1" | sed '/^$/d' | sort | tr '\n' ' ')
  shift
  got=$(formats_of "$@")
  [[ $got == "$want" ]] || fail "formats: $got, expected $want"
}
# The built-in formats, and those of the codec plug-ins the build installed beside the library.
builtin_formats="BMP WMF AMF EMF"
codec_formats() {
  local f=$1/lib
  [[ -e $f/vlmfpng.so ]] && printf 'PNG '
  [[ -e $f/vlmfjpeg.so ]] && printf 'JPEG '
  return 0
}

# What the example host prints for the test picture: a red pixel turned gray, and the version.
host_line="sample.bmp: 2 x 1, in memory, saved gray as gray.bmp (pixel (0, 0) = 0x4c4c4c)"
run_dir=$work/run
mkdir -p "$run_dir"
cp "$src/tests/data/sample_2x1.bmp" "$run_dir/sample.bmp"

# ---- the installed prefix, moved ------------------------------------------------------------
odd="$work/dir with spaces é/préfixe ü"
installed() {
  cmake --install "$native" --prefix "$work/staged" &&
    mkdir -p "$(dirname "$odd")" && mv "$work/staged" "$odd" || return 1
  local f
  for f in include/vlmcore.h include/vlmtypes.h include/vlmstatus.h include/vlmrt.h include/vlmplugin.h \
           lib/libvlmcore.so.$version lib/libvlmrt.so.$version lib/cmake/vlmcore/vlmcoreConfig.cmake \
           lib/pkgconfig/vlmcore.pc bin/vlmimg share/doc/vlmcore/LICENSE share/doc/vlmcore/NOTICES \
           share/doc/vlmcore/README.md; do
    [[ -f $odd/$f ]] || fail "not installed: $f" || return 1
  done
  # Hosts link the name and run against the soname, which carries the major version.
  [[ $(readlink "$odd/lib/libvlmcore.so") == libvlmcore.so.${version%%.*} ]] || fail "libvlmcore.so is no link to the soname" || return 1
  readelf -d "$odd/lib/libvlmcore.so.$version" | grep -q "SONAME.*\[libvlmcore.so.${version%%.*}\]" || fail "no versioned soname"
}
check install_prefix_moved_to_odd_path installed
check vlmimg_runs_from_the_prefix expect "vlmimg $version (library $version)" "$odd/bin/vlmimg" version

find_package_host() {
  cmake -S "$src/tests/package/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$odd" \
        -DVLM_SOURCE_DIR="$src" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$work/consumer" && cmake --install "$work/consumer" || return 1
  [[ -f $odd/lib/vlmfconsumer.so ]] || fail "the plug-in did not land in vlmcore_PLUGIN_DIR" || return 1
  (cd "$run_dir" && rm -f gray.bmp && expect "$host_line" "$work/consumer/host" sample.bmp gray.bmp TSTA)
}
check find_package_host_with_plugin find_package_host

# pkg-config quotes spaces and other bytes for the shell: its output is for eval, as make's and
# meson's use of it is.
pkg_config_host() {
  export PKG_CONFIG_PATH="$odd/lib/pkgconfig"
  [[ $(pkg-config --modversion vlmcore) == "$version" ]] || fail "pkg-config gives another version" || return 1
  local flags libdir
  flags=$(pkg-config --cflags --libs vlmcore) && libdir=$(pkg-config --variable=libdir vlmcore) || return 1
  eval "gcc -Wall -Wextra -Werror \"$src/packaging/example/host.c\" $flags -Wl,-rpath,$libdir -o \"$work/pc-host\"" || return 1
  (cd "$run_dir" && rm -f gray.bmp && expect "$host_line" "$work/pc-host" sample.bmp gray.bmp TSTA)
}
check pkg_config_host_with_plugin pkg_config_host

# The plug-in folder is the library's own: names like a plug-in's that are no module (a text
# file, a folder, a dangling link) and other files are passed over.
foreign_files() {
  local lib=$odd/lib
  echo "not a module" >"$lib/vlmfjunk.so" && mkdir -p "$lib/vlmfdir.so" && ln -sf missing.so "$lib/vlmfgone.so" &&
    echo notes >"$lib/notes.txt" || return 1
  (cd "$run_dir" && rm -f gray.bmp && expect "$host_line" "$work/consumer/host" sample.bmp gray.bmp TSTA) &&
    expect_formats "$builtin_formats $(codec_formats "$odd") TSTA TSTP" "$work/consumer/host" "$run_dir/sample.bmp" \
      "$run_dir/gray.bmp"
}
check plugin_folder_with_foreign_files foreign_files

# Without plug-ins the built-in formats work, and a host that needs one says what is missing.
no_plugins() {
  find "$odd/lib" -maxdepth 1 -name 'vlmf*.so' \( -type f -o -type l \) -delete
  (cd "$run_dir" && expect_formats "$builtin_formats" "$work/consumer/host" sample.bmp gray.bmp) || return 1
  local out
  out=$(cd "$run_dir" && "$work/consumer/host" sample.bmp gray.bmp TSTA 2>&1) && fail "the host did not fail" && return 1
  grep -qF "host: no format TSTA: is its plug-in beside the library?" <<<"$out" || fail "unclear message: $out"
}
check plugin_folder_without_plugins no_plugins

# ---- the Debian package and the source archive ----------------------------------------------
packages=$work/packages
check package_script_linux bash "$src/tools/package.sh" --no-build --only linux --out "$packages"
deb=$packages/vlmcore_${version}_amd64.deb

deb_contents() {
  local list
  list=$(dpkg-deb -c "$deb") || return 1
  local f
  for f in ./usr/lib/libvlmcore.so.$version ./usr/lib/libvlmrt.so.$version ./usr/bin/vlmimg \
           ./usr/include/vlmcore.h ./usr/lib/cmake/vlmcore/vlmcoreConfig.cmake ./usr/lib/pkgconfig/vlmcore.pc \
           ./usr/share/doc/vlmcore/LICENSE; do
    grep -q " $f\$" <<<"$list" || fail "the package lacks $f" || return 1
  done
  # The dependencies come from the binaries: the C and C++ run-times, with versions.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *"libc6 (>= "* && $depends == *"libstdc++6 (>= "* ]] || fail "Depends: $depends" || return 1
  # Stripped: the package carries no debug sections.
  local x=$work/deb-x
  dpkg-deb -x "$deb" "$x" && ! readelf -S "$x/usr/lib/libvlmcore.so.$version" | grep -q '\.debug_info' ||
    fail "the library in the package is not stripped"
}
check deb_contents deb_contents

# dpkg itself, in a scratch root with a database of its own: install, run, remove.
deb_install_remove() {
  local root=$work/scratch-root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" && : >"$root/var/lib/dpkg/status" || return 1
  # The maintainer scripts run outside the scratch root: the ldconfig they call is a stand-in
  # that notes the call, so the machine's own cache is left alone.
  local stub=$work/stub-bin
  mkdir -p "$stub" && printf '#!/bin/sh\necho "ldconfig $*" >>"%s"\n' "$work/ldconfig.calls" >"$stub/ldconfig" &&
    chmod +x "$stub/ldconfig" || return 1
  local dpkg=(env "PATH=$stub:$PATH" dpkg --root="$root" --force-not-root --force-script-chrootless)
  # The scratch database knows no libc: the package's dependencies are the host system's.
  "${dpkg[@]}" --force-depends -i "$deb" || return 1
  "${dpkg[@]}" -s vlmcore | grep -qx "Status: install ok installed" || fail "not installed" || return 1
  [[ -s $work/ldconfig.calls ]] || fail "the package's scripts did not run ldconfig" || return 1
  expect "vlmimg $version (library $version)" "$root/usr/bin/vlmimg" version || return 1
  "${dpkg[@]}" --force-depends -r vlmcore || return 1
  local left
  left=$(find "$root/usr" -type f -o -type l 2>/dev/null)
  [[ -z $left ]] || fail "left behind: $left"
}
check deb_install_run_remove deb_install_remove

source_archive() {
  local tgz=$packages/vlmcore-$version-source.tar.gz list
  list=$(tar -tzf "$tgz") || return 1
  local f
  for f in CMakeLists.txt CMakePresets.json LICENSE NOTICES README.md include/vlmcore.h tools/package.sh \
           cmake/packaging.cmake tests/package/consumer/CMakeLists.txt; do
    grep -qx "vlmcore-$version-source/$f" <<<"$list" || fail "the source archive lacks $f" || return 1
  done
  ! grep -qE "^vlmcore-$version-source/(build/|\.git)" <<<"$list" || fail "the source archive holds build/ or .git"
}
check source_archive source_archive

# ---- the Windows release zip ----------------------------------------------------------------
if [[ -n $windows ]]; then
  # The work folder sits in the native build tree: name the prefix, or wine-run.sh would take
  # that tree's.
  export VLM_WINEPREFIX=${VLM_WINEPREFIX:-$windows/wineprefix}
  wine_run() { bash "$src/tools/wine-run.sh" "$@"; }
  check package_script_windows bash "$src/tools/package.sh" --no-build --only windows --out "$packages"
  unpacked="$work/release été/"
  top=$unpacked/vlmcore-$version-win64

  zip_contents() {
    mkdir -p "$unpacked" && unzip -q "$packages/vlmcore-$version-win64.zip" -d "$unpacked" || return 1
    local f
    for f in bin/vlmcore.dll bin/vlmrt.dll bin/vlmimg.exe lib/libvlmcore.dll.a lib/libvlmrt.dll.a \
             lib/vlmcore.lib lib/vlmcore.def lib/cmake/vlmcore/vlmcoreConfig.cmake include/vlmcore.h \
             include/vlmplugin.h example/host.c example/README.txt LICENSE NOTICES README.md; do
      [[ -f $top/$f ]] || fail "the zip lacks $f" || return 1
    done
  }
  check zip_contents zip_contents

  # The VERSIONINFO strings, UTF-16 in the resource section.
  version_resources() {
    /usr/bin/python3 - "$version" "$top/bin/vlmcore.dll" "$top/bin/vlmrt.dll" "$top/bin/vlmimg.exe" <<'PY'
import sys
version, files = sys.argv[1], sys.argv[2:]
for path in files:
    data = open(path, "rb").read()
    name = path.rsplit("/", 1)[1]
    for key, value in (("FileVersion", version), ("ProductVersion", version), ("OriginalFilename", name)):
        if (key + "\0").encode("utf-16-le") + b"\0\0" + (value + "\0").encode("utf-16-le") not in data and \
           (key + "\0").encode("utf-16-le") + (value + "\0").encode("utf-16-le") not in data:
            sys.exit("%s: no %s %s in its version resource" % (name, key, value))
PY
  }
  check version_resources version_resources

  # The example as its README builds it, and the plug-in against the zip's headers and vlmrt, in
  # the folder with non-ASCII characters; the host runs there, loading the library from it.
  mingw_host() {
    (cd "$top/example" && x86_64-w64-mingw32-gcc -Wall -Wextra -Werror host.c -I../include -L../lib -lvlmcore -o ../bin/host.exe) &&
      x86_64-w64-mingw32-g++ -std=c++20 -shared -O1 -DVLMF_KIND=1 -Wno-unused-function \
        "$src/tests/formats/plugins/test_plugin.cpp" -I"$top/include" -L"$top/lib" -lvlmrt \
        -static-libgcc -static-libstdc++ -o "$top/bin/vlmfconsumer.dll" || return 1
    # The ordinal-only entry is imported by its number (202), not by a name the DLL lacks.
    x86_64-w64-mingw32-objdump -p "$top/bin/host.exe" | sed -n '/DLL Name: vlmcore.dll/,/^$/p' |
      grep -qE '^\s+8000000000000[0]*ca\s' || fail "host.exe does not import IMG_PageIsInMemory by ordinal" || return 1
    cp "$run_dir/sample.bmp" "$top/bin/" &&
      (cd "$top/bin" && expect "$host_line" wine_run ./host.exe sample.bmp gray.bmp TSTA) &&
      (cd "$top/bin" && expect "vlmimg $version (library $version)" wine_run ./vlmimg.exe version)
  }
  check mingw_host_from_zip_in_non_ascii_path mingw_host

  # The zip's CMake package, for a mingw-w64 cross build: the plug-in is installed into bin/.
  find_package_windows() {
    rm -f "$top/bin/vlmfconsumer.dll"
    cmake -S "$src/tests/package/consumer" -B "$work/consumer-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$top" \
          -DVLM_SOURCE_DIR="$src" &&
      cmake --build "$work/consumer-windows" && cmake --install "$work/consumer-windows" || return 1
    [[ -f $top/bin/vlmfconsumer.dll ]] || fail "the plug-in did not land in vlmcore_PLUGIN_DIR" || return 1
    cp "$work/consumer-windows/host.exe" "$top/bin/cmake_host.exe" &&
      (cd "$top/bin" && rm -f gray.bmp && expect "$host_line" wine_run ./cmake_host.exe sample.bmp gray.bmp TSTA)
  }
  check find_package_host_from_zip find_package_windows

  # MSVC's import library, linked by lld-link (the MSVC linker's flavour) into a program with no
  # C run-time, that calls a named export and the ordinal-only one and answers by its exit code.
  msvc_import_library() {
    command -v clang >/dev/null && command -v lld-link >/dev/null || fail "clang and lld-link are missing" || return 1
    cat >"$work/msvc_probe.c" <<'EOF'
typedef struct CorePage* IMG_PAGE;
__declspec(dllimport) int IMG_PageCreateNew(unsigned, unsigned, unsigned, unsigned, IMG_PAGE*);
__declspec(dllimport) int IMG_PageIsInMemory(IMG_PAGE, unsigned*);
__declspec(dllimport) int IMG_PageDestroy(IMG_PAGE);
__declspec(dllimport) unsigned IMG_GetLibraryVersion(void);
int start(void) {
    IMG_PAGE page = 0;
    unsigned inMemory = 0;
    if (IMG_PageCreateNew(8, 4, 5, 0, &page) < 0) return 3;
    if (IMG_PageIsInMemory(page, &inMemory) < 0 || inMemory != 1) return 4;
    if (IMG_PageDestroy(page) < 0) return 5;
    return IMG_GetLibraryVersion() == VERSION ? 0 : 6;
}
EOF
    local major minor patch
    IFS=. read -r major minor patch <<<"$version"
    clang --target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector -Werror \
          -DVERSION="$(((major << 16) | (minor << 8) | patch))u" -c "$work/msvc_probe.c" -o "$work/msvc_probe.obj" &&
      lld-link /nologo /entry:start /subsystem:console /nodefaultlib "$work/msvc_probe.obj" "$top/lib/vlmcore.lib" \
               "/out:$top/bin/msvc_probe.exe" || return 1
    (cd "$top/bin" && wine_run ./msvc_probe.exe) || fail "msvc_probe.exe ended with $?"
  }
  check msvc_import_library msvc_import_library
fi

echo "$passed passed, $failed failed"
((failed == 0))
