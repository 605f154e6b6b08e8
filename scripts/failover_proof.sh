#!/usr/bin/env bash
# The failover formation of failover_demo.sh under load, and what it must
# hold: terminals on both regions through haproxy save user updates
# (user_update_load, recording every save it was told of) while
#
#   1. a PROXY header: a terminal behind haproxy is seen at its own address;
#      a header from an address not named is refused;
#   2. kill -9 of the primary node: every acknowledged save is on the new
#      primary, no key after the kill ends in an abend, the answers resume by
#      themselves, one "unavailable" and one "available" line per region;
#   3. a controlled switchover: no abend, no lost save;
#   4. kill -9 of one region: new connections reach the other within 2 s;
#      its terminals connect again through the same address and sign on;
#   5. a drained region leaves haproxy's pool; its terminals go on, none cut.
#
#   failover_proof.sh QUORVANE USER_UPDATE_LOAD
#
# Prints one line per proof with its figures; exits 1 at the first that does
# not hold (its state directory is kept then: FM_KEEP=1 keeps it always).
# Skips (exit 0, with a line saying why) when the formation's packages are
# not installed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/formation_lib.sh

FM_QUORVANE="$(realpath "$1")"
LOAD="$(realpath "$2")"
TERMINALS="${FM_PROOF_TERMINALS:-6}"
CHECK=(python3 scripts/failover_check.py)

if ! fm_available; then
  echo "failover proofs skipped: pg_autoctl, haproxy or PostgreSQL 15 not installed" \
    "(bash scripts/deps.sh test installs them)"
  exit 0
fi
fm_free_base
fm_init || exit 1
FAILED=0
finish() {
  [ -n "${LOAD_PID:-}" ] && kill "$LOAD_PID" 2>/dev/null
  if [ "$FAILED" = 1 ] || [ "${FM_KEEP:-0}" = 1 ]; then
    local keep="$FM_DIR.kept"
    cp -a "$FM_DIR" "$keep" 2>/dev/null
    echo "failover proofs: state kept in $keep"
  fi
  fm_stop
}
trap finish EXIT
# A signal (a closed pipe included) ends the run through finish as well.
trap 'exit 1' INT TERM HUP PIPE
# FM_PROOF_KEEP_GOING=1: go on after a proof that does not hold (to see the
# others); the exit status still says.
fail() {
  echo "failover proof FAILED: $*"
  FAILED=1
  [ "${FM_PROOF_KEEP_GOING:-0}" = 1 ] || exit 1
}
now_ms() { date +%s%3N; }

# The lines of region $1's console after line $2 that contain $3.
console_count() { tail -n +"$(($2 + 1))" "$FM_DIR/region-$1.console" | grep -c -- "$3"; }
console_lines() { wc -l <"$FM_DIR/region-$1.console"; }

export QUORVANE_ADMIN_PASSWORD
QUORVANE_ADMIN_PASSWORD="$(fm_password)"
start=$(now_ms)
fm_start_formation || fail "the formation did not start"
fm_start_region A || fail "region A did not start"
fm_start_region B || fail "region B did not start"
fm_start_haproxy || fail "haproxy did not start"
for ((i = 0; i < TERMINALS; i++)); do
  QUORVANE_NEW_PASSWORD="$(fm_password)" \
    fm_region_command A user add "$(printf 'F%05d' "$i")" --first Load --last Start --type U \
    >/dev/null || fail "cannot add the terminals' users"
done
echo "failover proofs: formation, 2 regions and haproxy up in $(( ($(now_ms) - start) / 1000 )) s" \
  "(ports from $FM_BASE, $FM_DIR)"

EVENTS="$FM_DIR/events"
STOP="$FM_DIR/stop-load"
"$LOAD" --ports "$FM_TN3270" --terminals "$TERMINALS" --password "$QUORVANE_ADMIN_PASSWORD" \
  --users F --stop-file "$STOP" --log "$EVENTS" >"$FM_DIR/load.out" 2>&1 &
LOAD_PID=$!
fm_wait "[ \$(grep -c '^signon' '$EVENTS') -ge $TERMINALS ]" 30 || fail "the terminals did not sign on"
sleep 1
for name in A B; do
  n=$(grep -c ' connected: ' "$FM_DIR/region-$name.console")
  [ "$n" -ge 1 ] || fail "haproxy sent no terminal to region $name"
