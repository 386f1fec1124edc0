#!/usr/bin/env bash
# The wall time of a one-site vexor-run against the fake CMS, from start to
# exit, over RUNS runs (default 20): prints the median, the least and the most.
#
#   bench/runner_exit_time.sh build/app/vexor-run build/tools/fake_cms/fake_cms [RUNS]
set -euo pipefail
runner=$1; fake=$2; runs=${3:-20}
work=$(mktemp -d "${TMPDIR:-/tmp}/runner-exit.XXXXXX")
"$fake" --port 0 > "$work/fake.txt" 2>&1 &
fakePid=$!
trap 'kill $fakePid; rm -rf "$work"' EXIT
# The fake CMS prints its addresses once it listens.
for _ in $(seq 50); do grep -q "station 1" "$work/fake.txt" 2>/dev/null && break; sleep 0.1; done
admin=$(sed -n 's/^site 0 admin: \([^ ]*\) .*/\1/p' "$work/fake.txt")
account=$(sed -n 's/.* account: \([^ ]*\) .*/\1/p' "$work/fake.txt")
password=$(sed -n 's/.* password: \([^ ]*\)$/\1/p' "$work/fake.txt")
station0=$(sed -n 's/^station 0: //p' "$work/fake.txt")
printf '站A|%s\n' "$station0" > "$work/stations.txt"
export XDG_CONFIG_HOME=$work/config
echo "$password" | "$runner" --settings "$work/s.ini" add --remark one --address "$admin" --account "$account" --sources 0#0 --password-stdin >/dev/null 2>&1
"$runner" --settings "$work/s.ini" > "$work/first.txt" 2>&1 || { echo "the first run failed:"; cat "$work/first.txt"; exit 1; }
# The first run signed in and kept its session; the timed ones resume it.
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$runner" --settings "$work/s.ini" >/dev/null 2>&1 || { echo "a timed run failed"; exit 1; }
  times+=($(( ($(date +%s%N) - start) / 1000000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "runs $runs: median ${sorted[$((runs / 2))]} ms, min ${sorted[0]} ms, max ${sorted[$((runs - 1))]} ms"
