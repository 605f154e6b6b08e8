#!/usr/bin/env python3
"""The terminal page in a real browser: headless Chromium (Debian's package,
driven through chromedriver and python3-selenium) against a real region.

An administrator signs on, adds a user through the add-user screen, sees the
message and goes back with PF3; a second page signs on as the new user,
pages through the transaction list and views one of its rows. PF3,
CLEAR, Tab, autoskip, Erase EOF and the non-display password field behave as
on a 3270; the page's own data-stream code is checked on a table of records;
a page of another origin cannot open the WebSocket. The browser's console
must stay free of errors. A screenshot of the sign-on screen is kept in the
artefacts folder.

Exits 77 (skipped) with the reason when Chromium, its driver or Selenium is
missing: scripts/deps.sh test installs them.

    browser_test.py --quorvane build/bin/quorvane --artefacts DIR
"""

import argparse
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SKIP = 77

ADMIN, ADMIN_PASSWORD = "ADMIN01", "SECRET1"
USER, USER_PASSWORD = "USER01", "PASS01"
MESSAGE_ROW = 21

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def skip(reason):
    print("SKIPPED:", reason, flush=True)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    # Debian's python3-selenium is in Debian's Python, which may not be the
    # first python3 on the PATH.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and \
            os.access("/usr/bin/python3", os.X_OK):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    skip("python3-selenium is not installed (bash scripts/deps.sh test)")


