#!/usr/bin/env bash
# A private MariaDB server for the tests and the benchmark.
#
#   db-server.sh start DIR   initialise a data directory under DIR, start the
#                            server on 127.0.0.1 at a free port, create the
#                            test accounts and write DIR/db.env (also printed)
#   db-server.sh stop DIR    shut that server down with SQL SHUTDOWN, wait for
#                            its own process to end and remove DIR
#   db-server.sh pause DIR   shut it down the same way but keep DIR: its data,
#                            port, accounts and db.env
#   db-server.sh resume DIR  start a paused server again on the same data,
#                            port and socket (fails when the port was taken)
#
# db.env holds SABREVO_DB_* lines: host, port, socket, the server's process
# id, max_allowed_packet and three accounts (administrator with grant option,
# a plain user on the test databases, a read-only user). Passwords are made
# here, fresh for every start.
set -euo pipefail

usage() { echo "usage: $0 start|stop|pause|resume DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd=$1
dir=$2
envfile="$dir/db.env"
max_packet=$((32 * 1024 * 1024))

log() { echo "db-server: $*" >&2; }

# shellcheck source=scripts/mariadb-lib.sh
. "$(dirname "$0")/mariadb-lib.sh"

# What a start that did not finish left: its server (by the process id in
# its pid file) and its socket folder.
stop_unfinished()
{
  [ -f "$dir/mariadbd.pid" ] && terminate_server "$(cat "$dir/mariadbd.pid")"
  local sockdir
  [ -f "$dir/sockdir" ] && sockdir=$(cat "$dir/sockdir") &&
    case "$sockdir" in /tmp/sdb.*) rm -rf "$sockdir" ;; esac
  return 0
}

# The options of every start of the server.
server_options=(--max-allowed-packet=$max_packet --innodb-buffer-pool-size=64M --innodb-log-file-size=32M
  --innodb-flush-log-at-trx-commit=2 --max-connections=500)

# Shuts the server of db.env down (when it runs) and waits for its process.
shutdown_server()
{
  # shellcheck disable=SC1090
  . "$envfile"
  local pid=${SABREVO_DB_PID:-}
  if server_alive "$pid"; then
    MYSQL_PWD="$SABREVO_DB_ADMIN_PASSWORD" mariadb --no-defaults --socket="$SABREVO_DB_SOCKET" \
      -u "$SABREVO_DB_ADMIN_USER" -e "SHUTDOWN" >/dev/null 2>&1 || true
    wait_server_end "$pid"
  fi
}

stop_server()
{
  [ -f "$envfile" ] || { stop_unfinished; rm -rf "$dir"; return 0; }
  shutdown_server
  [ -n "${SABREVO_DB_SOCKDIR:-}" ] && case "$SABREVO_DB_SOCKDIR" in /tmp/sdb.*) rm -rf "$SABREVO_DB_SOCKDIR" ;; esac
  rm -rf "$dir"
}

start_server()
{
  require_server_programs
  # A server left behind by an interrupted run goes first.
  stop_server
  mkdir -p "$dir/data"
  dir=$(cd "$dir" && pwd)
  envfile="$dir/db.env"
  local sockdir
  sockdir=$(mktemp -d /tmp/sdb.XXXXXX) # a socket path must stay short
  echo "$sockdir" >"$dir/sockdir"
  # Whatever fails or is interrupted from here on takes its server along.
  trap stop_unfinished EXIT
  trap 'exit 1' INT TERM HUP
  local sock="$sockdir/s"
  install_datadir "$dir/data" "$dir/install.log"

  if ! start_mariadbd "$dir/data" "$dir" "$sock" 0 "${server_options[@]}"; then
    log "the server did not start"
    return 1
  fi
  local port=$MARIADBD_PORT pid=$MARIADBD_PID

  local admin=sabrevo_admin user=sabrevo_user ro=sabrevo_ro
  local admin_pw user_pw ro_pw root_pw
  admin_pw=$(random_password)
  user_pw=$(random_password)
  ro_pw=$(random_password)
  root_pw=$(random_password)
  local sql="DELETE FROM mysql.global_priv WHERE User='' OR (User='root' AND Host<>'localhost');"
  sql+="ALTER USER 'root'@'localhost' IDENTIFIED BY '$root_pw';"
  local h
  for h in localhost 127.0.0.1 %; do
    sql+="CREATE USER '$admin'@'$h' IDENTIFIED BY '$admin_pw';"
    sql+="GRANT ALL PRIVILEGES ON *.* TO '$admin'@'$h' WITH GRANT OPTION;"
    sql+="CREATE USER '$user'@'$h' IDENTIFIED BY '$user_pw';"
    sql+="GRANT ALL PRIVILEGES ON \`sbt\\_%\`.* TO '$user'@'$h';"
    sql+="CREATE USER '$ro'@'$h' IDENTIFIED BY '$ro_pw';"
    sql+="GRANT SELECT, SHOW VIEW ON *.* TO '$ro'@'$h';"
  done
  sql+="FLUSH PRIVILEGES;"
  if ! mariadb --no-defaults --socket="$sock" -u root -e "$sql" 2>"$dir/accounts.log"; then
    cat "$dir/accounts.log" >&2
    log "creating the accounts failed"
    return 1
  fi

  umask 077
  cat >"$envfile" <<EOF
SABREVO_DB_HOST=127.0.0.1
SABREVO_DB_PORT=$port
SABREVO_DB_SOCKET=$sock
SABREVO_DB_SOCKDIR=$sockdir
SABREVO_DB_PID=$pid
SABREVO_DB_MAX_PACKET=$max_packet
SABREVO_DB_ADMIN_USER=$admin
SABREVO_DB_ADMIN_PASSWORD=$admin_pw
SABREVO_DB_USER=$user
SABREVO_DB_PASSWORD=$user_pw
SABREVO_DB_RO_USER=$ro
SABREVO_DB_RO_PASSWORD=$ro_pw
EOF
  trap - EXIT
  cat "$envfile"
}

pause_server()
{
  [ -f "$envfile" ] || { log "no server in $dir"; return 1; }
  shutdown_server
}

resume_server()
{
  [ -f "$envfile" ] || { log "no server in $dir"; return 1; }
  require_server_programs
  dir=$(cd "$dir" && pwd)
  # shellcheck disable=SC1090
  . "$envfile"
  server_alive "${SABREVO_DB_PID:-}" && return 0
  # Clients reconnect to the address they know: the port must be the old one.
  if ! start_mariadbd "$dir/data" "$dir" "$SABREVO_DB_SOCKET" "$SABREVO_DB_PORT" "${server_options[@]}" ||
    [ "$MARIADBD_PORT" != "$SABREVO_DB_PORT" ]; then
    [ -n "${MARIADBD_PID:-}" ] && terminate_server "$MARIADBD_PID"
    log "the server did not start again on port $SABREVO_DB_PORT"
    return 1
  fi
  sed -i "s/^SABREVO_DB_PID=.*/SABREVO_DB_PID=$MARIADBD_PID/" "$envfile"
}

case "$cmd" in
  start) start_server ;;
  stop) stop_server ;;
  pause) pause_server ;;
  resume) resume_server ;;
  *) usage ;;
esac
