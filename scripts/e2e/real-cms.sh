#!/usr/bin/env bash
# End to end against the real CMS v10: stands up the test peer (../shared/peer
# beside the checkout) for release newest and release 2022, and runs vexor-run
# through every stage against each with a fresh settings folder; then, on
# newest, the same with the CMS's admin CSRF guard switched on, the
# front-end watch finding a script for phones only, and an audit that finds
# and collects again videos deleted from the site. Checks the
# runner's exit status and key lines, and what landed in the CMS's database.
# Needs root: the peer installs PHP and MariaDB with apt-get when missing.
#
#   E2E_PEER        the peer folder (default: <checkout>/../shared/peer)
#   VEXOR_RUN       the runner (default: <checkout>/${BUILD_DIR:-build}/app/vexor-run)
#   E2E_DIR         where the peers and runs live; kept, and reused by the next
#                   run (default: a new folder under /tmp, removed at the end
#                   unless E2E_KEEP=1)
#   E2E_VERIFY_CODE=0  leave out the verification-code cases (newest, the code
#                   switched on: with nobody to type it the site must fail with
#                   exit status 1 and say "后台开启了登录验证码"; and a sign-in
#                   kept from before the code came on outliving an outage, and
#                   kept alive by vexor-run keepalive past a 60 s session life)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
here=$repo/scripts/e2e
peer=${E2E_PEER:-$repo/../shared/peer}
runner=${VEXOR_RUN:-$repo/${BUILD_DIR:-build}/app/vexor-run}
verify_code=${E2E_VERIFY_CODE:-1}

die() { echo "real-cms: $*" >&2; exit 1; }
[ -f "$peer/stand.sh" ] || die "no test peer at $peer (expected beside the checkout as ../shared/peer; set E2E_PEER)"
peer=$(cd "$peer" && pwd -P)
[ -x "$runner" ] || die "no runner at $runner; build it first: cmake --build ${BUILD_DIR:-build} --target vexor-run"
[ "$(id -u)" = 0 ] || die "run as root: the peer installs its packages with apt-get and runs MariaDB as root"

made_work=0
if [ -n "${E2E_DIR:-}" ]; then
  work=$E2E_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/vexor-e2e.XXXXXX)
  made_work=1
fi
work=$(cd "$work" && pwd -P)
results=$work/results
: >"$results"
rm -f "$work"/stand-*.log
lane_pids=()

cleanup() {
  local pid dir t=$SECONDS
  for pid in "${lane_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for dir in "$work/newest" "$work/2022"; do
    if [ -s "$dir/peer.env" ]; then bash "$peer/stop.sh" "$dir" >/dev/null 2>&1 & fi
  done
  wait 2>/dev/null || true
  if [ "$made_work" = 1 ] && [ "${E2E_KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
  echo "real-cms: peers stopped$([ -d "$work" ] || echo " and $work removed") in $((SECONDS - t)) s"
}
trap cleanup EXIT

# shellcheck source=scripts/e2e/cms_case.sh
. "$here/cms_case.sh"
# shellcheck source=scripts/e2e/watch_case.sh
. "$here/watch_case.sh"

# Each lane stands its peer, then runs its cases in turn; the two lanes run at
# once. Every step named here must report a result, or it counts as failed.
steps=(stand-newest newest-plain newest-csrf newest-watch newest-audit stand-2022 2022-plain)
if [ "$verify_code" = 1 ]; then steps+=(newest-verify-code newest-outage newest-keepalive); fi
lane_newest() {
  stand newest 8810 || return 0
  run_case newest-plain "$work/newest" 8810 plain
  run_case newest-csrf "$work/newest" 8810 csrf
  run_watch_case newest-watch "$work/newest" 8810
  run_audit_case newest-audit "$work/newest" 8810
  if [ "$verify_code" = 1 ]; then
    run_case newest-verify-code "$work/newest" 8810 verify-code
    run_outage_case newest-outage "$work/newest" 8810
    run_keepalive_case newest-keepalive "$work/newest" 8810
  fi
}
lane_2022() {
  stand 2022 8820 || return 0
  run_case 2022-plain "$work/2022" 8820 plain
}

start=$SECONDS
echo "real-cms: peer $peer, runner $runner, work folder $work"
lane_newest > >(sed -u 's/^/[newest] /') 2>&1 &
lane_pids+=($!)
# The first stand installs the packages; the second starts once they are there,
# so two apt-get runs never wait on each other's lock.
until grep -qE '^peer: (packages already installed|reusing|recreating|unpacking)' "$work/stand-newest.log" 2>/dev/null; do
  kill -0 "${lane_pids[0]}" 2>/dev/null || break
  sleep 1
done
lane_2022 > >(sed -u 's/^/[2022] /') 2>&1 &
lane_pids+=($!)
wait "${lane_pids[@]}" || true
lane_pids=()
wait  # the lanes' output filters

for step in "${steps[@]}"; do
  cut -f2 "$results" | grep -qxF "$step" || result FAIL "$step" - "no result: the step did not run or died"
done
echo
echo "==== real CMS end to end: $((SECONDS - start)) s in all"
while IFS=$'\t' read -r verdict name seconds detail; do
  printf '%-5s %-19s %4s s  %s\n' "$verdict" "$name" "$seconds" "$detail"
done <"$results"
failed=$(grep '^FAIL' "$results" | cut -f2 | paste -sd' ' || true)
if [ -n "$failed" ]; then
  echo "real-cms: FAILED: $failed"
  exit 1
fi
echo "real-cms: all ${#steps[@]} steps passed"
