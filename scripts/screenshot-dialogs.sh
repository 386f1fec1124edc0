#!/usr/bin/env bash
# Takes docs/screenshot-notices.png (通知设置 with four channels, from the site
# list's menu) and docs/screenshot-schedule.png (the site editor of a site at
# listed times on weekdays): the desktop program under Xvfb on a list made
# with vexor-run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/app/vexor" ] || [ ! -x "$build/app/vexor-run" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vexor vexor-run
fi
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
settings="$work/rROPvn28M.ini"
run() { "$build/app/vexor-run" --settings "$settings" "$@" >/dev/null; }
printf 'pw\n' | run add --remark 影视主站 --address https://www.example.com/admin.php --account admin \
  --sources '0#0$1#2' --timer 30 --password-stdin
printf 'pw\n' | run add --remark 动漫分站 --address https://dm.example.com/admin.php --account admin \
  --sources '1#1' --password-stdin
run edit 1 --at 03:00,15:30 --days 1-5
cat >"$work/notify.ini" <<'INI'
digest = 09:00

[wecom]
url = https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=693a91f6-7xxx-4bc4-97a0-0ec2sifa5aaa

[dingtalk.ops]
url = https://oapi.dingtalk.com/robot/send?access_token=7f9c2b1e
secret = SEC0123456789abcdef
events = failure, recovery

[telegram]
token = 123456:ABC-DEF1234ghIkl
chat = -1001234567

[mail]
server = smtp.example.com
port = 465
security = tls
account = ops@example.com
password = secret
from = ops@example.com
to = a@example.com, b@example.com
INI

# Inside the virtual display: the menu's last item is 通知设置…; a double
# click on the first site's remark opens its editor.
export XVFB_WINDOW=$PWD/scripts/xvfb_window.sh
cat >"$work/shoot.sh" <<'SHOT'
set -euo pipefail
source "$XVFB_WINDOW"
open_vexor
waitFor() {
  for _ in $(seq 50); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$found" ] && break
    sleep 0.1
  done
  sleep 0.8
}
xdotool mousemove --window "$win" 300 260 click 3
sleep 0.5
xdotool key Up Return
waitFor '^通知设置$'
import -window "$found" "$OUT_NOTICES"
xdotool key Escape
sleep 0.5
[ -n "${OUT_MAIN:-}" ] && import -window "$win" "$OUT_MAIN"
xdotool mousemove --window "$win" 60 "${ROW_Y:-228}" click --repeat 2 1
waitFor '^编辑站点$'
import -window "$found" "$OUT_SCHEDULE"
xdotool key Escape
kill "$app"
SHOT
VEXOR="$build/app/vexor" SETTINGS="$settings" OUT_NOTICES=$PWD/docs/screenshot-notices.png \
  OUT_SCHEDULE=$PWD/docs/screenshot-schedule.png OUT_MAIN=${OUT_MAIN:-} ROW_Y=${ROW_Y:-} \
  xvfb-run -a -s "-screen 0 1024x768x24" bash ${TRACE:+-x} "$work/shoot.sh"
echo "Wrote docs/screenshot-notices.png and docs/screenshot-schedule.png"
