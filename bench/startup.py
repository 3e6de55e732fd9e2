#!/usr/bin/python3
"""Start-up cost of the program next to the floor of any WebKitGTK shell.

Runs, in one private desktop session (Xvfb + session bus, tests/program/harness.py), the test
build of Pelora Mail and WebKitGTK's own MiniBrowser loading a trivial local page, in turns, and
measures for each run:
  - mapped: time from starting the program to its window being mapped on the screen,
  - loaded: time from starting the program to its page being fully loaded,
  - rss / pss: resident memory of the program and its web processes one second after the load.
Both programs are started the same way, by WebKitWebDriver (the test build's automation switch),
so the driver's own overhead is in both columns. Prints the medians and the ratios.

With --remembered, Pelora Mail starts signed in (a sign-in kept on the device, against the demo
service, in a network of its own) and the time from its start to the Inbox's rows painted (two
animation frames after they are seen) is printed next to MiniBrowser's trivial page.

    /usr/bin/python3 bench/startup.py [--rounds N] [--remembered]       (after tools/build test)
"""
import contextlib
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
from harness import DesktopSession, INSTANCE_BUS_NAME, PROGRAM, ROWS_SHOWN, WebDriver, wait_for  # noqa: E402

OWN_NETWORK = "PELORA_BENCH_OWN_NETWORK"
# Two animation frames after the rows are there: the wall-clock time they were painted.
ROWS_PAINTED = """const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));"""


def in_own_network():
    """Runs this script again in a network namespace of its own, its loopback up and the default
    route on it (so that the desktop counts the network as up): the demo service's fixed port there
    is nobody else's."""
    if os.environ.get(OWN_NETWORK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        return
    argv = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    os.environ[OWN_NETWORK] = "1"
    os.execvp("unshare", argv + ["--", sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]])


MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
TRIVIAL_PAGE = "<!doctype html><html><head><meta charset=utf-8><title>Trivial</title></head>" \
               "<body><h1>Trivial</h1><p>A local page.</p></body></html>"


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children(p)
    return out


def memory_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


class Run:
    def __init__(self, session, driver_pid, driver_url):
        self.session = session
        self.driver_pid = driver_pid
        self.driver_url = driver_url

    def measure(self, binary, args, url=None, rows=False):
        known = set(children(self.driver_pid))
        mapped = {}
        stop = threading.Event()

        def watch(started):
            while not stop.is_set():
                new = [c for c in children(self.driver_pid) if c not in known]
                if new:
                    mapped["pid"] = new[0]
                    if self.session.xdotool("search", "--onlyvisible", "--pid", str(new[0])):
                        mapped["t"] = time.monotonic() - started
                        return
                time.sleep(0.005)

        wd = WebDriver(self.driver_url)
        started = time.monotonic()
        watcher = threading.Thread(target=watch, args=(started,))
        watcher.start()
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        wd.session = wd._call("POST", "/session", caps)["value"]["sessionId"]
        if url:
            wd._call("POST", f"/session/{wd.session}/url", {"url": url})
        wait_for(lambda: wd.execute("return document.readyState === 'complete' && location.href !== 'about:blank'"),
                 30, interval=0.005, what="the page to load")
        loaded = time.monotonic() - started
        if rows:
            wait_for(lambda: wd.execute(ROWS_SHOWN), 60, interval=0.005, what="the Inbox's rows")
            painted = wd.execute_async(ROWS_PAINTED) / 1000
            loaded = painted - (time.time() - (time.monotonic() - started))
        watcher.join(10)
        stop.set()
        time.sleep(1)
        rss, pss = memory_kib(descendants(mapped["pid"]))
        wd.quit()
        wait_for(lambda: mapped["pid"] not in children(self.driver_pid), 15, what="the program to end")
        return {"mapped": mapped.get("t", float("nan")), "loaded": loaded, "rss": rss, "pss": pss}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--remembered", action="store_true", help="signed in: time to the Inbox's rows painted")
    options = parser.parse_args()
    if options.remembered:
        in_own_network()
    from service import DemoService
    for path in (PROGRAM, MINIBROWSER):
        if not os.access(path, os.X_OK):
            sys.exit(f"bench/startup.py: {path} is missing (run tools/build test; MiniBrowser comes with "
                     "libwebkit2gtk-4.1-0)")

    results = {"Pelora Mail": [], "MiniBrowser": []}
    demo = DemoService(exclusive=False) if options.remembered else contextlib.nullcontext()
    with demo, DesktopSession(screen="1600x1000x24") as s, tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "trivial.html")
        with open(page, "w") as f:
            f.write(TRIVIAL_PAGE)
        driver = s.webdriver()
        driver_pid = s.procs[-1].pid
        if options.remembered:
            # Signed in once with "Keep me signed in"; every round after starts signed in.
            wd = WebDriver(driver.base).start()
            wd.wait_script("return !document.getElementById('login').hidden", 60)
            wd.click("#login-remember")
            wd.sign_in(demo.address, demo.password, rows_timeout=60)
            if '"remember":true' not in wd.execute("return localStorage.getItem('pelora.accounts')"):
                sys.exit("bench/startup.py: the sign-in was not kept")
            wd.quit()
            wait_for(lambda: not s.name_has_owner(INSTANCE_BUS_NAME), 10)
        run = Run(s, driver_pid, driver.base)
        for round_ in range(options.rounds):
            results["Pelora Mail"].append(run.measure(PROGRAM, ["--automation"], rows=options.remembered))
            wait_for(lambda: not s.name_has_owner(INSTANCE_BUS_NAME), 10)
            results["MiniBrowser"].append(run.measure(MINIBROWSER, ["--automation"], "file://" + page))
            print(f"round {round_ + 1}/{options.rounds} done", file=sys.stderr)

    med = {name: {k: statistics.median(r[k] for r in runs) for k in ("mapped", "loaded", "rss", "pss")}
           for name, runs in results.items()}
    ours, floor = med["Pelora Mail"], med["MiniBrowser"]
    print(f"start-up, median of {options.rounds} rounds (WebKitWebDriver starts both)"
          + ("; Pelora Mail signed in: its page loaded is the Inbox's rows painted" if options.remembered else ""))
    print(f"{'':14}{'Pelora Mail':>14}{'MiniBrowser':>14}{'ratio':>9}")
    for key, label, scale, unit in (("mapped", "mapped", 1000, "ms"), ("loaded", "page loaded", 1000, "ms"),
                                    ("rss", "RSS", 1 / 1024, "MiB"), ("pss", "PSS", 1 / 1024, "MiB")):
        a, b = ours[key] * scale, floor[key] * scale
        print(f"{label:14}{a:11.0f} {unit:3}{b:11.0f} {unit:3}{a / b:8.2f}x")


if __name__ == "__main__":
    main()
