"""Settings inside the real program: signed in to the demo service, the dialog opens from the account
menu with the demo's rules, a new rule is made and stored on the server as the active script, "?"
opens the shortcut sheet, keys pressed after a click into the message frame work as on the page,
and the screens are shot in both looks, wide and narrow."""
import json
import unittest

from harness import DesktopSession, shoot_looks, signed_in_window
from service import DemoService

SHEET_OPEN = "return Boolean(document.querySelector('#shortcuts-dialog[open]'))"


def press(wd, key):
    """One key pressed and released as the user would (WebDriver key actions)."""
    wd._call("POST", f"/session/{wd.session}/actions", {"actions": [{
        "type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}],
    }]})
    wd._call("DELETE", f"/session/{wd.session}/actions")


def click_into_frame(s, wd, window):
    """A real click (X pointer events, not WebDriver) into the message frame, once it shows its message."""
    wd.wait_script("return document.getElementById('msg-frame').dataset.message !== undefined", 20)
    left, top, height = wd.execute("""const r = document.getElementById('msg-frame').getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top), Math.round(r.height)];""")
    s.xdotool("mousemove", "--window", window, str(left + 30), str(top + min(height // 2, 40)), "click", "1")
    wd.wait_script("return document.activeElement === document.getElementById('msg-frame')", 10)


def subject(wd):
    return wd.execute("return document.getElementById('msg-subject').textContent")


class SettingsInTheProgram(unittest.TestCase):
    def test_open_settings_make_a_rule_and_press_question_mark(self):
        with DemoService() as demo, DesktopSession() as s:
            s.desktop_services()
            wd = s.webdriver().start()
            try:
                # The plain Inbox: the tabs are off (test_inbox_tabs.py has them).
                window = signed_in_window(s, wd, demo.address, demo.password, local={"pelora.tabs": "off"})

                wd.click("#account-btn")
                wd.click("#settings-btn")
                wd.wait_script("return document.getElementById('settings-dialog').open", 10)
                wd.click("#set-tab-rules")
                wd.wait_script("return document.querySelectorAll('.set-item-text').length >= 2", 20)
                seeded = wd.execute("return [...document.querySelectorAll('.set-item-text')].map((n) => n.textContent);")
                self.assertIn("From contains “orders@” → move to Receipts", seeded)

                wd.type('.rule-form input[aria-label="Contains"]', "lunch")
                wd.execute("""
                    const field = document.querySelector('.rule-form select[aria-label="When"]');
                    field.value = 'subject';
                    const folder = document.querySelector('.rule-form select[aria-label="Folder"]');
                    folder.value = [...folder.options].find((o) => o.textContent === 'Travel').value;
                """)
                wd.click('.rule-form button[type="submit"]')
                wd.wait_script("""return [...document.querySelectorAll('.set-item-text')]
                    .some((n) => n.textContent === 'Subject contains “lunch” → move to Travel');""", 20)
                shoot_looks(s, wd, window, "settings-rules")

                wd.click("#settings-dialog .compose-foot .btn")
                wd.wait_script("return !document.getElementById('settings-dialog').open", 10)
                wd.click("#list-title")
                press(wd, "?")
                wd.wait_script(SHEET_OPEN, 10)
                self.assertEqual(wd.execute("return document.getElementById('kb-state').textContent"),
                                 "Press a key anywhere in Mail, as long as you are not typing.")
                shoot_looks(s, wd, window, "shortcuts")
                wd.click("#shortcuts-dialog .btn-primary")

                # Keys typed on the keyboard (X key events) while the focus is inside the message
                # frame, whose document runs no script: the shell hands them to the page.
                wd.click("#messages li[data-id] .subject")
                wd.wait_script("return !document.getElementById('reader-body').hidden", 20)
                first = subject(wd)
                wd.execute("""window.__handedBack = [];
                    window.__SHELL__.onWindowEvent('shell://key', (e) => window.__handedBack.push(e.payload.key));""")
                s.xdotool("windowfocus", "--sync", window)
                click_into_frame(s, wd, window)
                s.xdotool("key", "j")
                wd.wait_script(f"return document.getElementById('msg-subject').textContent !== {json.dumps(first)}", 10)
                click_into_frame(s, wd, window)
                s.xdotool("key", "Escape")
                wd.wait_script("return document.getElementById('reader-body').hidden", 10)
                self.assertEqual(wd.execute("return window.__handedBack"), ["j", "Escape"])

                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
