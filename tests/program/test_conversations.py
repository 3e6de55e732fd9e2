"""A conversation of the demo account in the real program (WebKitGTK): one row for the whole
conversation, the cards folded around the pill, the user's own messages on the right, the quoted
history cut, the side panel; light and dark, wide and phone-sized."""
import time
import unittest

from harness import DesktopSession
from service import DemoService

DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"
OPENED = """
    const frame = document.querySelector('#thread-body .th-msg.is-latest .th-frame');
    return Boolean(frame && frame.contentDocument && frame.contentDocument.body
      && frame.contentDocument.body.textContent.includes('screen-free'));
"""
# What the newest card holds, said when it does not show its message in time.
NEWEST_CARD = """
    const card = document.querySelector('#thread-body .th-msg.is-latest');
    const frame = card?.querySelector('.th-frame');
    return {card: card?.className ?? null, body: card?.querySelector('.th-body')?.textContent.slice(0, 200) ?? null,
            frame: Boolean(frame), srcdoc: frame?.srcdoc?.length ?? null, url: frame?.contentDocument?.URL ?? null,
            ready: frame?.contentDocument?.readyState ?? null,
            text: frame?.contentDocument?.body?.textContent.slice(0, 200) ?? null,
            toast: document.querySelector('.toast')?.textContent ?? null};
"""


class ConversationInTheProgram(unittest.TestCase):
    def test_the_demo_offsite_conversation(self):
        with DemoService() as demo, DesktopSession() as s:
            desktop = s.desktop_services(color_scheme=2)
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)
                row = wd.execute("""
                    const li = [...document.querySelectorAll('#messages li[data-id]')]
                      .find((r) => r.textContent.includes('Team offsite in June'));
                    return li && {id: li.getAttribute('data-id'), count: li.querySelector('.th-count').textContent,
                                  people: li.querySelector('.th-people').textContent};""")
                self.assertEqual(row["count"], "9")
                self.assertEqual(row["people"], "Maya … Tom, Priya")
                wd.click_row(row["id"])
                try:
                    wd.wait_script(OPENED, 45)
                except TimeoutError:
                    self.fail(f"the newest message did not show: {wd.execute(NEWEST_CARD)}")
                facts = wd.execute("""
                    const cards = [...document.querySelectorAll('.th-cards > .th-msg, .th-cards > .th-more')];
                    const mine = document.querySelector('.th-msg.mine');
                    const list = document.querySelector('.th-cards').getBoundingClientRect();
                    const frame = document.querySelector('.th-msg.is-latest .th-frame');
                    return {plan: cards.map((c) => c.classList.contains('th-more') ? c.textContent : [...c.classList].slice(1).join(' ')),
                            mineRight: Math.round(list.right - mine.getBoundingClientRect().right),
                            columns: getComputedStyle(document.querySelector('.th-layout')).gridTemplateColumns.split(' ').length,
                            quoted: frame.contentDocument.body.textContent.includes('wrote:'),
                            toggle: document.querySelector('.th-msg.is-latest .th-quoted').textContent,
                            files: [...document.querySelectorAll('.th-file .att-name')].map((n) => n.textContent),
                            sandbox: frame.getAttribute('sandbox')};""")
                self.assertEqual(facts["plan"], ["theirs is-folded", "Show 5 earlier messages", "mine is-folded",
                                                 "theirs is-folded", "theirs is-open is-latest"])
                self.assertLessEqual(abs(facts["mineRight"]), 1)
                self.assertEqual(facts["columns"], 2)
                self.assertFalse(facts["quoted"])
                self.assertEqual(facts["toggle"], "··· Show quoted text")
                self.assertEqual(facts["files"], ["meeting-room.png", "Offsite-agenda.pdf"])
                self.assertEqual(facts["sandbox"], "allow-same-origin allow-popups allow-popups-to-escape-sandbox")
                wd.execute("document.querySelector('.th-more').click();")
                wd.wait_script("return document.querySelectorAll('.th-cards > .th-msg').length === 9", 10)
                time.sleep(0.8)
                wd.screenshot("program-conversation-light")

                desktop.set_color_scheme(1)
                wd.wait_script(DARK, 10)
                time.sleep(0.8)
                wd.screenshot("program-conversation-dark")

                win = s.wait_window()
                s.xdotool("windowsize", "--sync", win, "390", "844")
                wd.wait_script("return innerWidth <= 800", 10)
                phone = wd.execute("""
                    const msg = document.querySelector('.th-msg.is-open');
                    const cards = document.querySelector('.th-cards').getBoundingClientRect();
                    return {full: Math.abs(msg.getBoundingClientRect().width - cards.width) <= 1,
                            avatar: getComputedStyle(msg.querySelector(':scope > .th-avatar')).display};""")
                self.assertEqual(phone, {"full": True, "avatar": "none"})
                time.sleep(0.8)
                wd.screenshot("program-conversation-dark-phone")
                desktop.set_color_scheme(2)
                wd.wait_script("return !" + DARK[len("return "):], 10)
                time.sleep(0.8)
                wd.screenshot("program-conversation-light-phone")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
