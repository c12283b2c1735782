#!/bin/sh
# Inside the fresh root: starts the installed client as a desktop does, from the Exec line
# of its desktop entry, on a private X server and session bus, and waits for the login
# screen (login_shown.py). Needs: Xvfb, dbus, at-spi2-core, python3-pyatspi.
set -eu
ENTRY=/usr/share/applications/org.vesk.Messenger.desktop
HOME="$(mktemp -d)"
XDG_RUNTIME_DIR="$HOME/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME XDG_RUNTIME_DIR
# The entry's command, without field codes (%f, %U, ...).
EXEC="$(sed -n 's/^Exec=//p' "$ENTRY" | head -n 1 | sed 's/ *%[a-zA-Z]//g')"
[ -n "$EXEC" ] || { echo "no Exec line in $ENTRY" >&2; exit 1; }
command -v "${EXEC%% *}" >/dev/null || { echo "$EXEC is not installed" >&2; exit 1; }

Xvfb :7 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done
export DISPLAY=:7 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-run-session -- sh -c '
  $0 >"$HOME/client.log" 2>&1 &
  client=$!
  status=0
  python3 /tmp/check/login_shown.py 60 || status=$?
  kill $client 2>/dev/null || true
  [ $status -eq 0 ] || cat "$HOME/client.log" >&2
  exit $status' "$EXEC"