class Region:
    """A real region on a fresh data directory: TN3270 and the page on ports
    the system picks."""

    def __init__(self, binary):
        self.binary = binary
        self.dir = tempfile.mkdtemp(prefix="qv-web-e2e-")
        self.console_path = os.path.join(self.dir, "console")
        env = dict(os.environ, QUORVANE_ADMIN_ID=ADMIN, QUORVANE_ADMIN_PASSWORD=ADMIN_PASSWORD,
                   QUORVANE_USER_ID=USER, QUORVANE_USER_PASSWORD=USER_PASSWORD)
        env.pop("QUORVANE_WEB", None)
        self.proc = subprocess.Popen(
            [binary, "region", "--data", os.path.join(self.dir, "data"), "--listen",
             "127.0.0.1:0", "--web", "127.0.0.1:0", "--console", self.console_path],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.url = None
        deadline = time.time() + 20
        while time.time() < deadline and self.proc.poll() is None:
            m = re.search(r"serving the terminal page at (http://127\.0\.0\.1:\d+/)", self.console())
            if m:
                self.url = m.group(1)
                break
            time.sleep(0.05)
        if not self.url:
            self.stop()
            raise RuntimeError("the region did not come up:\n" + self.console())
        self.origin = self.url.rstrip("/")

    def console(self):
        try:
            with open(self.console_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--disable-dev-shm-usage", "--window-size=1280,1000", "--user-data-dir=" + profile,
              # Nothing but loopback: any other name fails to resolve.
              "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"]:
        options.add_argument(a)
    if os.getuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses root otherwise
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


# The screen as text, inputs by their values (non-display ones as blanks).
ROWS_JS = """
return [...document.querySelectorAll('#screen .row')].map(r => [...r.childNodes].map(n =>
  n.tagName === 'INPUT' ? (n.type === 'password' ? ' '.repeat(n.maxLength)
                                                 : n.value.padEnd(n.maxLength, ' '))
                        : n.textContent).join(''));
"""


class Page:
    def __init__(self, driver, region):
        self.d = driver
        self.region = region
        self.d.get(region.url)
        self.wait_unlocked(0)

    def seq(self):
        return int(self.d.find_element("id", "screen").get_attribute("data-seq"))

    def wait_unlocked(self, after):
        WebDriverWait(self.d, 10).until(lambda d: self.seq() > after and d.find_element(
            "id", "screen").get_attribute("data-locked") == "false")

    def rows(self):
        return self.d.execute_script(ROWS_JS)

    def row(self, n):
        return self.rows()[n].rstrip()

    def active(self):
        return self.d.execute_script(
            "const e = document.activeElement; return e.tagName === 'INPUT' ? "
            "[e.getAttribute('aria-label'), e.type, e.selectionStart] : null")

    def keys(self, *keys):
        ActionChains(self.d).send_keys(*keys).perform()

    def erase_eof(self):
        ActionChains(self.d).key_down(Keys.CONTROL).send_keys(Keys.END).key_up(
            Keys.CONTROL).perform()

    def press(self, *keys, shift=False):
        """Sends an attention key and waits for the region's answer."""
        before = self.seq()
        chain = ActionChains(self.d)
        if shift:
            chain = chain.key_down(Keys.SHIFT)
        chain = chain.send_keys(*keys)
        if shift:
            chain = chain.key_up(Keys.SHIFT)
        chain.perform()
        self.wait_unlocked(before)

    def button(self, key):
        before = self.seq()
        self.d.find_element("css selector", "button[data-key='%s']" % key).click()
        self.wait_unlocked(before)

    def severe_logs(self):
        return [e for e in self.d.get_log("browser") if e["level"] == "SEVERE"]


def sign_on(p, user, password):
    """From the sign-on screen, the cursor in the user id field."""
    p.keys(Keys.HOME)
    p.erase_eof()
    p.keys(user, Keys.TAB)
    p.erase_eof()
    p.keys(password)
    p.press(Keys.ENTER)


def test_page_protocol(p):
    """The page's own data stream code on a table of records."""
    results = p.d.execute_script("""
      const q = window.quorvaneTerminal;
      const out = {};
      const hex = (a) => [...a].map(b => b.toString(16).padStart(2, '0')).join(' ');
      // Erase/Write: protected "AB" at 1, a yellow SFE input at 10 with
      // "xy", IC at 11; WCC restores the keyboard.
      let m = q.newModel();
      out.bad = q.applyRecord(m, Uint8Array.from([0x99, 0x40]));
      m = q.newModel();
      out.ok = q.applyRecord(m, Uint8Array.from([0xf5, 0xc3, 0x1d, 0x60, 0xc1, 0xc2,
        0x11, 0x40, 0x4a, 0x29, 0x02, 0xc0, 0x40, 0x42, 0xf6, 0xa7, 0xa8, 0x13]));
      out.cursor = m.cursor;
      out.locked = m.locked;
      out.fields = q.fieldsOf(m).map(f => [f.at, f.first, f.len, f.bits]);
      out.text = String.fromCharCode(m.cells[1], m.cells[2], m.cells[11], m.cells[12]);
      out.color = m.color[10];
      // Nothing modified: ENTER sends AID and cursor only; CLEAR the AID alone.
      out.enter = hex(q.buildRead(m, q.AID.ENTER, 11));
      out.clear = hex(q.buildRead(m, q.AID.CLEAR, 11));
      out.pa2 = hex(q.buildRead(m, q.AID.PA2, 11));
      // The input modified: SBA to its first data cell, its text without nulls.
      m.attr[10] |= 1;
      out.modified = hex(q.buildRead(m, q.AID.PF3, 12));
      m.cells[12] = 0;
      out.shortened = hex(q.buildRead(m, q.AID.PF24, 1919));
      // A 14-bit address, an address outside the screen, an order cut short.
      const m2 = q.newModel();
      out.fourteen = q.applyRecord(m2, Uint8Array.from([0xf5, 0xc2, 0x11, 0x03, 0x25, 0x13]));
      out.fourteenCursor = m2.cursor;
      out.outside = q.applyRecord(q.newModel(), Uint8Array.from([0xf5, 0xc2, 0x11, 0x3f, 0xff]));
      out.cut = q.applyRecord(q.newModel(), Uint8Array.from([0xf5, 0xc2, 0x29, 0x02, 0xc0]));
      // An unformatted screen: the whole buffer without nulls.
      const u = q.newModel();
      q.applyRecord(u, Uint8Array.from([0xf5, 0xc3, 0xc2, 0xe8, 0xc5, 0x11, 0xc1, 0x50, 0x13]));
      u.cells[80] = 75; u.cells[81] = 76;
      out.unformatted = hex(q.buildRead(u, q.AID.ENTER, 82));
      return out;
    """)
    expected = {
        "bad": "unknown write command",
        "ok": None,
        "cursor": 13,
        "locked": False,
        "fields": [[0, 1, 9, 0x20], [10, 11, 1909, 0x00]],
        "text": "ABxy",
        "color": 6,
        "enter": "7d 40 4b",
        "clear": "6d",
        "pa2": "6e",
        "modified": "f3 40 4c 11 40 4b a7 a8",
        "shortened": "4c 5d 7f 11 40 4b a7",
        "fourteen": None,
        "fourteenCursor": 805,
        "outside": "address outside the screen",
        "cut": "attribute cut short",
        "unformatted": "7d c1 d2 c2 e8 c5 d2 d3",
    }
    for k, v in expected.items():
        check(results.get(k) == v, "page protocol %s: %r, expected %r" % (k, results.get(k), v))


def test_sign_on_screen(p, artefacts):
    check("KL00" in p.row(0), "the sign-on screen shows: %r" % p.row(0))
    os.makedirs(artefacts, exist_ok=True)
    shot = os.path.join(artefacts, "signon.png")
    p.d.save_screenshot(shot)
    check(os.path.getsize(shot) > 1000, "screenshot written to " + shot)
    a = p.active()
    check(a is not None and a[1] == "text", "the user id field has the focus: %r" % (a,))
    check(p.d.execute_script("return document.querySelectorAll('#screen input').length") == 2,
          "two input fields on the sign-on screen")
    # Tab and Shift+Tab go between the input fields, wrapping; Home to the first.
    p.keys(Keys.TAB)
    check(p.active()[1] == "password", "Tab goes to the password field")
    p.keys(Keys.TAB)
    check(p.active()[1] == "text", "Tab from the last field wraps to the first")
    ActionChains(p.d).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    check(p.active()[1] == "password", "Shift+Tab goes back")
    p.keys(Keys.HOME)
    check(p.active()[1] == "text" and p.active()[2] == 0, "Home goes to the first input field")
    # Typing a field full skips on to the next one; the rest goes there.
    p.keys("ABCDEFGHIJ")
    check(p.row(10).find("ABCDEFGH") >= 0, "the user id took 8 characters: %r" % p.row(10))
    check(p.active()[1] == "password", "a field typed full skips to the next one")
    # Non-display: what is typed into the password field is nowhere in the document.
    html = p.d.execute_script("return document.documentElement.outerHTML + document.body.innerText")
    check("IJ" not in html.replace("ABCDEFGHIJ", ""), "the password field shows nothing typed")
    # Erase EOF from the middle of a field.
    p.keys(Keys.HOME, Keys.RIGHT, Keys.RIGHT, Keys.RIGHT)
    p.erase_eof()
    check(p.row(10).find("ABC ") >= 0 and "ABCD" not in p.row(10),
          "Erase EOF cleared the rest of the field: %r" % p.row(10))
    # CLEAR sends no data: the sign-on answers "Invalid key pressed".
    p.press(Keys.ESCAPE)
    check("Invalid key pressed" in p.row(MESSAGE_ROW), "CLEAR: %r" % p.row(MESSAGE_ROW))
    # PA1 from the button row, the same.
    p.button("PA1")
    check("Invalid key pressed" in p.row(MESSAGE_ROW), "PA1 button: %r" % p.row(MESSAGE_ROW))
    # A field shown empty comes back as nulls: ENTER with only a user id asks for the password.
    p.keys(Keys.HOME)
    p.erase_eof()
    p.keys(ADMIN)
    p.press(Keys.ENTER)
    check("Please enter Password" in p.row(MESSAGE_ROW), "ENTER without a password: %r"
          % p.row(MESSAGE_ROW))


def test_add_user(p):
    sign_on(p, ADMIN, ADMIN_PASSWORD)
    check("KOSUP01R" in p.row(1), "the administration menu: %r" % p.row(1))
    p.erase_eof()
    p.keys("02")
    p.press(Keys.ENTER)
    check("KOOPR01R" in p.row(1), "the add-user screen: %r" % p.row(1))
    # First name, last name, user id, password, type: in Tab order.
    p.keys(Keys.HOME)
    for text in ["Wilma", "Webb", "WEBB01", "WEBPASS", "U"]:
        p.erase_eof()
        p.keys(text)
        if text != "U":
            p.keys(Keys.TAB)
    p.press(Keys.ENTER)
    check(p.row(MESSAGE_ROW) == " User WEBB01 has been added ...",
          "added: %r" % p.row(MESSAGE_ROW))
    p.press(Keys.F3)
    check("KOSUP01R" in p.row(1), "PF3 back to the administration menu: %r" % p.row(1))
    p.press(Keys.F3)
    check("KL00" in p.row(0), "PF3 from the menu back to the sign-on: %r" % p.row(0))


def test_second_page(driver, region):
    driver.switch_to.new_window("tab")
    p = Page(driver, region)
    sign_on(p, "WEBB01", "WEBPASS")
    check("KONAV01R" in p.row(1), "the new user's main menu: %r" % p.row(1))
    check(re.fullmatch(r"T\d{4}", p.d.execute_script(
        "return document.getElementById('oia-name').textContent")), "the OIA names the terminal")
    # PF13 (Shift+F1) is a key the menu does not handle.
    p.press(Keys.F1, shift=True)
    check("Invalid key" in " ".join(p.rows()), "Shift+F1 as PF13: %r" % p.row(MESSAGE_ROW + 1))
    return p


def test_transaction_list(p):
    """From the main menu to the transaction list, paging to its end and back."""
    p.keys(Keys.HOME)
    p.erase_eof()
    p.keys("06")
    p.press(Keys.ENTER)
    check("KOPST00R" in p.row(1), "the transaction list: %r" % p.row(1))
    first_row = 9
    check("0000000000000001" in p.row(first_row), "the first page: %r" % p.row(first_row))
    p.press(Keys.F8)
    check("0000000000000011" in p.row(first_row), "F8, the second page: %r" % p.row(first_row))
    check("Page : 2" in p.row(5), "its number: %r" % p.row(5))
    p.press(Keys.F8)
    p.press(Keys.F8)
    check("No more entries after this page..." in p.row(MESSAGE_ROW),
          "F8 on the last page: %r" % p.row(MESSAGE_ROW))
    check("0000000000000021" in p.row(first_row), "the last page stays: %r" % p.row(first_row))
    p.press(Keys.F7)
    check("0000000000000011" in p.row(first_row), "F7 back: %r" % p.row(first_row))
    # S on the second row (Tab from the start id to the first selection,
    # then to the second): the view shows it, and its F3 the same page.
    p.keys(Keys.TAB, Keys.TAB, "S")
    p.press(Keys.ENTER)
    check("KOPST01R" in p.row(1), "the selection shows the view: %r" % p.row(1))
    check("0000000000000012" in " ".join(p.rows()), "the view shows the row chosen")
    p.press(Keys.F3)
    check("KOPST00R" in p.row(1), "F3 from the view back to the list: %r" % p.row(1))
    check("0000000000000011" in p.row(first_row) and "Page : 2" in p.row(5),
          "the same page: %r, %r" % (p.row(first_row), p.row(5)))
    p.press(Keys.F3)
    check("KONAV01R" in p.row(1), "F3 back to the main menu: %r" % p.row(1))


def test_cancelled_page(p, region):
    """An operator cancels the page's terminal: the page says why, in words."""
    name = p.d.execute_script("return document.getElementById('oia-name').textContent")
    r = subprocess.run([region.binary, "set", "terminal", name, "cancel", "--data",
                        os.path.join(region.dir, "data")], capture_output=True, text=True)
    check(r.returncode == 0, "set terminal %s cancel: %s" % (name, r.stderr))
    notice = "return document.getElementById('notice').textContent"
    try:
        WebDriverWait(p.d, 10).until(lambda d: "cancelled by the operator" in d.execute_script(notice))
    except Exception:
        pass
    check(p.d.execute_script(notice) ==
          "Disconnected: cancelled by the operator. Reload the page to connect again.",
          "the dropped page says why: %r" % p.d.execute_script(notice))


class ForeignSite(http.server.BaseHTTPRequestHandler):
    """A page of another origin that tries the region's WebSocket."""

    socket_url = ""

    def do_GET(self):
        body = ("<!DOCTYPE html><title>other</title><script>"
                "window.result = 'pending';"
                "const ws = new WebSocket('%s');"
                "ws.onopen = () => { window.result = 'open'; };"
                "ws.onclose = () => { if (window.result === 'pending') window.result = 'refused'; };"
                "</script>" % self.socket_url).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_cross_origin(driver, region):
    ForeignSite.socket_url = region.url.replace("http://", "ws://") + "ws"
    site = http.server.HTTPServer(("127.0.0.1", 0), ForeignSite)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    try:
        driver.switch_to.new_window("tab")
        driver.get("http://127.0.0.1:%d/" % site.server_port)
        WebDriverWait(driver, 10).until(
            lambda d: d.execute_script("return window.result") != "pending")
        check(driver.execute_script("return window.result") == "refused",
              "a page of another origin gets no WebSocket")
        check("not the page's own" in region.console(), "the refusal is on the console")
        driver.get_log("browser")  # its handshake error is expected
    finally:
        site.shutdown()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quorvane", required=True)
    ap.add_argument("--artefacts", required=True)
    args = ap.parse_args()
    for path, package in [(CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")]:
        if not os.access(path, os.X_OK):
            skip("%s is not installed (package %s; bash scripts/deps.sh test)" % (path, package))

    region = Region(args.quorvane)
    profile = tempfile.mkdtemp(prefix="qv-chromium-")
    driver = None
    try:
        driver = browser(profile)
        p = Page(driver, region)
        headers_ok = p.d.execute_script("return typeof window.quorvaneTerminal") == "object"
        check(headers_ok, "the page's script ran under its CSP")
        test_page_protocol(p)
        test_sign_on_screen(p, args.artefacts)
        test_add_user(p)
        check(p.severe_logs() == [], "no console errors on the first page")
        second = test_second_page(driver, region)
        test_transaction_list(second)
        check(second.severe_logs() == [], "no console errors on the second page")
        test_cancelled_page(second, region)
        test_cross_origin(driver, region)
        # Pages closing are terminals disconnecting.
        driver.quit()
        driver = None
        deadline = time.time() + 10
        while time.time() < deadline and region.console().count("disconnected:") < 2:
            time.sleep(0.1)
        check(region.console().count("as a web page") >= 2, "each page was its own terminal")
        check(region.console().count("disconnected:") >= 2, "closed pages disconnected")
    finally:
        if driver:
            driver.quit()
        console = region.console()
        region.stop()
        shutil.rmtree(profile, ignore_errors=True)
    if failures:
        print("\n%d failure(s). Region console:\n%s" % (len(failures), console))
        sys.exit(1)
    print("browser test passed")


if __name__ == "__main__":
    main()
