#!/usr/bin/python3
"""The mailbox page in the real program (WebKitGTK) next to the floor of its own requests.

Runs, in one private desktop session (Xvfb + session bus, tests/program/harness.py), the test build
of Pelora Mail against the demo service with 10,000 more messages in the Inbox (`--extra`), and
measures in the page, for each step, the time from the user's action to the rows in place in the
list and to the rows painted (two animation frames later; on a busy machine WebKitGTK's frames
under Xvfb can come seconds apart, so both are printed):
  - sign-in -> rows: from submitting the sign-in form to the Inbox's first rows,
  - folder switch: from a click on Sent, then on the Inbox, to that folder's rows (50 rows drawn),
  - 500 rows: "Load more" until 500 rows show; the last press draws all 500,
  - unchanged poll: the quiet refresh the page runs every 30 seconds (started here by the page's
    own return-to-window handler), with nothing changed on the server; the list's mutations are
    counted (none expected: an unchanged refresh leaves the list alone, so no layout follows).
Beside each step, in the same web view and the same run, a bare client replays the requests the
page made for it (those started before the rows were in place), with nothing drawn: requests that
overlapped in the page run together, the next group after the last has answered. The ratio
page / bare says what the page adds to its requests. Timing only: nothing passes or fails.

    /usr/bin/python3 bench/mailbox-page.py [--rounds N] [--extra N]     (after tools/build test)
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
from harness import PROGRAM, SIGN_IN_SHOWN, DesktopSession  # noqa: E402
from service import DemoService  # noqa: E402

# The page's requests, recorded from here on: url, method, headers, body, start and end (headers in).
RECORDER = """
if (!window.__rec) {
  const base = window.fetch.bind(window);
  const rec = window.__rec = {on: false, list: []};
  window.fetch = async (input, init = {}) => {
    const entry = rec.on ? {url: String(typeof input === 'string' ? input : input.url), method: init.method || 'GET',
      headers: [...new Headers(init.headers || {})], body: typeof init.body === 'string' ? init.body : null,
      start: performance.now(), end: null} : null;
    if (entry) rec.list.push(entry);
    try { return await base(input, init); } finally { if (entry) entry.end = performance.now(); }
  };
}
return true;
"""

# Shared by the steps: waiting (on short timers, not frames), the rows in place and then painted,
# the recording of one step.
STEP = """
const frame = () => new Promise((r) => requestAnimationFrame(r));
const tick = () => new Promise((r) => setTimeout(r, 4));
const until = async (test, limit = 120000) => {
  const end = performance.now() + limit;
  while (!test()) { if (performance.now() > end) throw 'timed out'; await tick(); }
};
const rows = () => document.querySelectorAll('#messages li[data-id]');
const begin = () => { window.__rec.list = []; window.__rec.on = true; return performance.now(); };
const finish = async (t0) => {
  const placed = performance.now();
  await frame(); await frame();
  const painted = performance.now();
  const quiet = performance.now() + 400;
  await until(() => performance.now() > quiet && window.__rec.list.every((e) => e.end !== null));
  window.__rec.on = false;
  // The bare client makes the JMAP requests of the step (not the live stream's, which never ends).
  const jmap = (e) => /\\/jmap\\/(?!eventsource)/.test(e.url) && !/\\/set"/.test(e.body || '');
  return {placed: placed - t0, ms: painted - t0, rows: rows().length,
          requests: window.__rec.list.filter((e) => e.start < placed && jmap(e))};
};
"""

SIGN_IN = STEP + """
const [user, password] = args;
document.getElementById('login-user').value = user;
document.getElementById('login-pass').value = password;
const t0 = begin();
document.getElementById('login-form').requestSubmit();
await until(() => rows().length > 0);
return await finish(t0);
"""

OPEN_FOLDER = STEP + """
const [role, title] = args;
for (const li of rows()) li.__old = true;
const t0 = begin();
document.querySelector(`#folder-list li[data-role="${role}"] button`).click();
await until(() => document.getElementById('list-title').textContent === title && rows().length > 0 && !rows()[0].__old);
return await finish(t0);
"""

LOAD_MORE = STEP + """
const before = rows().length;
const t0 = begin();
document.getElementById('more-btn').click();
await until(() => rows().length > before);
return await finish(t0);
"""

POLL = STEP + """
const list = document.getElementById('messages');
let changes = 0;
const watch = new MutationObserver((records) => { changes += records.length; });
watch.observe(list, {subtree: true, childList: true, attributes: true, characterData: true});
const t0 = begin();
document.dispatchEvent(new Event('visibilitychange'));
await frame();
await until(() => window.__rec.list.length > 0 && window.__rec.list.every((e) => e.end !== null));
const out = await finish(t0);
watch.disconnect();
return {...out, changes};
"""

# The bare client: the recorded requests again, in groups of those that overlapped, answers parsed.
REPLAY = """
const list = [...args[0]].sort((a, b) => a.start - b.start);
const waves = [];
let wave = [], end = -Infinity;
for (const e of list) {
  if (wave.length > 0 && e.start >= end) { waves.push(wave); wave = []; end = -Infinity; }
  wave.push(e);
  end = Math.max(end, e.end);
}
if (wave.length > 0) waves.push(wave);