done

# 1. PROXY protocol. haproxy reaches the regions from 127.0.0.9; the
# terminals, at 127.0.0.1, are named as themselves with their own ports. A
# client at 127.0.0.5 through haproxy is logged as itself; a header sent
# straight to a region from 127.0.0.2, which is no named proxy, is junk: the
# region drops it and never names the address in it.
python3 - "$FM_TN3270" "${FM_REGION_TN[A]}" <<'EOF' || fail "PROXY: the probes did not run"
import socket, sys, time
proxy, region = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", proxy), timeout=5, source_address=("127.0.0.5", 0))
s.recv(64)  # the region's first negotiation: the header went through
s.close()
s = socket.create_connection(("127.0.0.1", region), timeout=5, source_address=("127.0.0.2", 0))
s.sendall(b"PROXY TCP4 192.0.2.66 127.0.0.1 1234 3270\r\n")
s.settimeout(5)
try:
    while s.recv(512):
        pass
except OSError:
    pass
s.close()
EOF
fm_wait "grep -h 'tn3270 127.0.0.5:' '$FM_DIR'/region-?.console" 5 ||
  fail "PROXY: no console line names the client 127.0.0.5 behind haproxy"
fm_wait "grep 'tn3270 127.0.0.2:' '$FM_DIR/region-A.console'" 10 ||
  fail "PROXY: the header from 127.0.0.2 was not dropped as junk"
grep -q '192.0.2.66' "$FM_DIR"/region-?.console && fail "PROXY: a header from an address not named was taken"
grep -hE ' T[0-9]+ connected: 127\.0\.0\.1:[0-9]+ ' "$FM_DIR"/region-?.console | grep -q . ||
  fail "PROXY: no terminal was named with its own address and port"
grep -q '127\.0\.0\.9' "$FM_DIR"/region-?.console && fail "PROXY: a region named haproxy's address"
for name in A B; do
  fm_region_command $name inquire terminals | grep -q ' 127\.0\.0\.1' ||
    fail "PROXY: region $name does not count its terminals under their own address"
done
echo "proof PROXY: terminals behind haproxy (127.0.0.9) seen as 127.0.0.1 and 127.0.0.5; a header from 127.0.0.2 refused"

# 2. kill -9 of the primary node.
declare -A lines
for name in A B; do lines[$name]=$(console_lines $name); done
primary="$(fm_primary)"
[ -n "$primary" ] || fail "no primary before the kill"
fm_kill_node "$primary"
killed_at=$FM_KILLED_AT
fm_wait "fm_settled 1" 60 || fail "no new primary after the kill of $primary"
failover_s=$(( $(now_ms) - killed_at ))
fm_wait "[ \$(awk '\$1 == \"save\" && \$6 > $killed_at { t[\$2] = 1 } END { print length(t) }' '$EVENTS') -ge $TERMINALS ]" 30 ||
  true
sleep 2
end_ms=$(now_ms)
"${CHECK[@]}" ride "$EVENTS" "$killed_at" "$end_ms" || fail "kill of the primary node $primary"
for name in A B; do
  down=$(console_count $name "${lines[$name]}" 'store unavailable')
  up=$(console_count $name "${lines[$name]}" 'store available again')
  [ "$down" -eq 1 ] && [ "$up" -eq 1 ] ||
    fail "region $name wrote $down 'store unavailable' and $up 'store available again' lines, not one each"
done
listed=$(now_ms)
fm_region_command A user list >"$FM_DIR/users-1" || fail "cannot list the users"
"${CHECK[@]}" saves "$EVENTS" "$FM_DIR/users-1" "$listed" || fail "acknowledged saves lost in the kill of $primary"
echo "proof kill -9 primary ($primary): new primary after $((failover_s / 1000)).$(((failover_s % 1000) / 100)) s"
fm_start_node "${primary#n}"
fm_wait "fm_settled 2" 60 || fail "$primary did not rejoin as a standby"

# 3. A controlled switchover under the same load.
switch_at=$(now_ms)
fm_pg pg_autoctl perform switchover --pgdata "$(fm_node_dir n1)" >>"$FM_DIR/log/switchover.log" 2>&1 ||
  fail "pg_autoctl perform switchover failed (see $FM_DIR/log/switchover.log)"
