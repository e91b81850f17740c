#!/usr/bin/env python3
"""End-to-end walk of the laboratory's main road.

Runs the real program in a real X window (Xvfb, with the openbox window
manager, so stacking and modality behave as on a desktop) against the private
test MariaDB server and drives it with real input events (xdotool), as a
technician would:

  start        the main window opens on the database selected in the registry
  database     the database selection window: another database is chosen
  database-window-opens-at-the-pointer
               with every core busy, the Database Connection window opened
               12 times from points all over the database label and closed
               with Close, its close box, Alt+F4 and Escape in turn opens
               with its top-left corner at the pointer each time
  scan-unknown a scan of an unknown barcode changes nothing and loses nothing
  scan         a scan of a stored plate switches to its user and experiment
               and highlights its row
  print-without-printer
               Print with no printer installed says so; the printer object
               is not left stuck
  print        a printer appears, is chosen with Printer Setup, and the label
               of the selected plate goes to it (a CUPS PDF printer); the
               printed PDF is decoded back to the plate's barcode
  help         F1 over the plate grid opens the manual page of the grid
  new-plate    a new user and experiment are typed, "+" opens the plate
               dialog; F1 over it opens the manual, which answers clicks and
               closes while the dialog is open; bad input (a temperature with
               a comma) gets a message and loses nothing, a plate named with
               quotes is saved and appears in the grid
  plate-dialog-keeps-its-place
               with every core busy, Plate Info opened 30 times and closed
               with its close box and with Close in turn opens where it
               first did; dragged, it opens 10 times where it was dropped
  organism-dialog-keeps-its-place
               the same for the organism dialog opened with Plate Info's
               "New" and closed with Cancel, its close box and Alt+F4 (12
               openings, then 5 where it was dropped)
  blocked-save a save that waits for another client's lock shows its progress
               window above Plate Info; Stop there ends it with a message
               and stores nothing; Escape then closes the dialog
  remove       "-" on a plate deleted elsewhere shows what is stored and
               removes nothing else
  held-list    with every core busy, while another client holds the plate
               table (LOCK TABLES plate WRITE), each choice of an experiment
               waits with the progress window, which says what it waits for
               and stands at the same place at all 6 showings; in turn the
               other client lets go (the list comes, the window goes) and
               Stop ends the wait (a message box comes, the lists stay as
               they were)
  database-setup-keeps-its-place
               the same for Database Setup, closed with Close, its close
               box, Alt+F4 and Escape (12 openings, then 5)
  administration
               the program's own local server is started as the run command
               starts it; Database Setup logs in to it as root

The database is checked after each step and a screenshot of each step is
kept in the artefact folder. Everything the test starts (Xvfb, cupsd, the
program) is ended whatever the outcome. Exit code 0 on success, 1 on a
failure (naming the step), 77 when the environment cannot run the test.
"""

import argparse
import contextlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
YELLOW = (255, 255, 0)


class StepFailure(Exception):
    pass


class Skip(Exception):
    pass


def log(text):
    print(f"e2e: {text}", flush=True)


