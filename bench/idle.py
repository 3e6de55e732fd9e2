#!/usr/bin/python3
"""What the program costs while nobody touches it: CPU of its whole process tree at rest.

For each state below, in a private desktop session of its own (Xvfb + session bus,
tests/program/harness.py) with the demo service, the test build of Pelora Mail is started by
WebKitWebDriver in a 1400x900 window, brought to the state, left alone to settle, and then the CPU
time of the program and all its descendants (UI, web and network processes) is counted over the
measuring time, as a percentage of one core. The X server's own CPU over the same time is shown
beside it. The floor is WebKitGTK's MiniBrowser showing a trivial local page, measured the same way
in the same run; the last column is each state over that floor.

  sign-in screen      the program's first screen, nothing typed
  moving              signed in, the photo background moving (as it starts on a desktop)
  still               signed in, the background still ("Animate ocean background" off)
  off                 signed in, the background switched off
  hidden to the tray  signed in, moving, the window closed to the tray
  minimised           signed in, moving, the window minimised (unmapped by the window manager)

    /usr/bin/python3 bench/idle.py [--settle S] [--measure S] [--only NAME ...] [--binary PATH]
                                                                          (after tools/build test)
--binary names another copy of the test build's program (one kept from before a change, say) to
measure instead, with the same service and settings; --env NAME=VALUE sets a variable in the
environment of the programs measured.
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "program"))
sys.path.insert(0, HERE)
from harness import DesktopSession, PROGRAM, SIGN_IN_SHOWN, WebDriver, wait_for  # noqa: E402
from service import DemoService  # noqa: E402
from startup import MINIBROWSER, TRIVIAL_PAGE, children, descendants  # noqa: E402

SCREEN = "1600x1000x24"
WINDOW = ("1400", "900")
TICKS = os.sysconf("SC_CLK_TCK")
# Targets, in % of one core.
TARGETS = {"sign-in screen": 2, "moving": 10, "still": 2, "off": 2, "hidden to the tray": 1, "minimised": 1}


def cpu_seconds(pids):
    """User and system time of these processes and of their children that have ended."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += sum(int(v) for v in fields[11:15])  # utime, stime, cutime, cstime
    return total / TICKS


def measure(root_pid, x_pid, settle, seconds):
    time.sleep(settle)
    tree = descendants(root_pid)
    start_tree, start_x, started = cpu_seconds(tree), cpu_seconds([x_pid]), time.monotonic()
    time.sleep(seconds)
    # Processes started meanwhile count from their start.
    end_tree = cpu_seconds(set(tree) | set(descendants(root_pid)))
    elapsed = time.monotonic() - started
    return {"tree": 100 * (end_tree - start_tree) / elapsed, "x": 100 * (cpu_seconds([x_pid]) - start_x) / elapsed}


class Window:
    """A program started by WebKitWebDriver in a fresh desktop session, its window 1400x900 and
    focused."""

    def __init__(self, session, binary, args=("--automation",), url=None):
        self.s = session
        driver = session.webdriver()
        driver_pid = session.procs[-1].pid
        self.wd = WebDriver(driver.base).start(args=args, binary=binary)
        if url:
            self.wd._call("POST", f"/session/{self.wd.session}/url", {"url": url})
        self.pid = wait_for(lambda: next(iter(children(driver_pid)), None), 20, what="the program's process")
        self.win = wait_for(lambda: session.xdotool("search", "--onlyvisible", "--pid", str(self.pid)).split(), 20,
                            what="the window")[0]
        session.xdotool("windowsize", self.win, *WINDOW)
        self.focus()

    def focus(self):
        self.s.xdotool("windowfocus", self.win)
        wait_for(lambda: self.s.xdotool("getwindowfocus") == self.win, 10, what="the window to have the focus")

    def stored(self, items):
        """Sets items of the page's local storage and loads the page anew, so that it reads them."""
        if not items:
            return
        self.wd.execute("for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);"
                        " window.__benchOld = true; location.reload(); return true;", items)
        wait_for(lambda: self.wd.execute("return !window.__benchOld && document.readyState === 'complete'"), 30,
                 what="the page to load again")

    def sign_in(self, demo, local=None):
        self.wd.wait_script(SIGN_IN_SHOWN, 30)
        self.stored(local)
        self.wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=60)
        # The background starts once the Inbox is drawn and the page is idle.
        self.wd.wait_script("const a = document.getElementById('app'); return a.classList.contains('ocean-on')"
                            " || document.querySelector('.ocean-bg') === null && performance.now() > 15000", 60)


