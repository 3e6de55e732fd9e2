"""The live-update stream in WebKitGTK: a service that answers the stream with 204 (no body) is asked
again after 2, 4, 8 seconds, and the link is never reported up."""
import unittest

from harness import DesktopSession
from service import DemoService

LOADED = "return document.readyState === 'complete'"

# The pauses are read from the timers the client sets between two tries, not from the clock, which a
# busy machine stretches.
WATCH = """
const { Jmap } = await import('/client.js');
const jmap = new Jmap(Jmap.basic(args[0], args[1]));
await jmap.connect();
const asked = [];
const pauses = [];
const { fetch, setTimeout } = window;
window.fetch = (url, options) => {
  if (String(url).includes('/jmap/eventsource/')) asked.push(performance.now());
  return fetch(url, options);
};
window.setTimeout = (fn, ms, ...rest) => {
  if (asked.length > 0) pauses.push([asked.length, ms]);
  return setTimeout(fn, ms, ...rest);
};
const statuses = [];
const stop = jmap.watch({ onChange() {}, onStatus: (up) => statuses.push(up) });
while (asked.length < 3) await new Promise((r) => setTimeout(r, 100));
stop();
Object.assign(window, { fetch, setTimeout });
return { asked, pauses, statuses };
"""


class LiveStreamWithoutBody(unittest.TestCase):
    def test_a_204_answer_is_retried_with_growing_pauses_and_never_reported_up(self):
        with DemoService(faults=[{"route": "eventsource", "status": 204}]) as demo, DesktopSession() as session:
            wd = session.webdriver().start()
            try:
                wd.wait_script(LOADED)
                result = wd.run(WATCH, demo.address, demo.password, timeout=60)
            finally:
                wd.quit()
            self.assertIn("ok", result, result)
            asked = result["ok"]["asked"]
            statuses = result["ok"]["statuses"]
            # After the first try one pause of 2 s, after the second one of 4 s, each kept.
            self.assertEqual([p for p in result["ok"]["pauses"] if p[0] < 3], [[1, 2000], [2, 4000]])
            gaps = [asked[1] - asked[0], asked[2] - asked[1]]
            self.assertTrue(gaps[0] >= 1900 and gaps[1] >= 3900, gaps)
            self.assertTrue(statuses and all(up is False for up in statuses), statuses)
            self.assertEqual(demo.violations(), [])


if __name__ == "__main__":
    unittest.main()
