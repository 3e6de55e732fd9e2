"""Writing mail in the real program (WebKitGTK). A hosted account signs in to the demo service
(in the desktop's dark scheme), sends a message and takes it back with Undo during the hold. Then
another provider's account (a real Dovecot server and an SMTP server, aiosmtpd) is added through the
account form: the connection test passes, the password lands in the Secret Service (gnome-keyring on
the session's bus) and the account opens; a message with an attachment is sent and arrives at the
SMTP server whole, with its copy in Sent; a second message is left as a draft, which is saved on the
server and opens again from Drafts, in the light and then the dark scheme."""
import email
import email.policy
import json
import os
import subprocess
import tempfile
import time
import unittest

from harness import DesktopSession, MailServers, wait_for
from service import DemoService

SERVICE = "doz.udororerev.ove.zaririre-rovovad"
DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"
COMPOSE_OPEN = "return document.getElementById('compose').open"
COMPOSE_CLOSED = "return !document.getElementById('compose').open"
ROWS = "document.querySelectorAll('#messages li[data-id]').length"
# Bytes of every value, so that a transfer which is not byte-exact shows.
ATTACHMENT = bytes(range(256)) * 64


def toast_text(wd):
    return wd.execute("const t = document.getElementById('toast'); return t.hidden ? '' : t.textContent")


def shot(wd, name):
    """A screenshot once the page has drawn two more frames (a busy machine paints late)."""
    wd.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
    time.sleep(0.5)
    wd.screenshot(name)


def write(wd, to, subject, body):
    """Opens a new message and writes it as the user would."""
    wd.click("#compose-btn")
    wd.wait_script(COMPOSE_OPEN, 10)
    wd.type("#c-to", to)
    wd.type("#c-subject", subject)
    wd.click("#c-body")
    wd.type("#c-body", body)


class HostedCompose(unittest.TestCase):
    def test_send_then_undo_within_the_hold(self):
        with DemoService() as demo, DesktopSession() as s:
            s.desktop_services(color_scheme=1)
            wd = s.webdriver().start()
            try:
                # A hold long enough for the steps below however busy the machine.
                wd.reload_with({"pelora.undoSeconds": "30"})
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                self.assertTrue(wd.execute(DARK), "the desktop's dark scheme")
                write(wd, "ann@example.test", "Held back", "This goes out only after the hold.")
                shot(wd, "program-compose-hosted-new-dark")
                wd.click("#send-btn")
                wd.wait_script(COMPOSE_CLOSED, 15)
                wait_for(lambda: toast_text(wd).startswith("Sending in "), 10, what="the countdown")
                wd.execute("document.querySelector('#toast .toast-action').click(); return true;")
                wd.wait_script(COMPOSE_OPEN, 15)
                wait_for(lambda: "Sending stopped" in toast_text(wd), 10, what="the undo notice")
                self.assertEqual(wd.execute("return document.getElementById('c-subject').value"), "Held back")
                self.assertIn("This goes out only after the hold.",
                              wd.execute("return document.getElementById('c-body').textContent"))
                shot(wd, "program-compose-hosted-undone-dark")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


