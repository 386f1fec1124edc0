# shellcheck shell=bash
# Sourced by real-cms.sh: standing a peer, switching its protections, and one
# case (a fresh settings folder, one vexor-run through every stage, checks).
# Needs $peer, $runner, $repo, $work and $results from real-cms.sh.
# shellcheck disable=SC2154,SC2016

# result VERDICT NAME SECONDS DETAIL: one line of the summary.
result() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$results"; }

# stand RELEASE PORT_BASE: the peer in $work/RELEASE, built or reused and reset.
stand() {
  local release=$1 base=$2 t=$SECONDS log=$work/stand-$1.log how
  if bash "$peer/stand.sh" "$work/$release" --release "$release" --port-base "$base" >"$log" 2>&1; then
    grep '^peer: ' "$log" || true
    how=$(grep -oE '^peer: (installing with apt-get|packages already installed)' "$log" | head -1 | sed 's/^peer: //')
    result PASS "stand-$release" $((SECONDS - t)) "${how:-packages ?}; $(grep -oE '\((stood up|reused) in [0-9]+ s\)' "$log")"
  else
    tail -30 "$log"
    result FAIL "stand-$release" $((SECONDS - t)) "stand.sh failed, see above"
    return 1
  fi
}

db_of() { mariadb --defaults-file="$1/my.cnf" -N maccms -e "$2"; }

# switch_on PEERDIR KEY...: sets the CMS's own protection switches and empties
# its cache, as the peer's README shows; reset.sh turns them off again.
switch_on() {
  local dir=$1
  shift
  php -r '$f = $argv[1]; $c = include $f;
    foreach (array_slice($argv, 2) as $k) $c["app"][$k] = "1";
    file_put_contents($f, "<?php\nreturn " . var_export($c, true) . ";");' \
    "$dir/main/application/extra/maccms.php" "$@"
  find "$dir/main/runtime/cache" "$dir/main/runtime/temp" -mindepth 1 -delete 2>/dev/null || true
}

# prepare_peer PEERDIR PORT MODE: the main site as just installed, with the
# mode's switch on and seen to be on; says what went wrong otherwise.
prepare_peer() {
  local dir=$1 port=$2 mode=$3 login="http://127.0.0.1:$2/madmin.php/admin/index/login.html" code page
  bash "$peer/reset.sh" "$dir" || { echo "reset.sh failed"; return 1; }
  # The installer's demo types hold ids 1-18, which the category preset's ids
  # collide with; a site installed without demo data has none.
  db_of "$dir" 'DELETE FROM mac_type'
  find "$dir/main/runtime/cache" "$dir/main/runtime/temp" -mindepth 1 -delete 2>/dev/null || true
  case $mode in
    csrf)
      switch_on "$dir" security_csrf_admin
      code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 "$login" --data 'admin_name=admin&admin_pwd=x')
      [ "$code" = 403 ] || { echo "the CSRF guard is not on: a sign-in without a token answered HTTP $code, not 403"; return 1; }
      ;;
    verify-code)
      switch_on "$dir" admin_login_verify
      page=$(curl -s --max-time 30 "$login")
      grep -q 'name="verify"' <<<"$page" || { echo "the login page has no verify field"; return 1; }
      ;;
  esac
}

