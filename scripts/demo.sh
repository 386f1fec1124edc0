#!/usr/bin/env bash
# The whole tool at work without a real CMS: starts the fake CMS on this
# machine, adds a demo site pointing at it and runs that site through every
# stage (player, categories, binding, collection, image sync, cache clear).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runner="$build/app/vexor-run"
fake="$build/tools/fake_cms/fake_cms"
if [ ! -x "$runner" ] || [ ! -x "$fake" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vexor-run fake_cms
fi

source scripts/fake_cms_session.sh
start_fake_cms "$fake"
read -r _ _ _ admin _ account _ password <<<"$(grep '^site 0 admin: ' "$work/fake.txt")"
station1=${station0/\/station\/0\//\/station\/1\/}
echo "Fake CMS at $admin"

# The demo's stations are the fake CMS's; its settings and password key stay in $work.
printf '演示资源站甲|%s\n演示资源站乙|%s\n' "$station0" "$station1" >"$work/stations.txt"
export XDG_CONFIG_HOME="$work/config"
settings="$work/rROPvn28M.ini"

printf '%s\n' "$password" | "$runner" --settings "$settings" add --remark 演示站 \
  --address "$admin" --account "$account" --sources '0#0$1#2' --password-stdin
"$runner" --settings "$settings" list
echo
"$runner" --settings "$settings" --player 1 --categories 1 --bind 1 --sync-images --clear-cache
echo "Demo finished: every stage ran against the fake CMS."
