"""Only one instance runs: a second start hands over to the first and ends before any window."""
import os
import signal
import unittest

from harness import DesktopSession, INSTANCE_BUS_NAME, limit, wait_for


class SecondStart(unittest.TestCase):
    def test_second_start_ends_at_once_and_brings_the_hidden_window_back(self):
        with DesktopSession() as s:
            first = s.start_program()
            win = s.wait_window()
            self.assertTrue(s.name_has_owner(INSTANCE_BUS_NAME))
            s.xdotool("windowunmap", "--sync", win)  # hidden (or minimised) by the desktop
            self.assertFalse(s.is_viewable(win))

            second = s.start_program(["--some-argument", "mailto:x@example.com"])
            self.assertEqual(second.wait(limit(10)), 0)
            self.assertEqual(second.stderr.read(), b"")

            wait_for(lambda: s.is_viewable(win), 5, what="the first window to be shown again")
            self.assertEqual(s.window_ids("Pelora Mail"), [win], "no second window")
            wait_for(lambda: s.xdotool("getwindowfocus") == win, 5, what="the first window to take the focus")
            self.assertIsNone(first.poll())

    def test_a_failing_hand_over_ends_the_second_start_as_an_internal_error(self):
        with DesktopSession() as s:
            # Something holds the name but cannot take the call.
            bus = s.bus()
            self.assertTrue(s.claim_name(INSTANCE_BUS_NAME, bus))
            second = s.start_program()
            status = second.wait(limit(30))
            self.assertEqual(status, -signal.SIGABRT)
            self.assertIn(b"error while running Pelora Mail", second.stderr.read())
            self.assertEqual(s.window_ids("Pelora Mail"), [])

    def test_without_a_session_bus_the_program_runs_without_the_guard(self):
        with DesktopSession(bus=False) as s:
            s.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(s.root, "no-bus")
            first = s.start_program()
            s.wait_window()
            second = s.start_program()
            windows = wait_for(lambda: s.window_ids("Pelora Mail") if len(s.window_ids("Pelora Mail")) == 2
                               else None, 20, what="two windows")
            self.assertIsNone(first.poll())
            self.assertIsNone(second.poll())
            for w in windows:
                s.close_window(w)
            self.assertEqual(first.wait(limit(10)), 0)
            self.assertEqual(second.wait(limit(10)), 0)


if __name__ == "__main__":
    unittest.main()
