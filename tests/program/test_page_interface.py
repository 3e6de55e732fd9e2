"""The shell page interface (`isShell`, `__SHELL__`), the command channel, the program's own
command table and the push plugin, called from the real page through WebDriver."""
import hashlib
import json
import os
import subprocess
import unittest

from harness import DesktopSession, INSTANCE_BUS_NAME, wait_for

LOADED = "return document.readyState === 'complete'"

# The test build's `plugin:test|bytes` answers 0x00..0xFF followed by a xorshift32 sequence; the page
# makes the same bytes to compare with (and to write files with).
PATTERN_JS = """
function pattern(size, seed) {
  const out = new Uint8Array(size);
  let x = (seed || 1) >>> 0;
  for (let i = 0; i < size; i++) {
    if (i < 256) { out[i] = i; continue; }
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}
async function sha256(bytes) {
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(d, (b) => b.toString(16).padStart(2, '0')).join('');
}
"""

# Servers on loopback where nothing listens: should a command ever get as far as connecting, it
# stays on this machine.
ACCOUNT = {"id": "a1", "email": "ann@example.org", "username": "ann",
           "imap": {"host": "127.0.0.1", "port": 1, "security": "tls"},
           "smtp": {"host": "127.0.0.1", "port": 1, "security": "tls"}}

# One call of every `ext_` command whose arguments fit.
EXT_CALLS = {
    "ext_set_secret": {"id": "a1", "secret": "pw"},
    "ext_forget": {"id": "a1"},
    "ext_test": {"config": ACCOUNT, "secret": "pw"},
    "ext_folders": {"config": ACCOUNT},
    "ext_list": {"config": ACCOUNT, "folder": "INBOX", "position": None, "limit": 50},
    "ext_get": {"config": ACCOUNT, "folder": "INBOX", "uid": 7},
    "ext_attachment": {"config": ACCOUNT, "folder": "INBOX", "uid": 7, "partId": "2"},
    "ext_flags": {"config": ACCOUNT, "folder": "INBOX", "uids": [1, 2], "flag": "seen", "on": True},
    "ext_move": {"config": ACCOUNT, "folder": "INBOX", "uids": [1], "target": "Archive"},
    "ext_delete": {"config": ACCOUNT, "folder": "INBOX", "uids": [1]},
    "ext_send": {"config": ACCOUNT, "msg": {"from": {"email": "ann@example.org"}}},
    "ext_save_draft": {"config": ACCOUNT, "msg": {"from": {"email": "ann@example.org"}}, "replaceUid": None},
    "ext_unseen": {"config": ACCOUNT},
}

PUSH = "plugin:pelora-push|"
PUSH_ACCOUNT = {"server": "https://mail.example.org", "auth": "Basic eDp5", "email": "ann@example.org",
                "installId": "0b6c2c8e-5d0a-4f53-9d0e-7c1d7e3f2a10"}


def invoke(wd, name, args=None):
    """Calls a command through the page interface: {"ok": answer} or {"err": rejection text}."""
    if args is None:
        return wd.run("return await __SHELL__.invokeCommand(args[0]);", name)
    return wd.run("return await __SHELL__.invokeCommand(args[0], args[1]);", name, args)


class OneProgramPerClass(unittest.TestCase):
    """The program started once for all tests of a class, its page loaded; with `desktop_services`
    the fake desktop services run on the session's bus first."""
    desktop_services = False

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().__enter__()
        if cls.desktop_services:
            cls.services = cls.session.desktop_services()
        cls.wd = cls.session.webdriver().start()
        cls.wd.wait_script(LOADED)

    @classmethod
    def tearDownClass(cls):
        cls.wd.quit()
        cls.session.__exit__(None, None, None)


