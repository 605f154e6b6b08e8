#!/usr/bin/env bash
# A failover formation on this machine, for trying out: a pg_auto_failover
# monitor and three PostgreSQL nodes (synchronous replication, failover in
# about 12 s), two regions on that store, and haproxy in front of them with
# one address for TN3270 terminals and one for the page. Ctrl-C stops all
# of it; its state lives in one temporary directory, removed then.
#
#   bash scripts/failover_demo.sh             build/bin/quorvane, ports from 23000
#   FM_BASE=25000 FM_QUORVANE=/path/to/quorvane bash scripts/failover_demo.sh
#
# Works as root (PostgreSQL then runs as the postgres account) and as a
# normal user. Installs its packages first (scripts/deps.sh formation).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/formation_lib.sh

bash scripts/deps.sh formation
FM_QUORVANE="$(realpath "${FM_QUORVANE:-build/bin/quorvane}")"
if [ ! -x "$FM_QUORVANE" ]; then
  echo "no $FM_QUORVANE: build first (cmake -S . -B build -G Ninja && ninja -C build)" >&2
  exit 1
fi
FM_BASE="${FM_BASE:-23000}"
if ! fm_ports_free; then
  echo "ports $FM_BASE to $((FM_BASE + 32)) are not all free: set FM_BASE (below 32768)" >&2
  exit 1
fi
fm_init
trap 'echo; echo "stopping the formation..."; fm_stop; exit 0' INT TERM HUP
trap fm_stop EXIT

export QUORVANE_ADMIN_PASSWORD QUORVANE_USER_PASSWORD
QUORVANE_ADMIN_PASSWORD="$(fm_password)"
QUORVANE_USER_PASSWORD="$(fm_password)"
echo "starting the monitor and three PostgreSQL nodes in $FM_DIR ..."
fm_start_formation
echo "starting regions A and B and haproxy ..."
fm_start_region A
fm_start_region B
fm_start_haproxy
cat <<TEXT

The formation is up. Terminals connect to ONE address, whichever region serves them:

  TN3270:  c3270 127.0.0.1:$FM_TN3270
  page:    http://127.0.0.1:$FM_WEB/
  sign on: ADMIN01 / $QUORVANE_ADMIN_PASSWORD   USER01 / $QUORVANE_USER_PASSWORD

Things to try (in another shell; the state directory is $FM_DIR):
  primary now:    $(fm_primary)  (pg_autoctl show state, as below)
  the nodes:      $( [ -n "$FM_PG_USER" ] && echo "runuser -u $FM_PG_USER -- ")env XDG_CONFIG_HOME=$FM_DIR/pg/config XDG_DATA_HOME=$FM_DIR/pg/share PG_AUTOCTL_MONITOR='$(fm_monitor_uri)' pg_autoctl show state
  a switchover:   the same with 'pg_autoctl perform switchover'
  kill a node:    kill -9 the postmaster in $FM_DIR/pg/n1/postmaster.pid (line 1) and its keeper
  drain region A: $FM_QUORVANE region drain --store '$FM_STORE' --run-dir $FM_DIR/run-A --applid QRVA
  haproxy:        http://127.0.0.1:$FM_STATS/   (region A's /readyz: http://127.0.0.1:${FM_REGION_METRICS[A]}/readyz)
  consoles:       $FM_DIR/region-A.console, $FM_DIR/region-B.console

Ctrl-C stops everything.
TEXT
while :; do sleep 1; done
