#!/usr/bin/env bash
# Builds the .deb (scripts/package.sh), installs it with dpkg, and checks the
# installed program: its size, that vexor-run starts, that root and an
# ordinary user each get their site list in their own config directory with
# nothing written under /usr, that a portable copy (a settings file or a
# "portable" marker next to the program) keeps its list beside itself, and
# the services: valid units, their system user and directory, left disabled.
# The package (purged), the test user and what the package made are removed at the
# end. Needs root; exits 77 (skipped) without it.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
  echo "needs root to install the package; skipped"
  exit 77
fi
# One installation at a time on a shared machine.
exec 9>/tmp/vexor-packaging-test.lock
flock -w 600 9

if dpkg-query -W -f='${Status}' vexor 2>/dev/null | grep -q "install ok installed"; then
  echo "FAIL: a vexor package is already installed here; remove it (dpkg -r vexor) to run this test"
  exit 1
fi

user=vexor-pkgtest
work=$(mktemp -d)
chmod 755 "$work"
installed=
# The services' user and directory are the package's to make; a machine that
# had them before keeps them.
service_user_before=$(getent passwd vexor || true)
cleanup() {
  [ -n "$installed" ] && dpkg --purge vexor >/dev/null
  userdel "$user" 2>/dev/null || true
  if [ -z "$service_user_before" ] && getent passwd vexor >/dev/null; then
    userdel vexor
    rm -rf /var/lib/vexor
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

deb=$(scripts/package.sh)
size=$(stat -c %s "$deb")
echo "package: $deb, $size bytes ($((size / 1024)) KiB)"
# Stripped, the two programs with the audit and the front-end watch come to
# about 2.2 MiB; unstripped or a debug build is several times that.
check "the package is under 3 MiB (stripped Release binaries)" test "$size" -lt $((3 * 1024 * 1024))

dpkg -i "$deb" >/dev/null
installed=yes
# After the install and its triggers (icon and desktop caches): anything newer
# was written by the runs below.
stamp="$work/stamp"
touch "$stamp"
check "the package installs the desktop program" test -x /usr/bin/vexor
check "vexor-run --help runs from the package" sh -c '/usr/bin/vexor-run --help | grep -q "^Usage: vexor-run"'

# What a shell gives each user; none of these may decide where the list goes.
clean_env=(env -u XDG_CONFIG_HOME -u VEXOR_SETTINGS)
add_site() {  # remark, then the command prefix that runs vexor-run
  local remark=$1; shift
  printf 'pw-%s\n' "$remark" | "$@" add --remark "$remark" --address http://127.0.0.1:9/admin.php \
    --account admin --sources '0#0' --password-stdin 2>"$work/err.txt" >/dev/null
}
has_site() {  # settings file, remark
  [ -f "$1" ] && grep -q "$2" "$1"
}
says_settings() {  # path the log line must name
  grep -qF "设置文件：$1" "$work/err.txt"
}

# Root, with a home of its own here so a real root's list is never touched.
root_home="$work/root-home"
mkdir -m 700 "$root_home"
add_site rootsite "${clean_env[@]}" HOME="$root_home" /usr/bin/vexor-run
check "root's list is in root's config directory" has_site "$root_home/.config/vexor/rROPvn28M.ini" rootsite
check "the log names root's list" says_settings "$root_home/.config/vexor/rROPvn28M.ini"

# An ordinary user, with the home the account database gives.
userdel "$user" 2>/dev/null || true
user_home="$work/user-home"
useradd --no-create-home --home-dir "$user_home" --shell /usr/sbin/nologin "$user"
mkdir -m 700 "$user_home"
chown "$user:" "$user_home"
add_site usersite runuser -u "$user" -- "${clean_env[@]}" /usr/bin/vexor-run
check "the user's list is in the user's config directory" \
  has_site "$user_home/.config/vexor/rROPvn28M.ini" usersite
check "the user's list belongs to the user" \
  test "$(stat -c %U "$user_home/.config/vexor/rROPvn28M.ini")" = "$user"
check "the log names the user's list" says_settings "$user_home/.config/vexor/rROPvn28M.ini"
check "each list holds only its own site" \
  sh -c "! grep -q usersite '$root_home/.config/vexor/rROPvn28M.ini'"

# Nothing the runs wrote under /usr: every file newer than the installation
# must belong to a package (another engineer's apt-get may run meanwhile).
written=$(find /usr -xdev -newer "$stamp" -type f ! -path '*/__pycache__/*' 2>/dev/null |
  while read -r f; do dpkg -S "$f" >/dev/null 2>&1 || echo "$f"; done)
check "nothing written under /usr${written:+ (found: $written)}" test -z "$written"
check "no list next to the installed program" test ! -e /usr/bin/rROPvn28M.ini

# The services: valid units, a system user without a login, its private
# directory, nothing enabled or started.
units=(vexor-run.service vexor-run-once.service vexor-run-once.timer vexor-digest.service vexor-digest.timer
  vexor-keepalive.service vexor-keepalive.timer vexor-watch.service vexor-watch.timer vexor-audit.service
  vexor-audit.timer)
check "the package carries the units" \
  test -f /usr/lib/systemd/system/vexor-run.service -a -f /usr/lib/systemd/system/vexor-run-once.service \
    -a -f /usr/lib/systemd/system/vexor-run-once.timer -a -f /usr/lib/systemd/system/vexor-digest.service \
    -a -f /usr/lib/systemd/system/vexor-digest.timer -a -f /usr/lib/systemd/system/vexor-keepalive.service \
    -a -f /usr/lib/systemd/system/vexor-keepalive.timer -a -f /usr/lib/systemd/system/vexor-watch.service \
    -a -f /usr/lib/systemd/system/vexor-watch.timer -a -f /usr/lib/systemd/system/vexor-audit.service \
    -a -f /usr/lib/systemd/system/vexor-audit.timer
# It passes units with unknown keys, only saying so: any word from it fails.
verify_quietly() {
  local said
  said=$(systemd-analyze verify "$@" 2>&1) && [ -z "$said" ] || { echo "$said"; return 1; }
}
check "systemd-analyze verify accepts the units without a word" \
  verify_quietly "${units[@]/#//usr/lib/systemd/system/}"
check "the package made the system user vexor" \
  sh -c 'getent passwd vexor | grep -q ":/var/lib/vexor:/usr/sbin/nologin$" &&
         [ "$(id -u vexor)" -lt 1000 ]'
check "/var/lib/vexor belongs to vexor, mode 0700" \
  test "$(stat -c '%U %a' /var/lib/vexor 2>/dev/null)" = "vexor 700"
# The once service has no [Install] section of its own: its timer starts it.
for unit in "${units[@]}"; do
  check "$unit is not enabled" sh -c "systemctl is-enabled $unit 2>/dev/null | grep -qx -e disabled -e static"
done
check "nothing of the package is linked into a target" \
  sh -c '! find /etc/systemd/system -name "vexor*" | grep -q .'
# Adding a site as the service user, as README says.
add_site servicesite runuser -u vexor -- "${clean_env[@]}" /usr/bin/vexor-run \
  --settings /var/lib/vexor/rROPvn28M.ini
check "the service user's list is in /var/lib/vexor" has_site /var/lib/vexor/rROPvn28M.ini servicesite
check "the service user's password key is under /var/lib/vexor" \
  test "$(stat -c '%U %a' /var/lib/vexor/.config/vexor/password.key 2>/dev/null)" = "vexor 600"

# Portable copies: a list next to the program, or the marker.
for layout in list marker; do
  copy="$work/portable-$layout"
  mkdir "$copy"
  cp /usr/bin/vexor-run "$copy/"
  if [ $layout = list ]; then
    # A list carried over from elsewhere, in its own section layout.
    printf '[CONFIG]\r\nsites=\r\n' >"$copy/rROPvn28M.ini"
  else
    touch "$copy/portable"
  fi
  add_site "portable$layout" "${clean_env[@]}" HOME="$root_home" "$copy/vexor-run"
  check "a portable copy ($layout) keeps its list beside itself" \
    has_site "$copy/rROPvn28M.ini" "portable$layout"
  check "the log names the portable copy's list ($layout)" says_settings "$copy/rROPvn28M.ini"
  check "the portable copy ($layout) left root's list alone" \
    sh -c "! grep -q portable$layout '$root_home/.config/vexor/rROPvn28M.ini'"
done

dpkg --purge vexor >/dev/null
installed=
check "removing the package leaves nothing of it in /usr/bin" \
  test ! -e /usr/bin/vexor -a ! -e /usr/bin/vexor-run -a ! -e /usr/bin/rROPvn28M.ini

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
