"""The Inbox tabs and "All mailboxes" inside the real program, signed in to the demo service: the
demo's Inbox sorted into Primary, Newsletters and Notifications with their counts, a tab chosen from
the bar; the demo's second account added through "Add another account", the sidebar's "All
mailboxes" with both accounts' counts, and switching back through it; the screens in both looks,
wide and narrow."""
import time
import unittest

from harness import ROWS_SHOWN, DesktopSession, shoot_looks, signed_in_window
from service import DemoService

TABS_COUNTED = """
    const tabs = [...document.querySelectorAll('#inbox-tabs .itab')];
    return tabs.length === 3 && tabs.every((t) => t.title !== '')
        && document.querySelectorAll('#folder-list li[data-tab] .count').length === 2;
"""
HOME = "alex.home@pelora.example"


class InboxTabsInTheProgram(unittest.TestCase):
    def test_tabs_and_all_mailboxes_of_the_demo(self):
        with DemoService() as demo, DesktopSession() as s:
            s.desktop_services()
            wd = s.webdriver().start()
            try:
                window = signed_in_window(s, wd, demo.address, demo.password)

                # The demo's Inbox is sorted on first opening: every tab holds mail.
                wd.wait_script(TABS_COUNTED, 30)
                facts = wd.execute("""
                    const tabs = [...document.querySelectorAll('#inbox-tabs .itab')];
                    return {ids: tabs.map((t) => t.id), titles: tabs.map((t) => t.title),
                            selected: tabs.map((t) => t.getAttribute('aria-selected')),
                            entries: [...document.querySelectorAll('#folder-list li[data-tab] span')]
                                .filter((n) => !n.classList.contains('count') && !n.classList.contains('fi'))
                                .map((n) => n.textContent)};
                """)
                self.assertEqual(facts["ids"], ["tab-primary", "tab-newsletter", "tab-notification"])
                self.assertEqual(facts["selected"], ["true", "false", "false"])
                self.assertRegex(facts["titles"][1], r"^\d+ unread of [1-9]\d*$")
                self.assertRegex(facts["titles"][2], r"^\d+ unread of [1-9]\d*$")
                self.assertEqual(facts["entries"], ["Newsletters", "Notifications"])
                shoot_looks(s, wd, window, "inbox-tabs")

                wd.click("#tab-newsletter")
                wd.wait_script("""return document.getElementById('tab-newsletter').getAttribute('aria-selected') === 'true'
                    && [...document.querySelectorAll('#messages li[data-id] .from')].length > 0
                    && [...document.querySelectorAll('#messages li[data-id] .from')].every((n) =>
                        ['The Morning Brief', 'Design Weekly', 'Rust & Bytes'].includes(n.textContent));""", 20)
                time.sleep(0.5)
                wd.screenshot("program-inbox-tabs-newsletters-light")

                # The demo's second account, added as a user would.
                wd.click("#account-btn")
                wd.click("#add-account-btn")
                wd.wait_script("return document.getElementById('add-dialog').open", 10)
                wd.click("#add-pelora")
                wd.sign_in(HOME, demo.password, rows=f"return document.getElementById('account-name').textContent === '{HOME}'")
                wd.wait_script(ROWS_SHOWN, 30)
                wd.wait_script("return document.querySelectorAll('#allboxes .ab-row .ab-count').length === 2", 30)
                rows = wd.execute("""
                    return [...document.querySelectorAll('#allboxes .ab-row')].map((b) =>
                        [b.querySelector('.ab-name').textContent, b.classList.contains('current'),
                         Number(b.querySelector('.ab-count')?.textContent ?? 0)]);
                """)
                self.assertEqual([r[0] for r in rows], [demo.address, HOME])
                self.assertEqual([r[1] for r in rows], [False, True])
                self.assertEqual(rows[1][2], 4)
                self.assertGreater(rows[0][2], 0)
                total = wd.execute("return document.querySelector('#allboxes .ab-total').textContent")
                self.assertEqual(total, f"All inboxes (2){rows[0][2] + rows[1][2]} new")
                self.assertEqual(wd.execute("return document.getElementById('acct-head').textContent"), HOME)
                shoot_looks(s, wd, window, "all-mailboxes")

                # Back to the demo account through its row.
                wd.execute("document.querySelector('#allboxes .ab-row:not(.current)').click()")
                wd.wait_script(f"return document.getElementById('account-name').textContent === '{demo.address}'", 30)
                wd.wait_script("return document.querySelector('#allboxes .ab-row.current .ab-name')?.textContent === arguments[0]"
                               .replace("arguments[0]", f"'{demo.address}'"), 30)
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
