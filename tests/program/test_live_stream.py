"""The live-update stream in WebKitGTK: a service that answers the stream with 204 (no body) is asked
again after 2, 4, 8 seconds, and the link is never reported up."""
import unittest

from harness import DesktopSession
from service import DemoService

LOADED = "return document.readyState === 'complete'"

WATCH = """
const { Jmap } = await import('/client.js');
const jmap = new Jmap(Jmap.basic(args[0], args[1]));
await jmap.connect();
const asked = [];
const original = window.fetch;
window.fetch = (url, options) => {
  if (String(url).includes('/jmap/eventsource/')) asked.push(performance.now());
  return original(url, options);
};
const statuses = [];
const stop = jmap.watch({ onChange() {}, onStatus: (up) => statuses.push(up) });
const started = performance.now();
while (asked.length < 3 && performance.now() - started < 20000) await new Promise((r) => setTimeout(r, 100));
stop();
window.fetch = original;
return { asked, statuses };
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
            self.assertGreaterEqual(len(asked), 3, asked)
            gaps = [asked[1] - asked[0], asked[2] - asked[1]]
            self.assertTrue(1900 <= gaps[0] < 3900 and 3900 <= gaps[1] < 7900, gaps)
            self.assertTrue(statuses and all(up is False for up in statuses), statuses)
            self.assertEqual(demo.violations(), [])


if __name__ == "__main__":
    unittest.main()
