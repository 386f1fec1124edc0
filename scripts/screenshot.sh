#!/usr/bin/env bash
# Takes docs/screenshot.png: the desktop program under Xvfb with three sites
# on a fake CMS of this machine, after running them (two sign in and collect,
# one has a wrong password), its window enlarged beyond the designed size.
# The run memory gets four weeks of made-up earlier collections first (the
# second site's stopped adding six days ago, so its row is amber), and
# docs/screenshot-history.png shows the first site's history window.
# SCALE=2 takes both at 200 % into /tmp (or $OUT_DIR) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/app/vexor" ] || [ ! -x "$build/app/vexor-run" ] || [ ! -x "$build/tools/fake_cms/fake_cms" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vexor vexor-run fake_cms
fi
build=$(cd "$build" && pwd)
out=$PWD/docs/screenshot.png
history_out=$PWD/docs/screenshot-history.png
if [ -n "${SCALE:-}" ]; then
  out=${OUT_DIR:-/tmp}/screenshot-x$SCALE.png
  history_out=${OUT_DIR:-/tmp}/screenshot-history-x$SCALE.png
fi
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
read -r _ _ _ second_admin _ <<<"$(grep '^site 1 admin: ' "$work/fake.txt")"

# Earlier days for every station a first run collected, one collection a day,
# oldest first as a real memory has them; texts in GBK, as the program keeps them.
cat >"$work/seed.sql" <<SQL
WITH RECURSIVE day(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM day WHERE n < 29),
station AS (SELECT DISTINCT site, station, station_name, range_code, hours FROM collections)
INSERT INTO collections (site, station, station_name, range_code, hours, first_page, last_page,
  page_count, started_at, ended_at, covered_until, outcome, error, added, updated, unchanged,
  skipped, unbound)
SELECT site, station, station_name, range_code, hours, 1, 3, 3,
  strftime('%s', 'now') * 1000 - n * 86400000 + 3600000,
  strftime('%s', 'now') * 1000 - n * 86400000 + 3660000,
  strftime('%s', 'now') * 1000 - n * 86400000 + 3600000,
  CASE WHEN n % 11 = 4 THEN 'failed' ELSE 'complete' END,
  CASE WHEN n % 11 = 4 THEN CAST(X'C1ACD0F835D2B3CAA7B0DC' AS TEXT) ELSE '' END,
  CASE WHEN site = '$second_admin' AND n < 7 THEN 0
       ELSE 20 + abs(random()) % 45 END,
  30 + n % 17, 200, n % 3, 0
FROM station, day ORDER BY n DESC;
SQL
"$build/app/vexor-run" --settings "$settings" >/dev/null || true
sqlite3 "$work/vexor.db" <"$work/seed.sql"

# Inside the virtual display: mark every row with the keyboard, press the main
# button, enlarge the window, let the runs end, then capture the window alone.
export XVFB_WINDOW=$PWD/scripts/xvfb_window.sh
cat >"$work/shoot.sh" <<'SHOT'
set -euo pipefail
s=${QT_SCALE_FACTOR:-1}  # places below are at 100 %
source "$XVFB_WINDOW"
open_vexor
# Places inside the window: the list's first row, then the main button.
xdotool mousemove --window "$win" $((80 * s)) $((227 * s)) click 1
for key in space Down space Down space; do xdotool key "$key"; sleep 0.1; done
xdotool mousemove --window "$win" $((693 * s)) $((103 * s)) click 1
xdotool windowsize "$win" $((960 * s)) $((700 * s))
sleep 10
# A click on the list's empty part leaves no row selected, so the colours show.
xdotool mousemove --window "$win" $((400 * s)) $((330 * s)) click 1
import -window "$win" "$OUT"

# A double-click on the first row's 今日新增 cell opens its history.
xdotool mousemove --window "$win" $((770 * s)) $((227 * s)) click --repeat 2 --delay 80 1
for _ in $(seq 50); do
  history=$(xdotool search --name '历史记录' 2>/dev/null | head -1) && [ -n "$history" ] && break
  sleep 0.1
done
sleep 2
import -window "$history" "$HISTORY_OUT"
kill "$app"
SHOT
QT_SCALE_FACTOR=${SCALE:-1} VEXOR="$build/app/vexor" SETTINGS="$settings" OUT="$out" \
  HISTORY_OUT="$history_out" \
  xvfb-run -a -s "-screen 0 $((1024 * ${SCALE:-1}))x$((768 * ${SCALE:-1}))x24" bash "$work/shoot.sh"
echo "Wrote $out and $history_out"
