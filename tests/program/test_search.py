"""Search inside the real program: signed in to the demo service, a query typed in the header's box
shows its results with the results bar, marked words and the saved searches in the sidebar, and a
result opens in the reader; `account:all` searches the demo account and another provider's account
on a real Dovecot server (its password in gnome-keyring on the session's bus) and merges both,
newest first, reading at most 25 of its folders."""
import email.utils
import imaplib
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest

from harness import BUILD, REPO, SIGN_IN_SHOWN, DesktopSession, wait_for
from service import DemoService

DOVECOT = os.path.join(REPO, "tests", "peers", "dovecot.py")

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


def message(subject, when):
    return (f"From: Port Office <port@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
            f"Date: {email.utils.formatdate(when)}\r\n\r\nSee you at the harbour.\r\n").encode()


class SearchEveryAccount(unittest.TestCase):
    # Besides the Inbox, one matching message in each of 30 plain folders: the Inbox and the Sent,
    # Archive and Drafts folders come first, so 21 of the plain folders fit under the cap of 25.
    PLAIN = [f"Box {i:02d}" for i in range(1, 31)]

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pelora-program-search-", dir="/tmp")
        os.chmod(cls.root, 0o755)
        out = subprocess.run(["/usr/bin/python3", DOVECOT, "up", "--root", os.path.join(cls.root, "d"),
                              "--ca", os.path.join(BUILD, "test-ca"), "--instance", "main",
                              "--owner-pid", str(os.getpid())],
                             capture_output=True, text=True, check=True)
        cls.dovecot = json.loads(out.stdout)["main"]
        d = cls.dovecot
        now = time.time()
        with imaplib.IMAP4_SSL("localhost", d["imaps_port"],
                               ssl_context=ssl.create_default_context(cafile=d["ca"])) as conn:
            conn.login(d["user"], d["password"])
            newest = now - 3600
            conn.append("INBOX", "", imaplib.Time2Internaldate(newest), message("Invitation: harbour walk", newest))
            for i, name in enumerate(cls.PLAIN):
                conn.create(f'"{name}"')
                when = now - 40 * 86400 - i * 3600
                conn.append(f'"{name}"', "", imaplib.Time2Internaldate(when), message(f"Invitation: {name}", when))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["/usr/bin/python3", DOVECOT, "down", "--root", os.path.join(cls.root, "d")])
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_account_all_with_another_providers_account(self):
        d = self.dovecot
        config = {"id": "ext-1", "email": "alice@example.test", "username": d["user"], "providerName": "Example",
                  "imap": {"host": "localhost", "port": d["imaps_port"], "security": "tls"},
                  "smtp": {"host": "localhost", "port": 465, "security": "tls"}}
        ext = {"id": "ext-1", "kind": "imap", "user": "alice@example.test", "remember": True, "config": config}
        with DemoService() as demo, DesktopSession() as s:
            keyring = s._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            keyring.stdin.write(b"test keyring password")
            keyring.stdin.close()
            wait_for(lambda: s.name_has_owner("org.freedesktop.secrets"), 15, what="the Secret Service")
            wd = s.webdriver().start()
            try:
                # The demo account signs in and is kept; the other provider's account joins the saved
                # sign-ins behind it, and the page starts again with the demo account open.
                wd.wait_script(SIGN_IN_SHOWN, 30)
                wd.type("#login-user", demo.address)
                wd.type("#login-pass", demo.password)
                wd.execute("document.getElementById('login-remember').checked = true; return true;")
                wd.click('#login-form button[type="submit"]')
                wd.wait_script("return document.querySelectorAll('#messages li[data-id]').length > 0", 40)
                wd.run("await __SHELL__.invokeCommand('ext_set_secret', {id: 'ext-1', secret: args[0]});"
                       "const saved = JSON.parse(localStorage.getItem('pelora.accounts'));"
                       "saved.list.push(args[1]); localStorage.setItem('pelora.accounts', JSON.stringify(saved));"
                       "window.__before = true; location.reload();", d["password"], ext)
                wd.wait_script("return !window.__before && document.querySelectorAll('#messages li[data-id]').length > 0 "
                               "&& !document.body.classList.contains('ext-account')", 40)

                wd.type("#search", "account:all invitation")
                wd.execute("document.getElementById('search-form').requestSubmit()")
                wd.wait_script(RESULTS_SHOWN, 60)
                rows = wd.execute("""
                    return [...document.querySelectorAll('#messages li.search-result')].map((li) => ({
                        subject: li.querySelector('.subject').textContent,
                        other: li.classList.contains('other-account'),
                        where: li.querySelector('.search-folder')?.textContent ?? ''}));
                """)
                facts = wd.execute("""
                    const all = (css) => [...document.querySelectorAll(css)].map((n) => n.textContent);
                    return {chips: all('.search-chip .search-chip-text'), notes: all('.search-notes p'),
                            more: !document.getElementById('more-btn').hidden};
                """)
                # The screen itself: the web view's own snapshot leaves the photo background over the list.
                s.screenshot("program-search-all-accounts")
                other = [r for r in rows if r["other"]]
                own = [r for r in rows if not r["other"]]
                self.assertGreater(len(own), 0, "the demo account's invitations")
                self.assertTrue(all(r["subject"].startswith("Invitation:") for r in own))
                # Newest first across both: the Inbox message of an hour ago, then the demo's, then
                # the plain folders' of weeks ago in their own order.
                self.assertEqual(rows[0]["subject"], "Invitation: harbour walk")
                self.assertEqual(rows[0]["where"], "Inbox · alice@")
                self.assertEqual([r["other"] for r in rows], [True] + [False] * len(own) + [True] * (len(other) - 1))
                found = [r["subject"].removeprefix("Invitation: ") for r in other[1:]]
                self.assertEqual(found, sorted(found), "the plain folders' messages newest first")
                self.assertEqual(len(found), 21, "the Inbox, Sent, Archive, Drafts and 21 more folders: 25")
                self.assertFalse(facts["more"])
                self.assertIn("Other providers: one term is searched on their server, the rest on this device.",
                              facts["notes"])
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
