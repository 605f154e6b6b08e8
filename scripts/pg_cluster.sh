# A throwaway PostgreSQL cluster for the tests and the benchmarks: sourced,
# it defines pg_cluster_start and pg_cluster_stop. pg_cluster_start makes a
# fresh cluster in a temporary directory on a free port, reachable over a
# Unix socket only, and exports QUORVANE_TEST_PG (its URI); pg_cluster_stop
# stops it and removes the directory. As root the server runs as an
# unprivileged account (postgres, else nobody), which owns the directory.
#
#   QUORVANE_PG_DURABLE=1   keep fsync and synchronous_commit on (benchmarks)

pg_cluster_start() {
  local bindir
  bindir="$(pg_config --bindir 2>/dev/null || true)"
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  fi
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "pg_cluster: no initdb found; the PostgreSQL tests will be skipped" >&2
    return 0
  fi
  PG_CLUSTER_DIR="$(mktemp -d /tmp/quorvane-pg.XXXXXX)"
  PG_CLUSTER_BIN="$bindir"
  PG_CLUSTER_AS=()
  if [ "$(id -u)" -eq 0 ]; then
    local account=postgres
    id -u "$account" >/dev/null 2>&1 || account=nobody
    chown "$account" "$PG_CLUSTER_DIR"
    PG_CLUSTER_AS=(runuser -u "$account" --)
  fi
  chmod 0700 "$PG_CLUSTER_DIR"
  local port
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  [ "$port" -gt 20000 ] || port=$((20000 + port % 40000))
  local settings="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  [ "${QUORVANE_PG_DURABLE:-0}" = 1 ] && settings=""
  "${PG_CLUSTER_AS[@]}" "$bindir/initdb" -D "$PG_CLUSTER_DIR/data" -A trust -U postgres \
      --no-sync -E UTF8 --locale=C.UTF-8 >"$PG_CLUSTER_DIR/initdb.log" 2>&1 || {
    cat "$PG_CLUSTER_DIR/initdb.log" >&2
    return 1
  }
  "${PG_CLUSTER_AS[@]}" "$bindir/pg_ctl" -D "$PG_CLUSTER_DIR/data" -l "$PG_CLUSTER_DIR/log" \
      -w -t 60 -o "-p $port -k $PG_CLUSTER_DIR -c listen_addresses='' -c max_connections=300 \
      $settings" start >/dev/null || {
    cat "$PG_CLUSTER_DIR/log" >&2
    return 1
  }
  export QUORVANE_TEST_PG="postgresql:///postgres?host=$PG_CLUSTER_DIR&port=$port&user=postgres"
  export QUORVANE_TEST_PG_CTL="$bindir/pg_ctl"
  export QUORVANE_TEST_PG_DATA="$PG_CLUSTER_DIR/data"
  echo "pg_cluster: PostgreSQL on $PG_CLUSTER_DIR port $port"
}

pg_cluster_stop() {
  [ -n "${PG_CLUSTER_DIR:-}" ] || return 0
  "${PG_CLUSTER_AS[@]}" "$PG_CLUSTER_BIN/pg_ctl" -D "$PG_CLUSTER_DIR/data" -m fast -w stop \
      >/dev/null 2>&1 || true
  rm -rf "$PG_CLUSTER_DIR"
  PG_CLUSTER_DIR=""
}
