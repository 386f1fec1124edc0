#!/usr/bin/env bash
# Takes docs/screenshot-desk.png and docs/screenshot-site-log.png: the desktop
# program under Xvfb at 1280 x 860 with forty sites on a slow fake CMS of this
# machine, every site marked and 同时运行 6: the list filling the window while
# six sites run and the rest wait; then, with the runs done, one site's log
# chosen in 只看此站. PROBE=1 takes the window as it opens, to find places.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/app/vexor" ] || [ ! -x "$build/app/vexor-run" ] || [ ! -x "$build/tools/fake_cms/fake_cms" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vexor vexor-run fake_cms
fi
build=$(cd "$build" && pwd)
mkdir -p docs

source scripts/fake_cms_session.sh
start_fake_cms "$build/tools/fake_cms/fake_cms" --sites 40 --pages 3 --delay-ms 150
printf '无尽资源|%s\n索尼资源|%s\n' "$station0" "${station0/\/station\/0\//\/station\/1\/}" >"$work/stations.txt"

export XDG_CONFIG_HOME="$work/config"
settings="$work/rROPvn28M.ini"
kinds=(影视站 动漫站 备用站 电影站 剧集站 综艺站 纪录片站 体育站)
for k in $(seq 0 39); do
  read -r _ _ _ admin _ account _ password <<<"$(grep "^site $k admin: " "$work/fake.txt")"
  printf '%s\n' "$password" | "$build/app/vexor-run" --settings "$settings" add \
    --remark "${kinds[$((k % 8))]}$((k / 8 + 1))" --address "$admin" --account "$account" \
    --sources "$((k % 2))#0" --timer 30 --password-stdin >/dev/null
done
printf '[fields]\nrunSlots=6\n' >"$work/vexor-window.ini"

export XVFB_WINDOW=$PWD/scripts/xvfb_window.sh
cat >"$work/shoot.sh" <<'SHOT'
set -euo pipefail
source "$XVFB_WINDOW"
open_vexor
xdotool windowsize "$win" 1280 860
sleep 1
if [ -n "${PROBE:-}" ]; then
  import -window "$win" "$OUT_DESK"
  kill "$app"
  exit 0
fi
# Mark every row with the header's box and press 执行任务.
xdotool mousemove --window "$win" 31 231 click 1
xdotool mousemove --window "$win" "$BUTTON_X" 73 click 1
sleep 4
import -window "$win" "$OUT_DESK"
sleep 40
# 只看此站: the third site of the list.
xdotool mousemove --window "$win" "$CHOICE_X" "$CHOICE_Y" click 1
sleep 0.5
xdotool key Down Down Down Return
sleep 1
import -window "$win" "$OUT_LOG"
kill "$app"
SHOT
BUTTON_X=${BUTTON_X:-1188} CHOICE_X=${CHOICE_X:-150} CHOICE_Y=${CHOICE_Y:-735} PROBE=${PROBE:-} \
  VEXOR="$build/app/vexor" SETTINGS="$settings" OUT_DESK="$PWD/docs/screenshot-desk.png" \
  OUT_LOG="$PWD/docs/screenshot-site-log.png" \
  xvfb-run -a -s "-screen 0 1400x900x24" bash "$work/shoot.sh"
echo "Wrote docs/screenshot-desk.png and docs/screenshot-site-log.png"
