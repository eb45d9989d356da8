#!/usr/bin/env bash
# Ctrl-C in the middle of a conversion: vlmimg answers it as a cancellation, says so, exits
# non-zero and leaves no output file behind, not even a partial one. A second argument names
# another signal that must be taken the same way (TERM, HUP).
set -u
vlmimg=$1
sig=${2:-INT}
signum=$(kill -l "$sig") || exit 1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# A 4000 x 3000 picture of noise: large enough that its reduction is still running when the
# interrupt comes.
. "$(dirname "$0")/bmp_files.sh"
write_bmp24 4000 3000 /dev/urandom "$dir/in.bmp"

"$vlmimg" convert "$dir/in.bmp" "$dir/out.bmp" --reduce 256 -q 2>"$dir/err" &
pid=$!
# The interrupt must come after the tool has taken over the signal (before that it would simply
# end the process) and while the work is under way: wait until the tool catches the signal, then
# give it a moment. A fixed sleep from the start was too long on fast machines, where the whole
# conversion ended before it.
caught() { # whether the process catches the signal (bit signum - 1 of the SigCgt mask)
  local mask
  mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (16#$mask >> (signum - 1)) & 1 ))
}
for ((i = 0; i < 500; i++)); do caught && break; sleep 0.01; done
sleep 0.05
kill -"$sig" $pid
wait $pid
rc=$?
cat "$dir/err"
fail() { echo "interrupt_convert: $*" >&2; exit 1; }
[ $rc -ne 0 ] || fail "the interrupted conversion exited with 0"
grep -qi cancel "$dir/err" || fail "no word of the cancellation"
[ ! -e "$dir/out.bmp" ] || fail "an output file was left"
left=$(ls -A "$dir" | grep -v -x -e in.bmp -e err)
[ -z "$left" ] || fail "left behind: $left"
echo "conversion stopped by SIG$sig: exit $rc, nothing left behind"
