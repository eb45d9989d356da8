#!/usr/bin/env bash
# Fails when a Windows module imports anything but system DLLs and the library's own modules:
# the compiler's run-time must be linked in.
set -euo pipefail
status=0
for module in "$@"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$module" | sed -n 's/^\s*DLL Name: //p')
  for dll in $imports; do
    case "${dll,,}" in
      kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|ole32.dll|oleaut32.dll|shell32.dll|comdlg32.dll|comctl32.dll|shlwapi.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*|vlmrt.dll|vlmcore.dll) ;;
      *) echo "$(basename "$module") imports $dll"; status=1 ;;
    esac
  done
done
[ $status -eq 0 ] && echo "imports: system DLLs only"
exit $status
