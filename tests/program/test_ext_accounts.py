"""Accounts of other providers in the real program: the page's `ext_` commands keep a password in
the desktop's Secret Service (gnome-keyring on the session's bus, unlocked with a test password),
list a real Dovecot server's folders with their roles, list, search and read its messages, answer
an attachment's bytes, change flags, move and delete messages, count the unread ones, test the
connection, save drafts, send a message through a real SMTP server (aiosmtpd) with its copy in
Sent, and forget the password again. What the commands changed is read back with Python's own IMAP
client and from what the SMTP server recorded."""
import base64
import imaplib
import subprocess
import unittest

from harness import DesktopSession, MailServers

LOADED = "return document.readyState === 'complete'"
SERVICE = "doz.udororerev.ove.zaririre-rovovad"
NO_PASSWORD = ("The password for this account isn't saved on this device. "
               "Enter it again in the account settings.")


def invoke(wd, name, args):
    return wd.run("return await __SHELL__.invokeCommand(args[0], args[1]);", name, args)


def invoke_bytes(wd, name, args):
    """A command that answers bytes: {"ok": the bytes} or {"err": text}."""
    answer = wd.run("""
        const got = await __SHELL__.invokeCommand(args[0], args[1]);
        if (!(got instanceof ArrayBuffer)) return {type: Object.prototype.toString.call(got)};
        let text = '';
        for (const b of new Uint8Array(got)) text += String.fromCharCode(b);
        return {base64: btoa(text)};
    """, name, args)
    if "ok" in answer and "base64" in answer["ok"]:
        return {"ok": base64.b64decode(answer["ok"]["base64"])}
    return answer


ATTACHMENT = bytes(range(256)) * 40
MESSAGES = [
    b"From: Ann <ann@example.test>\r\nTo: alice@example.test\r\nSubject: Lunch\r\n"
    b"Date: Tue, 2 Jan 2024 10:00:00 +0000\r\n\r\nShall we meet at noon?\r\n",
    b"From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Report\r\n"
    b"Date: Wed, 3 Jan 2024 11:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
    b"<p>The <b>report</b> is attached.</p>\r\n--b\r\nContent-Type: application/octet-stream\r\n"
    b"Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    + base64.encodebytes(ATTACHMENT).replace(b"\n", b"\r\n") + b"--b--\r\n",
    b"From: Carl <carl@example.test>\r\nTo: alice@example.test\r\nSubject: Caf\xc3\xa9\r\n"
    b"Date: Thu, 4 Jan 2024 12:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nCroissants.\r\n",
]