def run(cmd, env=None, check=True, input_text=None, timeout=60):
    r = subprocess.run(cmd, env=env, input=input_text, capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise StepFailure(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip() or r.stdout.strip()}")
    return r


def poll(what, probe, timeout, interval=0.1):
    """Calls probe until it returns a true value; fails after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise StepFailure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def read_env_file(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                k, v = line.split("=", 1)
                values[k] = v
    return values


class Screen:
    """An RGB capture of the whole X screen."""

    def __init__(self, data, width, height):
        self.data, self.width, self.height = data, width, height

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def find(self, colour, box):
        """Bounding box (x0, y0, x1, y1) of the pixels of colour inside box, or None."""
        x0, y0, x1, y1 = box
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.width - 1, x1), min(self.height - 1, y1)
        needle = bytes(colour)
        found = None
        for y in range(y0, y1 + 1):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x1 + 1) * 3]
            start = 0
            while True:
                i = row.find(needle, start)
                if i < 0:
                    break
                if i % 3 == 0:
                    x = x0 + i // 3
                    if found is None:
                        found = [x, y, x, y]
                    else:
                        found = [min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y)]
                    start = i + 3
                else:
                    start = i + 1
        return tuple(found) if found else None

    def bands(self, colour, box, gap=4):
        """The vertical bands (y0, y1) of the rows of box holding a pixel of
        colour, rows less than gap apart joined."""
        x0, y0, x1, y1 = box
        needle = bytes(colour)
        out = []
        for y in range(max(0, y0), min(self.height - 1, y1) + 1):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x1 + 1) * 3]
            i = row.find(needle)
            while i >= 0 and i % 3:
                i = row.find(needle, i + 1)
            if i < 0:
                continue
            if out and y - out[-1][1] <= gap:
                out[-1][1] = y
            else:
                out.append([y, y])
        return [tuple(b) for b in out]


class Road:
    CUPS_PDF_PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"

    def __init__(self, args):
        self.args = args
        self.procs = []  # (name, Popen) started here, ended in reverse order
        self.cleanups = []
        self.step_name = "set-up"
        self.shot_no = 0
        self.notes = []
        self.artefacts = os.path.abspath(args.artefacts)
        self.tmp = tempfile.mkdtemp(prefix="sabrevo-e2e.")
        os.chmod(self.tmp, 0o755)  # the print filters run as lp
        self.env = None
        self.display = None
        self.app = None

    # ------------------------------------------------------------ helpers

    def start(self, name, cmd, env, **kw):
        out = open(os.path.join(self.tmp, f"{name}.log"), "wb")
        p = subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, **kw)
        self.procs.append((name, p))
        return p

    def stop(self, name, p):
        if p.poll() is not None:
            return
        with contextlib.suppress(ProcessLookupError):
            os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=10)

    def x(self, *args, check=True):
        return run(["xdotool", *args], env=self.env, check=check).stdout.strip()

    def windows(self, title):
        r = run(["xdotool", "search", "--onlyvisible", "--name", title], env=self.env, check=False)
        return [w for w in r.stdout.split() if w]

    def wait_window(self, title, timeout=30):
        return poll(f'a window titled "{title}"', lambda: self.windows(title), timeout)[0]

    def wait_no_window(self, title, timeout=15):
        poll(f'the window "{title}" to close', lambda: not self.windows(title), timeout)

    def geometry(self, wid):
        """Screen position and size of a window's client area (xwininfo is
        right under a reparenting window manager, where xdotool counts the
        frame twice)."""
        values = {}
        for line in run(["xwininfo", "-id", wid], env=self.env).stdout.splitlines():
            k, _, v = line.strip().partition(":")
            values[k] = v.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                int(values["Height"]))

    def capture(self):
        r = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                           capture_output=True, timeout=30)
        if r.returncode != 0:
            raise StepFailure(f"screen capture failed: {r.stderr.decode(errors='replace').strip()}")
        data = r.stdout
        # P6\n<w> <h>\n<max>\n<pixels>
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        pos += 1
        return Screen(data[pos:], int(fields[1]), int(fields[2]))

    def screenshot(self, label):
        self.shot_no += 1
        path = os.path.join(self.artefacts, f"{self.shot_no:02d}-{label}.png")
        run(["import", "-window", "root", path], env=self.env)
        return path

    def mariadb(self, query, database=None):
        """The command line and environment of the client that sends query as the test's administrator."""
        db = self.db
        cmd = ["mariadb", "--no-defaults", f"--socket={db['SABREVO_DB_SOCKET']}", "-u", db["SABREVO_DB_ADMIN_USER"],
               "-N", "-B", "-e", query]
        if database:
            cmd.append(database)
        return cmd, dict(os.environ, MYSQL_PWD=db["SABREVO_DB_ADMIN_PASSWORD"])

    def sql(self, query, database=None):
        cmd, env = self.mariadb(query, database)
        r = run(cmd, env=env)
        return [line.split("\t") for line in r.stdout.splitlines()]

    def scalar(self, query, database):
        rows = self.sql(query, database)
        return rows[0][0] if rows else None

    def expect(self, condition, message):
        if not condition:
            raise StepFailure(message)

    def focus(self, wid):
        self.x("windowraise", wid, check=False)
        self.x("windowfocus", "--sync", wid, check=False)
        poll("the window to get the keyboard focus", lambda: self.x("getwindowfocus", check=False) == wid, 5)

    def key(self, *keys):
        self.x("key", "--clearmodifiers", "--delay", "40", *keys)

    def type(self, text):
        self.x("type", "--clearmodifiers", "--delay", "30", text)

    def click(self, x, y, double=False):
        here = dict(line.split("=", 1) for line in self.x("getmouselocation", "--shell").splitlines())
        if (int(here["X"]), int(here["Y"])) != (x, y):  # --sync waits for a move that would never come
            self.x("mousemove", "--sync", str(x), str(y))
        if double:
            self.x("click", "--repeat", "2", "--delay", "80", "1")
        else:
            self.x("click", "1")

    def scan(self, code):
        """A keyboard-wedge scanner: STX (Ctrl+B), the characters, ETX (Ctrl+C)."""
        self.key("ctrl+b")
        self.type(code)
        self.key("ctrl+c")

    def app_alive(self):
        if self.app.poll() is not None:
            raise StepFailure(f"the program ended (exit code {self.app.returncode}); see {self.tmp}/app.log")

    @contextlib.contextmanager
    def busy(self):
        """More busy processes than cores while the block runs: the window
        manager and the program then answer late, as on a loaded workstation,
        which is where a window that reads its place at the wrong moment
        walks."""
        procs = [self.start(f"busy{i}", [sys.executable, "-c", "while True: pass"], dict(os.environ))
                 for i in range((os.cpu_count() or 2) + 4)]
        try:
            yield
        finally:
            for i, p in enumerate(procs):
                self.stop(f"busy{i}", p)

    def work_done(self):
        """Waits for the progress window of a save to go: until then every
        other window is disabled and takes no keys. The row is stored before
        the window goes, and a busy window manager may map it late."""
        with contextlib.suppress(StepFailure):
            poll("the progress window", lambda: self.windows("^Progress$"), 2, 0.1)
        poll("the progress window to go", lambda: not self.windows("^Progress$"), 30, 0.1)

    def settled(self, wid, what):
        """A window's client geometry once the window manager has placed it:
        the same twice in a row."""
        last = [None]

        def same():
            g = self.geometry(wid)
            done = g == last[0]
            last[0] = g
            return g if done else None

        return poll(f"{what} to settle", same, 15, 0.3)

    def close_box(self, wid):
        """Clicks the close box at the right end of the window's title bar."""
        x, y, w, _ = self.geometry(wid)
        top = int(run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], env=self.env).stdout.split("=")[1].split(",")[2])
        self.click(x + w - 8, y - top // 2)

    def pressing(self, *keys):
        """A closer that gives the window the keyboard focus and presses keys."""
        def close(wid):
            self.focus(wid)
            self.key(*keys)
        return close

    def clicking(self, right, bottom):
        """A closer that clicks the point right and bottom pixels in from the
        bottom right corner of the window's client area (its Close button)."""
        def close(wid):
            x, y, w, h = self.geometry(wid)
            self.click(x + w - right, y + h - bottom)
        return close

    def drag(self, wid, what):
        """Drags a window by its title bar to another place; returns its
        client area's place once it has settled there."""
        x, y, w, _ = self.settled(wid, what)
        grab = (x + w // 2, y - 8)  # its title bar
        self.x("mousemove", "--sync", str(grab[0]), str(grab[1]))
        self.x("mousedown", "1")
        for k in range(1, 6):
            self.x("mousemove", "--sync", str(grab[0] - 30 * k), str(grab[1] + 20 * k))
        self.x("mouseup", "1")
        poll(f"{what} to move", lambda: self.geometry(wid)[:2] != (x, y), 10, 0.2)
        return self.settled(wid, f"{what} after the drag")[:2]

    def keeps_its_place(self, title, open_window, closers, times=30, dropped_times=10):
        """A window opened times times comes back where it first opened;
        dragged, it opens dropped_times times where it was dropped. A window
        that walks does so from its second opening on."""
        first = self.reopens_in_place(title, times, open_window, closers)
        open_window()
        wid = self.wait_window(f"^{title}$", 30)
        dropped = self.drag(wid, title)
        self.expect(dropped != first, f"{title} did not move when it was dragged")
        self.close_box(wid)
        self.wait_no_window(f"^{title}$", 30)
        again = self.reopens_in_place(title, dropped_times, open_window, closers[1:] + closers[:1])
        self.expect(again == dropped, f"{title} dropped at {dropped} came back at {again}")

    def reopens_in_place(self, title, count, open_window, closers):
        """Opens and closes a window count times, each closer in turn; every
        opening must show it where the first one did. Returns that place."""
        places = []
        for i in range(count):
            open_window()
            wid = self.wait_window(f"^{title}$", 30)
            places.append(self.settled(wid, f"opening {i + 1} of {title}")[:2])
            if places[-1] != places[0] or i == count - 1:
                self.screenshot(f"{title.lower().replace(' ', '-')}-{'moved' if places[-1] != places[0] else 'last'}")
            self.expect(places[-1] == places[0],
                        f"{title} opening {i + 1} came back at {places[-1]}, the first opening was at {places[0]} "
                        f"(places so far: {places})")
            closers[i % len(closers)](wid)
            self.wait_no_window(f"^{title}$", 30)
        log(f"{title} opened {count} times at {places[0]}")
        return places[0]

    # ------------------------------------------------------------ set-up

    def set_up(self):
        a = self.args
        for tool in ("Xvfb", "openbox", "xprop", "xwininfo", "xdotool", "import", "convert", "zbarimg", "pdftoppm", "mariadb",
                     "cupsd", "lpadmin"):
            if not shutil.which(tool):
                raise Skip(f"{tool} is not installed (scripts/install-deps.sh installs it)")
        if os.geteuid() != 0:
            raise Skip("the private CUPS server with its PDF printer needs root")
        if not os.path.isfile(self.CUPS_PDF_PPD) or not os.path.isfile("/usr/lib/cups/backend/cups-pdf"):
            raise Skip("printer-driver-cups-pdf is not installed")
        for path in (a.app, a.setup_tool):
            if not os.access(path, os.X_OK):
                raise StepFailure(f"{path} is not built")
        env_file = os.environ.get("SABREVO_DB_ENV", "")
        if not env_file or not os.path.isfile(env_file):
            raise Skip("SABREVO_DB_ENV does not name the test server's db.env")
        self.db = read_env_file(env_file)
        os.makedirs(self.artefacts, exist_ok=True)
        for f in os.listdir(self.artefacts):
            if f.endswith((".png", ".pdf", ".txt")):
                os.remove(os.path.join(self.artefacts, f))

        home = os.path.join(self.tmp, "home")
        for d in ("data", "config", "cache", "runtime", "bin"):
            os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
        # The default browser of the help window's fallback records the URL.
        self.browser_log = os.path.join(self.tmp, "browser.log")
        opener = os.path.join(home, "bin", "xdg-open")
        with open(opener, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{self.browser_log}"\n')
        os.chmod(opener, 0o755)
        self.devtools_port = random.randint(20000, 40000)
        self.env = {
            "PATH": os.path.join(home, "bin") + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "USER": os.environ.get("USER", "root"),
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "QT_QPA_PLATFORM": "xcb",
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{self.devtools_port}",
        }
        # A sanitizer build runs with the options its test run was given.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.start_display()
        # The program starts before any printer exists; the private cupsd
        # comes up on this socket later.
        self.cups_dir = os.path.join(self.tmp, "cups")
        self.cups_socket = os.path.join(self.cups_dir, "cups.sock")
        self.env["CUPS_SERVER"] = self.cups_socket
        self.create_databases()

    def start_xvfb(self):
        # Xvfb picks a free display itself; one that loses a race for it ends
        # at once, and another is started.
        for attempt in range(3):
            r, w = os.pipe()
            p = self.start(f"xvfb{attempt}", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                                              "-nolisten", "tcp"], self.env, pass_fds=(w,))
            os.close(w)
            number = b""
            end = time.monotonic() + 20
            while not number.endswith(b"\n") and time.monotonic() < end:
                chunk = os.read(r, 16)
                if not chunk:
                    break
                number += chunk
            os.close(r)
            if not number.strip():
                continue
            self.env["DISPLAY"] = ":" + number.decode().strip()
            time.sleep(0.2)
            if p.poll() is None and run(["xdotool", "getdisplaygeometry"], env=self.env, check=False).returncode == 0:
                self.display = self.env["DISPLAY"]
                log(f"Xvfb on {self.display}")
                return p
            self.stop("xvfb", p)
        raise StepFailure("Xvfb did not start")

    def start_display(self):
        # A display lost under the window manager (another program on this
        # machine ending X servers, say) is started again.
        for attempt in range(3):
            xvfb = self.start_xvfb()
            wm = self.start("openbox", ["openbox", "--sm-disable"], self.env)

            def running():
                if wm.poll() is not None:
                    raise StepFailure("openbox ended")
                r = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, check=False)
                return r.returncode == 0 and "window id" in r.stdout

            try:
                poll("the window manager", running, 20, 0.2)
                log("openbox is managing the windows")
                return
            except StepFailure:
                with open(os.path.join(self.tmp, "openbox.log"), encoding="utf-8", errors="replace") as f:
                    why = f.read()[-500:]
                # A display the window manager could not open, though its
                # server still runs, is as lost.
                lost = xvfb.poll() is not None or "Failed to open the display" in why
                self.stop("openbox", wm)
                self.stop("xvfb", xvfb)
                if not lost or attempt == 2:
                    raise StepFailure(f"openbox did not start: {why}") from None
                log(f"the X server on {self.display} was lost; starting another")

    def start_cups(self):
        c = self.cups_dir
        dirs = {k: os.path.join(c, k) for k in ("root", "spool", "cache", "state", "log", "tmp", "out")}
        for d in dirs.values():
            os.makedirs(d, exist_ok=True)
        os.chmod(dirs["tmp"], 0o1777)
        os.chmod(c, 0o755)
        self.pdf_out = dirs["out"]
        with open(os.path.join(dirs["root"], "cupsd.conf"), "w", encoding="utf-8") as f:
            f.write(f"Listen {self.cups_socket}\nBrowsing No\nLogLevel info\nWebInterface No\n"
                    "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        with open(os.path.join(dirs["root"], "cups-files.conf"), "w", encoding="utf-8") as f:
            f.write(f"ServerRoot {dirs['root']}\nRequestRoot {dirs['spool']}\nCacheDir {dirs['cache']}\n"
                    f"StateDir {dirs['state']}\nTempDir {dirs['tmp']}\nErrorLog {dirs['log']}/error_log\n"
                    f"AccessLog {dirs['log']}/access_log\nPageLog {dirs['log']}/page_log\n"
                    "SystemGroup root\nSandboxing Relaxed\n")
        self.start("cupsd", ["cupsd", "-f", "-c", os.path.join(dirs["root"], "cupsd.conf"),
                             "-s", os.path.join(dirs["root"], "cups-files.conf")], self.env)
        poll("the private cupsd", lambda: os.path.exists(self.cups_socket), 15)
        # cups-pdf reads its settings from /etc/cups/cups-pdf-<suffix>.conf,
        # the suffix being the device URI's: one of this run's own.
        self.queue = f"E2E_PDF_{os.getpid()}"
        suffix = f"sabrevo-e2e-{os.getpid()}"
        self.cups_pdf_conf = f"/etc/cups/cups-pdf-{suffix}.conf"
        with open(self.cups_pdf_conf, "w", encoding="utf-8") as f:
            f.write(f"Out {self.pdf_out}\nAnonDirName {self.pdf_out}\nLabel 0\nLog {dirs['log']}\n")
        self.cleanups.append(lambda: os.remove(self.cups_pdf_conf))
        ppd = self.CUPS_PDF_PPD
        poll("lpadmin to reach the private cupsd",
             lambda: run(["lpadmin", "-p", self.queue, "-E", "-v", f"cups-pdf:/{suffix}", "-P", ppd],
                         env=self.env, check=False).returncode == 0, 15, 0.3)
        run(["lpadmin", "-d", self.queue], env=self.env)
        default = run(["lpstat", "-d"], env=self.env).stdout
        self.expect(self.queue in default, f"the PDF queue is not the default printer: {default.strip()}")
        log(f"cupsd on {self.cups_socket}, default printer {self.queue}")

    def create_databases(self):
        tag = f"{os.getpid()}_{random.randint(1000, 9999)}"
        self.db_first = f"sbt_e2e_{tag}_1start"
        self.db_main = f"sbt_e2e_{tag}_2road"
        self.cleanups.append(lambda: self.sql(f"DROP DATABASE IF EXISTS `{self.db_first}`"))
        self.cleanups.append(lambda: self.sql(f"DROP DATABASE IF EXISTS `{self.db_main}`"))
        host, port = self.db["SABREVO_DB_HOST"], self.db["SABREVO_DB_PORT"]
        user, password = self.db["SABREVO_DB_ADMIN_USER"], self.db["SABREVO_DB_ADMIN_PASSWORD"]
        # Both get the program's schema and are registered; the first is selected.
        for name in (self.db_first, self.db_main):
            run([self.args.setup_tool, "register", host, port, user, name], env=self.env,
                input_text=password + "\n")
        self.nick_first = f"/{host}:{port}/{user}/{self.db_first}"
        self.nick_main = f"/{host}:{port}/{user}/{self.db_main}"
        self.expect(self.selected() == self.nick_first, f"the registry selects {self.selected()!r}")
        for name in (self.db_first, self.db_main):
            self.expect(self.scalar("SELECT COUNT(*) FROM plate", name) == "0", f"{name} has no empty plate table")

    def selected(self):
        r = run([self.args.setup_tool, "selected"], env=self.env, check=False)
        return r.stdout.strip()

    def tear_down(self):
        os.makedirs(self.artefacts, exist_ok=True)
        for name, p in reversed(self.procs):
            try:
                self.stop(name, p)
            except Exception as e:  # noqa: BLE001 - every process must be tried
                log(f"could not end {name}: {e}")
        for f in reversed(self.cleanups):
            try:
                f()
            except Exception as e:  # noqa: BLE001
                log(f"clean-up: {e}")
        for name in ("app.log", "cupsd.log", "xvfb0.log"):
            src = os.path.join(self.tmp, name)
            if os.path.isfile(src):
                shutil.copy(src, os.path.join(self.artefacts, name.replace(".log", "-log.txt")))
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ------------------------------------------------------------ steps

    @contextlib.contextmanager
    def step(self, name):
        self.step_name = name
        t = time.monotonic()
        log(f"step {name}")
        yield
        if self.app is not None:
            self.app_alive()
        self.screenshot(name)
        log(f"step {name} passed ({time.monotonic() - t:.1f} s)")

    def main_window(self):
        return self.wait_window("^Protocol 1\\.2$")

    def db_label_box(self, screen):
        x, y, w, h = self.geometry(self.main)
        return screen.find(YELLOW, (x, y, x + w - 1, y + 60))

    def db_label(self, screen):
        """The yellow database label at the top of the main window."""
        box = self.db_label_box(screen)
        self.expect(box is not None, "the database label is not on the screen")
        return box

    def drawn_db_label(self, timeout=20):
        """The database label once the main window has been drawn: after a
        raise, a busy machine may take a moment to repaint it."""
        return poll("the main window to be drawn", lambda: self.db_label_box(self.capture()), timeout, 0.3)

    def highlighted_row(self, screen):
        """The yellow row of the plate grid, below the header."""
        x, y, w, h = self.geometry(self.main)
        label = self.db_label(screen)
        return screen.find(YELLOW, (x, label[3] + 60, x + w - 1, y + h - 80))

    def grid_has_rows(self, screen):
        """Whether the plate grid shows any text (a row's plate name)."""
        x, y, w, h = self.geometry(self.main)
        label = self.db_label(screen)
        return screen.find((0, 0, 0), (x + 20, label[3] + 80, x + w - 30, y + h - 90)) is not None

    def grid_box(self, screen):
        """The inside of the plate grid: the white (or row-coloured) area
        below the header, found down the grid's left margin."""
        x, y, w, h = self.geometry(self.main)
        label = self.db_label(screen)
        inside = {(255, 255, 255), YELLOW, (0, 255, 255)}
        top = next((yy for yy in range(label[3] + 60, y + h) if screen.pixel(x + 12, yy) in inside), None)
        self.expect(top is not None, "the plate grid is not on the screen")

        def edge(colour):  # the grid's frame, or the window behind it
            r, g, b = colour
            return r == g == b and (r < 190 or r == 239)

        bottom = top
        while bottom + 1 < y + h and not edge(screen.pixel(x + 12, bottom + 1)):
            bottom += 1
        return x + 10, top, x + w - 30, bottom

    def grid_rows(self):
        """How many plate names the grid shows (bands of black text)."""
        screen = self.capture()
        return len(screen.bands((0, 0, 0), self.grid_box(screen)))

    def main_button(self, fraction):
        """Clicks a button of the bottom row at fraction of the window's width."""
        x, y, w, h = self.geometry(self.main)
        self.click(x + int(w * fraction), y + h - 50)

    def step_start(self):
        with self.step("start"):
            self.app = self.start("app", [self.args.app], self.env)
            self.main = self.main_window()

            self.drawn_db_label()
            self.focus(self.main)
            self.expect(self.selected() == self.nick_first, "the registry's selection changed at start")

    def step_database(self):
        with self.step("database"):
            label = self.db_label(self.capture())
            self.click((label[0] + label[2]) // 2, (label[1] + label[3]) // 2)
            dialog = self.wait_window("^Database Connection$")
            self.focus(dialog)
            # The tree opens on the selected database; the road's one is the next.
            self.key("Down")
            dx, dy, dw, dh = self.geometry(dialog)

            def selected_row():
                s = self.capture()
                # The selection is the widest band of one non-grey colour across the tree.
                for yy in range(dy + 5, dy + dh - 80):
                    colour = s.pixel(dx + dw // 2, yy)
                    if colour not in ((255, 255, 255),) and abs(colour[0] - colour[2]) > 60:
                        return s.find(colour, (dx, yy, dx + dw - 1, yy + 30))
                return None

            row = poll("the highlighted database row", selected_row, 5, 0.2)
            self.click(dx + 80, (row[1] + row[3]) // 2, double=True)
            self.wait_no_window("^Database Connection$")
            poll("the registry to select the road's database", lambda: self.selected() == self.nick_main, 10, 0.2)

    def step_database_window_place(self):
        """The Database Connection window opens with its top-left corner at
        the pointer, wherever on the database label that is and however the
        window was closed before, on a busy machine."""
        title = "Database Connection"
        closers = (self.clicking(49, 46),  # "Close", right of "Ok" above the status bar
                   self.close_box, self.pressing("alt+F4"), self.pressing("Escape"))
        with self.step("database-window-opens-at-the-pointer"), self.busy():
            x0, y0, x1, y1 = self.drawn_db_label()
            screen_width = int(self.x("getdisplaygeometry").split()[0])
            right = x1 - 5  # the window manager keeps a window inside the screen: so does the pointer
            openings = 12
            for i in range(openings):
                at = (x0 + 5 + (i * 97) % max(1, right - x0 - 5), y0 + 2 + (i * 7) % (y1 - y0 - 4))
                self.focus(self.main)
                self.click(*at)
                wid = self.wait_window(f"^{title}$", 30)
                place = self.settled(wid, f"opening {i + 1} of {title}")[:2]
                right = min(x1 - 5, screen_width - self.geometry(wid)[2] - 2)
                if place != at or i == openings - 1:
                    self.screenshot(f"database-window-{'moved' if place != at else 'last'}")
                self.expect(place == at, f"{title} opening {i + 1} has its top-left corner at {place}, "
                                         f"the pointer was at {at}")
                closers[i % len(closers)](wid)
                self.wait_no_window(f"^{title}$", 30)
            self.expect(self.selected() == self.nick_main, "closing the database selection changed the database")

    def insert_stored_plate(self):
        self.stored_user, self.stored_experiment = "Stored Tech", "Stored Experiment"
        self.stored_name, self.stored_barcode = "Stored plate 1", "260102101500123"
        db = self.db_main
        self.sql(f"INSERT INTO user (name) VALUES ('{self.stored_user}')", db)
        self.sql(f"INSERT INTO experiment (name) VALUES ('{self.stored_experiment}')", db)
        self.sql("INSERT INTO plate (barcode, name, userid, experimentid, date_time) SELECT "
                 f"'{self.stored_barcode}', '{self.stored_name}', u.id, e.id, NOW() FROM user u, experiment e "
                 f"WHERE u.name='{self.stored_user}' AND e.name='{self.stored_experiment}'", db)
        self.expect(self.plate_count() == 1, "the stored plate was not inserted")

    def plate_count(self):
        return int(self.scalar("SELECT COUNT(*) FROM plate", self.db_main))

    def other_windows(self):
        return [w for w in self.windows(".") if w != self.main]

    def step_scan_unknown(self):
        with self.step("scan-unknown"):
            self.focus(self.main)
            before = self.other_windows()
            self.scan("999999999999999")
            time.sleep(0.5)  # the absence of a reaction can only be waited for
            self.app_alive()
            self.expect(self.plate_count() == 1, "a scan of an unknown barcode changed the plates")
            self.expect(self.highlighted_row(self.capture()) is None, "a scan of an unknown barcode highlighted a row")
            if self.other_windows() == before:
                self.notes.append("a scan of an unknown barcode gives no message (the main window ignores it)")

    def step_scan(self):
        with self.step("scan"):
            self.focus(self.main)
            self.scan(self.stored_barcode)
            self.row = poll("the scanned plate's row to be highlighted",
                            lambda: self.highlighted_row(self.capture()), 10, 0.2)
            self.expect(self.plate_count() == 1, "the scan changed the plates")

    def step_print_without_printer(self):
        with self.step("print-without-printer"):
            row = self.row
            self.click(row[0] + 40, (row[1] + row[3]) // 2)  # the scanned plate's row
            self.main_button(0.3)  # Print
            message = self.wait_window("^Sabrevo$", 15)
            self.screenshot("print-without-printer-message")
            self.focus(message)
            self.key("Return")
            self.wait_no_window("^Sabrevo$")

    def printer_setup(self):
        """Settings, then Printer Setup in the settings panel; the print
        dialog takes the default printer; the panel is closed again."""
        x, y, w, h = self.geometry(self.main)
        self.main_button(0.1)  # Settings opens the panel above the buttons
        time.sleep(0.3)
        self.click(x + w - 71, y + h - 239)  # Printer Setup, the panel's top right button
        dialog = self.wait_window("^Print", 20)
        self.screenshot("printer-setup")
        self.focus(dialog)
        self.key("Return")
        self.wait_no_window("^Print", 20)
        self.focus(self.main)
        self.main_button(0.1)  # Settings again closes the panel

    def step_print(self):
        with self.step("print"):
            # The printer appears after the program started, and is chosen.
            self.start_cups()
            self.printer_setup()
            row = self.row
            self.click(row[0] + 40, (row[1] + row[3]) // 2)
            self.main_button(0.3)  # Print
            pdf = poll("the printed PDF", lambda: [f for f in os.listdir(self.pdf_out) if f.endswith(".pdf")],
                       90, 0.3)[0]
            path = os.path.join(self.pdf_out, pdf)
            # cups-pdf writes the file while ghostscript runs: wait for its end.
            poll("the PDF to be complete", lambda: open(path, "rb").read().rstrip().endswith(b"%%EOF"), 30, 0.3)
            shutil.copy(path, os.path.join(self.artefacts, "label.pdf"))
            png = os.path.join(self.tmp, "label")
            run(["pdftoppm", "-r", "1200", "-f", "1", "-l", "1", "-x", "0", "-y", "0", "-W", "3000", "-H", "1200",
                 "-gray", "-png", "-singlefile", path, png])
            shutil.copy(png + ".png", os.path.join(self.artefacts, "label-page.png"))
            r = run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Scode128.enable", png + ".png"], check=False)
            decoded = r.stdout.strip()
            self.expect(r.returncode == 0 and decoded, f"no Code 128 symbol was decoded from {pdf}")
            stored = self.scalar(f"SELECT barcode FROM plate WHERE name='{self.stored_name}'", self.db_main)
            self.expect(decoded == stored, f"the label decodes to {decoded!r}, the plate's barcode is {stored!r}")
            self.expect(self.plate_count() == 1, "printing changed the plates")

    def devtools_pages(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.devtools_port}/json/list", timeout=2) as r:
                return json.loads(r.read().decode())
        except (OSError, ValueError):
            return []

    def step_help(self):
        with self.step("help"):
            self.focus(self.main)
            row = self.row
            self.x("mousemove", "--sync", str(row[0] + 60), str(row[3] + 40))
            self.key("F1")

            def shown():
                if os.path.isfile(self.browser_log):
                    return ("browser", open(self.browser_log, encoding="utf-8").read().split())
                if self.windows("^Orvanta User Manual$"):
                    urls = [p.get("url", "") for p in self.devtools_pages()]
                    if any(u.endswith("/window.html#the-plate-list") for u in urls):
                        return ("window", urls)
                return None

            how, urls = poll("the manual page of the plate grid", shown, 60, 0.3)
            if how == "browser":
                self.notes.append("F1 opened the manual in the default browser (the embedded one failed)")
                self.expect(any(u.endswith("window.html#the-plate-list") for u in urls),
                            f"F1 over the grid opened {urls}")
            else:
                title = poll("the page to load",
                             lambda: [p.get("title") for p in self.devtools_pages()
                                      if p.get("url", "").endswith("#the-plate-list") and "main window" in
                                      p.get("title", "")], 30, 0.3)
                log(f"help window shows {title[0]!r}")
                time.sleep(0.5)  # the page is painted after it has loaded

    def help_page(self, suffix):
        return [p.get("url", "") for p in self.devtools_pages() if p.get("url", "").endswith(suffix)]

    def step_help_over_dialog(self):
        """F1 over the modal plate dialog: the manual opens at the dialog's
        page, takes clicks and closes while the dialog stays open."""
        with self.step("help-over-the-dialog"):
            dx, dy, dw, dh = self.geometry(self.dialog)
            self.x("mousemove", "--sync", str(dx + dw // 2), str(dy + 60))
            self.key("F1")
            helpwin = self.wait_window("^Orvanta User Manual$", 30)
            poll("the plate dialog's manual page", lambda: self.help_page("/planning.html#the-plate-info-dialog"),
                 60, 0.3)
            hx, hy, hw, hh = self.geometry(helpwin)
            self.click(hx + 127, hy + 18)  # "Contents", the third button of its bar
            poll("the help window to answer a click", lambda: self.help_page("/index.html"), 30, 0.3)
            self.screenshot("help-over-the-dialog")
            self.focus(helpwin)
            self.key("alt+F4")  # the window manager's close
            self.wait_no_window("^Orvanta User Manual$")
            self.expect(self.windows("^Plate Info$"), "closing the manual closed the plate dialog")
            self.focus(self.dialog)

    def step_remove(self):
        """"-" on a plate that was deleted elsewhere meanwhile: the grid shows
        what is stored, and no other plate goes."""
        with self.step("remove-a-plate-gone-elsewhere"):
            db = self.db_main
            for barcode, name in (("100000000000001", "Gone plate"), ("100000000000002", "Kept plate")):
                self.sql("INSERT INTO plate (barcode, name, userid, experimentid) SELECT "
                         f"'{barcode}', '{name}', u.id, e.id FROM user u, experiment e "
                         f"WHERE u.name='{self.user}' AND e.name='{self.experiment}'", db)
            self.focus(self.main)
            self.scan("100000000000001")  # the grid is read again with both
            row = poll("the scanned plate's row", lambda: self.highlighted_row(self.capture()), 10, 0.2)
            poll("three plates in the grid", lambda: self.grid_rows() == 3, 10, 0.2)
            self.click(row[0] + 40, (row[1] + row[3]) // 2)
            self.sql("DELETE FROM plate WHERE barcode='100000000000001'", db)
            self.main_button(0.9)  # "-"
            poll("the grid to show the two plates left", lambda: self.grid_rows() == 2, 10, 0.2)
            self.main_button(0.9)  # again: no row is chosen any more
            time.sleep(0.5)  # the absence of a reaction can only be waited for
            left = {r[0] for r in self.sql("SELECT name FROM plate", db)}
            self.expect({"Kept plate", self.plate_name} <= left, f"a plate that was not chosen went: {left}")

    def step_administration(self):
        """Database Setup logs in as root to the program's own local server,
        with the password its set-up keeps, over TCP as the window does."""
        with self.step("administration-of-the-local-server"):
            script = os.path.join(self.args.scripts, "local-server.sh")
            r = run([script, "start"], env=self.env, timeout=120)
            self.cleanups.append(lambda: run([script, "stop"], env=self.env, check=False, timeout=120))
            local = dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)
            creds = read_env_file(os.path.join(self.env["XDG_DATA_HOME"], "Sabrevo", "server", "credentials.env"))
            port, password = local["LOCAL_DB_PORT"], creds["LOCAL_DB_ROOT_PASSWORD"]
            self.focus(self.main)
            x, y, w, h = self.geometry(self.main)
            self.main_button(0.1)  # Settings
            time.sleep(0.3)
            self.click(x + w - 71, y + h - 211)  # Database Setup, under Printer Setup
            manager = self.wait_window("^Manager$", 20)
            self.focus(manager)
            mx, my, mw, mh = self.geometry(manager)
            # The server row: Host, Port, Root Password, Connect, Init. Host
            # takes what the others leave, so they are found from the right.
            self.click(mx + 100, my + 21)
            self.key("ctrl+a")
            self.type("127.0.0.1")
            self.click(mx + mw - 376, my + 21)
            self.key("ctrl+a")
            self.type(port)
            self.click(mx + mw - 245, my + 21)
            self.key("ctrl+a")
            self.type(password)
            self.key("Return")  # Connect

            def root_session():
                q = ["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", port, "-u", "root", "-N", "-B", "-e",
                     "SELECT COUNT(*) FROM information_schema.processlist WHERE user='root' AND "
                     "host LIKE '127.0.0.1:%' AND id<>CONNECTION_ID()"]
                out = run(q, env=dict(os.environ, MYSQL_PWD=password), check=False).stdout.strip()
                return out not in ("", "0")

            poll("the window's root login on the local server", root_session, 15, 0.3)
            time.sleep(0.3)
            self.expect(not self.windows("^Sabrevo$"), "the administration window reported a failure")
            self.screenshot("administration-connected")
            self.focus(manager)
            self.key("Escape")
            self.wait_no_window("^Manager$")
            self.focus(self.main)
            self.main_button(0.1)  # Settings again closes the panel

    def refused(self, what, plates=1):
        """The plate dialog refused the plate with a message box, which is closed."""
        message = self.wait_window("^Sabrevo$", 10)
        self.screenshot(f"{self.step_name}-message")
        self.focus(message)
        self.key("Return")
        self.wait_no_window("^Sabrevo$")
        self.expect(self.plate_count() == plates, f"{what} was stored")
        self.focus(self.dialog)

    def step_new_plate(self):
        with self.step("new-user-and-experiment"):
            self.focus(self.main)
            label = self.drawn_db_label(10)
            self.user, self.experiment = "E2E Technician", "E2E Road Experiment"
            # The user and experiment boxes are the two rows under the database label.
            h = label[3] - label[1]
            self.click(label[0] + 60, label[3] + h + 2)
            self.key("ctrl+a")
            self.type(self.user)
            self.key("Tab", "ctrl+a")
            self.type(self.experiment)
            self.expect(self.plate_count() == 1, "typing a user and an experiment changed the plates")
            self.expect(not self.grid_has_rows(self.capture()), "the new user and experiment list plates")
        with self.step("plus-opens-plate-info"):
            self.main_button(0.7)  # "+"
            self.dialog = self.wait_window("^Plate Info$", 20)
            self.focus(self.dialog)
        self.step_help_over_dialog()
        with self.step("plate-name-with-quotes"):
            # The focus starts in the plate name; going back from it: "+",
            # Temperature, Robot ID.
            self.key("ctrl+a")
            self.type('Big "Q" plate')
            self.key("shift+Tab", "shift+Tab", "ctrl+a")
            self.type("21.5")
            self.key("shift+Tab", "ctrl+a")
            self.type("7")
            self.key("Tab", "Tab", "space")  # "+": store and begin the next plate
            self.refused("a plate name with double quotes")
        with self.step("temperature-with-comma"):
            self.plate_name = "O'Neil's plate"
            self.key("Tab", "ctrl+a")  # from "+" round to the plate name
            self.type(self.plate_name)
            self.key("shift+Tab", "shift+Tab", "ctrl+a")
            self.type("21,5")
            self.key("Tab", "space")
            self.refused("a temperature with a comma")
        with self.step("save-plate"):
            self.key("shift+Tab", "ctrl+a")  # back from "+" to Temperature
            self.type("21.5")
            self.key("Tab", "space")
            poll("the new plate row", lambda: self.plate_count() == 2, 15, 0.2)
            self.work_done()
            rows = self.sql("SELECT p.name, u.name, e.name, p.image IS NULL, p.temperature, p.robotid, p.barcode "
                            "FROM plate p JOIN user u ON u.id=p.userid JOIN experiment e ON e.id=p.experimentid "
                            f"WHERE p.barcode<>'{self.stored_barcode}'", self.db_main)
            self.expect(len(rows) == 1, f"expected one new plate, found {rows}")
            name, user, experiment, no_image, temperature, robot, barcode = rows[0]
            self.expect(name == self.plate_name, f"plate name stored as {name!r}, typed {self.plate_name!r}")
            self.expect(user == self.user, f"user stored as {user!r}, typed {self.user!r}")
            self.expect(experiment == self.experiment, f"experiment stored as {experiment!r}, typed {self.experiment!r}")
            self.expect(no_image == "1", "the planned plate has an image")
            # The column holds tenths of a degree.
            self.expect(temperature == "215", f"temperature 21.5 stored as {temperature!r} (tenths of a degree)")
            # Typed before the two refusals: nothing was lost.
            self.expect(robot == "7", f"robot ID stored as {robot!r}, typed 7 before the refusals")
            self.new_barcode = barcode
        self.step_blocked_save()
        with self.step("plate-in-grid"):
            self.focus(self.dialog)
            self.key("Escape")
            self.wait_no_window("^Plate Info$")
            self.focus(self.main)
            poll("the saved plate in the grid", lambda: self.grid_has_rows(self.capture()), 10, 0.2)
            self.scan(self.new_barcode)
            row = poll("the new plate's row to be highlighted", lambda: self.highlighted_row(self.capture()), 10, 0.2)
            self.expect(row is not None, "the new plate is not in the grid")
            self.expect(self.plate_count() == 2, "the plates changed after the dialog closed")

    def step_blocked_save(self):
        """Another client holds the user's row: "+" waits with its progress
        window, which stands above Plate Info; its Stop ends the save with a
        message and stores nothing, and the dialog then takes keys again."""
        with self.step("blocked-save"):
            cmd, env = self.mariadb(f"BEGIN; SELECT id FROM user WHERE name='{self.user}' FOR UPDATE; "
                                    "SELECT SLEEP(120);", self.db_main)
            locker = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.cleanups.append(locker.kill)
            poll("the other client's lock", lambda: self.scalar(
                "SELECT COUNT(*) FROM information_schema.INNODB_TRX", None) != "0", 10, 0.2)
            x, y, w, h = self.geometry(self.dialog)
            self.click(x + 50, y + h - 30)  # "+", at the bottom left
            progress = self.wait_window("^Progress$", 20)
            time.sleep(1)  # still waiting: the lock holds for two minutes
            stack = run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=self.env).stdout
            order = [int(v, 16) for v in stack.split("#")[-1].replace(",", " ").split()]
            self.screenshot("blocked-save-waits")
            self.expect(int(progress) in order and int(self.dialog) in order and
                        order.index(int(progress)) > order.index(int(self.dialog)),
                        f"the progress window is not above Plate Info (stacking {order})")
            px, py, _, _ = self.geometry(progress)
            self.click(px + 285, py + 20)  # "Stop"
            self.refused("a save stopped while it waited", 2)
            locker.kill()
            locker.wait()

    def step_plate_dialog_place(self):
        """Plate Info opened again and again on a busy machine, closed with its
        close box and with Close, comes back where it was: where the window
        manager first put it, and after a drag where it was dropped."""
        def open_dialog():
            self.focus(self.main)
            self.main_button(0.7)  # "+"

        def close_button(wid):
            x, y, w, h = self.geometry(wid)
            self.click(x + w - 50, y + h - 30)  # "Close", at the bottom right

        with self.step("plate-dialog-keeps-its-place"), self.busy():
            self.keeps_its_place("Plate Info", open_dialog, (self.close_box, close_button))
            self.expect(self.plate_count() == 2, "opening and closing Plate Info changed the plates")

    def step_organism_dialog_place(self):
        """The organism dialog, opened with "New" in Plate Info and closed
        without storing, keeps its place as Plate Info does."""
        with self.step("organism-dialog-keeps-its-place"):
            self.focus(self.main)
            self.main_button(0.7)  # "+"
            plate = self.wait_window("^Plate Info$", 30)
            self.settled(plate, "Plate Info")
            numbers = self.scalar("SELECT COUNT(*) FROM catalognumber", self.db_main)

            def open_dialog():
                self.focus(plate)
                x, y, w, _ = self.geometry(plate)
                self.click(x + w - 138, y + 217)  # "New", right of the catalogue number

            with self.busy():
                self.keeps_its_place("Organism", open_dialog,
                                     (self.clicking(50, 23), self.close_box, self.pressing("alt+F4")),  # Cancel first
                                     12, 5)
            self.focus(plate)
            self.key("Escape")
            self.wait_no_window("^Plate Info$", 30)
            self.expect(self.scalar("SELECT COUNT(*) FROM catalognumber", self.db_main) == numbers,
                        "closing the organism dialog stored a catalogue number")
            self.expect(self.plate_count() == 2, "opening and closing the organism dialog changed the plates")

    def step_held_list(self):
        """A technician chooses experiments while another client holds the
        plate table: every choice waits with the progress window, which says
        what it waits for and stands where it stood at its first showing. In
        turn the other client lets go (the experiment's plates are listed
        and the window goes) and the technician presses Stop (a message box
        comes, and the lists stay as they were)."""
        db = self.db_main
        user = "Held Technician"
        # Two experiments with different numbers of plates: the grid tells
        # which one is listed.
        experiments = (("Held One", 1), ("Held Three", 3))
        self.sql(f"INSERT INTO user (name) VALUES ('{user}')", db)
        serial = 0
        for name, count in experiments:
            self.sql(f"INSERT INTO experiment (name) VALUES ('{name}')", db)
            for k in range(count):
                serial += 1
                self.sql("INSERT INTO plate (barcode, name, userid, experimentid) SELECT "
                         f"'{300000000000000 + serial}', '{name} plate {k + 1}', u.id, e.id FROM user u, experiment e "
                         f"WHERE u.name='{user}' AND e.name='{name}'", db)
        plates = self.plate_count()
        marker = "e2e-plate-lock"
        lockers = []

        def take_lock():
            cmd, env = self.mariadb(f"LOCK TABLES plate WRITE; SELECT '{marker}', SLEEP(600);", db)
            p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            lockers.append(p)
            # Its SLEEP runs once the table is locked.
            return poll("the other client's lock", locker_session, 15, 0.1)

        def locker_session():
            return self.scalar("SELECT id FROM information_schema.processlist "
                               f"WHERE info LIKE '%{marker}%' AND id<>CONNECTION_ID()", None)

        def end_lockers():
            # Its session first: a client ended in its SLEEP leaves the lock
            # on the server for as long.
            session = locker_session()
            if session:
                self.sql(f"KILL {session}")
            for p in lockers:
                if p.poll() is None:
                    p.kill()
                    p.wait()

        self.cleanups.append(end_lockers)

        def box_text():
            """Which columns of the experiment box hold text, with the
            keyboard focus elsewhere (no cursor): the same columns, the
            same name."""
            self.click(grid[0] + 40, grid[3] - 10)  # empty grid, below the rows
            screen = self.capture()
            return tuple(xx for xx in range(x0 + 2, x1 - 30)
                         if any(max(screen.pixel(xx, yy)) < 90 for yy in range(box_y - 9, box_y + 10)))

        def choose(index, shown):
            """Picks experiment index from the box's drop-down list, where
            the row of the shown one is highlighted."""
            self.focus(self.main)
            y = box_y
            self.click(x1 - 8, y)  # the arrow opens the list under the box

            def highlight():
                """The top and height of the highlighted row (a shaded blue)."""
                s = self.capture()
                rows = [yy for yy in range(y + 20, y + 150)  # below the box and its focus frame
                        if s.pixel(x0 + 300, yy)[2] - s.pixel(x0 + 300, yy)[0] > 60]
                if not rows or rows[-1] - rows[0] + 1 != len(rows) or len(rows) < 10:
                    return None
                return rows[0], len(rows)

            top, height = poll("the drop-down list of experiments", highlight, 15, 0.2)
            self.click(x0 + 60, top + (index - shown) * height + height // 2)

        def wait_text(progress):
            """The bands of the lines of text beside Stop."""
            x, y, _, _ = self.geometry(progress)
            return self.capture().bands((0, 0, 0), (x + 336, y + 2, x + 611, y + 38), gap=1)

        def frame(wid):
            x, y, _, _ = self.geometry(wid)
            left, _, top, _ = (int(v) for v in run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], env=self.env)
                               .stdout.split("=")[1].split(","))
            return x - left, y - top

        with self.step("held-list"), self.busy():
            self.focus(self.main)
            # The experiment box is the second row under the database label;
            # the window does not move meanwhile.
            x0, y0, x1, y1 = self.drawn_db_label()
            box_y = y1 + 2 * (y1 - y0) + 14
            grid = self.grid_box(self.capture())
            self.scan("300000000000001")  # a plate of "Held One": its user and experiments are listed
            poll("the scanned plate's row", lambda: self.highlighted_row(self.capture()), 10, 0.2)
            poll("the plate of the first experiment", lambda: self.grid_rows() == experiments[0][1], 10, 0.2)
            names = {0: box_text()}
            shown, places = 0, []
            session = None
            for showing in range(6):
                stop = showing % 2 == 0
                if session is None:
                    session = take_lock()
                chosen = 1 - shown
                choose(chosen, shown)
                poll("the progress window", lambda: self.windows("^Progress$") or self.windows("^Sabrevo$"), 30, 0.1)
                self.expect(self.windows("^Progress$"), f"choice {showing + 1} of an experiment gave a message at "
                                                        "once, without waiting with the progress window")
                progress = self.windows("^Progress$")[0]
                place = self.settled(progress, f"showing {showing + 1} of the progress window")[:2], frame(progress)
                places.append(place)
                # Beside Stop it says what it waits for. Once the server has
                # been asked (after a few seconds), that another client holds
                # the data, on two lines; told twice, the other showings need
                # not wait that long.
                if showing < 2:
                    poll("the progress window to say that another client holds the data",
                         lambda: len(wait_text(progress)) == 2, 30, 0.5)
                else:
                    poll("the progress window to say what it waits for", lambda: wait_text(progress), 10, 0.5)
                if showing < 2 or place != places[0]:
                    self.screenshot(f"held-list-waits-{showing + 1}")
                self.expect(place == places[0], f"the progress window's showing {showing + 1} has its client area "
                                                f"at {place[0]} and its frame at {place[1]}; the first at "
                                                f"{places[0][0]} and {places[0][1]}")
                if stop:
                    px, py, _, _ = self.geometry(progress)
                    self.click(px + 285, py + 20)  # "Stop"
                    message = self.wait_window("^Sabrevo$", 30)
                    if showing == 0:
                        self.screenshot("held-list-stopped")
                    self.focus(message)
                    self.key("Return")
                    self.wait_no_window("^Sabrevo$")
                    self.wait_no_window("^Progress$")
                else:
                    self.sql(f"KILL {session}")  # the other client lets go
                    session = None
                    self.wait_no_window("^Progress$", 30)
                    shown = chosen
                poll(f"the plates of \"{experiments[shown][0]}\"",
                     lambda: self.grid_rows() == experiments[shown][1], 15, 0.2)
                text = box_text()
                self.expect(names.setdefault(shown, text) == text,
                            f"the experiment box does not show \"{experiments[shown][0]}\", whose plates are listed")
            self.expect(len(set(names.values())) == 2 and all(names.values()),
                        "the experiment box's text was not found")  # else its check saw nothing
            end_lockers()
            self.expect(self.plate_count() == plates, "choosing experiments changed the plates")
            log(f"the progress window showed {len(places)} times with its frame at {places[0][1]}")

    def step_database_setup_place(self):
        """Database Setup, opened from the settings panel and closed in every
        way, keeps its place as Plate Info does."""
        def open_window():
            self.focus(self.main)
            x, y, w, h = self.geometry(self.main)
            self.click(x + w - 71, y + h - 211)  # Database Setup, under Printer Setup

        with self.step("database-setup-keeps-its-place"):
            self.focus(self.main)
            self.main_button(0.1)  # Settings opens the panel, which stays open
            time.sleep(0.3)
            with self.busy():
                self.keeps_its_place("Manager", open_window, (self.clicking(50, 23), self.close_box,  # Close first
                                                              self.pressing("alt+F4"), self.pressing("Escape")),
                                     12, 5)
            self.focus(self.main)
            self.main_button(0.1)  # Settings again closes the panel

    def walk(self):
        self.set_up()
        self.step_start()
        self.step_database()
        self.step_database_window_place()
        self.insert_stored_plate()
        self.step_scan_unknown()
        self.step_scan()
        self.step_print_without_printer()
        self.step_print()
        self.step_help()
        if self.args.skip_plate_dialog:
            self.notes.append("the plate dialog steps were skipped")
        else:
            self.step_new_plate()
            self.step_plate_dialog_place()
            self.step_organism_dialog_place()
            self.step_remove()
        self.step_held_list()
        self.step_database_setup_place()
        self.step_administration()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--app", required=True, help="the program binary")
    p.add_argument("--setup-tool", required=True, help="sabrevo-local-setup")
    p.add_argument("--scripts", default=os.path.join(here, "..", "..", "scripts"), help="the project's scripts")
    p.add_argument("--artefacts", default=os.path.join(here, "e2e-artefacts"))
    p.add_argument("--skip-plate-dialog", action="store_true")
    args = p.parse_args()
    return drive(Road(args), "main road")


def drive(road, name):
    """Walks road and ends whatever it started, whatever the outcome; the
    exit code: 0 passed, 1 failed (naming the step), 77 skipped."""

    def terminated(signum, _frame):
        # CTest's timeout or an interrupt: still end what was started.
        raise StepFailure(f"terminated by signal {signum}")

    signal.signal(signal.SIGTERM, terminated)
    signal.signal(signal.SIGINT, terminated)
    t = time.monotonic()
    rc = 0
    try:
        road.walk()
        summary = f"{name} passed in {time.monotonic() - t:.0f} s"
        if road.notes:
            summary += "; notes: " + "; ".join(road.notes)
    except Skip as e:
        rc, summary = SKIP, f"{name} skipped: {e}"
    except StepFailure as e:
        rc, summary = 1, f"{name} FAILED at step {road.step_name}: {e}"
    except Exception as e:  # noqa: BLE001 - any fault is the step's failure
        rc, summary = 1, f"{name} FAILED at step {road.step_name}: {type(e).__name__}: {e}"
    if rc == 1:
        with contextlib.suppress(Exception):
            road.screenshot(f"failed-{road.step_name}")
    road.tear_down()
    print(f"e2e: {summary} (screenshots in {road.artefacts})", flush=True)
    return rc

if __name__ == "__main__":
    sys.exit(main())
