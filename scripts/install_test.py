#!/usr/bin/env python3
"""Installs a build into a scratch prefix and runs the installed copy once.

    install_test.py CMAKE BUILD_DIR

`cmake --install BUILD_DIR --prefix PREFIX`, then from PREFIX/bin only: a
region's first start in a scratch directory, with the program modules found
where the install put them (no --programs); a sign-on through s3270 with
the password that first start generated, and a wrong one refused; a batch
listing of the sample data; a date check through the installed library.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def fail(message, scratch):
    sys.exit(f"{message}\n(scratch directory kept: {scratch})")


def sign_on(port, user, password):
    """The screen after signing on, as text (s3270 Ascii)."""
    script = (f"Connect(127.0.0.1:{port})\nWait(10,InputField)\n"
              f"MoveCursor(10,37)\nString(\"{user}\")\nMoveCursor(12,37)\n"
              f"String(\"{password}\")\nEnter()\nWait(10,Unlock)\nAscii()\nQuit()\n")
    r = subprocess.run(["s3270", "-codepage", "cp037"], input=script, capture_output=True,
                       text=True, timeout=60)
    return "\n".join(line[6:] for line in r.stdout.split("\n") if line.startswith("data: "))


def main():
    cmake, build = sys.argv[1], os.path.abspath(sys.argv[2])
    scratch = tempfile.mkdtemp(prefix="install_test_")
    prefix = os.path.join(scratch, "prefix")
    r = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True,
                       text=True)
    if r.returncode != 0:
        fail(f"cmake --install failed:\n{r.stdout}{r.stderr}", scratch)
    bin_dir = os.path.join(prefix, "bin")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUORVANE_", "DD_"))}
    # Nothing of the build on the path: the installed copy finds its own parts.
    env["PATH"] = "/usr/bin:/bin"

    out_path = os.path.join(scratch, "region.out")
    with open(out_path, "w") as out:
        region = subprocess.Popen(
            [os.path.join(bin_dir, "quorvane"), "region", "--listen", "127.0.0.1:0", "--console",
             "console.log"], cwd=scratch, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while "Connect with:" not in open(out_path).read():
            if region.poll() is not None or time.monotonic() > deadline:
                fail("the installed region did not start:\n" + open(out_path).read(), scratch)
            time.sleep(0.1)
        text = open(out_path).read()
        port = re.search(r"Connect with: c3270 -codepage cp037 127\.0\.0\.1:(\d+)", text)
        password = re.search(r"administrator\s+ADMIN01\s+password (\w{8})", text)
        console = open(os.path.join(scratch, "console.log")).read()
        if not port or not password or "warning" in console:
            fail(f"region output:\n{text}\nconsole:\n{console}", scratch)
        wrong = sign_on(port.group(1), "ADMIN01", "WRONGPW1")
        right = sign_on(port.group(1), "ADMIN01", password.group(1))
        # A right password leaves the sign-on screen (for the administration
        # menu, or, while that is not built, the abend line of the XCTL to it).
        if "Wrong Password" not in wrong or "Sign on to" in right:
            fail(f"sign-on through the installed programs:\n{wrong}\n---\n{right}", scratch)
    finally:
        region.terminate()
        region.wait(timeout=30)
    if region.returncode != 0:
        fail(f"the installed region ended with {region.returncode}", scratch)

    listing = subprocess.run(
        [os.path.join(bin_dir, "KBLDG01R")], cwd=scratch, capture_output=True, text=True,
        env={**env, "DD_ACCTFILE": "quorvane-data/ACCTFILE.db"})
    if listing.returncode != 0 or "KBLDG01R" not in listing.stdout:
        fail(f"installed KBLDG01R: {listing.returncode}\n{listing.stderr}", scratch)
    check = subprocess.run([os.path.join(bin_dir, "quorvane"), "datecheck", "2024-02-29",
                            "YYYY-MM-DD"], cwd=scratch, capture_output=True, text=True, env=env)
    if check.returncode != 0 or "Date is valid" not in check.stdout:
        fail(f"installed datecheck: {check.returncode}\n{check.stdout}{check.stderr}", scratch)
    shutil.rmtree(scratch)
    print("installed copy ran: region, sign-on, KBLDG01R, datecheck")
    return 0


if __name__ == "__main__":
    sys.exit(main())
