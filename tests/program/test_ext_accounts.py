"""Accounts of other providers in the real program: the page's `ext_` commands keep a password in
the desktop's Secret Service (gnome-keyring on the session's bus, unlocked with a test password),
list a real Dovecot server's folders with their roles, and forget the password again."""
import json
import os
import subprocess
import tempfile
import shutil
import time
import unittest

from harness import BUILD, REPO, DesktopSession, wait_for

LOADED = "return document.readyState === 'complete'"
DOVECOT = os.path.join(REPO, "tests", "peers", "dovecot.py")
SERVICE = "doz.udororerev.ove.zaririre-rovovad"
NO_PASSWORD = ("The password for this account isn't saved on this device. "
               "Enter it again in the account settings.")
NOT_AVAILABLE = "Mail accounts of other providers are not available in this version of Pelora Mail."


def invoke(wd, name, args):
    return wd.run("return await __SHELL__.invokeCommand(args[0], args[1]);", name, args)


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

    @classmethod
    def tearDownClass(cls):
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
                   "smtp": {"host": "localhost", "port": 1, "security": "tls"}}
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

                # Commands of a later version say so, and never claim success.
                self.assertEqual(invoke(wd, "ext_unseen", {"config": account}), {"err": NOT_AVAILABLE})

                self.assertEqual(invoke(wd, "ext_forget", {"id": "acc-7"}), {"ok": None})
                self.assertEqual(self.stored(s, "acc-7"), "")
                self.assertEqual(invoke(wd, "ext_folders", {"config": account}), {"err": NO_PASSWORD})
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
