#!/usr/bin/env bash
# The C host of README.md, built with the Linux command given there and run from another folder,
# prints what the README says it prints.
set -u
src=$1 bin=$2
if [[ $(cd "$bin" && pwd) != "$src/build/native/bin" ]]; then
  echo "the README's command is for the build in build/native, not $bin"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
readme=$src/README.md
awk '/^```c$/ { f = 1; next } /^```$/ { f = 0 } f' "$readme" >"$tmp/host.c"
# The first command block after "On Linux", and the block that shows what the hosts print.
command=$(awk '/^On Linux/ { on = 1 } on && /^```sh$/ { f = 1; next } f && /^```$/ { exit } f' "$readme" | head -n 1)
awk '/^Both print/ { on = 1 } on && /^```$/ { if (f) exit; f = 1; next } f' "$readme" >"$tmp/expected"
[[ $command == gcc* && -s $tmp/host.c && -s $tmp/expected ]] || { echo "README: no host, command or output found"; exit 1; }
command=${command/ host.c / $tmp/host.c }
(cd "$src" && eval "${command/-o host/-o $tmp/host}") || { echo "the README's command failed: $command"; exit 1; }
(cd / && "$tmp/host") >"$tmp/got" 2>&1
if ! diff "$tmp/expected" "$tmp/got"; then
  echo "the host, run from /, does not print what the README says"
  exit 1
fi
echo "the README's host builds, runs from any folder and prints what it says"