# run_case NAME PEERDIR PORT_BASE MODE: MODE plain or csrf expects every stage
# to succeed; verify-code expects the site to fail at the sign-in, saying why.
run_case() {
  local name=$1 dir=$2 port=$3 mode=$4 t=$SECONDS
  local case_dir=$work/cases/$1 station="http://127.1:$(($3 + 1))/api.php/provide/vod/"
  local settings log rc why added videos problems=()
  echo "---- $name: vexor-run against http://127.0.0.1:$port/madmin.php ($mode)"
  if ! why=$(prepare_peer "$dir" "$port" "$mode" 2>&1); then
    echo "$why"
    result FAIL "$name" $((SECONDS - t)) "peer not prepared: $(tail -1 <<<"$why")"
    return 0
  fi
  echo "$why"
  # A fresh settings folder: its own password key, and a stations.txt that
  # replaces the built-in stations with the peer's.
  rm -rf "$case_dir"
  mkdir -p "$case_dir/config"
  printf '本地资源站|%s\n' "$station" >"$case_dir/stations.txt"
  settings=$case_dir/rROPvn28M.ini
  log=$case_dir/run.log
  export XDG_CONFIG_HOME=$case_dir/config
  if ! printf 'peerpass123\n' | "$runner" --settings "$settings" add --remark 主站 \
      --address "http://127.0.0.1:$port/madmin.php" --account admin --sources '0#2' --password-stdin; then
    result FAIL "$name" $((SECONDS - t)) "vexor-run add failed"
    return 0
  fi
  rc=0
  timeout 180 "$runner" --settings "$settings" --player 1 --categories 1 --bind 1 \
    --sync-images --clear-cache >"$log" 2>&1 || rc=$?
  cat "$log"

  if [ "$mode" = verify-code ]; then
    [ "$rc" = 1 ] || problems+=("exit status $rc, not 1")
    grep -qF '后台开启了登录验证码' "$log" || problems+=("no line says 后台开启了登录验证码")
  elif ! grep -qF '【主站】，登录成功。' "$log"; then
    problems+=("exit status $rc, no sign-in")
  else
    [ "$rc" = 0 ] || problems+=("exit status $rc")
    # Player preset 1 is the first line of the built-in players: code|name|script.
    local player_code player_name line
    IFS='|' read -r player_code player_name _ <"$repo/sites/data/players.txt"
    for line in "添加【$player_name】播放器成功。" '执行【主站】一键创建分类，成功。' \
                '绑定【主站】分类，成功。' '采集【本地资源站】资源站成功。' '同步【主站】图片，成功。' \
                '清理【主站】缓存，成功。'; do
      grep -qF "$line" "$log" || problems+=("missing line: $line")
    done
    added=$(grep -oE '【本地资源站】新增[0-9]+条' "$log" | grep -oE '[0-9]+' | head -1 || true)
    [ "${added:-0}" -gt 0 ] || problems+=("the summary says 新增${added:-?}条, not more than 0")
    # What the CMS holds now: every new video, each in a type the run created
    # and bound; the station as the one collection source; the player.
    videos=$(db_of "$dir" 'SELECT COUNT(*) FROM mac_vod')
    [ "$videos" = "${added:-x}" ] || problems+=("mac_vod has $videos videos, the summary says ${added:-?} new")
    [ "$(db_of "$dir" 'SELECT COUNT(*) FROM mac_vod v LEFT JOIN mac_type t ON t.type_id = v.type_id WHERE t.type_name IS NULL')" = 0 ] \
      || problems+=("videos in types the site does not have")
    [ "$(db_of "$dir" 'SELECT GROUP_CONCAT(collect_url) FROM mac_collect')" = "$station" ] \
      || problems+=("mac_collect is not the station alone: $(db_of "$dir" 'SELECT GROUP_CONCAT(collect_url) FROM mac_collect')")
    # The image sync brought every poster home: none left on the station, each file there.
    local pics missing=0 pic
    pics=$(db_of "$dir" "SELECT vod_pic FROM mac_vod WHERE vod_pic <> ''")
    for pic in $pics; do
      case $pic in upload/*) [ -s "$dir/main/$pic" ] || missing=$((missing + 1)) ;; *) missing=$((missing + 1)) ;; esac
    done
    [ -n "$pics" ] && [ "$missing" = 0 ] || problems+=("$missing of $(wc -w <<<"$pics") posters not synced into upload/")
    php -r '$p = include $argv[1]; exit(isset($p[$argv[2]]) ? 0 : 1);' \
      "$dir/main/application/extra/vodplayer.php" "$player_code" || problems+=("no player $player_code in vodplayer.php")
  fi

  if [ ${#problems[@]} = 0 ]; then
    result PASS "$name" $((SECONDS - t)) "$mode: ${added:+新增$added条, }exit status $rc"
  else
    # The runner's own reasons, as the CMS gave them, tell more than the checks.
    local said joined
    said=$(grep -oE '[^ ]*错误：.*' "$log" | sort -u | head -3 | cut -c1-200 | paste -sd'/' || true)
    joined=$(printf '%s; ' "${problems[@]}")
    result FAIL "$name" $((SECONDS - t)) "$mode: ${joined%; }${said:+ | the runner said: $said}"
  fi
}

# stop_main PEERDIR: the main site's web server alone, as an outage would;
# its session files stay, and start.sh brings it back.
stop_main() {
  (
    # shellcheck source=/dev/null
    . "$peer/lib/common.sh"
    peer_load "$1"
    stop_group "$D/run/main.pid" "main site"
  )
}

# run_outage_case NAME PEERDIR PORT_BASE: signed in once with the code off,
# then the code switched on and the main site stopped for one run: that run
# fails saying why, and the run after the site is back collects with the kept
# sign-in, nobody typing a code.
run_outage_case() {
  local name=$1 dir=$2 port=$3 t=$SECONDS
  local case_dir=$work/cases/$1 station="http://127.1:$(($3 + 1))/api.php/provide/vod/"
  local settings rc problems=() why
  echo "---- $name: vexor-run against http://127.0.0.1:$port/madmin.php (an outage with the code on)"
  if ! why=$(prepare_peer "$dir" "$port" plain 2>&1); then
    echo "$why"
    result FAIL "$name" $((SECONDS - t)) "peer not prepared: $(tail -1 <<<"$why")"
    return 0
  fi
  rm -rf "$case_dir"
  mkdir -p "$case_dir/config"
  printf '本地资源站|%s\n' "$station" >"$case_dir/stations.txt"
  settings=$case_dir/rROPvn28M.ini
  export XDG_CONFIG_HOME=$case_dir/config
  printf 'peerpass123\n' | "$runner" --settings "$settings" add --remark 主站 \
    --address "http://127.0.0.1:$port/madmin.php" --account admin --sources '0#2' --password-stdin \
    || problems+=("vexor-run add failed")
  rc=0; timeout 180 "$runner" --settings "$settings" >"$case_dir/first.log" 2>&1 || rc=$?
  cat "$case_dir/first.log"
  [ "$rc" = 0 ] || problems+=("the first run's exit status $rc")

  switch_on "$dir" admin_login_verify
  stop_main "$dir"
  rc=0; timeout 180 "$runner" --settings "$settings" >"$case_dir/outage.log" 2>&1 || rc=$?
  cat "$case_dir/outage.log"
  [ "$rc" = 1 ] || problems+=("the run during the outage: exit status $rc, not 1")
  grep -qF '【主站】登录失败，错误：后台无法访问' "$case_dir/outage.log" \
    || problems+=("the run during the outage does not say 后台无法访问")
  bash "$peer/start.sh" "$dir" >/dev/null || problems+=("start.sh failed")

  rc=0; timeout 180 "$runner" --settings "$settings" >"$case_dir/after.log" 2>&1 || rc=$?
  cat "$case_dir/after.log"
  [ "$rc" = 0 ] || problems+=("the run after the outage: exit status $rc")
  grep -qF '【主站】，沿用保存的登录状态。' "$case_dir/after.log" || problems+=("the kept sign-in was not taken up")
  grep -qF '采集【本地资源站】资源站成功。' "$case_dir/after.log" || problems+=("no collection after the outage")

  if [ ${#problems[@]} = 0 ]; then
    result PASS "$name" $((SECONDS - t)) "a run failed during the outage, the next collected with the kept sign-in"
  else
    local joined
    joined=$(printf '%s; ' "${problems[@]}")
    result FAIL "$name" $((SECONDS - t)) "${joined%; }"
  fi
}

# run_keepalive_case NAME PEERDIR PORT_BASE: the main site's sessions dying
# after 60 idle seconds and the code on: `vexor-run keepalive` every 30 s
# keeps the sign-in kept before the code came on, so a run 90 s later
# collects with it.
run_keepalive_case() {
  local name=$1 dir=$2 port=$3 t=$SECONDS
  local case_dir=$work/cases/$1 station="http://127.1:$(($3 + 1))/api.php/provide/vod/"
  local settings rc problems=() why round
  echo "---- $name: vexor-run keepalive against http://127.0.0.1:$port/madmin.php (sessions of 60 s, the code on)"
  if ! why=$(prepare_peer "$dir" "$port" plain 2>&1); then
    echo "$why"
    result FAIL "$name" $((SECONDS - t)) "peer not prepared: $(tail -1 <<<"$why")"
    return 0
  fi
  stop_main "$dir"
  PEER_SESSION_LIFE=60 bash "$peer/start.sh" "$dir" >/dev/null || problems+=("start.sh with PEER_SESSION_LIFE=60 failed")
  rm -rf "$case_dir"
  mkdir -p "$case_dir/config"
  printf '本地资源站|%s\n' "$station" >"$case_dir/stations.txt"
  settings=$case_dir/rROPvn28M.ini
  export XDG_CONFIG_HOME=$case_dir/config
  printf 'peerpass123\n' | "$runner" --settings "$settings" add --remark 主站 \
    --address "http://127.0.0.1:$port/madmin.php" --account admin --sources '0#2' --password-stdin \
    || problems+=("vexor-run add failed")
  rc=0; timeout 180 "$runner" --settings "$settings" >"$case_dir/first.log" 2>&1 || rc=$?
  cat "$case_dir/first.log"
  [ "$rc" = 0 ] || problems+=("the first run's exit status $rc")
  switch_on "$dir" admin_login_verify

  for round in 1 2 3; do
    sleep 30
    rc=0; timeout 60 "$runner" --settings "$settings" keepalive >"$case_dir/keepalive-$round.log" 2>&1 || rc=$?
    cat "$case_dir/keepalive-$round.log"
    [ "$rc" = 0 ] || problems+=("keepalive $round: exit status $rc")
  done
  rc=0; timeout 180 "$runner" --settings "$settings" >"$case_dir/after.log" 2>&1 || rc=$?
  cat "$case_dir/after.log"
  [ "$rc" = 0 ] || problems+=("the run 90 s later: exit status $rc")
  grep -qF '【主站】，沿用保存的登录状态。' "$case_dir/after.log" || problems+=("the kept sign-in was not taken up")
  grep -qF '采集【本地资源站】资源站成功。' "$case_dir/after.log" || problems+=("no collection 90 s later")
  # Back to PHP's own session life for whatever runs next on this peer.
  stop_main "$dir"
  bash "$peer/start.sh" "$dir" >/dev/null || true

  if [ ${#problems[@]} = 0 ]; then
    result PASS "$name" $((SECONDS - t)) "three refreshes 30 s apart; the run 90 s later collected with the kept sign-in"
  else
    local joined
    joined=$(printf '%s; ' "${problems[@]}")
    result FAIL "$name" $((SECONDS - t)) "${joined%; }"
  fi
}

# run_audit_case NAME PEERDIR PORT_BASE: a collection of every station video
# and an audit with the open API's cache on, then 3 of the collected videos
# deleted from the main site's database: the next audit of the whole seed's
# window names the 3 and collects them again, the site holds as many as
# before, and a second audit finds none missing.
run_audit_case() {
  local name=$1 dir=$2 port=$3 t=$SECONDS
  local case_dir=$work/cases/$1 station="http://127.1:$(($3 + 1))/api.php/provide/vod/"
  local settings rc problems=() why before deleted held missing_line
  echo "---- $name: vexor-run audit against http://127.0.0.1:$port/madmin.php"
  if ! why=$(prepare_peer "$dir" "$port" plain 2>&1); then
    echo "$why"
    result FAIL "$name" $((SECONDS - t)) "peer not prepared: $(tail -1 <<<"$why")"
    return 0
  fi
  rm -rf "$case_dir"
  mkdir -p "$case_dir/config"
  printf '本地资源站|%s\n' "$station" >"$case_dir/stations.txt"
  settings=$case_dir/rROPvn28M.ini
  export XDG_CONFIG_HOME=$case_dir/config
  printf 'peerpass123\n' | "$runner" --settings "$settings" add --remark 主站 \
    --address "http://127.0.0.1:$port/madmin.php" --account admin --sources '0#2' --password-stdin \
    || problems+=("vexor-run add failed")
  rc=0; timeout 180 "$runner" --settings "$settings" --categories 1 --bind 1 >"$case_dir/collect.log" 2>&1 || rc=$?
  cat "$case_dir/collect.log"
  [ "$rc" = 0 ] || problems+=("the collection's exit status $rc")
  before=$(db_of "$dir" 'SELECT COUNT(*) FROM mac_vod')
  # The open API's own cache on (10 minutes, by the whole query), and a first
  # audit that would fill it: the next audit must still see the deletions.
  php -r '$f = $argv[1]; $c = include $f; $c["api"]["vod"]["cachetime"] = "600";
    file_put_contents($f, "<?php\nreturn " . var_export($c, true) . ";");' "$dir/main/application/extra/maccms.php"
  find "$dir/main/runtime/cache" "$dir/main/runtime/temp" -mindepth 1 -delete 2>/dev/null || true
  rc=0; timeout 300 "$runner" --settings "$settings" audit --hours 72 >"$case_dir/first-audit.log" 2>&1 || rc=$?
  cat "$case_dir/first-audit.log"
  grep -qF '站内已有26条，漏采0条' "$case_dir/first-audit.log" || problems+=("the audit before the deletion does not find none missing")
  deleted=$(db_of "$dir" 'SELECT vod_name FROM mac_vod ORDER BY vod_id LIMIT 3')
  db_of "$dir" 'DELETE FROM mac_vod ORDER BY vod_id LIMIT 3'
  # The seed's videos span 60 hours.
  rc=0; timeout 300 "$runner" --settings "$settings" audit --hours 72 >"$case_dir/audit.log" 2>&1 || rc=$?
  cat "$case_dir/audit.log"
  [ "$rc" = 0 ] || problems+=("the audit's exit status $rc")
  grep -qE '【主站】核对【本地资源站】72小时：发布30条，已绑定分类[0-9]+条，站内已有[0-9]+条，漏采3条，补采新增3条' \
    "$case_dir/audit.log" || problems+=("no line says 漏采3条，补采新增3条")
  missing_line=$(grep -oE '【主站】【本地资源站】漏采：.*' "$case_dir/audit.log" | head -1 || true)
  local video
  while IFS= read -r video; do
    [[ $missing_line == *"$video"* ]] || problems+=("the deleted $video is not named missing")
  done <<<"$deleted"
  held=$(db_of "$dir" 'SELECT COUNT(*) FROM mac_vod')
  [ "$held" = "$before" ] && [ "$before" = 26 ] || problems+=("the site holds $held videos after the audit, $before before, not 26")
  rc=0; timeout 300 "$runner" --settings "$settings" audit --hours 72 >"$case_dir/again.log" 2>&1 || rc=$?
  cat "$case_dir/again.log"
  [ "$rc" = 0 ] || problems+=("the second audit's exit status $rc")
  grep -qF '站内已有26条，漏采0条' "$case_dir/again.log" || problems+=("the second audit does not find none missing")

  if [ ${#problems[@]} = 0 ]; then
    result PASS "$name" $((SECONDS - t)) "the 3 deleted ($(paste -sd, <<<"$deleted")) named and collected again; the site holds 26"
  else
    local joined
    joined=$(printf '%s; ' "${problems[@]}")
    result FAIL "$name" $((SECONDS - t)) "${joined%; }"
  fi
}