fm_wait "fm_settled 2" 60 || fail "the formation did not settle after the switchover"
sleep 2
"${CHECK[@]}" ride "$EVENTS" "$switch_at" "$(now_ms)" || fail "switchover"
listed=$(now_ms)
fm_region_command A user list >"$FM_DIR/users-2" || fail "cannot list the users"
"${CHECK[@]}" saves "$EVENTS" "$FM_DIR/users-2" "$listed" || fail "acknowledged saves lost in the switchover"
echo "proof switchover: $(fm_primary) primary now"

# 4. kill -9 of the region serving more of the terminals (V): new
# connections reach the other (S) within 2 s, and V's terminals come back
# through the same address.
terminals_on() { fm_region_command "$1" inquire terminals 2>/dev/null | grep -c ADMIN01; }
if [ "$(terminals_on A)" -ge "$(terminals_on B)" ]; then V=A S=B; else V=B S=A; fi
fm_kill_region $V
region_killed=$FM_KILLED_AT
python3 - "$FM_TN3270" "$region_killed" <<'EOF' >"$FM_DIR/reroute" || fail "region kill: $(cat "$FM_DIR/reroute")"
# New connections through haproxy every 50 ms for 3 s: from 2 s after the
# kill on, every one must reach a region (its first bytes arrive).
import socket, sys, time
port, killed = int(sys.argv[1]), int(sys.argv[2]) / 1000
tries = []
while time.time() < killed + 3:
    at = time.time()
    ok = False
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1)
        s.settimeout(1)
        ok = bool(s.recv(16))
        s.close()
    except OSError:
        pass
    tries.append((at - killed, ok))
    time.sleep(0.05)
failed = [t for t, ok in tries if not ok]
last = max(failed, default=0.0)
print("%d new connections, %d not answered, all answered from +%.2f s" % (len(tries), len(failed), last))
sys.exit(1 if last >= 2 or len(failed) == len(tries) else 0)
EOF
fm_wait "[ \"\$(fm_haproxy_up regions_tn3270)\" = $S ]" 5 || fail "haproxy did not take region $V out"
sleep 2
"${CHECK[@]}" reconnect "$EVENTS" "$region_killed" || fail "region kill: terminals did not come back"
echo "proof kill -9 region $V: $(cat "$FM_DIR/reroute") after the kill"
listed=$(now_ms)
fm_region_command $S user list >"$FM_DIR/users-3" || fail "cannot list the users"
"${CHECK[@]}" saves "$EVENTS" "$FM_DIR/users-3" "$listed" || fail "acknowledged saves lost in the region kill"
fm_start_region $V || fail "region $V did not start again"
fm_wait "[ \"\$(fm_haproxy_up regions_tn3270)\" = 'A B' ]" 10 || fail "haproxy did not take region $V back"

# 5. Drain S, which serves every terminal now: it leaves the pool; its
# terminals go on saving, none cut.
drain_at=$(now_ms)
fm_region_command $S region drain >/dev/null || fail "quorvane region drain failed"
curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:${FM_REGION_METRICS[$S]}/readyz" | grep -q 503 ||
  fail "a drained region's /readyz does not answer 503"
fm_wait "[ \"\$(fm_haproxy_up regions_tn3270)\" = $V ]" 5 || fail "haproxy kept the drained region in its pool"
left_at=$(now_ms)
sleep 2
"${CHECK[@]}" ride "$EVENTS" "$drain_at" "$(now_ms)" || fail "drain: a terminal was cut"
echo "proof drain of $S: out of haproxy's pool $((left_at - drain_at)) ms after the drain; no terminal cut"

touch "$STOP"
wait "$LOAD_PID"
LOAD_PID=""
fm_wait "grep -q 'stopping: drained' '$FM_DIR/region-$S.console'" 15 ||
  fail "the drained region did not stop once its terminals left"
fm_region_command $V user list >"$FM_DIR/users-4" || fail "cannot list the users"
"${CHECK[@]}" saves "$EVENTS" "$FM_DIR/users-4" || fail "acknowledged saves lost"
[ "$FAILED" = 0 ] || exit 1
echo "failover proofs: all held in $(( ($(now_ms) - start) / 1000 )) s; $(cat "$FM_DIR/load.out")"
