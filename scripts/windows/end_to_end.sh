#!/usr/bin/env bash
# vexor-run.exe under Wine against the native fake CMS on 127.0.0.1: adds a
# site, runs it through every stage and compares the log with the Linux
# runner's log of the same run against a fresh fake CMS, line for line with
# the timestamps (the lines' and the closing table's) and the settings file's
# path left out; both must end with
# exit status 0. Then a site with a wrong password must end with status 1.
# Needs WINDOWS_RUNNER (the staged .exe), NATIVE_RUNNER and FAKE_CMS.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${WINDOWS_RUNNER:?}" "${NATIVE_RUNNER:?}" "${FAKE_CMS:?}"
source scripts/fake_cms_session.sh

windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
# The runner of the given kind (native or windows) with its own settings file.
runner() {
  local kind=$1; shift
  local settings="$work/$kind/sites.ini"
  if [ "$kind" = windows ]; then
    wine "$WINDOWS_RUNNER" --settings "$(windows_path "$settings")" "$@"
  else
    XDG_CONFIG_HOME="$work/$kind/config" "$NATIVE_RUNNER" --settings "$settings" "$@"
  fi
}
stop_fake_cms() { kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fake_pid=; }

# Adds one site with the given password to a fresh fake CMS and runs every
# stage; the log goes to $work/KIND/run.log, the exit status is printed.
run_site() {
  local kind=$1 password_choice=$2
  rm -rf "${work:?}/$kind"; mkdir -p "$work/$kind"
  start_fake_cms "$FAKE_CMS"
  local admin account password
  read -r _ _ _ admin _ account _ password <<<"$(grep '^site 0 admin: ' "$work/fake.txt")"
  [ "$password_choice" = wrong ] && password="wrong-$password"
  printf '甲站|%s\n乙站|%s\n' "$station0" "${station0/\/station\/0\//\/station\/1\/}" >"$work/$kind/stations.txt"
  printf '%s\n' "$password" | runner "$kind" add --remark 测试站 --address "$admin" --account "$account" \
    --sources '0#0$1#2' --password-stdin >"$work/$kind/add.log" 2>&1 ||
    { cat "$work/$kind/add.log" >&2; echo "adding the site failed ($kind)" >&2; stop_fake_cms; return 1; }
  local status=0
  runner "$kind" --player 1 --categories 1 --bind 1 --sync-images --clear-cache \
    >"$work/$kind/run.log" 2>&1 </dev/null || status=$?
  stop_fake_cms
  echo "$status"
}
normalized() {
  tr -d '\r' <"$1" |
    sed -E 's#^[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2} ##; s#^(设置文件：).*#\1…#; s#^(运行结果) .*#\1 …#'
}

fail=0
native_status=$(run_site native right)
windows_status=$(run_site windows right)
echo "full run: Linux exit status $native_status, Windows exit status $windows_status"
if ! diff -u --label linux <(normalized "$work/native/run.log") --label windows <(normalized "$work/windows/run.log"); then
  echo "the Windows runner's log differs from the Linux runner's" >&2; fail=1
fi
[ "$native_status" = 0 ] && [ "$windows_status" = 0 ] || { echo "a full run did not end with status 0" >&2; fail=1; }
echo "$(normalized "$work/windows/run.log" | wc -l) log lines compared"

wrong_status=$(run_site windows wrong)
echo "wrong password: Windows exit status $wrong_status"
[ "$wrong_status" = 1 ] || { cat "$work/windows/run.log" >&2; echo "a wrong password did not end with status 1" >&2; fail=1; }
exit $fail
