#!/usr/bin/env bash
# Update rate through haproxy against the same terminals straight on the
# regions' listeners, on the formation of failover_demo.sh: N terminals
# (default 100) saving user updates for S seconds (default 10) each way,
# twice each way in turn (haproxy, direct, haproxy, direct), since a shared
# machine's speed drifts. Prints one line per run and the ratio.
#
#   bash scripts/failover_bench.sh QUORVANE USER_UPDATE_LOAD [N] [S]
# (figures from a Release build: cmake -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BENCH=ON)
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/formation_lib.sh
FM_QUORVANE="$(realpath "$1")"
LOAD="$(realpath "$2")"
N="${3:-100}"
SECONDS_EACH="${4:-10}"
fm_available || { echo "failover_bench: pg_autoctl or haproxy not installed" >&2; exit 1; }
fm_free_base
fm_init || exit 1
trap fm_stop EXIT
trap 'exit 1' INT TERM HUP PIPE
export QUORVANE_ADMIN_PASSWORD
QUORVANE_ADMIN_PASSWORD="$(fm_password)"
fm_start_formation && fm_start_region A && fm_start_region B && fm_start_haproxy || exit 1
for ((i = 0; i < N; i++)); do
  QUORVANE_NEW_PASSWORD="$(fm_password)" fm_region_command A user add "$(printf 'F%05d' "$i")" \
    --first Load --last Start --type U >/dev/null || exit 1
done
run() {
  "$LOAD" --ports "$2" --terminals "$N" --password "$QUORVANE_ADMIN_PASSWORD" --users F \
    --seconds "$((SECONDS_EACH + 2))" --warmup 2 | sed "s/^/$1 /"
}
direct="${FM_REGION_TN[A]},${FM_REGION_TN[B]}"
{
  run haproxy "$FM_TN3270"
  run direct "$direct"
  run haproxy "$FM_TN3270"
  run direct "$direct"
} | tee "$FM_DIR/runs"
awk '{ rate[$1] += $7; n[$1]++ }
     END { h = rate["haproxy"] / n["haproxy"]; d = rate["direct"] / n["direct"];
           printf "haproxy %.0f updates/s, direct %.0f updates/s: %.1f%% of direct\n", h, d, 100 * h / d }' \
  "$FM_DIR/runs"