class PageInterface(OneProgramPerClass):
    """Everything that needs no desktop service, in one run of the program."""

    def test_interface_is_there_before_the_page_runs(self):
        facts = self.wd.execute("""
            const d = Object.getOwnPropertyDescriptor(window, 'isShell');
            window.isShell = false;
            return {isShell: window.isShell, writable: d.writable, frozen: Object.isFrozen(__SHELL__),
                    startedWith: __PELORA_SHELL__.startedWith, operations: Object.keys(__SHELL__).sort()};
        """)
        self.assertEqual(facts["isShell"], True)
        self.assertFalse(facts["writable"])
        self.assertTrue(facts["frozen"])
        # The scripts ran while the document was still loading, before any script of the page.
        self.assertEqual(facts["startedWith"], {"readyState": "loading", "scripts": 0})
        self.assertEqual(facts["operations"], sorted([
            "invokeCommand", "openWithSystem", "chooseSavePath", "writeChosenFile", "setLauncherBadge",
            "notificationsAllowed", "askNotificationPermission", "showNotification", "programVersion",
            "onWindowEvent"]))

    def test_version_store_build_and_notification_permission(self):
        self.assertEqual(self.wd.run("return await __SHELL__.programVersion();"), {"ok": "1.1.7"})
        self.assertEqual(invoke(self.wd, "store_build"), {"ok": False})
        self.assertEqual(invoke(self.wd, "store_build", {"anything": [1, 2]}), {"ok": False})
        self.assertEqual(self.wd.run("return await __SHELL__.notificationsAllowed();"), {"ok": True})
        self.assertEqual(self.wd.run("return await __SHELL__.askNotificationPermission();"), {"ok": "granted"})
        self.assertEqual(self.wd.run("return [Notification.permission, await Notification.requestPermission()];"),
                         {"ok": ["granted", "granted"]})

    def test_bad_calls_are_rejected_with_a_text_and_nothing_runs(self):
        cases = [
            ("no_such_command", {}, 'Unknown command "no_such_command".'),
            ("Quit_app", {}, 'Unknown command "Quit_app".'),
            ("QUIT_APP", {}, 'Unknown command "QUIT_APP".'),
            ("quit_app ", {}, 'Unknown command "quit_app ".'),
            ("quit_appx", {}, 'Unknown command "quit_appx".'),
            ("Ext_list", {"config": ACCOUNT, "folder": "INBOX"}, 'Unknown command "Ext_list".'),
            ("ext_list", {"folder": "INBOX"}, 'ext_list: the argument "config" is missing.'),
            ("ext_list", {"config": "a1", "folder": "INBOX"}, 'ext_list: the argument "config" must be an object.'),
            ("ext_list", {"config": ACCOUNT, "folder": 5}, 'ext_list: the argument "folder" must be text.'),
            ("ext_list", {"config": ACCOUNT, "folder": "INBOX", "limit": -1},
             'ext_list: the argument "limit" must be a whole number from 0 to 4294967295, or null.'),
            ("ext_get", {"config": ACCOUNT, "folder": "INBOX", "uid": 1.5},
             'ext_get: the argument "uid" must be a whole number from 0 to 4294967295.'),
            ("ext_get", {"config": ACCOUNT, "folder": "INBOX", "uid": 4294967296},
             'ext_get: the argument "uid" must be a whole number from 0 to 4294967295.'),
            ("ext_flags", {"config": ACCOUNT, "folder": "INBOX", "uids": [1], "flag": "Seen", "on": True},
             'ext_flags: the argument "flag" must be "seen", "flagged" or "answered".'),
            ("ext_move", {"config": ACCOUNT, "folder": "INBOX", "uids": [1, "2"], "target": "X"},
             'ext_move: the argument "uids[1]" must be a whole number from 0 to 4294967295.'),
            ("ext_forget", [1, 2], "ext_forget: the arguments must be an object."),
            ("plugin:pelora-push|Enable", {}, 'The command "plugin:pelora-push|Enable" is not allowed.'),
            ("plugin:pelora-push|status2", {}, 'The command "plugin:pelora-push|status2" is not allowed.'),
            ("plugin:window-state|save_window_state", {},
             'The command "plugin:window-state|save_window_state" is not allowed.'),
            ("plugin:dialog|message", {"message": "hi"}, 'The command "plugin:dialog|message" is not allowed.'),
        ]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                self.assertEqual(invoke(self.wd, name, args), {"err": text})
        # Nothing ran: the wrongly written quit commands left the program running.
        self.assertEqual(invoke(self.wd, "store_build"), {"ok": False})
        self.assertTrue(self.session.name_has_owner(INSTANCE_BUS_NAME))

    def test_ext_commands_without_a_password_or_a_server_never_claim_success(self):
        # The commands themselves are tested in test_ext_accounts.py: here no password is saved,
        # and nothing listens where the account points.
        no_password = ("The password for this account isn't saved on this device. "
                       "Enter it again in the account settings.")
        unreachable = "Couldn't reach 127.0.0.1. Check the server name and your connection."
        special = {
            "ext_send": "Add at least one recipient.",
            "ext_test": "Incoming mail (IMAP): " + unreachable + " Outgoing mail (SMTP): " + unreachable,
        }
        for name, args in EXT_CALLS.items():
            if name in ("ext_set_secret", "ext_forget"):
                continue
            with self.subTest(name=name):
                self.assertEqual(invoke(self.wd, name, args), {"err": special.get(name, no_password)})

    def test_push_commands_answer_not_supported_and_check_their_arguments(self):
        good = {
            "enable": {"account": PUSH_ACCOUNT},
            "verification": {"email": "ann@example.org"},
            "disable": {"email": "ann@example.org"},
            "status": {},
            "clear": None,
            "take_open": {"ignored": 1},
            "health": {},
            "test": {"email": "any text"},
            "open_settings": {"kind": "not one of the four"},
        }
        for command, args in good.items():
            with self.subTest(command=command):
                self.assertEqual(invoke(self.wd, PUSH + command, args), {"ok": {"supported": False}})
        also_good = [
            ("enable", {"account": dict(PUSH_ACCOUNT, providerName="Example")}),
            ("enable", {"account": list(PUSH_ACCOUNT.values())}),
        ]
        for command, args in also_good:
            with self.subTest(command=command, args=args):
                self.assertEqual(invoke(self.wd, PUSH + command, args), {"ok": {"supported": False}})
        without_install_id = {k: v for k, v in PUSH_ACCOUNT.items() if k != "installId"}
        bad = [
            ("enable", {}, 'the argument "account" is missing'),
            ("enable", {"account": without_install_id}, 'the argument "account.installId" is missing'),
            ("enable", {"account": dict(PUSH_ACCOUNT, email=None)}, 'the argument "account.email" must be text'),
            ("enable", {"account": list(PUSH_ACCOUNT.values())[:3]}, 'the argument "account" must be an object'),
            ("test", {}, 'the argument "email" is missing'),
            ("test", {"email": 42}, 'the argument "email" must be text'),
            ("verification", {"email": None}, 'the argument "email" must be text'),
            ("open_settings", {"kind": ["app"]}, 'the argument "kind" must be text'),
        ]
        for command, args, text in bad:
            with self.subTest(command=command, args=args):
                answer = invoke(self.wd, PUSH + command, args)
                self.assertIn("err", answer)
                self.assertTrue(answer["err"].startswith(PUSH + command + ": " + text), answer["err"])

    def test_overlapping_calls_settle_in_the_order_they_finish(self):
        answer = self.wd.run("""
            const order = [];
            const slow = __SHELL__.invokeCommand('plugin:test|sleep', {ms: 3000, value: {slow: true}})
              .then((v) => { order.push('slow'); return v; });
            const fast = __SHELL__.invokeCommand('plugin:test|sleep', {ms: 20, value: [1, 'two']})
              .then((v) => { order.push('fast'); return v; });
            return {values: await Promise.all([slow, fast]), order};
        """)
        self.assertEqual(answer, {"ok": {"values": [{"slow": True}, [1, "two"]], "order": ["fast", "slow"]}})

    def test_binary_answers_arrive_byte_exact(self):
        for size in (0, 256, 4099, 30 * 1024 * 1024):
            with self.subTest(size=size):
                answer = self.wd.run(PATTERN_JS + """
                    const got = await __SHELL__.invokeCommand('plugin:test|bytes', {size: args[0], seed: 7});
                    const bytes = new Uint8Array(got);
                    return {type: Object.prototype.toString.call(got), length: got.byteLength,
                            first: Array.from(bytes.slice(0, 2)), edge: Array.from(bytes.slice(254, 256)),
                            same: (await sha256(got)) === (await sha256(pattern(args[0], 7)))};
                """, size)
                edge = [254, 255] if size >= 256 else []
                first = [0, 1] if size >= 2 else []
                self.assertEqual(answer, {"ok": {"type": "[object ArrayBuffer]", "length": size, "first": first,
                                                 "edge": edge, "same": True}})

    def test_the_capability_bounds_urls_and_file_writes(self):
        refused = ["file:///etc/passwd", "ftp://example.org/x", "javascript:alert(1)", "pelora-mail:x",
                   "https:example.org", "https:///nohost", "https://example.org/a\nb", " https://example.org/"]
        for url in refused:
            with self.subTest(url=url):
                self.assertEqual(self.wd.run("return await __SHELL__.openWithSystem(args[0]);", url),
                                 {"err": "plugin:opener|open_url: the address is not one the program may open."})
        target = os.path.join(self.session.home, "never-chosen.txt")
        self.assertEqual(
            self.wd.run("return await __SHELL__.writeChosenFile(args[0], new Uint8Array([1, 2]));", target),
            {"err": "plugin:fs|write_file: the file was not chosen in the save dialog."})
        self.assertFalse(os.path.exists(target))

    def test_a_reload_while_a_command_is_pending_is_harmless(self):
        self.wd.execute("""
            __SHELL__.invokeCommand('plugin:test|sleep', {ms: 500, value: 1});
            window.__gone = true;
            setTimeout(() => location.reload(), 50);
        """)

        def new_page_loaded():
            try:
                return self.wd.execute("return !window.__gone && document.readyState === 'complete'")
            except RuntimeError:  # the page is being replaced
                return False
        wait_for(new_page_loaded, 15, what="the page loaded again")
        # A longer command of the new page ends after the one the old page left: its answer has come.
        self.assertEqual(invoke(self.wd, "plugin:test|sleep", {"ms": 1000, "value": "after"}), {"ok": "after"})
        self.assertEqual(self.wd.execute("return __PELORA_SHELL__.startedWith.readyState"), "loading")


