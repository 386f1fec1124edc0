#!/usr/bin/env bash
# The checks after the test suite: every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer and
# every fuzz target for FUZZ_SECONDS each. Prints the time of each phase.
# PHASES picks some of "asan tsan fuzz" (default all three).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

# The suites whose threads meet: site runs, the run driver, the store shared
# with workers, the headless runner's signals and timers, the compiled
# patterns every thread matches, the refreshes of kept sign-ins beside runs,
# the writers of one kept sign-in, the notice sender's worker, the stop
# signals' waiter, the heartbeat's worker, the front-end watch's rounds of
# many sites and audits sharing one station list.
tsan_targets=(test_pipeline test_collection_audit test_concurrency test_site_store test_headless_runner test_regex_matcher test_text_convert_posix test_run_memory test_collection_memory test_session_keeper test_notice_channels test_stop_signals_posix test_sign_in_defences test_heartbeat test_front_watch vexor-run)
tsan_tests='^(Pipeline|AuditTest|Concurrency|SiteStoreTest|HeadlessRunnerTest|RegexMatcher|KnownCharacters|RunMemoryTest\.TwoWriters|CollectionMemoryTest|SessionKeeperTest|ChannelSender|StopSignalsPosix|SignInDefencesTest\.ManyThreads|Heartbeat|FrontWatchTest)'

asan() {
  cmake -S . -B build-asan -G Ninja -DVEXOR_SANITIZE=ON -DVEXOR_GUI=ON -DVEXOR_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -LE packaging --output-on-failure -j"$jobs" --no-tests=error
}

tsan() {
  cmake -S . -B build-tsan -G Ninja -DVEXOR_TSAN=ON -DVEXOR_GUI=OFF -DVEXOR_BENCH=OFF -DVEXOR_WERROR=ON >/dev/null
  cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp \
    ctest --test-dir build-tsan -R "$tsan_tests" --output-on-failure -j"$jobs" --no-tests=error
}

fuzz() {
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} JOBS=$jobs scripts/fuzz.sh
}

timings=()
for phase in ${PHASES:-asan tsan fuzz}; do
  start=$SECONDS
  echo "== $phase"
  "$phase"
  timings+=("$phase $((SECONDS - start)) s")
done
printf '== phase times: %s\n' "$(IFS=,; echo "${timings[*]}")"
