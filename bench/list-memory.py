#!/usr/bin/python3
"""Memory and scrolling of a long message list in the real program (WebKitGTK).

Runs, in one private desktop session (Xvfb + session bus, tests/program/harness.py) and in a network
of its own, the test build of Pelora Mail signed in to the demo service with `--extra` more messages
in the Inbox, in a window of 1400x900. It reads the private memory (Private_Clean + Private_Dirty)
of the web process with the Inbox's first page shown (the baseline) and scrolls that page from top
to bottom and back, one step of 400 px per animation frame; then presses "Load more" until `--rows`
rows are loaded, reads the memory again, scrolls the whole list the same way and reads it a third
time. Each reading is the median of five, a second apart, after the page has been left alone for
`--settle` seconds. Prints the growth per loaded row and the frame times of both scrolls (the gap
between animation frames), the long list's next to the first page's. Memory and timing only:
nothing passes or fails.

    /usr/bin/python3 bench/list-memory.py [--rows 2000] [--extra 3000] [--settle 10]
                                                                          (after tools/build test)
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
from harness import PROGRAM, DesktopSession, wait_for  # noqa: E402
from service import DemoService  # noqa: E402
from startup import descendants, in_own_network  # noqa: E402
from soak import command, private_kib  # noqa: E402

# The rows loaded: the size a row of a long list gives (only the rows near the view are drawn), else
# the rows in the list.
ROW_COUNT = """
const rows = document.querySelectorAll('#messages li[data-id]');
return Number(rows[0]?.getAttribute('aria-setsize') ?? rows.length);
"""

LOAD_MORE = """
const done = arguments[arguments.length - 1];
const [want] = arguments;
const count = () => { %s };
const button = document.getElementById('more-btn');
const step = () => {
  if (count() >= want || button.hidden) return done(count());
  const before = count();
  button.click();
  const wait = () => (count() > before || button.hidden ? step() : setTimeout(wait, 20));
  setTimeout(wait, 20);
};
step();
""" % ROW_COUNT

# Scrolls the list down to the end and back, a step per frame; answers the gaps between frames (ms).
SCROLL = """
const done = arguments[arguments.length - 1];
const list = document.getElementById('messages');
const gaps = [];
let last = null;
let down = true;
list.scrollTop = 0;
const frame = (now) => {
  if (last !== null) gaps.push(now - last);
  last = now;
  const end = list.scrollHeight - list.clientHeight;
  if (down) {
    list.scrollTop = Math.min(end, list.scrollTop + 400);
    if (list.scrollTop >= end - 1) down = false;
  } else {
    list.scrollTop = Math.max(0, list.scrollTop - 400);
    if (list.scrollTop <= 0) return done(gaps);
  }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""


def web_process(root):
    tree = descendants(root)
    web = [pid for pid in tree if command(pid).endswith("WebKitWebProcess")]
    return max(web, key=private_kib) if web else None


def reading(pid, settle):
    time.sleep(settle)
    values = []
    for _ in range(5):
        values.append(private_kib(pid) / 1024)
        time.sleep(1)
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--extra", type=int, default=3000)
    parser.add_argument("--settle", type=float, default=10)
    options = parser.parse_args()
    if not os.access(PROGRAM, os.X_OK):
        sys.exit(f"bench/list-memory.py: {PROGRAM} is missing (run tools/build test)")
    in_own_network()

    with DemoService(extra=options.extra, exclusive=False) as demo, DesktopSession(screen="1600x1000x24") as s:
        wd = s.webdriver().start()
        wd.set_script_timeout(600000)
        try:
            window = s.wait_window()
            s.xdotool("windowsize", window, "1400", "900")
            wd.sign_in(demo.address, demo.password, rows_timeout=90)
            program = wait_for(lambda: next((pid for pid in descendants(s.procs[-1].pid)
                                             if command(pid) == PROGRAM), None), 10, what="the program's process")
            web = web_process(program)
            first = wd.execute(ROW_COUNT)
            base = reading(web, options.settle)
            base_gaps = wd.execute_async(SCROLL)
            loaded = wd.execute_async(LOAD_MORE, options.rows)
            full = reading(web, options.settle)
            gaps = wd.execute_async(SCROLL)
            scrolled = reading(web, options.settle)
        finally:
            wd.quit()

    added = loaded - first
    print(f"message list in WebKitGTK, window 1400x900, demo account with {options.extra:,} more messages")
    print("private memory of the web process (median of 5 readings after the page rested)")
    print(f"{'state':34}{'rows':>7}{'memory':>12}{'growth':>12}{'per row':>11}")
    print(f"{'first page (baseline)':34}{first:>7}{base:>8.1f} MiB")
    for name, value in ((f"after loading {loaded} rows", full), ("after scrolling them", scrolled)):
        print(f"{name:34}{loaded:>7}{value:>8.1f} MiB{value - base:>+8.1f} MiB{(value - base) * 1024 / max(1, added):>7.1f} KiB")
    print("scrolling the list down to its end and back, 400 px a frame: the time between frames")
    print(f"{'list':34}{'frames':>7}{'median':>9}{'95th pct':>10}{'longest':>9}{'> 50 ms':>9}{'median / baseline':>19}")
    base_median = statistics.median(base_gaps)
    for name, values in ((f"first page (baseline), {first} rows", base_gaps), (f"{loaded} rows", gaps)):
        values = sorted(values)
        p95 = values[int(0.95 * (len(values) - 1))]
        print(f"{name:34}{len(values):>7}{statistics.median(values):>6.0f} ms{p95:>7.0f} ms{values[-1]:>6.0f} ms"
              f"{sum(g > 50 for g in values):>9}{statistics.median(values) / base_median:>18.2f}x")


if __name__ == "__main__":
    main()
