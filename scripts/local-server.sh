#!/usr/bin/env bash
# The program's own MariaDB server for a user without a server of their own.
# Its data lives in the user's data folder and persists between runs.
#
#   local-server.sh start   initialise once, start on 127.0.0.1 (the port of
#                           the last run when it is free) and print its
#                           settings as shell lines (LOCAL_DB_*)
#   local-server.sh stop    shut it down with SQL SHUTDOWN and wait for it
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/mariadb-lib.sh
. "$here/mariadb-lib.sh"

base=${XDG_DATA_HOME:-$HOME/.local/share}/Sabrevo/server
credentials=$base/credentials.env
# A socket path must stay short: a folder in /tmp named after the data folder.
sockdir=/tmp/sabrevo-$(id -u)-$(printf '%s' "$base" | cksum | cut -d' ' -f1)
sock=$sockdir/s

log() { echo "local-server: $*" >&2; }

root_sql()
{
  # shellcheck disable=SC1090
  . "$credentials"
  MYSQL_PWD="$LOCAL_DB_ROOT_PASSWORD" mariadb --no-defaults --socket="$sock" -u root "$@"
}

stop()
{
  [ -f "$base/mariadbd.pid" ] || return 0
  local pid
  pid=$(cat "$base/mariadbd.pid")
  if server_alive "$pid"; then
    root_sql -e "SHUTDOWN" >/dev/null 2>&1 || true
    wait_server_end "$pid"
  fi
  rm -f "$base/mariadbd.pid"
}

start()
{
  mkdir -p "$base"
  chmod 700 "$base"
  mkdir -p -m 700 "$sockdir"
  local pid
  if [ -f "$base/mariadbd.pid" ] && server_alive "$(cat "$base/mariadbd.pid")"; then
    log "already running"
  else
    local fresh=0
    if [ ! -d "$base/data/mysql" ]; then
      fresh=1
      local userarg=()
      [ "$(id -u)" -eq 0 ] && userarg=(--user=root)
      rm -rf "$base/data"
      mariadb-install-db --no-defaults "${userarg[@]}" --datadir="$base/data" \
        --auth-root-authentication-method=normal --skip-test-db >"$base/install.log" 2>&1 || {
        cat "$base/install.log" >&2
        log "mariadb-install-db failed"
        return 1
      }
    fi
    local preferred=0
    [ -f "$base/port" ] && preferred=$(cat "$base/port")
    start_mariadbd "$base/data" "$base" "$sock" "$preferred" --innodb-buffer-pool-size=64M || {
      log "the server did not start (see $base/error.log)"
      return 1
    }
    echo "$MARIADBD_PORT" >"$base/port"
    if [ "$fresh" -eq 1 ]; then
      # Passwords are made here once and kept only in this private folder.
      local root_pw user_pw
      root_pw=$(random_password)
      user_pw=$(random_password)
      # Only root on the socket remains: the others have no password.
      local sql="DELETE FROM mysql.global_priv WHERE User='' OR (User='root' AND Host<>'localhost');"
      sql+="ALTER USER 'root'@'localhost' IDENTIFIED BY '$root_pw';"
      local h
      for h in localhost 127.0.0.1; do
        sql+="CREATE USER 'sabrevo'@'$h' IDENTIFIED BY '$user_pw';"
        sql+="GRANT ALL PRIVILEGES ON *.* TO 'sabrevo'@'$h' WITH GRANT OPTION;"
      done
      sql+="FLUSH PRIVILEGES;"
      mariadb --no-defaults --socket="$sock" -u root -e "$sql"
      (
        umask 077
        cat >"$credentials" <<ENV
LOCAL_DB_ROOT_PASSWORD=$root_pw
LOCAL_DB_USER=sabrevo
LOCAL_DB_PASSWORD=$user_pw
ENV
      )
    fi
  fi
  # shellcheck disable=SC1090
  . "$credentials"
  cat <<ENV
LOCAL_DB_HOST=127.0.0.1
LOCAL_DB_PORT=$(cat "$base/port")
LOCAL_DB_USER=$LOCAL_DB_USER
LOCAL_DB_PASSWORD=$LOCAL_DB_PASSWORD
ENV
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
