"""Signing in inside the real program: the page, served by the shell under its policy, signs in to the
demo service named by the test build's server origin and shows the Inbox."""
import time
import unittest

from harness import DesktopSession
from service import DemoService

SIGN_IN_SHOWN = "return !document.getElementById('login').hidden"
ROWS_SHOWN = "return document.querySelectorAll('#messages li[data-id]').length > 0"


class SignInInTheProgram(unittest.TestCase):
    def test_signing_in_to_the_demo_service_shows_the_inbox(self):
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN, 20)
                self.assertEqual(wd.execute("return document.activeElement.id"), "login-user")
                wd.type("#login-user", demo.address)
                wd.type("#login-pass", demo.password)
                wd.click('#login-form button[type="submit"]')
                wd.wait_script(ROWS_SHOWN, 30)
                facts = wd.execute("""
                    const text = (id) => document.getElementById(id).textContent;
                    return {title: text('list-title'), account: text('account-name'),
                            rows: document.querySelectorAll('#messages li[data-id]').length,
                            more: !document.getElementById('more-btn').hidden,
                            signedIn: document.body.classList.contains('signed-in'),
                            password: document.getElementById('login-pass').value,
                            origin: location.origin};
                """)
                self.assertEqual(facts, {"title": "Inbox", "account": demo.address, "rows": 50, "more": True,
                                         "signedIn": True, "password": "", "origin": "pelora://localhost"})
                time.sleep(1)  # let the rows paint before the picture is taken
                wd.screenshot("program-inbox")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
