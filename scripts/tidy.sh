#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over the product's sources, not
# its tests, fuzz targets, test children or test kits, with the flags of a
# build's compile_commands.json, one file per job on every core. Prints the
# findings and fails if there are any.
#
#   bash scripts/tidy.sh [BUILD_DIR]     (default build-test)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-test}"
python3 - "$build" <<'PY' | xargs -P "$(nproc)" -n 1 clang-tidy-14 -p "$build" --quiet 2>&1 |
import json, os, re, sys
root = os.getcwd() + "/app/"
files = {e["file"] for e in json.load(open(sys.argv[1] + "/compile_commands.json"))}
skip = re.compile(r"(_test|_fuzz|_child)\.cc$|^" + re.escape(root) + r"platform/testing/")
print("\n".join(sorted(f for f in files if f.startswith(root) and not skip.search(f))))
PY
  { grep -v '^[0-9]* warnings\? generated\.$' || true; }
