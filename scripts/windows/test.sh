#!/usr/bin/env bash
# Runs the Windows build under Wine: the core's test suites through CTest,
# the HTML libraries' DLLs staged and checked as a package carries them,
# then vexor-run.exe end to end against the native fake CMS on 127.0.0.1,
# compared line for line with the Linux runner's log of the same run, and a
# run with a wrong password, which must end with exit status 1.
# Run scripts/windows/build.sh first. Prints the time of each step.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT_DIR"
build=${WINDOWS_BUILD_DIR:-build-win}
native=${NATIVE_BUILD_DIR:-build-native}
jobs=${JOBS:-$(nproc)}
timings=()
step() { timings+=("$1 $(($SECONDS - $2)) s"); }

# A Wine prefix of our own, set up once (about 20 s) and kept in the cache.
start=$SECONDS
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  xvfb-run -a wineboot -i
  wineserver -w
fi
# One server for the whole session, so each program starts quickly, and
# Wine's background services started here: started by the first test they
# would keep that test's output pipe open, and CTest would wait for ever.
wineserver -p 2>/dev/null || true  # already running: reused
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
step wine-prefix $start

start=$SECONDS
ctest --test-dir "$build" --output-on-failure -j"$jobs" --no-tests=error
step "core tests" $start

# The HTML parser's and the Public Suffix List's DLLs as a package carries
# them: staged beside a program that loads them, accepted by check-dlls.sh,
# and enough on their own (no WINEPATH) for it to parse and look up.
start=$SECONDS
prefix=$(scripts/windows/deps.sh 2>/dev/null | tail -1)
staged=$(mktemp -d)
scripts/windows/stage_dlls.sh "$build/tests/test_html_libraries.exe" "$staged" "$prefix/bin"
scripts/windows/check-dlls.sh "$staged"
for dll in libgumbo-1.dll libpsl-5.dll; do
  [ -f "$staged/$dll" ] || { echo "$dll was not staged beside test_html_libraries.exe" >&2; exit 1; }
done
(cd "$staged" && WINEPATH= wine test_html_libraries.exe --gtest_brief=1 </dev/null) ||
  { echo "test_html_libraries.exe failed with only its staged DLLs" >&2; exit 1; }
rm -rf "$staged"
step "HTML libraries staged" $start

# The native fake CMS, and the Linux runner to compare with.
start=$SECONDS
if [ ! -x "$native/app/vexor-run" ] || [ ! -x "$native/tools/fake_cms/fake_cms" ]; then
  cmake -S . -B "$native" -G Ninja -DVEXOR_GUI=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" -j"$jobs" --target vexor-run fake_cms >/dev/null
WINDOWS_RUNNER="$build/dist/vexor-run/vexor-run.exe" NATIVE_RUNNER="$native/app/vexor-run" \
  FAKE_CMS="$native/tools/fake_cms/fake_cms" scripts/windows/end_to_end.sh
step "end to end" $start

printf '== Windows test times: %s\n' "$(IFS=,; echo "${timings[*]}")"
