#!/usr/bin/env bash
# Builds Quorvane with AddressSanitizer and UndefinedBehaviorSanitizer and the
# fuzz targets, then runs every test (the fuzzers briefly). The monitor's and
# the terminal server's tests also run once under ThreadSanitizer, and the
# benchmarks are compiled in that second build so that they keep building.
#
#   QUORVANE_FUZZ_SECONDS=N   how long each fuzz target runs (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
# Includes must run with the layering (README, For contributors).
python3 scripts/check_layering.py
# Every source is formatted (.clang-format); the unformatted ones are named.
if ! git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror 2>/dev/null; then
  echo "not formatted (run clang-format -i on them):" >&2
  git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: .*/  \1/p' | sort -u >&2
  exit 1
fi
bash scripts/deps.sh test
# A throwaway PostgreSQL cluster for the store's tests (QUORVANE_TEST_PG),
# stopped however the run ends.
source scripts/pg_cluster.sh
trap pg_cluster_stop EXIT
pg_cluster_start
fuzz_seconds="${QUORVANE_FUZZ_SECONDS:-5}"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
      -DQUORVANE_SANITIZE=ON -DQUORVANE_FUZZ=ON -DQUORVANE_WERROR=ON -DQUORVANE_BENCH=OFF \
      -DQUORVANE_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-test
# clang-tidy over the product's sources, with the flags of the build above.
bash scripts/tidy.sh build-test

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
      -DQUORVANE_TSAN=ON -DQUORVANE_BENCH=ON -DQUORVANE_WERROR=ON >/dev/null
tsan_tests=(region_test holds_test file_store_test unit_log_test signon_test
            terminal_protocol_test terminal_server_test web_server_test front_end_test)
benchmarks=(monitor_bench tn3270_load outbound_bench signon_guessing web_load listing_bench dates_bench
            user_update_bench pg_store_bench unit_commit_bench posting_bench user_update_load)
cmake --build build-tsan --target "${tsan_tests[@]}" KOLGN00R KONAV01R KOSUP01R KOPST01R QTSTUB \
  "${benchmarks[@]}"
for t in "${tsan_tests[@]}"; do
  TSAN_OPTIONS=halt_on_error=1 "build-tsan/bin/$t" --gtest_brief=1
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
# A skipped test says why: googletest's reason is the line after "Skipped".
awk '/^[0-9]+\/[0-9]+ Test: /{name=$3} /: Skipped$/{getline why; print "skipped: " name ": " why}' \
    build-test/Testing/Temporary/LastTest.log
# The failover formation (pg_auto_failover, two regions, haproxy) under load:
# kills, a switchover and a drain, with every acknowledged save checked.
bash scripts/failover_proof.sh build-test/bin/quorvane build-tsan/bin/user_update_load
