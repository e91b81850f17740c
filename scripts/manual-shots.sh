#!/usr/bin/env bash
# Takes the screenshots of the user manual (manual/images/*.png) from the
# program's own windows: a private database server with a plate database,
# a fresh user data folder, and a virtual X server.
#
#   manual-shots.sh [BUILD_DIR]    default: build; needs the targets
#                                  sabrevo-manual-shots and sabrevo-local-setup
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shots="$build/tools/sabrevo-manual-shots"
setup="$build/tools/sabrevo-local-setup"
for exe in "$shots" "$setup"; do
  [ -x "$exe" ] || { echo "manual-shots: $exe is missing; build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/manual-shots.XXXXXX)
server="$work/server"
cleanup()
{
  "$root/scripts/db-server.sh" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"$root/scripts/db-server.sh" start "$server" >/dev/null
# shellcheck disable=SC1091
. "$server/db.env"

# The program's user data (registry, settings, log) lives in the temporary folder only.
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"
echo "$SABREVO_DB_ADMIN_PASSWORD" |
  "$setup" register "$SABREVO_DB_HOST" "$SABREVO_DB_PORT" "$SABREVO_DB_ADMIN_USER" plates >/dev/null

# Same look on every machine: one style, no scaling, English dates.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_STYLE_OVERRIDE=Fusion QT_SCALE_FACTOR=1 QT_AUTO_SCREEN_SCALE_FACTOR=0
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY
out="$work/images"
xvfb-run -a -s "-screen 0 1280x1024x24" "$shots" "$out"

mkdir -p "$root/manual/images"
for f in "$out"/*.png; do
  cp "$f" "$root/manual/images/"
  printf '%s %s bytes\n' "manual/images/$(basename "$f")" "$(stat -c %s "$f")"
done