class ProgramCommands(unittest.TestCase):
    def test_print_page_answers_before_the_print_dialog_shows(self):
        with DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.wait_script(LOADED)
                self.assertEqual(invoke(wd, "print_page", {"ignored": True}), {"ok": None})
                dialog = wait_for(lambda: s.window_ids("Print"), 10, what="the print dialog")
                s.close_window(dialog[0])
                wait_for(lambda: not s.window_ids("Print"), 10, what="the print dialog to close")
                self.assertEqual(invoke(wd, "store_build"), {"ok": False})
            finally:
                wd.quit()

    def test_quit_app_ends_the_program_with_status_0_and_saves_the_window(self):
        with DesktopSession() as s:
            wrapper, status = s.program_recording_exit()
            wd = s.webdriver().start(binary=wrapper)
            try:
                wd.wait_script(LOADED)
                # Called once WebDriver has its answer: the program ends right after.
                wd.execute("setTimeout(() => __SHELL__.invokeCommand('quit_app', {any: 'thing'}), 200);")
                wait_for(lambda: os.path.exists(status), 15, what="the program to end")
            finally:
                wd.quit()
            with open(status) as f:
                self.assertEqual(f.read().strip(), "0")
            with open(s.window_state_file) as f:
                self.assertEqual(json.load(f)["main"]["width"], 1200)