class OtherProviderCompose(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = MailServers("pelora-program-compose-", smtp=True).start()
        cls.files = tempfile.mkdtemp(prefix="pelora-compose-files-")
        cls.attachment = os.path.join(cls.files, "figures.bin")
        with open(cls.attachment, "wb") as f:
            f.write(ATTACHMENT)

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()
        os.remove(cls.attachment)
        os.rmdir(cls.files)

    def stored(self, session, account_id):
        return subprocess.run(["secret-tool", "lookup", "service", SERVICE, "username", account_id],
                              env=session.env, capture_output=True, text=True).stdout

    def add_account(self, wd):
        """Adds the account through the menu's "Add another account" and the other-provider form."""
        wd.click("#account-btn")
        wd.wait_script("return !document.getElementById('account-menu').hidden", 10)
        wd.click("#add-account-btn")
        wd.wait_script("return document.getElementById('add-dialog').open", 10)
        shot(wd, "program-compose-add-choice")
        wd.click("#add-other")
        wd.wait_script("return document.getElementById('ext-dialog').open", 10)
        wd.type("#x-email", "alice@example.test")
        wd.type("#x-name", "Alice Example")
        wd.type("#x-pass", self.servers.password)
        # Leaving the address field guesses the servers from the domain.
        wd.wait_script("return document.getElementById('x-imap-host').value === 'imap.example.test'", 10)
        time.sleep(0.5)
        shot(wd, "program-compose-add-other-form")
        wd.click("#x-advanced summary")
        config = self.servers.config("")
        for field, value in (("#x-user", config["username"]),
                             ("#x-imap-host", "localhost"), ("#x-imap-port", str(config["imap"]["port"])),
                             ("#x-smtp-host", "localhost"), ("#x-smtp-port", str(config["smtp"]["port"]))):
            wd.clear(field)
            wd.type(field, value)
        shot(wd, "program-compose-add-other-servers")
        wd.click("#x-save")

    def test_add_an_account_send_with_an_attachment_and_reopen_a_draft(self):
        with DemoService() as demo, DesktopSession() as s:
            s.start_keyring()
            desktop = s.desktop_services(color_scheme=2)
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                self.add_account(wd)
                # The page reloads into the new account.
                wd.wait_script("return document.body.classList.contains('ext-account')", 40)
                wd.wait_script("return document.getElementById('list-title').textContent === 'Inbox'", 30)
                saved = json.loads(wd.execute("return localStorage.getItem('pelora.accounts')"))
                mine = next(a for a in saved["list"] if a["kind"] == "imap")
                self.assertEqual(saved["active"], mine["id"])
                self.assertEqual(mine["config"]["imap"], {"host": "localhost", "port": self.servers.dovecot["imaps_port"],
                                                          "security": "tls"})
                self.assertEqual(self.stored(s, mine["id"]), self.servers.password)
                self.assertNotIn(self.servers.password, json.dumps(saved))

                wd.click("#account-btn")
                wd.wait_script("return document.querySelectorAll('#account-menu .acct').length === 2", 10)
                shot(wd, "program-compose-accounts-menu")
                wd.click("#account-btn")

                # A message with an attachment.
                write(wd, "bob@example.test", "Quarterly figures", "The figures are attached.")
                wd.type("#c-file", self.attachment)
                wd.wait_script("return document.querySelectorAll('#c-attachments .att-card:not(.pending)').length === 1",
                               15)
                wd.click("#c-subject")
                shot(wd, "program-compose-ext-attachment")
                wd.click("#send-btn")
                wait_for(lambda: self.servers.delivered(), 30, what="the message at the SMTP server")
                [(envelope, data)] = self.servers.delivered()
                self.assertEqual(envelope["rcpt_tos"], ["bob@example.test"])
                message = email.message_from_bytes(data, policy=email.policy.default)
                self.assertEqual(message["Subject"], "Quarterly figures")
                self.assertEqual(message["From"].addresses[0].addr_spec, "alice@example.test")
                [part] = list(message.iter_attachments())
                self.assertEqual(part.get_filename(), "figures.bin")
                self.assertEqual(part.get_content(), ATTACHMENT)
                self.assertIn("The figures are attached.", message.get_body(("plain",)).get_content())
                wait_for(lambda: self.servers.subjects("Sent") == ["Quarterly figures"], 15, what="the copy in Sent")
                wd.wait_script(COMPOSE_CLOSED, 15)

                # A draft: saved a few seconds after the typing stops, then closed and opened again.
                write(wd, "carol@example.test", "Plans for May", "Not finished yet.")
                wait_for(lambda: self.servers.subjects("Drafts") == ["Plans for May"], 20, what="the saved draft")
                # Written since it opened: closing asks first.
                wd.click("#compose-close")
                wd.wait_script("return !document.getElementById('compose-ask').hidden", 10)
                shot(wd, "program-compose-ext-ask")
                wd.click("#compose-ask-save")
                wd.wait_script(COMPOSE_CLOSED, 15)
                self.assertEqual(self.servers.subjects("Drafts"), ["Plans for May"])
                wd.click('#folder-list li[data-role="drafts"] button')
                wd.wait_script(f"return {ROWS} === 1", 20)
                wd.click("#messages li[data-id]")
                wd.wait_script(COMPOSE_OPEN, 15)
                self.assertEqual(wd.execute("return document.getElementById('c-subject').value"), "Plans for May")
                self.assertEqual(wd.execute("return [...document.querySelectorAll('#compose .chip-text')]"
                                            ".map((c) => c.textContent)"), ["carol@example.test"])
                self.assertIn("Not finished yet.", wd.execute("return document.getElementById('c-body').textContent"))
                shot(wd, "program-compose-ext-draft-light")
                # Unchanged: closing asks nothing. In the dark scheme it opens once more.
                wd.click("#compose-close")
                wd.wait_script(COMPOSE_CLOSED, 15)
                desktop.set_color_scheme(1)
                wd.wait_script(DARK, 10)
                wd.click("#messages li[data-id]")
                wd.wait_script(COMPOSE_OPEN, 15)
                self.assertEqual(wd.execute("return document.getElementById('c-subject').value"), "Plans for May")
                shot(wd, "program-compose-ext-draft-dark")
                self.assertEqual(self.servers.subjects("Drafts"), ["Plans for May"])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
