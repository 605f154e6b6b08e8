# A failover formation on one machine, for the demo (failover_demo.sh) and
# its proofs (failover_proof.sh): sourced, it defines the fm_* functions.
#
#   a pg_auto_failover monitor and three PostgreSQL nodes (n1, n2, n3) with
#   synchronous replication and short failover timeouts;
#   two regions (A, B) on the store through the multi-host URI;
#   haproxy in TCP mode in front of both regions' TN3270 and web listeners,
#   sending them the PROXY header (v2) and checking their /readyz.
#
# Everything lives in one temporary directory (FM_DIR), and every process it
# starts is stopped by fm_stop. As root the PostgreSQL pieces run as the
# postgres account (pg_ctl refuses root); the regions and haproxy run as the
# caller. Ports follow FM_BASE (default 23000; below the ephemeral range,
# where a port taken as some connection's source port stalls a node's start):
#
#   FM_BASE+0 monitor   +1..+3 nodes   +10 TN3270 (haproxy)   +11 page (haproxy)
#   +12 haproxy's statistics   +20/+21/+22 region A's TN3270/web/metrics
#   +30/+31/+32 region B's
#
# Needs: pg-auto-failover-cli, postgresql-15-auto-failover, haproxy, psql
# (scripts/deps.sh test installs them), and a built `quorvane` (FM_QUORVANE).

FM_PG_BIN="${FM_PG_BIN:-/usr/lib/postgresql/15/bin}"

fm_say() { echo "formation: $*" >&2; }

# A new password: 8 upper-case letters and digits.
fm_password() {
  python3 -c 'import secrets, string
print("".join(secrets.choice(string.ascii_uppercase + string.digits) for _ in range(8)))'
}

# The packages the formation needs are there.
fm_available() {
  command -v pg_autoctl >/dev/null 2>&1 && command -v haproxy >/dev/null 2>&1 &&
    [ -x "$FM_PG_BIN/pg_ctl" ] && command -v psql >/dev/null 2>&1
}

# True when every port FM_BASE..FM_BASE+32 this formation uses is free.
fm_ports_free() {
  python3 - "$FM_BASE" <<'EOF'
import socket, sys
b = int(sys.argv[1])
for off in (0, 1, 2, 3, 10, 11, 12, 20, 21, 22, 30, 31, 32):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the servers bind
    try:
        s.bind(("127.0.0.1", b + off))
    except OSError:
        sys.exit(1)
    finally:
        s.close()
EOF
}

# Sets FM_BASE to the first free one of a few blocks of ports below the
# ephemeral range; false when none is free.
fm_free_base() {
  for FM_BASE in 23000 23200 23400 23600 23800 24000; do
    fm_ports_free && return 0
  done
  return 1
}