class WithDesktopServices(OneProgramPerClass):
    """The operations that reach the desktop, against fake services on the session's bus."""
    desktop_services = True

    def test_a_notification_reaches_the_desktop_as_plain_text(self):
        self.wd.run("__SHELL__.showNotification({title: 'Ann <ann@example.org>', "
                    "body: 'Lunch & <b>plans</b>', group: 'new-mail'});")
        notice = self.services.wait_events("notify")[-1]
        self.assertEqual(notice["app"], "Pelora Mail")
        self.assertEqual(notice["summary"], "Ann <ann@example.org>")
        # The fake service reads markup in bodies: the text is escaped so it shows as written.
        self.assertEqual(notice["body"], "Lunch &amp; &lt;b&gt;plans&lt;/b&gt;")
        self.assertEqual(notice["hints"]["category"], "email.arrived")
        self.assertEqual(notice["hints"]["image-data"][:6], [32, 32, 128, True, 8, 4])

    def test_save_dialog_writes_exactly_the_bytes_and_cancel_answers_null(self):
        target = os.path.join(self.session.home, "Report 1.pdf")
        with open(target, "wb") as f:
            f.write(b"old content that is longer than the new one")
        self.services.answer_save_dialog(target)
        self.assertEqual(self.wd.run("return await __SHELL__.chooseSavePath(args[0]);", "../../.Report\x07 1.pdf"),
                         {"ok": target})
        dialog = self.services.events("save-dialog")[-1]
        self.assertEqual(dialog["current_name"], "Report 1.pdf", "the suggested name is a plain file name")
        self.assertTrue(dialog["modal"])

        for size in (3, 30 * 1024 * 1024):
            with self.subTest(size=size):
                answer = self.wd.run(PATTERN_JS + """
                    const bytes = args[1] === 3 ? new Uint8Array([0x00, 0xff, 0x0a]) : pattern(args[1], 11);
                    await __SHELL__.writeChosenFile(args[0], bytes);
                    return sha256(bytes);
                """, target, size)
                with open(target, "rb") as f:
                    content = f.read()
                self.assertEqual(len(content), size)
                self.assertEqual({"ok": hashlib.sha256(content).hexdigest()}, answer)

        self.services.answer_save_dialog("cancel")
        self.assertEqual(self.wd.run("return await __SHELL__.chooseSavePath('x.txt');"), {"ok": None})

    def test_launcher_count_is_published_then_cleared(self):
        before = len(self.services.events("launcher-entry"))
        self.assertEqual(self.wd.run("await __SHELL__.setLauncherBadge(3);"), {"ok": None})
        self.assertEqual(self.wd.run("await __SHELL__.setLauncherBadge(undefined);"), {"ok": None})
        updates = self.services.wait_events("launcher-entry", before + 2)[before:]
        self.assertEqual([(u["uri"], u["props"]) for u in updates], [
            ("application://Pelora Mail.desktop", {"count": 3, "count-visible": True}),
            ("application://Pelora Mail.desktop", {"count": 0, "count-visible": False}),
        ])
        self.assertIn("err", self.wd.run("await __SHELL__.setLauncherBadge(-2);"))

    def test_links_and_urls_go_to_the_desktops_handler(self):
        before = len(self.services.events("open-uri"))
        for url in ("https://example.org/news?a=1", "mailto:bob@example.org", "tel:+441234567"):
            self.assertEqual(self.wd.run("return await __SHELL__.openWithSystem(args[0]);", url), {"ok": None})
        # A link that opens in a new window, which the page does not handle itself.
        self.wd.execute("""
            const a = document.createElement('a');
            a.id = 'blank-link'; a.target = '_blank'; a.href = 'https://example.org/blank';
            a.textContent = 'elsewhere'; document.body.appendChild(a);
        """)
        self.wd.click("#blank-link")
        opened = self.services.wait_events("open-uri", before + 4)[before:]
        self.assertEqual([e["uri"] for e in opened], ["https://example.org/news?a=1", "mailto:bob@example.org",
                                                      "tel:+441234567", "https://example.org/blank"])
        self.assertEqual(self.wd.url(), "pelora://localhost/index.html")
        self.assertEqual(len(self.session.window_ids("Pelora Mail")), 1)