const t0 = performance.now();
for (const group of waves) {
  await Promise.all(group.map(async (e) => {
    const response = await window.fetch(e.url, {method: e.method, headers: e.headers, body: e.body ?? undefined});
    const text = await response.text();
    if ((response.headers.get('content-type') || '').includes('json')) JSON.parse(text);
  }));
}
return {ms: performance.now() - t0, waves: waves.length};
"""


def run(wd, body, *args):
    answer = wd.run(body, *args, timeout=180)
    if "err" in answer:
        raise RuntimeError(answer["err"])
    return answer["ok"]


def measured(wd, body, *args):
    step = run(wd, body, *args)
    bare = run(wd, REPLAY, step["requests"])
    return {"placed": step["placed"], "ms": step["ms"], "bare": bare["ms"], "rows": step["rows"],
            "requests": len(step["requests"]), "changes": step.get("changes")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--extra", type=int, default=10000)
    options = parser.parse_args()
    if not os.access(PROGRAM, os.X_OK):
        sys.exit(f"bench/mailbox-page.py: {PROGRAM} is missing (run tools/build test)")

    results = {}

    def keep(name, value):
        results.setdefault(name, []).append(value)

    with DemoService(extra=options.extra) as demo, DesktopSession(screen="1600x1000x24") as s:
        wd = s.webdriver().start()
        # A step may outlast WebDriver's usual 30 seconds for a script on a busy machine.
        wd.set_script_timeout(180000)
        try:
            for round_ in range(options.rounds + 1):
                # A fresh page each round: signed out, then the page loaded again.
                if round_ > 0:
                    wd.execute("document.getElementById('signout-btn').click(); return true;")
                    wd.wait_script(SIGN_IN_SHOWN, 60)
                    wd.execute("window.__old = true; location.reload(); return true;")
                    wd.wait_script("return !window.__old && !document.getElementById('login').hidden", 60)
                wd.wait_script(SIGN_IN_SHOWN, 60)
                wd.execute(RECORDER)
                steps = [("sign-in -> rows", measured(wd, SIGN_IN, demo.address, demo.password))]
                steps.append(("open Sent", measured(wd, OPEN_FOLDER, "sent", "Sent Items")))
                steps.append(("open Inbox (50 rows)", measured(wd, OPEN_FOLDER, "inbox", "Inbox")))
                for _ in range(9):
                    more = measured(wd, LOAD_MORE)
                steps.append((f"load more -> {more['rows']} rows", more))
                steps.append(("unchanged poll", measured(wd, POLL)))
                # The first round warms up (code compiled, the service's caches filled).
                if round_ > 0:
                    for name, value in steps:
                        keep(name, value)
                print(f"round {round_}/{options.rounds} done" + (" (warm-up)" if round_ == 0 else ""),
                      file=sys.stderr)
            violations = demo.violations()
        finally:
            wd.quit()

    print(f"mailbox page in WebKitGTK, demo account with {options.extra:,} more messages, "
          f"median of {options.rounds} rounds after a warm-up")
    print("  in place: the rows in the list (the poll: its answers handled); painted: two frames later;")
    print("  bare: the same JMAP requests replayed in the same web view, nothing drawn")
    print(f"{'step':26}{'rows':>6}{'requests':>10}{'bare':>10}{'in place':>10}{'painted':>10}"
          f"{'placed/bare':>13}{'painted/bare':>14}{'list changes':>14}")
    for name, values in results.items():
        med = {k: statistics.median(v[k] for v in values) for k in ("placed", "ms", "bare", "rows", "requests")}
        changes = values[0]["changes"]
        print(f"{name:26}{med['rows']:>6.0f}{med['requests']:>10.0f}{med['bare']:>7.0f} ms{med['placed']:>7.0f} ms"
              f"{med['ms']:>7.0f} ms{med['placed'] / med['bare']:>12.2f}x{med['ms'] / med['bare']:>13.2f}x"
              f"{'' if changes is None else max(v['changes'] for v in values):>14}")
    if violations:
        print("the service saw broken rules:", *violations, sep="\n  ")


if __name__ == "__main__":
    main()
