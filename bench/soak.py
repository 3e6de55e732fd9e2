#!/usr/bin/python3
"""Memory of the real program over hours, with new mail arriving.

Runs, in one private desktop session (Xvfb + session bus, tests/program/harness.py) and in a network
of its own (so that the demo service's port is free for the program tier meanwhile), the test build
of Pelora Mail signed in to the demo service in a window of 1400x900, and leaves it alone while the
service delivers a new message to the Inbox every `--mail-every` seconds (0: none, a constant page).
Every minute it reads the private memory (Private_Clean + Private_Dirty of smaps_rollup) of the web
process, of the rest of the program's process tree, and the rows shown. It prints a sample every
5 minutes and, at the end, the growth of the web process from the end of the settling time
(`--settle`, 15 minutes) to the end, its slope (least squares, MB/h) and the same for the rest of
the tree next to it. Memory only: nothing passes or fails.

    /usr/bin/python3 bench/soak.py [--minutes 120] [--mail-every 30] [--settle 15] [--csv FILE]
                                                                          (after tools/build test)
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
from harness import PROGRAM, DesktopSession, wait_for  # noqa: E402
from service import DemoService  # noqa: E402
from startup import descendants, in_own_network  # noqa: E402

def private_kib(pid):
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def command(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return ""


def sample(root_pid):
    """Private memory (KiB) of the largest web process and of the rest of the tree."""
    tree = descendants(root_pid)
    sizes = {pid: private_kib(pid) for pid in tree}
    web = [pid for pid in tree if command(pid).endswith("WebKitWebProcess")]
    page = max(web, key=lambda pid: sizes[pid]) if web else None
    return (sizes[page] if page else 0), sum(v for pid, v in sizes.items() if pid != page)


def slope_per_hour(points):
    """Least-squares slope of (minutes, MiB) points, in MiB per hour."""
    n = len(points)
    if n < 2:
        return float("nan")
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return 60 * sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=120)
    parser.add_argument("--mail-every", type=float, default=30, help="seconds between new messages (0: none)")
    parser.add_argument("--settle", type=float, default=15, help="minutes left out of the growth")
    parser.add_argument("--csv", help="also write every sample to this file")
    options = parser.parse_args()
    if not os.access(PROGRAM, os.X_OK):
        sys.exit(f"bench/soak.py: {PROGRAM} is missing (run tools/build test)")
    in_own_network()

    samples = []
    out = open(options.csv, "w") if options.csv else None
    if out:
        out.write("minute,web_mib,rest_mib,rows,delivered\n")
    with DemoService(exclusive=False) as demo, DesktopSession(screen="1600x1000x24") as s:
        wd = s.webdriver().start()
        try:
            wd.sign_in(demo.address, demo.password, rows_timeout=90)
            window = s.wait_window()
            s.xdotool("windowsize", window, "1400", "900")
            program = wait_for(lambda: next((pid for pid in descendants(s.procs[-1].pid)
                                             if command(pid) == PROGRAM), None), 10, what="the program's process")
            started = time.monotonic()
            next_mail = started + options.mail_every if options.mail_every > 0 else float("inf")
            next_sample = started
            delivered = 0
            end = started + options.minutes * 60
            while True:
                now = time.monotonic()
                if now >= next_mail:
                    delivered += 1
                    demo.deliver({"subject": f"Soak message {delivered}",
                                  "text": f"Message {delivered} of a long run.\n" * 20})
                    next_mail += options.mail_every
                if now >= next_sample:
                    minute = (now - started) / 60
                    web, rest = sample(program)
                    rows = wd.execute("return document.querySelectorAll('#messages li[data-id]').length")
                    samples.append((minute, web / 1024, rest / 1024))
                    if out:
                        out.write(f"{minute:.2f},{web / 1024:.1f},{rest / 1024:.1f},{rows},{delivered}\n")
                        out.flush()
                    if round(minute) % 5 == 0:
                        print(f"{minute:6.1f} min  web {web / 1024:7.1f} MiB  rest {rest / 1024:7.1f} MiB  "
                              f"rows {rows}  delivered {delivered}", file=sys.stderr, flush=True)
                    next_sample += 60
                if now >= end:
                    break
                time.sleep(max(0.0, min(next_mail, next_sample, end) - time.monotonic()))
            violations = demo.violations()
        finally:
            wd.quit()
    if out:
        out.close()

    late = [p for p in samples if p[0] >= options.settle]
    print(f"soak: {options.minutes:g} minutes in WebKitGTK, window 1400x900, "
          + (f"a new message every {options.mail_every:g} s" if options.mail_every > 0 else "no new mail")
          + f"; private memory, growth after the first {options.settle:g} minutes")
    print(f"{'process':14}{'start':>10}{'at settle':>12}{'end':>10}{'max after':>12}{'growth':>10}{'slope':>13}")
    for index, name in ((1, "web process"), (2, "rest of tree")):
        if not late:
            break
        first, settled, last = samples[0][index], late[0][index], samples[-1][index]
        top = max(p[index] for p in late)
        slope = slope_per_hour([(p[0], p[index]) for p in late])
        print(f"{name:14}{first:7.1f} MiB{settled:9.1f} MiB{last:7.1f} MiB{top:9.1f} MiB"
              f"{last - settled:+7.1f} MiB{slope:+8.1f} MiB/h")
    if violations:
        print("the service saw broken rules:", *violations, sep="\n  ")


if __name__ == "__main__":
    main()