class WindowEvents(unittest.TestCase):
    def test_focus_and_blur_reach_the_page_once_each(self):
        with DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.wait_script(LOADED)
                main = s.wait_window("Pelora Mail")
                wd.run("""
                    window.__events = [];
                    for (const name of ['shell://focus', 'shell://blur'])
                      await __SHELL__.onWindowEvent(name, (e) => window.__events.push(e.event));
                    const stop = await __SHELL__.onWindowEvent('shell://blur', () => window.__events.push('gone'));
                    stop();
                """)
                s._spawn(["xmessage", "-title", "other window", "another application"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                other = s.wait_window("other window")
                s.xdotool("windowfocus", "--sync", main)
                wait_for(lambda: wd.execute("return window.__events.at(-1) === 'shell://focus'"), 5,
                         what="the window to have the focus")
                wd.execute("window.__events = [];")
                s.xdotool("windowfocus", "--sync", other)
                wait_for(lambda: wd.execute("return window.__events.length > 0"), 5, what="the blur")
                s.xdotool("windowfocus", "--sync", main)
                wait_for(lambda: wd.execute("return window.__events.at(-1) === 'shell://focus'"), 5,
                         what="the focus again")
                self.assertEqual(wd.execute("return window.__events"), ["shell://blur", "shell://focus"])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
