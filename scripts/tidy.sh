#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over the product's sources, not
# its tests, fuzz targets, test children or test kits, with the flags of a
# build's compile_commands.json, one file per job on every core. Prints the
# findings and fails if there are any.
#
# The build's precompiled header is left out of the flags: clang-tidy would
# check the whole of it again in every file of its target, sources that do
# not use it included. Each source includes what it uses.
#
#   bash scripts/tidy.sh [BUILD_DIR]     (default build-test)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-test}"
db="$(mktemp -d)"
trap 'rm -rf "$db"' EXIT
python3 - "$build" "$db" <<'PY' | xargs -P "$(nproc)" -n 1 clang-tidy-14 -p "$db" --quiet 2>&1 |
import json, os, re, sys
build, db = sys.argv[1], sys.argv[2]
root = os.getcwd() + "/app/"
skip = re.compile(r"(_test|_fuzz|_child)\.cc$|^" + re.escape(root) + r"platform/testing/")
pch = re.compile(r" -Winvalid-pch| -Xclang -include-pch -Xclang \S+| -Xclang -include -Xclang \S+cmake_pch\.hxx")
entries = [dict(e, command=pch.sub("", e["command"]))
           for e in json.load(open(build + "/compile_commands.json"))
           if e["file"].startswith(root) and not skip.search(e["file"])]
json.dump(entries, open(db + "/compile_commands.json", "w"))
print("\n".join(sorted({e["file"] for e in entries})))
PY
  { grep -v '^[0-9]* warnings\? generated\.$' || true; }
