"""Sending and reconnecting under faults, in the real program against the demo service.

A Send whose answer is lost after the service took the message (the connection cut, a service slower
than the request's time limit, the service gone while the page finds out) is looked up before
anything can go again, and the message goes out once. A message held for Undo survives a crash
(kill -9): after the restart its countdown and Undo are back, Undo calls it back, and a second send
goes out exactly once. The live stream coming back after an outage brings new mail and clears the
"Having trouble connecting" banner at once, even while the compose dialog is open (no poll runs
then)."""
import unittest

from harness import DesktopSession, wait_for
from service import DemoService
from test_compose import shot, toast_text

COMPOSE_OPEN = "return document.getElementById('compose').open"
COMPOSE_CLOSED = "return !document.getElementById('compose').open"
SENT_ANYWAY = "Message sent ✓ It went out although the connection dropped during Send."
UNKNOWN = ("The connection dropped during Send, and the mail server can't be reached to tell whether your message "
           "went out. It won't be sent twice: Pelora Mail checks first and keeps trying.")


def error_text(wd):
    return wd.execute("const e = document.getElementById('compose-error'); return e.hidden ? '' : e.textContent")


def sign_in(wd, demo, undo_seconds, remember=False):
    """Signs in through the form (keeping the sign-in on the device with `remember`), with the undo
    hold chosen; waits for the Inbox's rows."""
    wd.wait_script("return !document.getElementById('login').hidden", 30)
    wd.execute("localStorage.setItem('pelora.undoSeconds', arguments[0]); return true;", str(undo_seconds))
    wd.type("#login-user", demo.address)
    wd.type("#login-pass", demo.password)
    if remember:
        wd.click("#login-remember")
    wd.click('#login-form button[type="submit"]')
    wd.wait_script("return document.querySelectorAll('#messages li[data-id]').length > 0", 60)


def write(wd, subject, body="Only once, please."):
    wd.click("#compose-btn")
    wd.wait_script(COMPOSE_OPEN, 10)
    wd.type("#c-to", "ann@example.test")
    wd.type("#c-subject", subject)
    wd.click("#c-body")
    wd.type("#c-body", body)


def sent_out(demo, subject):
    return [m for m in demo.control("outbox") if m["subject"] == subject]


def folders_of(demo, subject):
    """The folders (by role) of each message of the demo account with this subject."""
    return sorted(tuple(sorted(m["folders"])) for m in demo.control("messages", subject=subject))


class LostAnswerToSend(unittest.TestCase):
    def test_the_message_is_looked_up_and_goes_out_once(self):
        cases = [
            ("the connection is cut once the service sent it",
             {"route": "api", "method": "EmailSubmission/set", "lose": True}, False),
            ("the service answers later than the request's time limit",
             {"route": "api", "method": "EmailSubmission/set", "lateMs": 60000}, False),
            ("the service goes away once it sent it, and comes back",
             {"route": "api", "method": "EmailSubmission/set", "lateMs": 600000}, True),
        ]
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                sign_in(wd, demo, 0)
                for n, (what, rule, goes_away) in enumerate(cases):
                    with self.subTest(what):
                        subject = f"Lost answer {n}"
                        write(wd, subject)
                        demo.control("fault", rule=rule)
                        # The notice of the case before is no answer to this one.
                        wd.execute("document.getElementById('toast').hidden = true; return true;")
                        wd.click("#send-btn")
                        if goes_away:
                            wait_for(lambda: folders_of(demo, subject) == [("sent",)], 30, what="the message in Sent")
                            demo.control("down")
                            wait_for(lambda: error_text(wd) == UNKNOWN, 60, what="the notice that it can't tell yet")
                            shot(wd, "program-send-lost-unknown")
                            # Send again while the service is away: nothing can go twice.
                            wd.click("#send-btn")
                            wait_for(lambda: error_text(wd) == UNKNOWN and
                                     not wd.execute("return document.getElementById('send-btn').disabled"),
                                     60, what="the same notice after a second Send")
                            # Back again: the page's next look finds the message sent.
                            demo.control("clear-faults")
                            demo.control("up")
                        wait_for(lambda: toast_text(wd) == SENT_ANYWAY, 90, what="the notice that it went out")
                        wd.wait_script(COMPOSE_CLOSED, 10)
                        self.assertEqual(len(sent_out(demo, subject)), 1, "the message went out once")
                        self.assertEqual(folders_of(demo, subject), [("sent",)], "one copy, in Sent; none in Drafts")
                        demo.control("clear-faults")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


