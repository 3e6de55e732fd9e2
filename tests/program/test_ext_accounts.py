"""Accounts of other providers in the real program: the page's `ext_` commands keep a password in
the desktop's Secret Service (gnome-keyring on the session's bus, unlocked with a test password),
list a real Dovecot server's folders with their roles, list, search and read its messages, answer
an attachment's bytes, change flags, move and delete messages, count the unread ones, test the
connection, save drafts, send a message through a real SMTP server (aiosmtpd) with its copy in
Sent, and forget the password again. What the commands changed is read back with Python's own IMAP
client and from what the SMTP server recorded."""
import base64
import imaplib
import json
import os
import ssl
import subprocess
import tempfile
import shutil
import time
import unittest

from harness import BUILD, REPO, DesktopSession, wait_for

LOADED = "return document.readyState === 'complete'"
DOVECOT = os.path.join(REPO, "tests", "peers", "dovecot.py")
SMTP_SINK = os.path.join(REPO, "tests", "peers", "smtp_sink.py")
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
        # /tmp is searchable by the server's own processes, which run as other users.
        cls.root = tempfile.mkdtemp(prefix="pelora-program-dovecot-", dir="/tmp")
        os.chmod(cls.root, 0o755)
        out = subprocess.run(["/usr/bin/python3", DOVECOT, "up", "--root", os.path.join(cls.root, "d"),
                              "--ca", os.path.join(BUILD, "test-ca"), "--instance", "main",
                              "--owner-pid", str(os.getpid())],
                             capture_output=True, text=True, check=True)
        cls.dovecot = json.loads(out.stdout)["main"]
        # The SMTP server takes the same user and password as the IMAP server.
        cls.sink_dir = os.path.join(cls.root, "smtp")
        cls.sink = subprocess.Popen(["/usr/bin/python3", SMTP_SINK, "--dir", cls.sink_dir,
                                     "--ca", os.path.join(BUILD, "test-ca")], stdout=subprocess.PIPE, text=True)
        cls.smtp = json.loads(cls.sink.stdout.readline())
        with open(os.path.join(cls.sink_dir, "control.json"), "w") as f:
            json.dump({"password": cls.dovecot["password"]}, f)

    @classmethod
    def tearDownClass(cls):
        cls.sink.terminate()
        cls.sink.wait()
        cls.sink.stdout.close()
        subprocess.run(["/usr/bin/python3", DOVECOT, "down", "--root", os.path.join(cls.root, "d")])
        shutil.rmtree(cls.root, ignore_errors=True)

    def start_keyring(self, session):
        keyring = session._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"test keyring password")
        keyring.stdin.close()
        wait_for(lambda: session.name_has_owner("org.freedesktop.secrets"), 15, what="the Secret Service")

    def stored(self, session, account_id):
        return subprocess.run(["secret-tool", "lookup", "service", SERVICE, "username", account_id],
                              env=session.env, capture_output=True, text=True).stdout

    def test_password_commands_and_folders(self):
        d = self.dovecot
        account = {"id": "acc-7", "email": "alice@example.test", "username": d["user"], "providerName": "Example",
                   "imap": {"host": "localhost", "port": d["imaps_port"], "security": "tls"},
                   "smtp": {"host": "localhost", "port": self.smtp["ports"]["tls"], "security": "tls"}}
        with DesktopSession() as s:
            self.start_keyring(s)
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
        d = self.dovecot
        conn = imaplib.IMAP4_SSL("localhost", d["imaps_port"], ssl_context=ssl.create_default_context(cafile=d["ca"]))
        conn.login(d["user"], d["password"])
        return conn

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
        msgs = os.path.join(self.sink_dir, "msgs")
        [meta] = [n for n in os.listdir(msgs) if n.endswith(".json")]
        with open(os.path.join(msgs, meta)) as f:
            self.assertEqual(json.load(f)["rcpt_tos"], ["bob@example.test", "carol@example.test"])
        with open(os.path.join(msgs, meta[:-5] + ".eml"), "rb") as f:
            self.assertNotIn(b"carol@", f.read())


if __name__ == "__main__":
    unittest.main()
