"""Nothing written is lost in the real program. Drafts while the demo service is slow, refuses or
cannot be reached: a message minimised while its save is held up and the next one written, a
message minimised offline and a new one started, "Save draft" that fails, a failed save tried again
without another keystroke. Quitting from the tray, from the account menu and by closing the window
while a message is being written. A long message written through a minute without the service, the
program killed (kill -9) and started again: the message is offered back, saved once and sent once.
The same for another provider's account (a real Dovecot server), offline and killed."""
import json
import os
import time
import unittest

from harness import DesktopSession, MailServers, SIGN_IN_SHOWN, wait_for
from service import DemoService
from test_compose import write as write_to

COMPOSE_OPEN = "return document.getElementById('compose').open"
COMPOSE_CLOSED = "return !document.getElementById('compose').open"
PILL_SHOWN = "return !document.getElementById('compose-pill').hidden"
ASKING = "return !document.getElementById('compose-ask').hidden"
RESTORE = "Restore the message you were writing?"
UNSAVED = "couldn't be saved"
SENT_ROWS = "document.querySelectorAll('#messages li[data-id]').length"


def failing(demo, rule):
    """The service fails as the rule says until the faults are cleared."""
    demo.control("fault", rule={**rule, "times": 1000000})


def shown(wd, element_id):
    return wd.execute("const e = document.getElementById(arguments[0]); return e.hidden ? '' : e.textContent;",
                      element_id)


def body_text(wd):
    return " ".join(wd.execute("return document.getElementById('c-body').innerText").split())


def words(text):
    return " ".join(text.split())


def write(wd, subject, body):
    write_to(wd, "ann@example.test", subject, body)


def save_and_close(wd):
    """The close button, then "Save draft" when asked."""
    wd.click("#compose-close")
    if wd.execute(ASKING):
        wd.click("#compose-ask-save")
    wd.wait_script(COMPOSE_CLOSED, 30)


def take_offer(wd, shot=None):
    """Takes the offer of the message written before the restart."""
    wait_for(lambda: shown(wd, "toast").startswith(RESTORE), 60, what="the offer to restore")
    if shot:
        wd.screenshot(shot)
    wd.execute("document.querySelector('#toast .toast-action').click(); return true;")
    wd.wait_script(COMPOSE_OPEN, 30)


def held(demo, subject, folder="drafts"):
    """The texts of the service's messages of that subject in the folder of that role."""
    return [words(m["text"]) for m in demo.control("messages", subject=subject) if folder in m["folders"]]


def program_ended(status_file):
    """The exit status the program ended with, once it has."""
    def written():
        if not os.path.exists(status_file):
            return None
        with open(status_file) as f:
            return f.read().strip()
    return int(wait_for(written, 30, what="the program to end"))


class HostedDrafts(unittest.TestCase):
    def drafts(self, demo, subject):
        return held(demo, subject)

    def test_drafts_while_the_service_is_slow_refuses_or_is_gone(self):
        cases = [
            ("minimised while its save is held up, then a new message", self.minimised_then_new),
            ("minimised offline, then a new message", self.minimised_offline),
            ("Save draft answered 500", lambda demo, wd: self.save_refused(
                demo, wd, "Saved while the service fails", {"method": "Email/set", "status": 500})),
            ("Save draft without a connection", lambda demo, wd: self.save_refused(
                demo, wd, "Saved without a connection", {"route": "api", "drop": True})),
            ("a failed save tried again without typing", self.tried_again),
        ]
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                for name, case in cases:
                    with self.subTest(name):
                        try:
                            case(demo, wd)
                        finally:
                            demo.control("clear-faults")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()

    def minimised_then_new(self, demo, wd):
        # The service holds every save until the next message is written.
        failing(demo, {"method": "Email/set", "stall": True})
        write(wd, "Minimised while held up", "The first message.")
        wd.click("#compose-min")
        wd.wait_script(PILL_SHOWN, 10)
        write(wd, "Written next", "The second message.")
        demo.control("clear-faults")
        wait_for(lambda: self.drafts(demo, "Written next"), 60, what="the second draft")
        save_and_close(wd)
        self.assertEqual(self.drafts(demo, "Minimised while held up"), ["The first message."])
        self.assertEqual(self.drafts(demo, "Written next"), ["The second message."])

    def minimised_offline(self, demo, wd):
        failing(demo, {"route": "api", "drop": True})
        write(wd, "Minimised offline", "Kept while offline.")
        wd.click("#compose-min")
        wait_for(lambda: UNSAVED in shown(wd, "toast"), 30, what="the notice")
        self.assertTrue(wd.execute(PILL_SHOWN), "the pill stays")
        wd.screenshot("program-drafts-minimised-offline")
        wd.click("#compose-btn")
        wd.wait_script(COMPOSE_OPEN, 10)
        self.assertIn("isn't in Drafts yet", shown(wd, "toast"))
        wd.click("#compose-close")
        wd.wait_script(COMPOSE_CLOSED, 10)
        demo.control("clear-faults")
        wait_for(lambda: self.drafts(demo, "Minimised offline"), 90, what="the minimised message in Drafts")
        self.assertEqual(self.drafts(demo, "Minimised offline"), ["Kept while offline."])

    def save_refused(self, demo, wd, subject, fault):
        failing(demo, fault)
        write(wd, subject, "Still here after the question.")
        wd.click("#compose-close")
        wd.wait_script(ASKING, 10)
        wd.click("#compose-ask-save")
        wait_for(lambda: UNSAVED in shown(wd, "compose-error"), 40, what="the reason in the dialog")
        self.assertTrue(wd.execute(COMPOSE_OPEN), "the dialog stays")
        self.assertEqual(body_text(wd), "Still here after the question.")
        wd.screenshot("program-drafts-save-refused")
        demo.control("clear-faults")
        save_and_close(wd)
        self.assertEqual(self.drafts(demo, subject), ["Still here after the question."])

    def tried_again(self, demo, wd):
        failing(demo, {"method": "Email/set", "status": 500})
        write(wd, "Tried again", "Typed while saving fails.")
        wait_for(lambda: UNSAVED in shown(wd, "compose-note"), 40, what="the note under the message")
        demo.control("clear-faults")
        wait_for(lambda: self.drafts(demo, "Tried again"), 90, what="the draft saved without another keystroke")
        self.assertEqual(self.drafts(demo, "Tried again"), ["Typed while saving fails."])
        wait_for(lambda: shown(wd, "compose-note") == "Saved to Drafts.", 10, what="the note saying so")
        save_and_close(wd)


