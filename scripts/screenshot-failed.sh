#!/usr/bin/env bash
# Takes docs/screenshot-failed.png: the desktop program under Xvfb with twelve
# sites on a fake CMS of this machine, three of them with a wrong password,
# after one run of them all (marked with the header's box); the list filtered
# to 失败 and only the failed sites marked, with the menu's 勾选失败的站点.
# SCALE=2 takes it at 200 % into /tmp (or $OUT_DIR) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/app/vexor" ] || [ ! -x "$build/app/vexor-run" ] || [ ! -x "$build/tools/fake_cms/fake_cms" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vexor vexor-run fake_cms
fi
build=$(cd "$build" && pwd)
out=$PWD/docs/screenshot-failed.png
[ -n "${SCALE:-}" ] && out=${OUT_DIR:-/tmp}/screenshot-failed-x$SCALE.png
mkdir -p docs

source scripts/fake_cms_session.sh
start_fake_cms "$build/tools/fake_cms/fake_cms" --sites 12 --pages 2
printf '无尽资源|%s\n索尼资源|%s\n' "$station0" "${station0/\/station\/0\//\/station\/1\/}" >"$work/stations.txt"

export XDG_CONFIG_HOME="$work/config"
settings="$work/rROPvn28M.ini"
remarks=(影视主站 动漫分站 备用站 电影站 剧集站 综艺站 纪录片站 体育站 少儿站 短剧站 港台站 海外站)
for k in $(seq 0 11); do
  read -r _ _ _ admin _ account _ password <<<"$(grep "^site $k admin: " "$work/fake.txt")"
  # Three sites keep an old password.
  case $k in 2 | 6 | 9) password=old-password ;; esac
  printf '%s\n' "$password" | "$build/app/vexor-run" --settings "$settings" add --remark "${remarks[$k]}" \
    --address "$admin" --account "$account" --sources "$((k % 2))#0" --timer 30 --password-stdin >/dev/null
done

export XVFB_WINDOW=$PWD/scripts/xvfb_window.sh
cat >"$work/shoot.sh" <<'SHOT'
set -euo pipefail
s=${QT_SCALE_FACTOR:-1}  # places below are at 100 %, in the window enlarged to 960 x 640
source "$XVFB_WINDOW"
open_vexor
xdotool windowsize "$win" $((960 * s)) $((640 * s))
sleep 1
# Mark every row with the header's box and press 执行任务; three sites fail.
xdotool mousemove --window "$win" $((31 * s)) $((211 * s)) click 1
xdotool mousemove --window "$win" $((868 * s)) $((73 * s)) click 1
sleep 8
if [ -z "${PROBE:-}" ]; then
  # The status choice beside the filter field: open it, one down to 失败.
  xdotool mousemove --window "$win" $((STATUS_X * s)) $((186 * s)) click 1
  sleep 0.5
  xdotool key Down Return
  sleep 0.5
  # On the first row shown, the pop-up menu's 勾选失败的站点, counted from the
  # menu's end: only the failed sites stay marked.
  xdotool mousemove --window "$win" $((80 * s)) $((227 * s)) click 3
  sleep 0.5
  xdotool key Up Up Up Up Up Up Return
  sleep 0.5
  xdotool mousemove --window "$win" $((600 * s)) $((380 * s)) click 1
  sleep 0.5
fi
import -window "$win" "$OUT"
kill "$app"
SHOT
STATUS_X=${STATUS_X:-232} QT_SCALE_FACTOR=${SCALE:-1} VEXOR="$build/app/vexor" SETTINGS="$settings" OUT="$out" \
  xvfb-run -a -s "-screen 0 $((1024 * ${SCALE:-1}))x$((768 * ${SCALE:-1}))x24" bash "$work/shoot.sh"
echo "Wrote $out"
