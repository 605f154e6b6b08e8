#!/usr/bin/env python3
"""Checks that includes run with the layering of the tree.

Every source file under app/ and bench/ belongs to the layer of the longest
folder in LAYERS that holds it; its includes of app/... headers must fall
under one of the folders (or be one of the headers) that layer may include.
Tests (*_test.cc, *_fuzz.cc, and *_test.h, a header that tests of one
folder share) may also include TEST_EXTRAS, and those of a layer in
LAYER_TEST_EXTRAS what it lists there. A file in no layer
is an error too, so that a new folder gets its rule when it appears.

Prints one line per wrong include, naming the file, the line and the header,
and exits with 1; exits with 0 and prints nothing when all is well.

    python3 scripts/check_layering.py [--root DIR]
"""

import argparse
import os
import re
import sys

API = "app/platform/api/"
BASE = "app/platform/base/"
DATES = "app/platform/dates/"
FILESTORE = "app/platform/filestore/"
BATCHFILE = "app/platform/batchfile/"
MONITOR = "app/platform/monitor/"
DATASTREAM = "app/platform/datastream/"
NET = "app/platform/net/"
TERMINAL = "app/platform/terminal/"
WEB = "app/platform/web/"
CONTROL = "app/platform/control/"
TESTING = "app/platform/testing/"
CLI = "app/cli/"
COMMON = "app/common/"
ONLINE = "app/online/"
BATCH = "app/batch/"
UTIL = "app/util/"

# What a terminal server may see of the monitor.
HOST_INTERFACE = [
    MONITOR + "terminal_host.h",
    MONITOR + "screen.h",
    MONITOR + "console.h",
]

EVERYTHING = "app/"

# Layer (a folder) -> what its files may include: folders (ending in "/") or
# single headers. A layer may always include its own folder.
LAYERS = {
    # The platform. None of it includes the product (common, online, batch,
    # util) or the command-line assembly.
    API: [],
    # The platform's status type, errno messages and listen addresses.
    BASE: [],
    DATES: [API],
    FILESTORE: [API, BASE],
    BATCHFILE: [API, BASE, FILESTORE],
    MONITOR: [API, BASE, FILESTORE],
    # The 3270 data stream both terminal servers speak, over the monitor's
    # screen types.
    DATASTREAM: [API, MONITOR + "screen.h"],
    # The network front end: of the monitor only the console and the task
    # threads (terminal_host.h) it runs its lanes as.
    NET: [BASE, MONITOR + "terminal_host.h", MONITOR + "console.h"],
    # The two terminal servers: protocols on the front end, never each other.
    TERMINAL: [API, BASE, NET, DATASTREAM] + HOST_INTERFACE,
    WEB: [API, BASE, NET, DATASTREAM] + HOST_INTERFACE,
    # What operators and their tools reach a region through (the control
    # socket, the metrics and health endpoint): plain sockets that hand
    # requests to whoever assembles the region.
    CONTROL: [BASE],
    # Test kits: included by tests and benchmarks only (no layer lists it).
    TESTING: [API, BASE, DATES, FILESTORE, BATCHFILE, MONITOR, DATASTREAM, NET, TERMINAL, WEB,
              CONTROL],
    # The product's assembly: the `quorvane` command, its transaction table
    # and sample data. Everything but the test kits.
    CLI: [EVERYTHING],
    # The product.
    COMMON: [API],
    ONLINE: [API, COMMON],
    BATCH: [COMMON, BATCHFILE],
    UTIL: [API, COMMON, DATES],
    # Benchmarks set parts against each other and may use the test kits.
    "bench/": [EVERYTHING],
}

# Never reachable through EVERYTHING; only tests, benchmarks and the test
# kits themselves include them.
TEST_ONLY = [TESTING]

# Tests may also use the test kits and make and read keyed files directly.
TEST_EXTRAS = [TESTING, FILESTORE]

# What the tests of one layer may include besides: the front end's cases run
# against both of its servers, with the records their clients send.
LAYER_TEST_EXTRAS = {
    NET: [API, DATASTREAM, TERMINAL + "server.h", WEB + "server.h"],
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](app/[^>"]+)[>"]')


def is_test(path):
    name = os.path.basename(path)
    return (name.endswith("_test.cc") or name.endswith("_fuzz.cc") or
            name.endswith("_test.h") or path.startswith("bench/"))


def layer_of(path):
    best = None
    for layer in LAYERS:
        if path.startswith(layer) and (best is None or len(layer) > len(best)):
            best = layer
    return best


def matches(header, allowed):
    return header.startswith(allowed) if allowed.endswith("/") else header == allowed


def allowed_include(path, layer, header):
    if header.startswith(layer):
        return True
    rules = list(LAYERS[layer])
    if is_test(path):
        rules += TEST_EXTRAS + LAYER_TEST_EXTRAS.get(layer, [])
    for allowed in rules:
        if not matches(header, allowed):
            continue
        if allowed == EVERYTHING and any(header.startswith(t) for t in TEST_ONLY):
            continue
        return True
    return False


def describe(rules):
    names = []
    for r in rules:
        if r == EVERYTHING:
            names.append("everything but " + ", ".join(t.rstrip("/") for t in TEST_ONLY))
        else:
            names.append(r.rstrip("/"))
    return "only " + ", ".join(names) if names else "nothing outside itself"


def check(root):
    problems = []
    for top in ("app", "bench"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root).replace(os.sep, "/")
                layer = layer_of(path)
                if layer is None:
                    problems.append(f"{path}: in no layer; give its folder a rule in "
                                    "scripts/check_layering.py")
                    continue
                with open(full, encoding="latin-1") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or allowed_include(path, layer, m.group(1)):
                            continue
                        rules = LAYERS[layer] + (
                            TEST_EXTRAS + LAYER_TEST_EXTRAS.get(layer, [])
                            if is_test(path) else [])
                        problems.append(
                            f"{path}:{number}: includes {m.group(1)}, but "
                            f"{layer.rstrip('/')}{' tests' if is_test(path) else ''} may "
                            f"include {describe(rules)}")
    return problems


def main():
    parser = argparse.ArgumentParser(description="Checks the include layering.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the tree to check (default: this checkout)")
    args = parser.parse_args()
    problems = check(args.root)
    for p in problems:
        print(f"layering: {p}", file=sys.stderr)
    if problems:
        print(f"layering: {len(problems)} problem(s); the rules are in "
              "scripts/check_layering.py and the README (For contributors)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
