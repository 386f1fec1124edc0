# Sourced by the demo and screenshot scripts: a scratch directory $work that
# goes away on exit, and start_fake_cms, which starts the fake CMS there with
# the given options, waits for it and sets $station0 (station 0's address).
# $work/fake.txt keeps what it printed ("site K admin: URL account: A password: P").
work=$(mktemp -d)
fake_pid=
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_fake_cms() {  # fake_cms binary, then its options
  local binary=$1; shift
  "$binary" --port 0 "$@" >"$work/fake.txt" &
  fake_pid=$!
  for _ in $(seq 100); do
    grep -q '^station 0: ' "$work/fake.txt" && break
    sleep 0.1
  done
  grep -q '^station 0: ' "$work/fake.txt" || { echo "the fake CMS did not start" >&2; exit 1; }
  station0=$(sed -n 's/^station 0: //p' "$work/fake.txt")
}