class QuitKeepsTheMessage(unittest.TestCase):
    def test_quit_from_the_tray_and_closing_the_window_save_the_message_first(self):
        cases = [("the tray's Quit", True), ("closing the window without a tray", False)]
        with DemoService() as demo:
            for name, tray in cases:
                with self.subTest(name), DesktopSession() as s:
                    services = s.desktop_services(tray_host=tray)
                    wrapper, status = s.program_recording_exit()
                    wd = s.webdriver().start(binary=wrapper)
                    try:
                        wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                        subject = f"Written before {name}"
                        write(wd, subject, "Typed just before quitting.")
                        if tray:
                            services.tray_pick("Quit")
                        else:
                            s.close_window(s.wait_window())
                        self.assertEqual(program_ended(status), 0)
                        self.assertEqual(held(demo, subject), ["Typed just before quitting."])
                    finally:
                        wd.quit()

    def test_quit_from_the_account_menu_while_the_service_hangs_then_the_message_is_offered_back(self):
        subject = "Written before the menu's Quit"
        with DemoService() as demo, DesktopSession() as s:
            wrapper, status = s.program_recording_exit()
            wd = s.webdriver().start(binary=wrapper)
            try:
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                write(wd, subject, "Kept on the device.")
                failing(demo, {"route": "api", "stall": True})
                try:
                    wd.click("#compose-min")
                    wd.wait_script(PILL_SHOWN, 10)
                    wd.click("#account-btn")
                    wd.wait_script("return !document.getElementById('account-menu').hidden", 10)
                    wd.click("#quit-btn")
                    self.assertEqual(program_ended(status), 0)
                finally:
                    demo.control("clear-faults")
            finally:
                wd.quit()
            os.remove(status)
            wd = s.webdriver().start(binary=wrapper)
            try:
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                take_offer(wd)
                self.assertEqual(wd.execute("return document.getElementById('c-subject').value"), subject)
                self.assertEqual(body_text(wd), "Kept on the device.")
                # A save the hung service took after the program had gone is replaced, not doubled.
                wait_for(lambda: held(demo, subject) == ["Kept on the device."], 60, what="one draft of it")
            finally:
                wd.quit()


