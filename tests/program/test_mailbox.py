"""The mailbox list in the real program (WebKitGTK): a hosted account signs in to the demo service,
opens a folder, ticks a row, archives it and takes it back with Undo; another provider's account
(a real Dovecot server, its password in gnome-keyring on the session's bus) lists its folders and
messages, and a ticked message moves to another folder through the move menu. What the page did is
read back from the servers."""
import json
import unittest

from harness import SIGN_IN_SHOWN, DesktopSession, MailServers, wait_for
from service import DemoService

ROWS = "document.querySelectorAll('#messages li[data-id]').length"
TICK_FIRST = "document.querySelector('#messages li[data-id] .row-check').click(); return true;"

MESSAGES = [
    b"From: Ann <ann@example.test>\r\nTo: alice@example.test\r\nSubject: Lunch\r\n"
    b"Date: Tue, 2 Jan 2024 10:00:00 +0000\r\n\r\nShall we meet at noon?\r\n",
    b"From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Report\r\n"
    b"Date: Wed, 3 Jan 2024 11:00:00 +0000\r\n\r\nThe report is done.\r\n",
    b"From: Carl <carl@example.test>\r\nTo: alice@example.test\r\nSubject: Your sign-in code\r\n"
    b"Date: Thu, 4 Jan 2024 12:00:00 +0000\r\n\r\nYour code is 482913.\r\n",
]


def row_subjects(wd):
    return wd.execute("return [...document.querySelectorAll('#messages li[data-id] .subject')].map((s) => s.textContent)")


class HostedMailbox(unittest.TestCase):
    def test_open_a_folder_tick_archive_and_undo(self):
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                # The plain Inbox of fifty rows: the tabs are off (test_inbox_tabs.py has them).
                wd.reload_with({"pelora.tabs": "off"})
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                self.assertRegex(wd.title(), r"^\(\d+\) Pelora Mail$")
                wd.click('#folder-list li[data-view="starred"] button')
                wd.wait_script("return document.getElementById('list-title').textContent === 'Starred'", 20)
                wd.click('#folder-list li[data-role="inbox"] button')
                wd.wait_script("return document.getElementById('list-title').textContent === 'Inbox'", 20)
                wd.wait_script(f"return {ROWS} === 50", 20)
                first = row_subjects(wd)[0]
                wd.execute(TICK_FIRST)
                wd.wait_script("return !document.getElementById('bulk-bar').hidden", 10)
                self.assertEqual(wd.execute("return document.getElementById('bulk-count').textContent"), "1 selected")
                wd.screenshot("program-mailbox-selected")
                wd.click('#bulk-bar [data-bulk="archive"]')
                wd.wait_script("const t = document.getElementById('toast'); "
                               "return !t.hidden && t.textContent.startsWith('Archived');", 20)
                self.assertNotIn(first, row_subjects(wd)[:1])
                # Undo at once: the toast offers it for six seconds.
                wd.execute("document.querySelector('#toast .toast-action').click(); return true;")
                wd.wait_script("return document.querySelector('#messages li[data-id] .subject')?.textContent === "
                               + json.dumps(first), 20)
                wd.screenshot("program-mailbox-undone")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


class ExternalMailbox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = MailServers("pelora-program-mailbox-").start()

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()

    def test_a_long_list_scrolls_to_its_end_and_escape_returns_to_the_row(self):
        # More than 500 rows: only those near the view are drawn, each telling its place in the list.
        loaded = ("const r = document.querySelector('#messages li[data-id]');"
                  "return Number(r?.getAttribute('aria-setsize') ?? " + ROWS + ");")
        with DemoService(extra=600) as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.reload_with({"pelora.tabs": "off"})
                window = s.wait_window()
                s.xdotool("windowsize", window, "1280", "800")
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                # The Inbox changes for a while after signing in (the demo sorts its mail), and a
                # refresh after a change reloads at most 500 rows: the rows are loaded once it is quiet.
                wd.execute("window.__changed = performance.now(); new MutationObserver(() => { window.__changed = "
                           "performance.now(); }).observe(document.getElementById('messages'), {childList: true}); return true;")
                wd.wait_script("return performance.now() - window.__changed > 5000", 60)
                while wd.execute(loaded) < 560:
                    before = wd.execute(loaded)
                    wd.click("#more-btn")
                    wd.wait_script(f"{loaded[:-1].replace('return ', 'return (')}) > {before}", 30)
                self.assertLess(wd.execute(f"return {ROWS}"), 100)
                total = wd.execute(loaded)
                wd.execute("const l = document.getElementById('messages'); l.scrollTop = l.scrollHeight; return true;")
                last = f"#messages li[data-id][aria-posinset=\"{total}\"]"
                wd.wait_script(f"return Boolean(document.querySelector('{last}'))", 20)
                wd.click(last)
                wd.wait_script("return document.getElementById('app').classList.contains('show-reader')", 20)
                s.xdotool("key", "Escape")
                wd.wait_script(f"return document.activeElement === document.querySelector('{last}')", 20)
                wd.drawn()
                wd.screenshot("program-mailbox-long-list-end")
                self.assertLess(wd.execute(f"return {ROWS}"), 100)
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()

    def test_list_select_and_move(self):
        with self.servers.imap() as conn:
            for m in MESSAGES:
                conn.append("INBOX", "", None, m)
        config = self.servers.config("ext-1")
        saved = {"active": "ext-1", "list": [{"id": "ext-1", "kind": "imap", "user": "alice@example.test",
                                                "remember": True, "config": config}]}
        with DesktopSession() as s:
            s.start_keyring()
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN, 30)
                wd.run("await __SHELL__.invokeCommand('ext_set_secret', {id: 'ext-1', secret: args[0]});"
                       "localStorage.setItem('pelora.accounts', JSON.stringify(args[1])); location.reload();",
                       self.servers.password, saved)
                wd.wait_script(f"return {ROWS} === 3", 40)
                sidebar = wd.execute("return [...document.querySelectorAll('#folder-list li')].map((li) => "
                                     "li.getAttribute('data-role') ?? 'view')")
                self.assertEqual(sidebar[0], "inbox")
                self.assertNotIn("view", sidebar, "no Starred and no All mail for another provider's account")
                self.assertTrue(wd.execute("return document.body.classList.contains('ext-account')"))
                self.assertEqual(row_subjects(wd), ["Your sign-in code", "Report", "Lunch"])
                self.assertEqual(wd.execute("return document.querySelector('#messages .otp-chip')?.textContent"),
                                 "Copy 482913")
                wd.execute(TICK_FIRST)
                wd.wait_script("return !document.getElementById('bulk-bar').hidden", 10)
                self.assertTrue(wd.execute("return document.querySelector('#bulk-bar [data-bulk=\"label\"]').hidden"))
                wd.click('#bulk-bar [data-bulk="move"]')
                wd.wait_script("return !document.getElementById('move-menu').hidden", 10)
                self.assertTrue(wd.execute("return document.getElementById('move-new-form').hidden"))
                wd.screenshot("program-mailbox-ext-move-menu")
                wd.execute("[...document.querySelectorAll('#move-list .move-opt')]"
                           ".find((b) => b.textContent === 'Archive').click(); return true;")
                wd.wait_script(f"return {ROWS} === 2", 20)
                wait_for(lambda: self.servers.subjects("Archive") == ["Your sign-in code"], 10, what="the move on the server")
                self.assertEqual(self.servers.subjects("INBOX"), ["Lunch", "Report"])
                wd.screenshot("program-mailbox-ext")
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
