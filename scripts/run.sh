#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. A user without a
# database server of their own gets the program's private local server (kept
# in the user's data folder, stopped when the program ends) with a plate
# database on it, registered and selected.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Only what this script starts: the tests are the test command's business.
"$root/scripts/build.sh" "$root/build" -- Sabrevo sabrevo-local-setup
exe="$root/build/app/Sabrevo"
setup="$root/build/tools/sabrevo-local-setup"
base=${XDG_DATA_HOME:-$HOME/.local/share}/Sabrevo/server

if [ -f "$base/registered" ] || ! "$setup" selected >/dev/null 2>&1; then
  settings=$("$root/scripts/local-server.sh" start)
  trap '"$root/scripts/local-server.sh" stop' EXIT
  eval "$settings"
  echo "$LOCAL_DB_PASSWORD" | "$setup" register "$LOCAL_DB_HOST" "$LOCAL_DB_PORT" "$LOCAL_DB_USER" plates >/dev/null
  touch "$base/registered"
fi

status=0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: starting the program in a virtual X server."
  xvfb-run -a "$exe" "$@" || status=$?
else
  "$exe" "$@" || status=$?
fi
exit $status
