""""Show original" inside the real program: signed in to the demo service, a delivered message's
source view opens from the reader's More menu with its summary and delivery trail, the download goes
through the desktop's save dialog and writes the message's bytes, and Escape returns to the reader."""
import os
import time
import unittest

from harness import DesktopSession
from service import DemoService

VIEW_SHOWN = "return Boolean(document.querySelector('#original-view[open] .orig-sum'))"


class ShowOriginalInTheProgram(unittest.TestCase):
    def test_show_original_of_a_demo_message(self):
        with DemoService() as demo, DesktopSession() as s:
            services = s.desktop_services()
            wd = s.webdriver().start()
            try:
                # The plain Inbox: the tabs are off (test_inbox_tabs.py has them).
                wd.reload_with({"pelora.tabs": "off"})
                wd.sign_in(demo.address, demo.password)
                # The newest message from someone else: the demo's mail from others arrives with a trail.
                wd.click("#messages li[data-id]")
                wd.wait_script("return !document.getElementById('reader-body').hidden", 20)
                wd.click("#msg-more-btn")
                wd.click("#msg-more-original")
                wd.wait_script(VIEW_SHOWN, 30)
                facts = wd.execute("""
                    const rows = [...document.querySelectorAll('.orig-sum tr')].map((r) => r.children[0].textContent);
                    return {rows, hops: document.querySelectorAll('.orig-hops tbody tr').length,
                            hash: location.hash, lead: document.querySelector('.orig-lead').textContent,
                            pills: [...document.querySelectorAll('.orig-sum .orig-pill')].map((p) => p.textContent),
                            width: document.getElementById('original-view').getBoundingClientRect().width,
                            innerWidth};
                """)
                self.assertEqual(facts["rows"][:3], ["Message ID", "Created at", "From"])
                for name in ("SPF", "DKIM", "DMARC", "Spam check", "Return-Path"):
                    self.assertIn(name, facts["rows"])
                self.assertGreaterEqual(facts["hops"], 2)
                self.assertRegex(facts["lead"], r"^\d+ hops, oldest first\.")
                self.assertTrue(facts["hash"].startswith("#original/"))
                self.assertEqual(facts["width"], facts["innerWidth"], "the view fills the window")
                time.sleep(1)
                wd.screenshot("program-original")

                target = os.path.join(s.home, "original.eml")
                services.answer_save_dialog(target)
                wd.click(".orig-primary")
                wd.wait_script("return document.querySelector('.orig-status').textContent === 'Downloaded'", 20)
                with open(target, "rb") as f:
                    saved = f.read()
                shown = wd.execute("return document.querySelector('.orig-raw').textContent.slice(0, 300);")
                self.assertTrue(saved.startswith(shown.replace("\n", "\r\n").encode("utf-8")[:250]))
                self.assertIn(b"\r\nReceived: from ", saved)

                wd.execute("document.getElementById('original-view').dispatchEvent(new Event('cancel', {cancelable: true}));")
                wd.wait_script("return !document.getElementById('original-view').open && location.hash === ''", 10)
                self.assertFalse(wd.execute("return document.getElementById('reader-body').hidden"))
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
