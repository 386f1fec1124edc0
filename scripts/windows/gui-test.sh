#!/usr/bin/env bash
# The Windows desktop program as a user meets it, under Wine and Xvfb:
# installs Vexor-<version>-win64.exe silently into a fresh Wine prefix, starts
# the installed vexor.exe, adds a site through the site editor, runs it
# through every stage against the native fake CMS on 127.0.0.1, opens the
# site's history window (screenshot-windows-history.png) and, enlarged to
# show every column, takes screenshot-windows.png, both into the build folder
# (docs/ gets copies only with VEXOR_REFRESH_DOCS=1). The Linux program is
# driven through the same clicks and keys against a fresh fake CMS, and the
# two logs must match line for line (timestamps and the settings file's path
# left out). Last, it checks the kept log and the run memory beside the site
# list, uninstalls silently and checks that the site list stayed.
# Before all that, the desktop program's test suites run under Wine.
# Run scripts/windows/package.sh first. Prints the time of each step.
set -euo pipefail
if [ -z "${VEXOR_GUI_TEST_DISPLAY:-}" ]; then
  VEXOR_GUI_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
source "$(dirname "$0")/common.sh"
source "$WINDOWS_DIR/wine_fonts.sh"
cd "$ROOT_DIR"
gui_build=$(realpath -m "${WINDOWS_GUI_BUILD_DIR:-build-win-gui}")
native=$(realpath -m "${NATIVE_GUI_BUILD_DIR:-build-native-gui}")
# The pictures stay in the build folder, so a run leaves the checkout as it
# was; the docs' copies are refreshed only when asked.
shot=$gui_build/screenshot-windows.png
history_shot=$gui_build/screenshot-windows-history.png
timings=()
step() { timings+=("$1 $(($SECONDS - $2)) s"); }

installer=$(ls "$gui_build"/Vexor-*-win64.exe 2>/dev/null | head -1)
[ -n "$installer" ] || { echo "no installer in $gui_build: run scripts/windows/package.sh" >&2; exit 1; }

start=$SECONDS
if [ ! -x "$native/app/vexor" ] || [ ! -x "$native/tools/fake_cms/fake_cms" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXOR_TESTS=OFF >/dev/null
fi
cmake --build "$native" -j"${JOBS:-$(nproc)}" --target vexor fake_cms >/dev/null
step "Linux program" $start

source scripts/fake_cms_session.sh
# A Wine prefix of its own, as fresh as a new PC; the fonts as on a Chinese Windows.
export WINEPREFIX="$work/wine"
trap 'wineserver -k 2>/dev/null || true; cleanup' EXIT
start=$SECONDS
wineboot -i >/dev/null 2>&1
wineserver -w
map_wine_fonts_to_wenquanyi
step "Wine prefix" $start

fail=0
# The desktop test suites, built in the packages' build folder. One Wine
# server for all of them, with Wine's services started first (see test.sh).
start=$SECONDS
cmake --build "$gui_build" -j"${JOBS:-$(nproc)}" --target \
  $(cd "$gui_build" && ninja -t targets all | sed -n 's#^tests/gui/\(gui_test_[a-z_]*\)\.exe:.*#\1#p' | sort -u) >/dev/null
wineserver -p 2>/dev/null || true
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
ctest --test-dir "$gui_build" -R '^gui_' --output-on-failure --no-tests=error || fail=1
wineserver -k 2>/dev/null || true
wineserver -w
step "desktop test suites" $start

check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; fail=1; fi
}

start=$SECONDS
wine "$(winepath -w "$installer")" /S
install_dir="$WINEPREFIX/drive_c/Program Files/Vexor"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vexor采集助手"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexor'
check "installed into Program Files" test -f "$install_dir/vexor.exe"
check "Start-menu shortcut" test -f "$start_menu/Vexor采集助手.lnk"
check "desktop shortcut" test -f "$WINEPREFIX/drive_c/users/Public/Desktop/Vexor采集助手.lnk"
check "entry in Apps & features" wine reg query "$uninstall_key" /v DisplayVersion
check "no portable marker in the installed folder" test ! -e "$install_dir/portable"
step install $start

# The program keeps its settings beside itself when it may write there, else
# in the profile: the station list for the fake CMS goes to both.
appdata="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Vexor"
mkdir -p "$appdata"

window_of() {  # title pattern; waits for the window
  local id=""
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window named $1" >&2; return 1; }
  echo "$id"
}
click() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; sleep 0.3; }
keys() { local k; for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }
# Typed through the clipboard: xdotool's typing of Chinese loses characters
# under Wine.
type_text() { printf '%s' "$1" | xclip -selection clipboard -i; sleep 0.2; keys ctrl+v; }
# The log pane's text, through the clipboard.
log_text() {
  click "$1" 300 460
  keys ctrl+a ctrl+c
  xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true
}

