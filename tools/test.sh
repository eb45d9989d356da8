#!/usr/bin/env bash
# test.sh: the test command. Builds the native, native-asan and windows configurations (and the fuzz
# targets once fuzz/ has a CMakeLists.txt), runs all their tests with CTest, the Windows ones under
# Wine on a private Xvfb display, then the release's tests on the native (and windows) builds
# (tests/package), and ends with the line "N passed, N failed" (", N skipped" when any were) over
# all test cases; the line above it gives CTest's own count of its tests.
#
#   bash tools/test.sh [--only CONFIG]...   CONFIG: native, native-asan, windows, fuzz
#
# Environment: VLM_JOBS (parallel jobs, default: the core count), VLM_TEST_TIMEOUT (seconds per
# test binary, default 600), VLM_WINEPREFIX (default build/windows/wineprefix).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

all_configs=(native native-asan windows fuzz)
configs=()
while (($#)); do
  case $1 in
    --only) (($# >= 2)) || { echo "test.sh: --only needs a configuration" >&2; exit 2; }
            IFS=, read -ra more <<<"$2"; configs+=("${more[@]}"); shift 2 ;;
    --only=*) IFS=, read -ra more <<<"${1#--only=}"; configs+=("${more[@]}"); shift ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
for c in "${configs[@]}"; do
  [[ " ${all_configs[*]} " == *" $c "* ]] || { echo "test.sh: no configuration '$c'" >&2; exit 2; }
done
if ((${#configs[@]} == 0)); then
  configs=(native native-asan windows)
  [[ -f fuzz/CMakeLists.txt ]] && configs+=(fuzz)
fi

jobs=${VLM_JOBS:-$(nproc 2>/dev/null || echo 2)}
timeout_s=${VLM_TEST_TIMEOUT:-600}
logs=$root/build/logs
mkdir -p "$logs"

t_start=$EPOCHREALTIME
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1fs", b - a }'; }
say() { printf '\n== %s\n' "$*"; }

# ---- processes started for the run, stopped on every exit path -------------------------------
# Job control: every background job gets a process group of its own, so that a signal reaches our
# trap at once (not after the foreground command) and a build or test run can be ended as a whole.
set -m
job='' xvfb_pid='' wineserver_pid=''
alive() { # a child that has not exited (an exited child stays a zombie until it is waited for)
  local state
  [[ -r /proc/$1/stat ]] && read -r _ _ state _ <"/proc/$1/stat" 2>/dev/null && [[ $state != Z ]]
}
stop_pid() { # pid, seconds of grace before SIGKILL
  local i
  if alive "$1"; then
    kill -TERM "$1" 2>/dev/null
    for ((i = 0; i < $2 * 10; i++)); do alive "$1" || break; sleep 0.1; done
    alive "$1" && kill -KILL "$1" 2>/dev/null
  fi
  wait "$1" 2>/dev/null
  return 0
}
run() { # runs a command (or function) as a job of its own and waits for it
  "$@" &
  job=$!
  wait "$job"
  local rc=$?
  job=''
  return $rc
}
cleanup() {
  if [[ -n $job ]]; then # interrupted: the build or test run in progress, with its children
    kill -TERM -- "-$job" 2>/dev/null
    wait "$job" 2>/dev/null
    job=''
  fi
  if [[ -n $wineserver_pid ]]; then
    # -k ends the Wine processes of this prefix (services, winedevice and the like) and then the
    # server; it speaks only to the server of our private prefix, and only while ours is alive.
    if alive "$wineserver_pid"; then
      bash tools/wine-run.sh --wineserver -k >/dev/null 2>&1
      for ((i = 0; i < 50; i++)); do alive "$wineserver_pid" || break; sleep 0.1; done
    fi
    stop_pid "$wineserver_pid" 5
    wineserver_pid=''
  fi
  if [[ -n $xvfb_pid ]]; then
    stop_pid "$xvfb_pid" 5
    xvfb_pid=''
  fi
}
trap cleanup EXIT
trap 'echo "test.sh: interrupted" >&2; exit 130' INT
trap 'exit 143' TERM HUP

# ---- setup ----------------------------------------------------------------------------------
declare -A result_line
t_setup='0.0s'
if ! bash tools/setup.sh --check >/dev/null; then
  say "setup: installing missing packages"
  t=$EPOCHREALTIME
  if ! run bash tools/setup.sh >"$logs/setup.log" 2>&1; then
    tail -n 40 "$logs/setup.log"
    echo "test.sh: setup failed (log: build/logs/setup.log)" >&2
    echo "0 passed, 1 failed"
    exit 1
  fi
  t_setup=$(since "$t")
fi

# ---- Wine and the display, for the windows configuration -------------------------------------
start_wine() {
  export VLM_WINEPREFIX=${VLM_WINEPREFIX:-$root/build/windows/wineprefix}
  run bash tools/wine-run.sh --init || return 1

  local fdfile=$logs/xvfb.display i n=''
  : >"$fdfile"
  # -displayfd: Xvfb picks a free display itself and writes its number once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fdfile" >"$logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do
    read -r n <"$fdfile" 2>/dev/null
    [[ $n =~ ^[0-9]+$ ]] && break
    alive "$xvfb_pid" || break
    sleep 0.1
  done
  if [[ ! $n =~ ^[0-9]+$ ]]; then
    echo "test.sh: Xvfb did not start:" >&2
    cat "$logs/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=:$n

  # A persistent server for the whole run spares every test binary Wine's start-up. If one already
  # runs for this prefix, ours exits at once and theirs is used (and left alone at the end).
  bash tools/wine-run.sh --wineserver -f -p >"$logs/wineserver.log" 2>&1 &
  wineserver_pid=$!
  # It is ready once its socket is there: server-<device>-<inode of the prefix> in Wine's folder.
  local server sock
  server=$(stat -c '%d %i' "$VLM_WINEPREFIX" | { read -r d ino; printf 'server-%x-%x' "$d" "$ino"; })
  for ((i = 0; i < 50; i++)); do
    alive "$wineserver_pid" || break
    for sock in /tmp/.wine-"$(id -u)"/"$server"/socket /tmp/wine-*/"$server"/socket; do
      [[ -S $sock ]] && break 2
    done
    sleep 0.1
  done
  if ! alive "$wineserver_pid"; then
    wait "$wineserver_pid" 2>/dev/null
    wineserver_pid=''
    echo "(a wineserver already runs for $VLM_WINEPREFIX: using it)"
  fi
  # Wine's services and its desktop process start with the first program (the desktop with the
  # first window) and outlive it, keeping its output open: started by a test binary they would hold
  # the pipe that CTest reads until the end of the run. Started here, they hold our log instead.
  { run bash tools/wine-run.sh wineboot &&
    run bash tools/wine-run.sh rundll32.exe user32.dll,GetDesktopWindow; } </dev/null >"$logs/wine-services.log" 2>&1
  echo "Wine prefix $VLM_WINEPREFIX, display $DISPLAY"
}

# ---- counting test cases -----------------------------------------------------------------------
# GoogleTest binaries write one XML file each (GTEST_OUTPUT); every other CTest test (fuzz targets,
# scripts) counts as one case. A binary that failed after its cases passed (a leak report, a crash
# at exit) counts one failure more, so a failing run never shows 0 failed. CTest's own count of its
# tests is given beside, and every skip with its reason.
python=$(command -v /usr/bin/python3 || command -v python3)
count_cases() { # build folder, results folder -> "passed failed skipped ctest-passed ctest-failed
               # ctest-skipped", then "FAILED name" and "SKIPPED name: reason" lines
  "$python" - "$1" "$2" <<'PY'
import json, os, subprocess, sys
import xml.etree.ElementTree as ET
build, results = sys.argv[1], sys.argv[2]
try:
    junit = ET.parse(os.path.join(results, "ctest.xml")).getroot()
except (OSError, ET.ParseError):
    print("0 1 0 0 1 0\nFAILED (no CTest results)")
    sys.exit()
try:
    info = json.loads(subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                                     capture_output=True, text=True).stdout)
except ValueError:
    info = {}
exe_of = {}
for t in info.get("tests", []):
    cmd = t.get("command") or [""]
    # The program itself, behind the emulator of the windows preset (bash wine-run.sh PROGRAM).
    i = next((k + 1 for k, c in enumerate(cmd[:2]) if c.endswith("wine-run.sh")), 0)
    exe = os.path.basename(cmd[min(i, len(cmd) - 1)])
    exe_of[t["name"]] = exe[:-4] if exe.lower().endswith(".exe") else exe
uses = {}
for e in exe_of.values():
    uses[e] = uses.get(e, 0) + 1
passed = failed = skipped = 0
ctest = {"passed": 0, "failed": 0, "skipped": 0}
bad, skips = [], []

def last_line(text):
    lines = [l.strip() for l in (text or "").splitlines() if l.strip()]
    return lines[-1] if lines else ""

for case in junit.iter("testcase"):
    name, status = case.get("name"), case.get("status")
    why = case.find("skipped")
    why = "" if why is None else why.get("message") or ""
    # Skipped by SKIP_RETURN_CODE / SKIP_REGULAR_EXPRESSION, or DISABLED; any other "not run" (a
    # missing program or required file) is a failure for CTest too. The reason a test gives is
    # the last line it printed.
    if status == "disabled" or (status == "notrun" and why.startswith("SKIP_")):
        skipped += 1
        ctest["skipped"] += 1
        out = case.find("system-out")
        reason = "disabled" if status == "disabled" else last_line(out.text if out is not None else "") or why
        skips.append("%s: %s" % (name, reason))
        continue
    ctest_failed = status != "run"
    ctest["failed" if ctest_failed else "passed"] += 1
    exe = exe_of.get(name, name)
    xml_path = os.path.join(results, "gtest", exe + ".xml")
    cases = None
    if uses.get(exe, 0) == 1 and os.path.exists(xml_path):
        try:
            cases = list(ET.parse(xml_path).getroot().iter("testcase"))
        except ET.ParseError:
            cases = None
    if cases is None:
        if ctest_failed:
            failed += 1
            bad.append(name)
        else:
            passed += 1
        continue
    f = 0
    for c in cases:
        if c.find("failure") is not None:
            f += 1
            bad.append("%s: %s.%s" % (name, c.get("classname"), c.get("name")))
        elif c.get("status") == "notrun" or c.get("result") in ("skipped", "suppressed"):
            skipped += 1
            s = c.find("skipped")
            reason = (s.get("message") if s is not None else "") or c.get("result") or "not run"
            skips.append("%s: %s.%s: %s" % (name, c.get("classname"), c.get("name"), last_line(reason)))
        else:
            passed += 1
    if ctest_failed and f == 0:
        f = 1
        bad.append("%s (the binary failed after its cases: see its output above)" % name)
    failed += f
print(passed, failed, skipped, ctest["passed"], ctest["failed"], ctest["skipped"])
for b in bad:
    print("FAILED", b)
for s in skips:
    print("SKIPPED", s)
PY
}

# ---- one configuration ---------------------------------------------------------------------------
total_passed=0 total_failed=0 total_skipped=0 total_ctest=0 total_ctest_failed=0
build_config() { cmake --preset "$1" && cmake --build "$root/build/$1" --parallel "$jobs"; }
run_config() {
  local c=$1 build=$root/build/$1 log=$logs/$1.log t tb tt
  say "$c: configure and build (-j$jobs)"
  t=$EPOCHREALTIME
  if ! run build_config "$c" >"$log" 2>&1; then
    # Ninja stops at the first failing command; show from there.
    if grep -q '^FAILED:' "$log"; then sed -n '/^FAILED:/,$p' "$log" | head -n 150; else tail -n 60 "$log"; fi
    echo "test.sh: $c does not build (whole log: $log)"
    result_line[$c]="build FAILED after $(since "$t") (log: build/logs/$c.log)"
    total_failed=$((total_failed + 1))
    return 1
  fi
  tb=$(since "$t")
  built[$c]=1
  local warnings
  warnings=$(grep -c 'warning:' "$log")
  echo "built in $tb, $warnings warnings (log: build/logs/$c.log)"

  if [[ $c == windows ]]; then
    say "windows: Wine prefix, Xvfb and wineserver"
    t=$EPOCHREALTIME
    if ! start_wine; then
      result_line[$c]="build $tb; Wine did not start"
      total_failed=$((total_failed + 1))
      return 1
    fi
    t_wine=$(since "$t")
  fi

  say "$c: tests"
  local results=$build/test-results
  rm -rf "$results"
  mkdir -p "$results/gtest"
  # GoogleTest on Windows takes a path without a drive for a relative one; Wine's Z: is the root.
  local xml_dir=$results/gtest/
  [[ $c == windows ]] && xml_dir=Z:$xml_dir
  t=$EPOCHREALTIME
  run env GTEST_OUTPUT="xml:$xml_dir" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_init_order=1}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout "$timeout_s" \
      -j "$jobs" --output-junit "$results/ctest.xml"
  tt=$(since "$t")

  local counts p f s cp cf cs
  counts=$(count_cases "$build" "$results")
  read -r p f s cp cf cs <<<"$counts"
  total_passed=$((total_passed + p)) total_failed=$((total_failed + f)) total_skipped=$((total_skipped + s))
  total_ctest=$((total_ctest + cp + cf + cs)) total_ctest_failed=$((total_ctest_failed + cf))
  result_line[$c]="build $tb, tests $tt: CTest $((cp + cf + cs)) tests ($cp passed, $cf failed$( ((cs)) && echo ", $cs skipped")); "
  result_line[$c]+="test cases $p passed, $f failed$( ((s)) && echo ", $s skipped")"
  if ((f)); then
    result_line[$c]+=$'\n'"$(sed -n 's/^FAILED /    failed: /p' <<<"$counts" | head -n 20)"
  fi
  if ((s)); then
    result_line[$c]+=$'\n'"$(sed -n 's/^SKIPPED /    skipped: /p' <<<"$counts" | head -n 20)"
  fi
}

# ---- the release, from the builds above -------------------------------------------------------
# Installs, packs and unpacks the native build (and the windows one, under the Wine started for
# it) as a host developer gets them, without building again; each case counts as one test case.
package_line=''
run_package_tests() {
  local log=$logs/package.log t p f args=(. "$root/build/native")
  [[ -n ${built[windows]:-} && -n $t_wine ]] && args+=("$root/build/windows")
  say "package: install, archives and consumer projects"
  t=$EPOCHREALTIME
  run bash tests/package/package_test.sh "${args[@]}" >"$log" 2>&1
  grep -E '^(ok|not ok) - ' "$log"
  if read -r p _ f _ < <(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1) && [[ -n $p ]]; then
    :
  else
    p=0 f=1
    tail -n 30 "$log"
  fi
  ((f)) && sed -n '/^not ok - /,/^ok - /p' "$log" | grep -v '^ok - ' | head -n 60
  total_passed=$((total_passed + p)) total_failed=$((total_failed + f))
  package_line="$(since "$t"): test cases $p passed, $f failed (log: build/logs/package.log)"
}

declare -A built
t_wine=''
for c in "${configs[@]}"; do
  run_config "$c"
done
[[ -n ${built[native]:-} ]] && run_package_tests
cleanup

say "summary"
[[ $t_setup != 0.0s ]] && echo "setup        installed packages in $t_setup"
[[ -n $t_wine ]] && echo "wine         prefix, Xvfb and wineserver ready in $t_wine"
for c in "${configs[@]}"; do
  printf '%-12s %s\n' "$c" "${result_line[$c]}"
done
[[ -n $package_line ]] && printf '%-12s %s\n' package "$package_line"
[[ -f fuzz/CMakeLists.txt ]] || echo "fuzz         skipped (no fuzz/CMakeLists.txt yet)"
echo "total        $(since "$t_start")"
# CTest's tests and the test cases are two counts: a GoogleTest binary is one CTest test of many
# cases. The last line, which CI reads, counts test cases.
echo "counts       $total_ctest CTest tests, $total_ctest_failed failed; the last line counts test cases (a GoogleTest case, or another CTest test as one)"
echo "$total_passed passed, $total_failed failed$( ((total_skipped)) && echo ", $total_skipped skipped")"
((total_failed == 0))
