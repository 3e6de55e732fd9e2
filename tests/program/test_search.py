"""Search inside the real program: signed in to the demo service, a query typed in the header's box
shows its results with the results bar, marked words and the saved searches in the sidebar, and a
result opens in the reader."""
import time
import unittest

from harness import DesktopSession
from service import DemoService

RESULTS_SHOWN = """
    const count = document.querySelector('.search-count');
    return Boolean(count) && /result/.test(count.textContent)
        && document.querySelectorAll('#messages li.search-result').length > 0;
"""


class SearchInTheProgram(unittest.TestCase):
    def test_searching_the_demo_account_and_opening_a_result(self):
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)
                wd.wait_script("return document.querySelectorAll('#smart-list .smart-open').length === 2", 15)

                wd.type("#search", "invitation has:attachment")
                wd.execute("document.getElementById('search-form').requestSubmit()")
                wd.wait_script(RESULTS_SHOWN, 30)
                facts = wd.execute("""
                    const all = (css) => [...document.querySelectorAll(css)].map((n) => n.textContent);
                    return {title: document.getElementById('list-title').textContent,
                            count: document.querySelector('.search-count').textContent,
                            chips: all('.search-chip .search-chip-text'),
                            marks: new Set(all('#messages mark.search-hit').map((t) => t.toLowerCase())).size,
                            folders: new Set(all('#messages .search-folder')).size > 0,
                            barShown: !document.getElementById('search-bar').hidden};
                """)
                self.assertEqual(facts["title"], "Search: invitation has:attachment")
                self.assertRegex(facts["count"], r"^\d+ results?$")
                self.assertEqual(facts["chips"], ["words: invitation", "has attachment", "not Junk or Deleted"])
                self.assertEqual(facts["marks"], 1)
                self.assertTrue(facts["folders"])
                self.assertTrue(facts["barShown"])

                subject = wd.execute("return document.querySelector('#messages li.search-result .subject').textContent")
                wd.click("#messages li.search-result")
                wd.wait_script("return document.getElementById('msg-subject').textContent.length > 0", 20)
                self.assertEqual(wd.execute("return document.getElementById('msg-subject').textContent"), subject)
                time.sleep(1)  # let the reader paint before the picture is taken
                wd.screenshot("program-search")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