# Adds the fake CMS's site 0 with two stations through the editor, marks it,
# ticks every stage, runs it and waits for the last stage's line. Positions
# are those of the windows at their first size, chosen to hit the same control
# under both platforms' styles (the stage boxes by their captions, which
# toggle them too; the new row is the list's current item).
drive_program() {  # name for messages, then the command that starts the program
  local name=$1; shift
  "$@" >"$work/$name-program.txt" 2>&1 &
  echo $! >"$work/$name.pid"
  local main admin account password editor
  main=$(window_of 'Vexor采集助手软件版')
  sleep 1
  read -r _ _ _ admin _ account _ password <<<"$(grep '^site 0 admin: ' "$work/fake.txt")"
  click "$main" 380 330 3
  keys Down Down Return
  editor=$(window_of '^添加站点$')
  sleep 0.5
  type_text 影视主站; keys Tab
  type_text "$admin"; keys Tab
  type_text "$account"; keys Tab
  type_text "$password"; keys Tab
  keys Tab Down Tab space          # station 0 (first), range 当天, 添加采集
  keys shift+Tab shift+Tab Down    # station 1
  keys Tab Down Down Tab space     # range 全部, 添加采集
  keys Tab Tab Tab Tab Tab space   # past the list, 删除勾选 and the timer, to 确定
  sleep 1
  for at in "70 45" "380 45" "65 110" "310 110" "530 110"; do click "$main" $at; done
  click "$main" 380 300
  keys Home space
  click "$main" 690 85
  local log=""
  for _ in $(seq 120); do
    sleep 1
    log=$(log_text "$main")
    grep -q '缓存，\|登录失败' <<<"$log" && break
  done
  sleep 1
  log_text "$main" >"$work/$name.log"
  # Leave the window as a user would see it: nothing selected, the run over.
  click "$main" 300 460
  xdotool mousemove --window "$main" 400 340
  sleep 2
  echo "$main"
}
normalized() { sed -E 's#^[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}(:[0-9]{2})? ##; s#^(设置文件：).*#\1…#' "$1"; }

start=$SECONDS
start_fake_cms "$native/tools/fake_cms/fake_cms"
printf '无尽资源|%s\n索尼资源|%s\n' "$station0" "${station0/\/station\/0\//\/station\/1\/}" >"$work/stations.txt"
cp "$work/stations.txt" "$install_dir/"; cp "$work/stations.txt" "$appdata/"
win=$(drive_program windows wine "C:\\Program Files\\Vexor\\vexor.exe")
import -window "$win" "$work/designed.png"
# The desktop tests under Wine cannot check this: their platform has no CJK font.
check "the window opened at its designed size" test "$(identify -format %wx%h "$work/designed.png")" = 780x553
# The site's history, from the first row's pop-up menu (its fourth item); the row
# stands below the filter row and the column headers (a right click on those
# chooses the columns shown).
click "$win" 200 234 3
keys Down Down Down Down Return
if history=$(window_of '^历史记录 - 影视主站$'); then
  sleep 2
  import -window "$history" "$history_shot"
  echo "ok: the history window opened"
  keys Escape
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^历史记录 - ' >/dev/null 2>&1 || break
    sleep 0.1
  done
  check "the history window closed with Esc" bash -c "! xdotool search --onlyvisible --name '^历史记录 - ' >/dev/null 2>&1"
else
  echo "FAILED: the history window opened" >&2; fail=1
fi
# Enlarged, as a user with many columns would, so the picture shows them all.
check "the window enlarged" xdotool windowsize "$win" 960 640
sleep 2
click "$win" 300 460
xdotool mousemove --window "$win" 400 340
sleep 1
import -window "$win" "$shot"
# Closed as a user closes it, so it ends as it normally does.
click "$win" 400 340
keys alt+F4
timeout 30 wineserver -w || { echo "vexor.exe did not close" >&2; fail=1; wineserver -k; }
kill "$fake_pid"; wait "$fake_pid" 2>/dev/null || true; fake_pid=
step "Windows run" $start

start=$SECONDS
mkdir -p "$work/linux"
start_fake_cms "$native/tools/fake_cms/fake_cms"
printf '无尽资源|%s\n索尼资源|%s\n' "$station0" "${station0/\/station\/0\//\/station\/1\/}" >"$work/linux/stations.txt"
XDG_CONFIG_HOME="$work/linux/config" drive_program linux "$native/app/vexor" \
  --settings "$work/linux/rROPvn28M.ini" >/dev/null
kill "$(cat "$work/linux.pid")" 2>/dev/null || true
kill "$fake_pid"; wait "$fake_pid" 2>/dev/null || true; fake_pid=
step "Linux run" $start

echo "Windows log:"; sed 's/^/  /' "$work/windows.log"; echo
check "a run through every stage" grep -q '清理【影视主站】缓存，成功。' "$work/windows.log"
check "the same log lines as the Linux program ($(normalized "$work/windows.log" | wc -l) lines)" \
  diff -u --label linux <(normalized "$work/linux.log") --label windows <(normalized "$work/windows.log")

start=$SECONDS
settings=$(find "$install_dir" "$appdata" -name rROPvn28M.ini 2>/dev/null | head -1)
check "the site list was saved" test -n "$settings"
kept_log=$(ls "$(dirname "$settings")"/logs/vexor-*.log 2>/dev/null | head -1)
check "the run's lines in the kept log beside it" grep -q '清理【影视主站】缓存，成功。' "${kept_log:-/dev/null}"
check "the run memory beside it" test -s "$(dirname "$settings")/vexor.db"
wine "C:\\Program Files\\Vexor\\Uninstall.exe" /S
wineserver -w
check "program removed" test ! -e "$install_dir/vexor.exe"
check "Start-menu entry removed" test ! -e "$start_menu"
check "entry in Apps & features removed" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
check "the site list stayed" test -f "$settings"
step uninstall $start

echo "Wrote $shot and $history_shot"
if [ "${VEXOR_REFRESH_DOCS:-}" = 1 ]; then
  cp "$shot" "$history_shot" "$ROOT_DIR/docs/"
  echo "Refreshed docs/screenshot-windows.png and docs/screenshot-windows-history.png"
fi
printf '== Windows GUI test times: %s\n' "$(IFS=,; echo "${timings[*]}")"
exit "$fail"