# Sets FM_* from FM_BASE and makes FM_DIR.
fm_init() {
  FM_BASE="${FM_BASE:-23000}"
  FM_QUORVANE="${FM_QUORVANE:-build/bin/quorvane}"
  FM_DIR="$(mktemp -d /tmp/quorvane-formation.XXXXXX)"
  chmod 0755 "$FM_DIR"
  FM_MON=$FM_BASE
  FM_NODE_PORT=([1]=$((FM_BASE + 1)) [2]=$((FM_BASE + 2)) [3]=$((FM_BASE + 3)))
  FM_TN3270=$((FM_BASE + 10))
  FM_WEB=$((FM_BASE + 11))
  FM_STATS=$((FM_BASE + 12))
  # haproxy reaches the regions from an address of its own, as from another
  # machine: the regions trust PROXY headers from it only, and a terminal
  # at 127.0.0.1 connecting straight to a region is served as itself.
  FM_PROXY_SOURCE=127.0.0.9
  declare -gA FM_REGION_TN FM_REGION_WEB FM_REGION_METRICS FM_REGION_PID
  FM_REGION_TN=([A]=$((FM_BASE + 20)) [B]=$((FM_BASE + 30)))
  FM_REGION_WEB=([A]=$((FM_BASE + 21)) [B]=$((FM_BASE + 31)))
  FM_REGION_METRICS=([A]=$((FM_BASE + 22)) [B]=$((FM_BASE + 32)))
  FM_REGION_PID=()
  FM_KEEPER_PID=()
  FM_MON_PID=""
  FM_HAPROXY_PID=""
  FM_PG_USER=""
  if [ "$(id -u)" -eq 0 ]; then
    FM_PG_USER=postgres
    id -u "$FM_PG_USER" >/dev/null 2>&1 || {
      fm_say "running as root needs the postgres account (from the postgresql package)"
      return 1
    }
  fi
  # The database superuser is the account the servers run as (initdb's way).
  FM_PG_SUPER="${FM_PG_USER:-$(id -un)}"
  FM_STORE="postgresql://$FM_PG_SUPER@127.0.0.1:${FM_NODE_PORT[1]},127.0.0.1:${FM_NODE_PORT[2]},127.0.0.1:${FM_NODE_PORT[3]}/cards?target_session_attrs=read-write&connect_timeout=2"
  # pg_autoctl falls back to a shared /tmp/pg_autoctl for its pid files when
  # XDG_RUNTIME_DIR does not exist: all of its directories exist at once.
  mkdir -p "$FM_DIR/pg/config" "$FM_DIR/pg/share" "$FM_DIR/pg/run" "$FM_DIR/log"
  [ -z "$FM_PG_USER" ] || chown -R "$FM_PG_USER" "$FM_DIR/pg"
  chmod 0700 "$FM_DIR/pg" "$FM_DIR/pg/run"
}

# Runs pg_autoctl (or another command) as the PostgreSQL account, with all
# its configuration and run state under FM_DIR/pg. `exec`s: no process of
# its own stays between the caller and the command.
fm_as_pg() {
  local envs=(HOME="$FM_DIR/pg" XDG_CONFIG_HOME="$FM_DIR/pg/config" XDG_DATA_HOME="$FM_DIR/pg/share"
              XDG_RUNTIME_DIR="$FM_DIR/pg/run" PG_AUTOCTL_MONITOR="$(fm_monitor_uri)"
              PG_REGRESS_SOCK_DIR="$FM_DIR/pg/run" PGHOST="$FM_DIR/pg/run"
              PATH="$FM_PG_BIN:$PATH")
  if [ -n "$FM_PG_USER" ]; then
    exec setpriv --reuid="$FM_PG_USER" --regid="$FM_PG_USER" --init-groups env "${envs[@]}" "$@"
  fi
  exec env "${envs[@]}" "$@"
}
fm_pg() { (cd / && fm_as_pg "$@"); }

fm_monitor_uri() {
  echo "postgres://autoctl_node@127.0.0.1:$FM_MON/pg_auto_failover?sslmode=disable"
}

# psql on the monitor's database, as its superuser.
fm_monitor_sql() {
  fm_pg psql -X -q -t -A -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$FM_MON" -U "$FM_PG_SUPER" \
    -d pg_auto_failover -f - <<<"$1"
}

# Starts `pg_autoctl run` for DIR in a session of its own; prints its pid.
fm_keeper() {
  local dir="$1" log="$2"
  (cd / && exec setsid bash -c "$(declare -f fm_as_pg fm_monitor_uri); $(declare -p FM_DIR FM_MON FM_PG_USER FM_PG_BIN); fm_as_pg pg_autoctl run --pgdata '$dir'" \
    </dev/null >>"$log" 2>&1) &
  echo $!
}

