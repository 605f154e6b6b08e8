#!/usr/bin/env bash
# Builds Quorvane and starts a region on the embedded store. The first start
# creates the data directory with sample data. Arguments go to `quorvane region`.
# The terminal page is on http://127.0.0.1:8080/ unless QUORVANE_WEB says
# otherwise (empty: none); the region prints its address. Figures and health
# are on http://127.0.0.1:9464/ unless QUORVANE_METRICS says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_COMPILER=clang -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF >/dev/null
# Silent when nothing needs building; the region then prints how to connect.
if [ -n "$(cmake --build build -- -n | grep -vx 'ninja: no work to do.')" ]; then
  cmake --build build
fi
export QUORVANE_WEB="${QUORVANE_WEB-127.0.0.1:8080}"
export QUORVANE_METRICS="${QUORVANE_METRICS-127.0.0.1:9464}"
exec build/bin/quorvane region "$@"
