"""The reader in the real program (WebKitGTK): the HTML sanitiser's case table, the same table the
Chromium tier runs; an HTML message of the demo account with its pictures, and its print dialog."""
import json
import os
import time
import unittest

from harness import DesktopSession, REPO, wait_for
from service import DemoService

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


FRAME_READY = """
    const frame = document.getElementById('msg-frame');
    const img = frame.contentDocument && frame.contentDocument.querySelector('img[alt="The lake at dawn"]');
    return Boolean(frame.dataset.message && img && img.complete && img.naturalWidth > 0);
"""


class ReaderJourney(unittest.TestCase):
    def test_an_html_message_of_the_demo_account_with_its_pictures_and_print(self):
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)
                row = wd.execute("""
                    const li = [...document.querySelectorAll('#messages li[data-id]')]
                      .find((r) => r.textContent.includes('Your week in pictures'));
                    return li && li.getAttribute('data-id');""")
                self.assertTrue(row)
                wd.click_row(row)
                wd.wait_script(FRAME_READY, 20)
                facts = wd.execute("""
                    const frame = document.getElementById('msg-frame');
                    return {bar: !document.getElementById('images-bar').hidden,
                            sandbox: frame.getAttribute('sandbox'),
                            cards: [...document.querySelectorAll('#msg-attachments .att-name')].map((n) => n.textContent),
                            subject: document.getElementById('msg-subject').textContent};""")
                self.assertEqual(facts, {"bar": True, "sandbox": "allow-same-origin allow-popups allow-popups-to-escape-sandbox",
                                         "cards": ["Route map.pdf"], "subject": "Your week in pictures"})
                time.sleep(1)
                wd.screenshot("program-reader-html")
                wd.click("#images-btn")
                wd.wait_script("return document.getElementById('images-bar').hidden", 10)
                wd.wait_script(FRAME_READY, 20)
                # The page's own print function is called with the printout in place. A web view driven
                # by WebDriver shows no dialog for a page's print, so the dialog is then asked of the same
                # web view through the shell and must open over the printout.
                wd.execute("""
                    const print = window.print.bind(window);
                    window.__printed = [];
                    window.print = () => {
                      window.__printed.push([document.body.classList.contains('printing'), document.querySelectorAll('#print-root .pr-body').length]);
                      return print();
                    };""")
                wd.click("#print-btn")
                wd.click('#print-menu [data-print="one"]')
                wd.wait_script("return window.__printed.length === 1", 20)
                self.assertEqual(wd.execute("return window.__printed"), [[True, 1]])
                wd.execute("document.body.classList.add('printing'); __SHELL__.invokeCommand('print_page', {});")
                dialog = wait_for(lambda: s.window_ids("Print"), 20, what="the print dialog")
                time.sleep(1)
                s.screenshot("program-reader-print")
                s.close_window(dialog[0])
                wait_for(lambda: not s.window_ids("Print"), 10, what="the print dialog to close")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()

    def test_a_long_message_shows_its_start_then_the_whole_of_it(self):
        lines = [f"Line {i} of a long letter, with words enough to fill a line of the reader." for i in range(5000)]
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)
                demo.deliver({"subject": "A very long letter", "text": "\n".join(lines)})
                row = wd.wait_script("""
                    const li = [...document.querySelectorAll('#messages li[data-id]')]
                      .find((r) => r.textContent.includes('A very long letter'));
                    return li && li.getAttribute('data-id');""", 60)
                wd.click_row(row)
                wd.wait_script(f"return document.getElementById('msg-frame').dataset.message === '{row}'", 30)
                wd.wait_script("""
                    const body = document.getElementById('msg-frame').contentDocument.body;
                    return body.textContent.includes('Line 4999 ');""", 60)
                facts = wd.execute("""
                    const frame = document.getElementById('msg-frame');
                    return {text: frame.contentDocument.body.textContent.trim(),
                            height: frame.getBoundingClientRect().height};""")
                self.assertEqual(facts["text"], "\n".join(lines))
                self.assertGreater(facts["height"], 20000)
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