# Waits up to $2 seconds for `cond` ($1, a command line) to succeed.
fm_wait() {
  local cond="$1" seconds="${2:-60}" i
  for ((i = 0; i < seconds * 10; i++)); do
    eval "$cond" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The formation's state as "name:current:assigned" lines.
fm_states() {
  fm_pg pg_autoctl show state --json 2>/dev/null | python3 -c '
import json, sys
for n in json.load(sys.stdin):
    print("%s:%s:%s" % (n["nodename"], n["current_group_state"], n["assigned_group_state"]))'
}

# True once the formation has one primary and `want` secondaries, every node
# in the state it is assigned.
fm_settled() {
  local want="${1:-2}" s
  s="$(fm_states)" || return 1
  if [ "$want" -eq 0 ]; then
    [ "$(grep -c ':single:single$' <<<"$s")" -eq 1 ]
    return
  fi
  [ "$(grep -c ':primary:primary$' <<<"$s")" -eq 1 ] &&
    [ "$(grep -c ':secondary:secondary$' <<<"$s")" -eq "$want" ]
}

# The name (n1..n3) of the node that is primary now.
fm_primary() { fm_states | sed -n 's/^\([^:]*\):primary:primary$/\1/p' | head -n 1; }

fm_node_dir() { echo "$FM_DIR/pg/$1"; }

# Lowers what pg_autoctl sizes for the whole machine (it rewrites its own
# postgresql-auto-failover.conf at each start; postgresql.auto.conf, read
# last, wins, and standbys copy it from the primary).
fm_small_node() {
  local conf="$1/postgresql.auto.conf"
  [ -f "$conf" ] || return 0
  grep -q '^shared_buffers' "$conf" && return 0
  fm_pg sh -c "cat >> '$conf'" <<'EOF'
shared_buffers = '64MB'
effective_cache_size = '256MB'
maintenance_work_mem = '32MB'
wal_keep_size = '256MB'
EOF
}

# The monitor and three nodes, up and settled (one primary, two secondaries
# with synchronous replication), with the short failover timeouts.
fm_start_formation() {
  local mon="$FM_DIR/pg/mon" i
  fm_pg pg_autoctl create monitor --pgdata "$mon" --pgport "$FM_MON" --hostname 127.0.0.1 \
    --listen 127.0.0.1 --auth trust --no-ssl --pgctl "$FM_PG_BIN/pg_ctl" >>"$FM_DIR/log/monitor.log" 2>&1 || {
    fm_say "the monitor was not created (see $FM_DIR/log/monitor.log)"
    return 1
  }
  fm_pg pg_autoctl config set --pgdata "$mon" postgresql.listen_addresses 127.0.0.1 >/dev/null
  FM_MON_PID="$(fm_keeper "$mon" "$FM_DIR/log/monitor.log")"
  fm_wait "fm_monitor_sql 'SELECT 1'" 30 || { fm_say "the monitor did not start"; return 1; }
  # Failover in about 12 s instead of about 50 s: a node is unhealthy after
  # one failed check a second, and a primary cut off demotes itself soon.
  fm_monitor_sql "ALTER SYSTEM SET pgautofailover.health_check_period = 1000;
    ALTER SYSTEM SET pgautofailover.health_check_timeout = 1000;
    ALTER SYSTEM SET pgautofailover.health_check_retry_delay = 500;
    ALTER SYSTEM SET pgautofailover.health_check_max_retries = 1;
    ALTER SYSTEM SET pgautofailover.node_considered_unhealthy_timeout = 4000;
    ALTER SYSTEM SET pgautofailover.primary_demote_timeout = 5000;
    SELECT pg_reload_conf();" >/dev/null || return 1
  for i in 1 2 3; do
    local dir
    dir="$(fm_node_dir n$i)"
    fm_pg pg_autoctl create postgres --pgdata "$dir" --pgport "${FM_NODE_PORT[$i]}" \
      --listen 127.0.0.1 --hostname 127.0.0.1 --name "n$i" --dbname cards --username "$FM_PG_SUPER" \
      --auth trust --no-ssl \
      --pgctl "$FM_PG_BIN/pg_ctl" --monitor "$(fm_monitor_uri)" >>"$FM_DIR/log/n$i.log" 2>&1 || {
      fm_say "node n$i was not created (see $FM_DIR/log/n$i.log)"
      return 1
    }
    fm_pg pg_autoctl config set --pgdata "$dir" timeout.network_partition_timeout 3 >/dev/null
    fm_small_node "$dir"
    fm_start_node "$i"
    fm_wait "fm_settled $((i - 1))" 60 || {
      fm_say "node n$i did not join (see $FM_DIR/log/n$i.log)"
      return 1
    }
  done
}

# (Re)starts node n$1's keeper, which starts its PostgreSQL.
fm_start_node() {
  FM_KEEPER_PID[$1]="$(fm_keeper "$(fm_node_dir "n$1")" "$FM_DIR/log/n$1.log")"
}

# PID and every process below it.
fm_tree() {
  ps -eo pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      keep[root] = 1; print root
      do { more = 0; for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; print p; more = 1 } } while (more)
    }'
}