class KilledWhileWriting(unittest.TestCase):
    def test_a_long_message_through_a_minute_without_the_service_and_a_kill(self):
        subject = "A long letter"
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            typed = []

            def type_on(text):
                wd.type("#c-body", text)
                typed.append(text)

            try:
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                write(wd, subject, "Dear Ann,")
                typed.append("Dear Ann,")
                for n in range(1, 4):
                    type_on(f" this is part {n} of a long letter, written with the service there.")
                wait_for(lambda: held(demo, subject), 60, what="the start of the letter in Drafts")
                demo.control("down")
                gone = time.monotonic()
                n = 0
                # The user types on at a writer's pace through a minute without the service.
                while time.monotonic() - gone < 60:
                    n += 1
                    type_on(f" Line {n} goes in while the mail service cannot be reached.")
                    time.sleep(2)
                type_on(" This is its last sentence before the crash.")
                wd.screenshot("program-drafts-long-letter-offline")
                kept = words("".join(typed))
                typed_at = time.monotonic()
                wait_for(lambda: s.stored_on_disk("This is its last sentence before the crash."), 60,
                         what="the letter kept on the device's disk")
                print(f"\nthe letter reached the disk {time.monotonic() - typed_at:.1f} s after the last keystroke")
                wd.type("#c-body", " Typed at the very last moment.")
                s.crash_program()
            finally:
                wd.quit()
            demo.control("up")

            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password, shown_timeout=30, rows_timeout=40)
                take_offer(wd, "program-drafts-restore-offer")
                self.assertEqual(wd.execute("return document.getElementById('c-subject').value"), subject)
                self.assertTrue(body_text(wd).startswith(kept), body_text(wd))
                wd.screenshot("program-drafts-long-letter-restored")
                wait_for(lambda: len(held(demo, subject)) == 1 and held(demo, subject)[0].startswith(kept), 60,
                         what="one draft of it")
                wd.click("#send-btn")
                wd.wait_script(COMPOSE_CLOSED, 30)
                wait_for(lambda: held(demo, subject, "sent"), 30, what="the letter in Sent")
                sent = held(demo, subject, "sent")
                self.assertEqual(len(sent), 1)
                self.assertTrue(sent[0].startswith(kept))
                wait_for(lambda: not held(demo, subject), 30, what="the draft to go once sent")
                wait_for(lambda: [m for m in demo.control("outbox") if m["subject"] == subject], 60, what="the letter sent")
                self.assertEqual(len([m for m in demo.control("outbox") if m["subject"] == subject]), 1)
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


class OtherProviderDrafts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = MailServers("pelora-program-drafts-").start()

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()

    def open_account(self, wd):
        config = self.servers.config("ext-drafts")
        answer = wd.run("return await __SHELL__.invokeCommand('ext_set_secret', args[0]);",
                        {"id": "ext-drafts", "secret": self.servers.password})
        self.assertEqual(answer, {"ok": None})
        saved = {"active": "ext-drafts", "list": [{"id": "ext-drafts", "kind": "imap", "user": config["email"],
                                                   "remember": True, "config": config}]}
        wd.execute("localStorage.setItem('pelora.accounts', arguments[0]); location.reload(); return true;",
                   json.dumps(saved))
        self.wait_open(wd)

    def wait_open(self, wd):
        wd.wait_script("return document.body.classList.contains('ext-account')", 40)
        wd.wait_script("return document.getElementById('list-title').textContent === 'Inbox'", 30)

    def connection(self, wd, online):
        """The browser reports being offline, or online again, as when the network goes and comes."""
        wd.execute("Object.defineProperty(Navigator.prototype, 'onLine', {configurable: true, get: () => arguments[0]});"
                   "window.dispatchEvent(new Event(arguments[0] ? 'online' : 'offline')); return true;", online)

    def test_offline_minimise_and_a_new_message_then_a_kill_while_writing(self):
        with DesktopSession() as s:
            s.start_keyring()
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN, 30)
                self.open_account(wd)
                self.connection(wd, False)
                write(wd, "Minimised offline", "Kept for the other provider.")
                wd.click("#compose-min")
                wait_for(lambda: UNSAVED in shown(wd, "toast"), 30, what="the notice")
                self.assertTrue(wd.execute(PILL_SHOWN), "the pill stays")
                wd.click("#compose-btn")
                wd.wait_script(COMPOSE_OPEN, 10)
                wd.click("#compose-close")
                wd.wait_script(COMPOSE_CLOSED, 10)
                self.connection(wd, True)
                wait_for(lambda: "Minimised offline" in self.servers.subjects("Drafts"), 60, what="the draft on the server")

                self.connection(wd, False)
                write(wd, "Written before the kill", "Only on this device so far.")
                wait_for(lambda: s.stored_on_disk("Only on this device so far."), 60, what="the message on disk")
                s.crash_program()
            finally:
                wd.quit()

            wd = s.webdriver().start()
            try:
                self.wait_open(wd)
                take_offer(wd)
                self.assertEqual(body_text(wd), "Only on this device so far.")
                wait_for(lambda: "Written before the kill" in self.servers.subjects("Drafts"), 60, what="the draft")
                save_and_close(wd)
                self.assertEqual(self.servers.subjects("Drafts"), ["Minimised offline", "Written before the kill"])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
