#!/usr/bin/env bash
# Takes docs/screenshot.png: the desktop program under Xvfb with three sites
# on a fake CMS of this machine, after running them (two sign in and collect,
# one has a wrong password), its window enlarged beyond the designed size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/app/vexor" ] || [ ! -x "$build/app/vexor-run" ] || [ ! -x "$build/tools/fake_cms/fake_cms" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vexor vexor-run fake_cms
fi
build=$(cd "$build" && pwd)
out=$PWD/docs/screenshot.png
mkdir -p docs

source scripts/fake_cms_session.sh
start_fake_cms "$build/tools/fake_cms/fake_cms" --sites 3 --pages 4 --delay-ms 150
printf '无尽资源|%s\n索尼资源|%s\n闪电资源|%s\n' "$station0" "${station0/\/station\/0\//\/station\/1\/}" \
  "${station0/\/station\/0\//\/station\/2\/}" >"$work/stations.txt"

export XDG_CONFIG_HOME="$work/config"
settings="$work/rROPvn28M.ini"
add_site() {  # site number, remark, sources, password, extra options
  local admin account password
  read -r _ _ _ admin _ account _ password <<<"$(grep "^site $1 admin: " "$work/fake.txt")"
  printf '%s\n' "${4:-$password}" | "$build/app/vexor-run" --settings "$settings" add --remark "$2" \
    --address "$admin" --account "$account" --sources "$3" --password-stdin "${@:5}" >/dev/null
}
add_site 0 影视主站 '0#0$1#2' '' --timer 30
add_site 1 动漫分站 '1#1'
add_site 2 备用站 '2#0' wrong-password

# Inside the virtual display: mark every row with the keyboard, press the main
# button, enlarge the window, let the runs end, then capture the window alone.
cat >"$work/shoot.sh" <<'SHOT'
set -euo pipefail
"$VEXOR" --settings "$SETTINGS" &
app=$!
for _ in $(seq 100); do
  win=$(xdotool search --name 'Vexor采集助手' 2>/dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.1
done
sleep 1
# Places inside the window: the list's first row, then the main button.
xdotool mousemove --window "$win" 80 201 click 1
for key in space Down space Down space; do xdotool key "$key"; sleep 0.1; done
xdotool mousemove --window "$win" 693 103 click 1
xdotool windowsize "$win" 960 700
sleep 10
xdotool mousemove --window "$win" 400 330
import -window "$win" "$OUT"
kill "$app"
SHOT
VEXOR="$build/app/vexor" SETTINGS="$settings" OUT="$out" \
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/shoot.sh"
echo "Wrote $out"
