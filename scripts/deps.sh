#!/usr/bin/env bash
# Installs what building (and, with "test", testing) Quorvane needs from
# Debian's packages, and the console emulator c3270 to connect with; with
# "formation", what scripts/failover_demo.sh runs (the test command's
# failover proofs need it too). Does nothing when everything is already
# there.
set -euo pipefail
packages=(cmake ninja-build clang libclang-rt-14-dev pkg-config libsqlite3-dev sqlite3
          libcli11-dev libboost-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
          libpq-dev c3270)
formation=(postgresql pg-auto-failover-cli postgresql-15-auto-failover haproxy curl)
if [ "${1:-}" = test ]; then
  packages+=(s3270 openssl postgresql postgresql-contrib chromium chromium-driver python3-selenium
             "${formation[@]}")
elif [ "${1:-}" = formation ]; then
  packages+=("${formation[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
