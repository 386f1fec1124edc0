# Sourced inside the virtual display by the screenshot scripts: starts the
# desktop program ($VEXOR on $SETTINGS) and finds its main window, leaving
# the process in $app and the window in $win.
open_vexor() {
  "$VEXOR" --settings "$SETTINGS" &
  app=$!
  for _ in $(seq 100); do
    win=$(xdotool search --name 'Vexor采集助手' 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  sleep 1
}