# kill -9 of node $1 (n1..n3) whole (FM_KILLED_AT: when): its keeper with its services, its
# postmaster and the postmaster's children (each service and postgres child
# in a process group of its own, so neither the keeper's group nor its
# session reaches them all).
fm_kill_node() {
  local i="${1#n}" dir pm victims=()
  dir="$(fm_node_dir "n$i")"
  pm="$(head -n 1 "$dir/postmaster.pid" 2>/dev/null || true)"
  [ -z "${FM_KEEPER_PID[$i]:-}" ] || mapfile -t -O ${#victims[@]} victims < <(fm_tree "${FM_KEEPER_PID[$i]}")
  [ -z "$pm" ] || mapfile -t -O ${#victims[@]} victims < <(fm_tree "$pm")
  [ ${#victims[@]} -eq 0 ] || kill -9 "${victims[@]}" 2>/dev/null || true
  # Once every process has its signal: ms since the epoch, for the proofs.
  FM_KILLED_AT="$(date +%s%3N)"
  FM_KEEPER_PID[$i]=""
}

# The region NAME (A or B) on the store, behind haproxy; returns once its
# TN3270 listener is open. The first region to start loads the sample data.
fm_start_region() {
  local name="$1" console="$FM_DIR/region-$1.console"
  mkdir -p "$FM_DIR/run-$name"
  chmod 0700 "$FM_DIR/run-$name"
  : >>"$console"
  (exec setsid "$FM_QUORVANE" region --store "$FM_STORE" --applid "QRV$name" --sysid "QRV$name" \
    --listen "127.0.0.1:${FM_REGION_TN[$name]}" --web "127.0.0.1:${FM_REGION_WEB[$name]}" \
    --metrics "127.0.0.1:${FM_REGION_METRICS[$name]}" --run-dir "$FM_DIR/run-$name" \
    --proxy-from "$FM_PROXY_SOURCE" --web-hosts "127.0.0.1:$FM_WEB,localhost:$FM_WEB" \
    --console "$console" ${FM_REGION_FLAGS:-} </dev/null >>"$FM_DIR/log/region-$name.out" 2>&1) &
  FM_REGION_PID[$name]=$!
  fm_wait "grep -q 'listening on 127.0.0.1:${FM_REGION_TN[$name]}' '$console'" 60 || {
    fm_say "region $name did not start (see $console and $FM_DIR/log/region-$name.out)"
    return 1
  }
}

# `quorvane ARGS...` on region NAME ($1) through its control socket.
fm_region_command() {
  local name="$1"
  shift
  "$FM_QUORVANE" "$@" --store "$FM_STORE" --run-dir "$FM_DIR/run-$name" --applid "QRV$name"
}

# kill -9 of region $1 (FM_KILLED_AT: when).
fm_kill_region() {
  local pid="${FM_REGION_PID[$1]:-}"
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  FM_KILLED_AT="$(date +%s%3N)"
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  FM_REGION_PID[$1]=""
}

# haproxy in TCP mode in front of both regions: one address for TN3270, one
# for the page; each region gets the PROXY header (v2) with the client's
# address, and leaves the pool while its /readyz says no (a drain, a store
# that does not answer).
fm_start_haproxy() {
  local cfg="$FM_DIR/haproxy.cfg" be port
  {
    cat <<EOF
global
    maxconn 4096
    stats socket $FM_DIR/haproxy.sock level admin
defaults
    mode tcp
    timeout connect 1s
    # Longer than the region's conversation idle timeout (1800 s): haproxy
    # never cuts a terminal the region keeps.
    timeout client 35m
    timeout server 35m
    timeout check 1s
    retries 2
    option redispatch
frontend tn3270
    bind 127.0.0.1:$FM_TN3270
    default_backend regions_tn3270
frontend page
    bind 127.0.0.1:$FM_WEB
    default_backend regions_page
listen stats
    mode http
    bind 127.0.0.1:$FM_STATS
    stats enable
    stats uri /
EOF
    for be in tn3270 page; do
      cat <<EOF
backend regions_$be
    balance leastconn
    option httpchk GET /readyz
    default-server inter 500ms fall 2 rise 2 source $FM_PROXY_SOURCE
EOF
      for name in A B; do
        if [ "$be" = tn3270 ]; then port=${FM_REGION_TN[$name]}; else port=${FM_REGION_WEB[$name]}; fi
        echo "    server $name 127.0.0.1:$port send-proxy-v2 check port ${FM_REGION_METRICS[$name]}"
      done
    done
  } >"$cfg"
  haproxy -c -q -f "$cfg" || { fm_say "haproxy refused $cfg"; return 1; }
  (exec setsid haproxy -f "$cfg" -db </dev/null >>"$FM_DIR/log/haproxy.log" 2>&1) &
  FM_HAPROXY_PID=$!
  fm_wait "[ \"\$(fm_haproxy_up regions_tn3270)\" = 'A B' ]" 30 || {
    fm_say "haproxy did not see both regions up (see $FM_DIR/log/haproxy.log)"
    return 1
  }
}

# The servers of haproxy backend $1 that are UP, space-separated.
fm_haproxy_up() {
  curl -s "http://127.0.0.1:$FM_STATS/;csv" |
    awk -F, -v be="$1" '$1 == be && $2 != "BACKEND" && $18 ~ /^UP/ { printf "%s%s", sep, $2; sep = " " }'
}

# Stops everything started, quickly, and removes FM_DIR.
fm_stop() {
  [ -n "${FM_DIR:-}" ] || return 0
  local -
  set +e  # every step, whatever the one before gave
  local name pids=() i
  [ -z "${FM_HAPROXY_PID:-}" ] || pids+=("$FM_HAPROXY_PID")
  for name in "${!FM_REGION_PID[@]}"; do
    [ -z "${FM_REGION_PID[$name]}" ] || pids+=("${FM_REGION_PID[$name]}")
  done
  [ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null || true
  for i in 1 2 3; do
    [ -d "$(fm_node_dir "n$i")" ] && fm_pg pg_autoctl stop --pgdata "$(fm_node_dir "n$i")" >/dev/null 2>&1
  done
  [ -d "$FM_DIR/pg/mon" ] && fm_pg pg_autoctl stop --pgdata "$FM_DIR/pg/mon" >/dev/null 2>&1
  # Whatever has not gone within a few seconds is killed, group by group.
  for ((i = 0; i < 50; i++)); do
    fm_leftovers >/dev/null || break
    sleep 0.1
  done
  local left
  left="$(fm_leftovers)" && kill -9 $left 2>/dev/null
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$FM_DIR"
  FM_DIR=""
}

# Pids of processes still running from FM_DIR: its path on their command
# line or in their environment (pg_autoctl's services rename themselves);
# false when none.
fm_leftovers() {
  local found="" p
  for p in /proc/[0-9]*; do
    if grep -qsF "$FM_DIR" "$p/cmdline" "$p/environ" 2>/dev/null &&
      [ "$(sed 's/.*) //' "$p/stat" 2>/dev/null | cut -d' ' -f1)" != Z ]; then
      found+=" ${p#/proc/}"
    fi
  done
  [ -n "$found" ] && echo $found
}