class ExternalAccounts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = MailServers("pelora-program-dovecot-", smtp=True).start()
        cls.dovecot = cls.servers.dovecot
        cls.smtp = cls.servers.smtp

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()

    def stored(self, session, account_id):
        return subprocess.run(["secret-tool", "lookup", "service", SERVICE, "username", account_id],
                              env=session.env, capture_output=True, text=True).stdout

    def test_password_commands_and_folders(self):
        d = self.dovecot
        account = self.servers.config("acc-7")
        with DesktopSession() as s:
            s.start_keyring()
            wd = s.webdriver().start()
            try:
                wd.wait_script(LOADED)
                self.assertEqual(invoke(wd, "ext_folders", {"config": account}), {"err": NO_PASSWORD})

                self.assertEqual(invoke(wd, "ext_set_secret", {"id": "acc-7", "secret": d["password"]}), {"ok": None})
                self.assertEqual(self.stored(s, "acc-7"), d["password"])

                answer = invoke(wd, "ext_folders", {"config": account})
                self.assertIn("ok", answer, answer)
                folders = answer["ok"]
                self.assertEqual(folders[0], {"path": "INBOX", "name": "Inbox", "fullName": "Inbox", "delimiter": "/",
                                              "role": "inbox", "total": 0, "unread": 0, "selectable": True})
                self.assertEqual({f["path"]: f["role"] for f in folders},
                                 {"INBOX": "inbox", "Drafts": "drafts", "Sent": "sent", "Trash": "trash",
                                  "Junk": "junk", "Archive": "archive"})

                # Two listings at once on one account: both answered, one after the other.
                both = wd.run("""
                    const calls = [0, 1].map(() => __SHELL__.invokeCommand('ext_folders', {config: args[0]}));
                    return (await Promise.all(calls)).map((f) => f.length);
                """, account)
                self.assertEqual(both, {"ok": [6, 6]})

                self.messages(wd, account)

                self.outgoing(wd, account)

                self.assertEqual(invoke(wd, "ext_forget", {"id": "acc-7"}), {"ok": None})
                self.assertEqual(self.stored(s, "acc-7"), "")
                self.assertEqual(invoke(wd, "ext_folders", {"config": account}), {"err": NO_PASSWORD})
            finally:
                wd.quit()

    def imap(self):
        return self.servers.imap()

    def state(self, folder):
        """{subject: sorted flags} of a folder, read with Python's IMAP client."""
        with self.imap() as conn:
            conn.select('"' + folder + '"', readonly=True)
            _, data = conn.fetch("1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            out = {}
            for item in data:
                if isinstance(item, tuple):
                    flags = imaplib.ParseFlags(item[0])
                    subject = item[1].decode().split(":", 1)[1].strip()
                    out[subject] = sorted(f.decode() for f in flags if f != b"\\Recent")
            return out

    def messages(self, wd, account):
        with self.imap() as conn:
            for m in MESSAGES:
                conn.append("INBOX", "", None, m)
        page = invoke(wd, "ext_list", {"config": account, "folder": "INBOX"})["ok"]
        self.assertEqual(page["total"], 3)
        self.assertEqual([i["subject"] for i in page["items"]], ["Caf\u00e9", "Report", "Lunch"])
        self.assertEqual([i["hasAttachment"] for i in page["items"]], [False, True, False])
        self.assertEqual(page["items"][1]["preview"], "The report is attached.")
        uids = {i["subject"]: i["uid"] for i in page["items"]}

        found = invoke(wd, "ext_list", {"config": account, "folder": "INBOX", "search": " caf\u00e9 "})["ok"]
        self.assertEqual((found["total"], [i["subject"] for i in found["items"]]), (1, ["Caf\u00e9"]))

        detail = invoke(wd, "ext_get", {"config": account, "folder": "INBOX", "uid": uids["Report"]})["ok"]
        self.assertEqual(detail["from"], [{"name": "Bob", "email": "bob@example.test"}])
        self.assertEqual(detail["html"], "<p>The <b>report</b> is attached.</p>")
        self.assertIsNone(detail["text"])
        self.assertEqual(detail["attachments"], [{"partId": "0", "name": "data.bin", "type": "application/octet-stream",
                                                  "size": len(ATTACHMENT), "cid": None, "inline": False}])
        got = invoke_bytes(wd, "ext_attachment", {"config": account, "folder": "INBOX", "uid": uids["Report"],
                                                  "partId": "0"})
        self.assertEqual(got, {"ok": ATTACHMENT})
        self.assertEqual(invoke(wd, "ext_attachment", {"config": account, "folder": "INBOX", "uid": uids["Report"],
                                                       "partId": "1"}),
                         {"err": "That attachment wasn't found."})

        self.assertEqual(invoke(wd, "ext_unseen", {"config": account})["ok"],
                         {"unread": 3, "uids": sorted(uids.values(), reverse=True)})
        self.assertEqual(invoke(wd, "ext_flags", {"config": account, "folder": "INBOX", "uids": [uids["Lunch"]],
                                                  "flag": "seen", "on": True}), {"ok": None})
        self.assertEqual(invoke(wd, "ext_flags", {"config": account, "folder": "INBOX", "uids": [uids["Report"]],
                                                  "flag": "flagged", "on": True}), {"ok": None})
        self.assertEqual(self.state("INBOX"), {"Lunch": ["\\Seen"], "Report": ["\\Flagged"], "Caf\u00e9": []})
        self.assertEqual(invoke(wd, "ext_unseen", {"config": account})["ok"]["unread"], 2)

        self.assertEqual(invoke(wd, "ext_move", {"config": account, "folder": "INBOX", "uids": [uids["Lunch"]],
                                                 "target": "Archive"}), {"ok": None})
        self.assertEqual(invoke(wd, "ext_delete", {"config": account, "folder": "INBOX", "uids": [uids["Report"]]}),
                         {"ok": None})
        self.assertEqual(invoke(wd, "ext_delete", {"config": account, "folder": "INBOX", "uids": []}),
                         {"err": "No messages were selected."})
        self.assertEqual(self.state("INBOX"), {"Caf\u00e9": []})
        self.assertEqual(self.state("Archive"), {"Lunch": ["\\Seen"]})
        self.assertEqual(self.state("Trash"), {"Report": ["\\Flagged"]})

    def outgoing(self, wd, account):
        self.assertEqual(invoke(wd, "ext_test", {"config": account, "secret": self.dovecot["password"]}),
                         {"ok": {"folders": 6}})
        self.assertEqual(invoke(wd, "ext_test", {"config": account, "secret": "wrong"}),
                         {"err": "Incoming mail (IMAP): localhost refused the user name or password. Check them and "
                                 "try again. Outgoing mail (SMTP): localhost refused the user name or password. "
                                 "Check them and try again."})

        def draft(subject):
            return {"from": {"name": "Alice", "email": "alice@example.test"},
                    "to": [{"name": "Bob", "email": "bob@example.test"}], "subject": subject, "text": "Not yet."}
        first = invoke(wd, "ext_save_draft", {"config": account, "msg": draft("First draft")})["ok"]
        self.assertIsInstance(first, int)
        self.assertEqual(self.state("Drafts"), {"First draft": ["\\Draft", "\\Seen"]})
        second = invoke(wd, "ext_save_draft", {"config": account, "msg": draft("Second draft"), "replaceUid": first})
        self.assertGreater(second["ok"], first)
        self.assertEqual(self.state("Drafts"), {"Second draft": ["\\Draft", "\\Seen"]})

        message = dict(draft("Sent from the program"), bcc=[{"email": "carol@example.test"}])
        self.assertEqual(invoke(wd, "ext_send", {"config": account, "msg": message}), {"ok": None})
        self.assertEqual(self.state("Sent"), {"Sent from the program": ["\\Seen"]})
        [(envelope, data)] = self.servers.delivered()
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.test", "carol@example.test"])
        self.assertNotIn(b"carol@", data)


if __name__ == "__main__":
    unittest.main()
