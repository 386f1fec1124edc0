#!/usr/bin/env bash
# Takes docs/screenshot-import.png: the desktop program under Xvfb with two
# sites, its pop-up menu's 导入站点… given a spreadsheet's CSV with new sites,
# one already in the list and two bad lines; the preview window is captured.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/app/vexor" ] || [ ! -x "$build/app/vexor-run" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vexor vexor-run
fi
build=$(cd "$build" && pwd)
out=$PWD/docs/screenshot-import.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
settings="$work/rROPvn28M.ini"
printf 'pw\n' | "$build/app/vexor-run" --settings "$settings" add --remark 影视主站 \
  --address https://www.example.com/admin.php --account admin --sources '0#0$1#2' --timer 30 --password-stdin >/dev/null
printf 'pw\n' | "$build/app/vexor-run" --settings "$settings" add --remark 动漫分站 \
  --address https://dm.example.com/admin.php --account admin --sources '1#1' --password-stdin >/dev/null
cat >"$work/sites.csv" <<'CSV'
备注,地址,账号,密码,采集资源,采集分钟
电影站,https://movie.example.com/admin.php,admin,Pa55-movie,无尽资源:当天;索尼资源:全部,30
剧集站,https://tv.example.com/admin.php,root,Pa55-tv,闪电资源:本周,
主站（新密码）,HTTPS://WWW.example.com/admin.php/,admin,Pa55-new,,
旧站,ftp://old.example.com/,admin,pw,,
综艺站,https://show.example.com/admin.php,admin,pw,快乐资源:当天,15
CSV

# Inside the virtual display: right-click the list, choose 导入站点… (the
# fifth item from the bottom), type the file's path into the file chooser,
# capture the preview.
export XVFB_WINDOW=$PWD/scripts/xvfb_window.sh
cat >"$work/shoot.sh" <<'SHOT'
set -euo pipefail
source "$XVFB_WINDOW"
open_vexor
xdotool mousemove --window "$win" 300 260 click 3
sleep 0.5
for key in Up Up Up Up Up Return; do xdotool key "$key"; sleep 0.1; done
# The file chooser and the preview share their caption.
for _ in $(seq 50); do
  chooser=$(xdotool search --onlyvisible --name '^导入站点$' 2>/dev/null | head -1) && [ -n "$chooser" ] && break
  sleep 0.1
done
sleep 0.5
xdotool type --delay 20 "$CSV"
xdotool key Return
for _ in $(seq 50); do
  preview=$(xdotool search --onlyvisible --name '^导入站点$' 2>/dev/null | grep -vx "$chooser" | head -1) &&
    [ -n "$preview" ] && break
  sleep 0.1
done
sleep 1
import -window "$preview" "$OUT"
kill "$app"
SHOT
VEXOR="$build/app/vexor" SETTINGS="$settings" CSV="$work/sites.csv" OUT="$out" \
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/shoot.sh"
echo "Wrote $out"
