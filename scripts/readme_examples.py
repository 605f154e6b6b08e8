#!/usr/bin/env python3
"""Runs the README's runnable examples, so that the README stays true.

    readme_examples.py BUILD_DIR README

A runnable example is the indented block after a line `<!-- runnable -->`.
The blocks run in order, each with bash (-e, -o pipefail), in one scratch
directory in which `build` is BUILD_DIR, `quorvane` is on the PATH and HOME
is the scratch directory itself, beside a region started there as the run
command starts one: its data directory `quorvane-data` holds the sample data
of a first start. A block whose lines start with `$ ` is a transcript: each
such line is a command (its exit status is not judged; `; echo $?` shows
it) and the lines up to the next one its standard output (compared without
trailing blanks); any other block is a script that must succeed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

MARKER = "<!-- runnable -->"
BLOCK_SECONDS = 120


def blocks(readme):
    """(line number, lines) of each runnable block, indentation removed."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        if line.strip() != MARKER:
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        start, body = j, []
        while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
            body.append(lines[j][4:])
            j += 1
        while body and not body[-1].strip():
            body.pop()
        if not body:
            sys.exit(f"{readme}:{i + 1}: {MARKER} without an indented block after it")
        found.append((start + 1, body))
    return found


def run(script, cwd, env, errexit=True):
    flags = ["-euo", "pipefail"] if errexit else ["-uo", "pipefail"]
    return subprocess.run(["bash", *flags, "-c", script], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=BLOCK_SECONDS)


def check_block(number, body, cwd, env):
    """A list of failure messages, empty when the block ran as shown."""
    if not any(line.startswith("$ ") for line in body):
        r = run("\n".join(body), cwd, env)
        if r.returncode != 0:
            return [f"line {number}: exit status {r.returncode}\n{r.stderr}"]
        return []
    failures = []
    k = 0
    while k < len(body):
        if not body[k].startswith("$ "):
            return failures + [f"line {number + k}: output before any command"]
        command, k = body[k][2:], k + 1
        expected = []
        while k < len(body) and not body[k].startswith("$ "):
            expected.append(body[k].rstrip())
            k += 1
        r = run(command, cwd, env, errexit=False)
        got = [line.rstrip() for line in r.stdout.rstrip("\n").split("\n")]
        if got != expected:
            failures.append(f"line {number}: {command}\nexpected:\n  " + "\n  ".join(expected) +
                            "\ngot:\n  " + "\n  ".join(got) + "\n" + r.stderr)
    return failures


def start_region(scratch, env):
    """A region in the scratch directory on a free port, once it listens."""
    out = open(os.path.join(scratch, "region.out"), "w")
    region = subprocess.Popen(["build/bin/quorvane", "region", "--listen", "127.0.0.1:0",
                               "--console", "console.log"],
                              cwd=scratch, env=env, stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and region.poll() is None:
        if "Connect with:" in open(os.path.join(scratch, "region.out")).read():
            return region
        time.sleep(0.1)
    region.kill()
    region.wait()
    sys.exit("the region did not start:\n" + open(os.path.join(scratch, "region.out")).read())


def main():
    build, readme = os.path.abspath(sys.argv[1]), sys.argv[2]
    found = blocks(readme)
    if not found:
        sys.exit(f"{readme}: no {MARKER} blocks")
    scratch = tempfile.mkdtemp(prefix="readme_examples_")
    os.symlink(build, os.path.join(scratch, "build"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUORVANE_", "DD_"))}
    env.update(HOME=scratch, PATH=os.path.join(build, "bin") + os.pathsep + env["PATH"])
    region = start_region(scratch, env)
    failures = []
    try:
        for number, body in found:
            failures += check_block(number, body, scratch, env)
    finally:
        region.terminate()
        region.wait(timeout=30)
    if region.returncode != 0:
        failures.append(f"the region ended with {region.returncode}")
    for f in failures:
        print(f"{readme}:{f}", file=sys.stderr)
    if failures:
        print(f"scratch directory kept: {scratch}", file=sys.stderr)
        return 1
    print(f"{len(found)} runnable blocks of {readme} ran as shown")
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
