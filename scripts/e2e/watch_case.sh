# shellcheck shell=bash
# Sourced by real-cms.sh after cms_case.sh: the front-end watch against the
# real CMS. Needs $peer, $runner, $work and $results, and prepare_peer.
# shellcheck disable=SC2154

# run_watch_case NAME PEERDIR PORT_BASE: the main site and the station site
# (another CMS, left untouched) watched once for their baselines; then the
# main site's template gets a script from another origin for phone visitors
# only (a phone template, the CMS's single-domain adaptive mode), and the next
# `vexor-run watch` sends one tamper notice naming it, none for the station.
# Notices go to notify.ini's command, which writes them to a file.
run_watch_case() {
  local name=$1 dir=$2 port=$3 t=$SECONDS
  local case_dir=$work/cases/$1 template=vexor-e2e-phone
  local settings rc problems=() why notices
  echo "---- $name: vexor-run watch against http://127.0.0.1:$port/ (a script for phones only)"
  rm -rf "$dir/main/template/$template"
  if ! why=$(prepare_peer "$dir" "$port" plain 2>&1); then
    echo "$why"
    result FAIL "$name" $((SECONDS - t)) "peer not prepared: $(tail -1 <<<"$why")"
    return 0
  fi
  rm -rf "$case_dir"
  mkdir -p "$case_dir/config"
  settings=$case_dir/rROPvn28M.ini
  notices=$case_dir/notices.jsonl
  export XDG_CONFIG_HOME=$case_dir/config
  printf 'command = cat >> %s; echo >> %s\n' "$notices" "$notices" >"$case_dir/notify.ini"
  printf 'peerpass123\n' | "$runner" --settings "$settings" add --remark 主站 \
    --address "http://127.0.0.1:$port/madmin.php" --account admin --password-stdin || problems+=("vexor-run add failed")
  printf 'peerpass123\n' | "$runner" --settings "$settings" add --remark 资源站 \
    --address "http://127.0.0.1:$((port + 1))/madmin.php" --account admin --password-stdin \
    || problems+=("vexor-run add failed")

  rc=0; timeout 120 "$runner" --settings "$settings" watch >"$case_dir/first.log" 2>&1 || rc=$?
  cat "$case_dir/first.log"
  [ "$rc" = 0 ] || problems+=("the first watch's exit status $rc")
  grep -qF '【主站】前台监测已建立基准' "$case_dir/first.log" || problems+=("the first watch made no baseline of 主站")
  [ ! -s "$notices" ] || problems+=("the first watch sent: $(head -c 300 "$notices")")

  # Phones get a copy of the template whose home page loads the other origin's script.
  cp -r "$dir/main/template/default" "$dir/main/template/$template"
  sed -i 's|</head>|<script src="https://x.example/a.js"></script>\n</head>|' \
    "$dir/main/template/$template/html/index/index.html"
  php -r '$f = $argv[1]; $c = include $f; $c["site"]["mob_status"] = "2"; $c["site"]["mob_template_dir"] = $argv[2];
    file_put_contents($f, "<?php\nreturn " . var_export($c, true) . ";");' \
    "$dir/main/application/extra/maccms.php" "$template"
  find "$dir/main/runtime/cache" "$dir/main/runtime/temp" -mindepth 1 -delete 2>/dev/null || true

  rc=0; timeout 120 "$runner" --settings "$settings" watch >"$case_dir/second.log" 2>&1 || rc=$?
  cat "$case_dir/second.log"
  cat "$notices" 2>/dev/null || true
  [ "$rc" = 1 ] || problems+=("the second watch's exit status $rc, not 1")
  local line='【主站】手机访问首页出现新的外部脚本：https://x.example/a.js'
  grep -qF "$line" "$case_dir/second.log" || problems+=("the log does not say $line")
  [ "$(grep -c '"event":"tamper"' "$notices" 2>/dev/null)" = 1 ] || problems+=("not one tamper notice")
  grep -qF "\"lines\":[\"$line\"]" "$notices" 2>/dev/null || problems+=("the notice does not name the script")
  ! grep -qF '"site":"资源站"' "$notices" 2>/dev/null || problems+=("the untouched station site was noticed")
  grep -qF '电脑访问' "$case_dir/second.log" && problems+=("the desktop visitor was said to see a change")

  rm -rf "$dir/main/template/$template"
  bash "$peer/reset.sh" "$dir" >/dev/null 2>&1 || true
  if [ ${#problems[@]} = 0 ]; then
    result PASS "$name" $((SECONDS - t)) "one tamper notice for the phones' script, nothing for the untouched site"
  else
    local joined
    joined=$(printf '%s; ' "${problems[@]}")
    result FAIL "$name" $((SECONDS - t)) "${joined%; }"
  fi
}