class HeldSendAcrossACrash(unittest.TestCase):
    COUNTDOWN = ("const t = document.getElementById('toast');"
                 "return !t.hidden && /^Sending in \\d+ s$/.test(t.firstChild?.data ?? '') &&"
                 " t.querySelector('.toast-action')?.textContent === 'Undo';")
    HELD = ("return (JSON.parse(localStorage.getItem('pelora.sending') || '[]'))"
            "  .find((e) => e.until > Date.now())?.emailId ?? null;")

    def send_then_crash(self, s, wd):
        """Sends the message in the dialog, and once its countdown shows and the device's disk holds it,
        crashes the program and starts it again; answers the new WebDriver session."""
        wd.click("#send-btn")
        wd.wait_script(self.COUNTDOWN, 30)
        email_id = wd.wait_script(self.HELD, 10)
        wait_for(lambda: s.stored_on_disk(f'"emailId":"{email_id}","submissionId"'), 30,
                 what="the held message on the device's disk")
        s.crash_program()
        return s.webdriver().start()

    def test_countdown_and_undo_come_back_after_kill_9_and_the_message_goes_out_once(self):
        subject = "Held through a crash"
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                sign_in(wd, demo, 30, remember=True)
                write(wd, subject, "Written once, sent once.")
                # The restarted program signs in by itself and offers Undo; Undo calls the message back.
                wd = self.send_then_crash(s, wd)
                wd.wait_script(self.COUNTDOWN, 60)
                shot(wd, "program-send-held-after-crash")
                wd.execute("document.querySelector('#toast .toast-action').click(); return true;")
                wd.wait_script(COMPOSE_OPEN, 30)
                wait_for(lambda: "Sending stopped" in toast_text(wd), 30, what="the undo notice")
                self.assertEqual(wd.execute("return document.getElementById('c-subject').value"), subject)
                self.assertEqual(folders_of(demo, subject), [("drafts",)])
                self.assertEqual(sent_out(demo, subject), [])

                # Sent again and crashed again: it goes out at the end of its hold, once.
                wd = self.send_then_crash(s, wd)
                wd.wait_script(self.COUNTDOWN, 60)
                wait_for(lambda: toast_text(wd) == "Message sent ✓", 60, what="the end of the hold")
                self.assertEqual(len(sent_out(demo, subject)), 1, "the message went out once")
                self.assertEqual(folders_of(demo, subject), [("sent",)], "one copy, in Sent; none in Drafts")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


class StreamBackAfterAnOutage(unittest.TestCase):
    def test_new_mail_shows_and_the_banner_goes_while_the_compose_dialog_is_open(self):
        banner = "const b = document.getElementById('net'); return b.hidden ? '' : b.className;"
        arrived = ("return [...document.querySelectorAll('#messages li[data-id] .subject')]"
                   ".some((e) => e.textContent === 'While you were away');")
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                sign_in(wd, demo, 5)
                demo.control("down")
                # A refresh during the outage fails: the banner shows.
                wd.click("#refresh-btn")
                wait_for(lambda: "trouble" in wd.execute(banner), 60, what="the connection banner")
                # Polls do not run while the compose dialog is open (left empty: no draft save
                # changes anything once the service is back).
                wd.click("#compose-btn")
                wd.wait_script(COMPOSE_OPEN, 10)
                demo.deliver(subject="While you were away", text="Hello again.")
                demo.control("up")
                wait_for(lambda: wd.execute(arrived), 120, what="the new message in the list")
                wait_for(lambda: wd.execute(banner) == "", 30, what="the banner to go")
                self.assertTrue(wd.execute(COMPOSE_OPEN), "the dialog stays open")
                shot(wd, "program-stream-back")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