def moving(w):
    w.wd.wait_script("return document.getElementById('app').classList.contains('ocean-animated')", 30)


def still(w):
    w.wd.wait_script("return document.getElementById('app').classList.contains('ocean-static')", 30)


def off(w):
    w.wd.wait_script("return !document.getElementById('app').classList.contains('ocean-on')", 30)


def to_tray(w):
    moving(w)
    w.s.close_window(w.win)
    wait_for(lambda: not w.s.is_viewable(w.win), 10, what="the window to hide")


def minimise(w):
    # No window manager runs in this session: the unmap is what an ICCCM window manager does when it
    # minimises a window, and what the toolkit takes as minimised.
    moving(w)
    w.s.xdotool("windowunmap", w.win)
    wait_for(lambda: not w.s.is_viewable(w.win), 10, what="the window to be minimised")


# name: (items of local storage, what brings the signed-in window to the state)
SIGNED_IN = {
    "moving": ({}, moving),
    "still": ({"pelora.ocean.animate": "0"}, still),
    "off": ({"pelora.ocean": "off"}, off),
    "hidden to the tray": ({}, to_tray),
    "minimised": ({}, minimise),
}


def run_state(name, program, settle, seconds, env):
    with DesktopSession(screen=SCREEN) as s, tempfile.TemporaryDirectory() as tmp:
        s.env.update(env)
        x_pid = s.procs[0].pid
        if name == "floor":
            page = os.path.join(tmp, "trivial.html")
            with open(page, "w") as f:
                f.write(TRIVIAL_PAGE)
            w = Window(s, MINIBROWSER, ("--automation",), "file://" + page)
            return measure(w.pid, x_pid, settle, seconds)
        if name == "sign-in screen":
            w = Window(s, program)
            w.wd.wait_script(SIGN_IN_SHOWN, 30)
            return measure(w.pid, x_pid, settle, seconds)
        local, reach = SIGNED_IN[name]
        s.desktop_services(tray_host=True)
        # The demo port is shared with the program tier of the whole machine: held for one state only.
        with DemoService() as demo:
            w = Window(s, program)
            w.sign_in(demo, local)
            reach(w)
            return measure(w.pid, x_pid, settle, seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--settle", type=float, default=40)
    parser.add_argument("--measure", type=float, default=60)
    parser.add_argument("--only", nargs="*", choices=["floor", *TARGETS], help="measure only these states")
    parser.add_argument("--binary", default=PROGRAM, help="the program to measure (default: the test build's)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable of the measured programs' environment")
    options = parser.parse_args()
    for path in (options.binary, MINIBROWSER):
        if not os.access(path, os.X_OK):
            sys.exit(f"bench/idle.py: {path} is missing (run tools/build test; MiniBrowser comes with "
                     "libwebkit2gtk-4.1-0)")
    names = options.only or ["floor", *TARGETS]
    if "floor" not in names:
        names = ["floor", *names]
    results = {}
    for name in names:
        results[name] = run_state(name, options.binary, options.settle, options.measure,
                                  dict(item.split("=", 1) for item in options.env))
        print(f"{name}: {results[name]['tree']:.1f} % (X server {results[name]['x']:.1f} %)", file=sys.stderr)

    floor = max(results["floor"]["tree"], 0.01)
    print(f"CPU at rest, % of one core, over {options.measure:.0f} s after {options.settle:.0f} s to settle "
          f"(window {'x'.join(WINDOW)})")
    print(f"{'state':22}{'program':>9}{'X server':>10}{'target':>8}{'x floor':>9}")
    for name, r in results.items():
        label = "floor (MiniBrowser)" if name == "floor" else name
        target = f"{TARGETS[name]}" if name in TARGETS else ""
        print(f"{label:22}{r['tree']:9.1f}{r['x']:10.1f}{target:>8}{r['tree'] / floor:8.1f}x")


if __name__ == "__main__":
    main()
