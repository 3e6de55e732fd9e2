"""The reader in the real program (WebKitGTK): the HTML sanitiser's case table, the same table the
Chromium tier runs."""
import json
import os
import unittest

from harness import DesktopSession, REPO

LOADED = "return document.readyState === 'complete'"

with open(os.path.join(REPO, "tests", "fixtures", "sanitiser-cases.json"), encoding="utf-8") as f:
    CASES = json.load(f)


class Sanitiser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().__enter__()
        cls.wd = cls.session.webdriver().start()
        cls.wd.wait_script(LOADED)

    @classmethod
    def tearDownClass(cls):
        cls.wd.quit()
        cls.session.__exit__(None, None, None)

    def test_case_table_gives_the_same_text_as_in_chromium(self):
        answer = self.wd.run("""
            const editor = await import('/editor.js');
            const cases = args[0];
            window.__ran = false;
            return {
              sanitizeHtml: cases.sanitizeHtml.map((c) => {
                const out = editor.sanitizeHtml(c.html);
                return [out, editor.sanitizeHtml(out)];
              }),
              htmlToText: cases.htmlToText.map((c) => editor.htmlToText(c.html)),
              escapeHtml: cases.escapeHtml.map((c) => editor.escapeHtml(c.value)),
            };""", CASES)
        self.assertIn("ok", answer, answer)
        got = answer["ok"]
        for case, (out, again) in zip(CASES["sanitizeHtml"], got["sanitizeHtml"]):
            with self.subTest(case["name"]):
                self.assertEqual(out, case["out"])
                self.assertEqual(again, case["out"])
        for case, text in zip(CASES["htmlToText"], got["htmlToText"]):
            with self.subTest(case["name"]):
                self.assertEqual(text, case["text"])
        for case, out in zip(CASES["escapeHtml"], got["escapeHtml"]):
            with self.subTest(case["name"]):
                self.assertEqual(out, case["out"])


if __name__ == "__main__":
    unittest.main()
