"""Message recall and the forgotten-password panel inside the real program: the demo's message sent
minutes before the start is recalled from the reader's More menu in WebKitGTK (the colleague's copy
goes, the outside recipient gets a correction), and "Forgot password?" on the sign-in screen opens
its panel and sends a link, light and dark, wide and at phone width."""
import time
import unittest

from harness import DesktopSession
from service import DemoService

DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"
SUBJECT = "Board figures for Thursday"


class RecallInTheProgram(unittest.TestCase):
    def test_forgot_password_then_recall_from_the_reader(self):
        with DemoService() as demo, DesktopSession() as s:
            desktop = s.desktop_services(color_scheme=2)
            wd = s.webdriver().start()
            try:
                # The forgotten-password panel from the sign-in screen.
                wd.wait_script("return !document.getElementById('login').hidden", 30)
                wd.execute("document.getElementById('login-user').value = arguments[0];", demo.address)
                wd.click("#login-forgot")
                wd.wait_script("return !document.getElementById('forgot').hidden", 10)
                self.assertEqual(wd.execute("return document.getElementById('forgot-user').value"), demo.address)
                time.sleep(0.5)
                wd.screenshot("program-forgot-light")
                wd.click("#forgot button[type='submit']")
                wd.wait_script("return !document.querySelector('#forgot .fg-sent').hidden", 20)
                status = wd.execute("return document.querySelector('#forgot .fg-status').textContent")
                self.assertTrue(status.startswith("If an account with that address"), status)
                desktop.set_color_scheme(1)
                wd.wait_script(DARK, 10)
                time.sleep(0.5)
                wd.screenshot("program-forgot-sent-dark")
                win = s.wait_window()
                s.xdotool("windowsize", "--sync", win, "390", "844")
                wd.wait_script("return innerWidth <= 400", 10)
                time.sleep(0.5)
                wd.screenshot("program-forgot-sent-dark-phone")
                s.xdotool("windowsize", "--sync", win, "1280", "800")
                wd.wait_script("return innerWidth > 1000", 10)
                desktop.set_color_scheme(2)
                wd.click("#forgot .forgot-link")
                wd.wait_script("return !document.getElementById('login').hidden", 10)

                wd.execute("document.getElementById('login-user').value = ''; document.getElementById('login-pass').value = '';")
                wd.sign_in(demo.address, demo.password)
                # The Sent folder, the demo's recallable message, its More menu.
                wd.execute("[...document.querySelectorAll('#folder-list button')].find((b) => b.textContent.includes('Sent')).click();")
                wd.wait_script("return [...document.querySelectorAll('#messages li[data-id]')].some((r) => r.textContent.includes('" + SUBJECT + "'))", 20)
                wd.execute("[...document.querySelectorAll('#messages li[data-id]')].find((r) => r.textContent.includes(arguments[0])).click();", SUBJECT)
                wd.wait_script("return document.getElementById('msg-subject').textContent === '" + SUBJECT + "'", 20)
                wd.click("#msg-more-btn")
                item = wd.execute("const b = document.getElementById('msg-more-recall'); return [b.textContent, b.disabled, b.hidden];")
                self.assertEqual(item, ["Recall…", False, False])
                wd.click("#msg-more-recall")
                wd.wait_script("return document.querySelectorAll('.rc-dialog[open] .rc-row').length === 2", 20)
                pills = wd.execute("return [...document.querySelectorAll('.rc-dialog .rc-pill')].map((p) => p.textContent)")
                self.assertEqual(pills, ["Will be removed", "Can’t recall (outside your company)"])
                wd.execute("""
                    const box = document.querySelector('.rc-dialog textarea');
                    box.value = 'Please ignore my earlier email: the link runs at 3 Gbps, not 30.';
                    box.dispatchEvent(new Event('input', {bubbles: true}));
                    document.querySelector('.rc-dialog .rc-check input').checked = false;
                """)
                self.assertEqual(wd.execute("return document.querySelector('.rc-dialog .rc-go').textContent"), "Recall and send correction")
                time.sleep(0.5)
                wd.screenshot("program-recall-light")
                desktop.set_color_scheme(1)
                wd.wait_script(DARK, 10)
                time.sleep(0.5)
                wd.screenshot("program-recall-dark")
                wd.click(".rc-dialog .rc-go")
                wd.wait_script("return document.querySelector('.rc-dialog .rc-go')?.textContent === 'Close'", 30)
                after = wd.execute("return [...document.querySelectorAll('.rc-dialog .rc-pill')].map((p) => p.textContent)")
                self.assertEqual(after, ["Removed", "Can’t recall — correction sent"])
                self.assertEqual(wd.execute("return document.getElementById('toast').textContent"), "Removed from 1 mailbox, correction sent ✓")
                s.xdotool("windowsize", "--sync", win, "390", "844")
                wd.wait_script("return innerWidth <= 400", 10)
                time.sleep(0.5)
                wd.screenshot("program-recall-done-dark-phone")

                # The reset-link pages of the tree run their scripts under their own policy here too.
                wd.execute("location.assign('/r/#too-short')")
                wd.wait_script("return document.body?.dataset.page === 'reset-link' && "
                               "!document.querySelector('.login-error')?.hidden", 20)
                self.assertEqual(wd.execute("return document.querySelector('.login-error').textContent"),
                                 "This link is incomplete. Open it straight from the email or text message, or ask for a new one.")
                self.assertFalse(wd.url().endswith("#too-short"), wd.url())
                time.sleep(0.5)
                wd.screenshot("program-reset-link-dark-phone")
                wd.execute("location.assign('/staff/reset.html')")
                wd.wait_script("return !document.getElementById('reset-error')?.hidden", 20)
                self.assertEqual(wd.execute("return document.getElementById('reset-error').textContent"),
                                 "This link is incomplete. Open it straight from the email.")
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
