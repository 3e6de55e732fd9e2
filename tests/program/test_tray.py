"""The tray icon with its menu, closing the window to the tray with a one-time notice, and closing
that ends the program when nothing could show the icon."""
import json
import os
import stat
import subprocess
import unittest

from harness import DesktopSession, IDENTIFIER, limit, wait_for

SYSTEM_LIBRARY = "/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1"
NOTICE = {"app": "Pelora Mail", "summary": "Pelora Mail is still running",
          "body": "It keeps checking for new mail. Open or quit it from the tray icon, or quit from the account menu."}


def notices(services):
    return [{k: e[k] for k in NOTICE} for e in services.events("notify")]


class TrayTest(unittest.TestCase):
    def wait_hidden(self, s, app, win):
        wait_for(lambda: not s.is_viewable(win), 10, what="the window to hide")
        self.assertIsNone(app.poll(), "the program keeps running")

    def wait_shown(self, s, win):
        wait_for(lambda: s.is_viewable(win), 10, what="the window to show")


class CloseToTray(TrayTest):
    def test_menu_first_close_tells_once_open_shows_and_quit_ends_with_0(self):
        with DesktopSession() as s:
            # The data directory does not exist yet: the first close makes it, for the user only.
            data_home = os.path.join(s.root, "not-yet", "share")
            s.env["XDG_DATA_HOME"] = data_home
            tray = s.desktop_services(tray_host=True)
            app = s.start_program()
            win = s.wait_window()

            self.assertEqual(tray.tray_property("Id"), "main")
            self.assertEqual(tray.tray_property("Title"), "Pelora Mail")
            self.assertEqual(tray.tray_property("Status"), "Active")
            icon = tray.tray_property("IconName")
            self.assertFalse(icon.startswith(os.path.join(data_home, "")), "no icon file in the data directory")
            size = subprocess.run(["identify", "-format", "%wx%h", icon], capture_output=True, text=True).stdout
            self.assertEqual(size, "32x32")
            self.assertEqual([props for _, props in tray.tray_menu()],
                             [{"label": "Open Pelora Mail"}, {"label": "Quit"}],
                             "two enabled items without accelerators, in this order")

            s.close_window(win)
            self.wait_hidden(s, app, win)
            marker = os.path.join(data_home, IDENTIFIER, "keeps-running-told")
            wait_for(lambda: notices(tray), 10, what="the close notice")
            with open(marker, "rb") as f:
                self.assertEqual(f.read(), b"1")
            self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(marker)).st_mode), 0o700)
            self.assertEqual(notices(tray), [NOTICE])

            tray.tray_pick("Open Pelora Mail")
            self.wait_shown(s, win)
            s.close_window(win)
            self.wait_hidden(s, app, win)

            # A second start brings the hidden window back too.
            second = s.start_program()
            self.assertEqual(second.wait(limit(15)), 0)
            self.wait_shown(s, win)
            s.close_window(win)
            self.wait_hidden(s, app, win)

            tray.tray_pick("Quit")
            self.assertEqual(app.wait(limit(15)), 0, app.stderr.read().decode(errors="replace"))
            self.assertEqual(notices(tray), [NOTICE], "only the first close told the user")
            with open(s.window_state_file) as f:
                self.assertEqual(json.load(f)["main"]["width"], 1200, "the window state was written")

    def test_a_marker_that_cannot_be_written_means_the_notice_at_every_close(self):
        with DesktopSession() as s:
            # A plain file where the application data directory belongs.
            with open(os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER), "w"):
                pass
            # The library by its older name, in the last of the directories searched.
            empty, other = os.path.join(s.root, "lib-a"), os.path.join(s.root, "lib-b")
            os.makedirs(empty)
            os.makedirs(other)
            os.symlink(SYSTEM_LIBRARY, os.path.join(other, "libappindicator3.so.1"))
            tray = s.desktop_services(tray_host=True)
            app = s.start_program(env={"PELORA_TEST_TRAY_LIBRARY_DIRS": f"{empty}:{other}"})
            win = s.wait_window()
            for close in (1, 2):
                if close > 1:
                    tray.tray_pick("Open Pelora Mail")
                    self.wait_shown(s, win)
                s.close_window(win)
                self.wait_hidden(s, app, win)
                wait_for(lambda: len(notices(tray)) >= close, 10, what=f"notice {close}")
            self.assertEqual(notices(tray), [NOTICE, NOTICE])


class ClosingQuits(TrayTest):
    def test_without_a_library_or_a_tray_host_closing_ends_the_program(self):
        for case in ("no indicator library", "no tray host"):
            with self.subTest(case), DesktopSession() as s:
                empty = os.path.join(s.root, "no-libraries")
                os.makedirs(empty)
                services = s.desktop_services(tray_host=case == "no indicator library")
                env = {"PELORA_TEST_TRAY_LIBRARY_DIRS": empty} if case == "no indicator library" else {}
                app = s.start_program(env=env)
                win = s.wait_window()
                s.xdotool("search", "--sync", "--onlyvisible", "--name", "^Pelora Mail$")
                s.close_window(win)
                self.assertEqual(app.wait(limit(15)), 0, app.stderr.read().decode(errors="replace"))
                self.assertTrue(os.path.exists(s.window_state_file))
                self.assertEqual(services.events("notify"), [])
                self.assertEqual(services.events("tray-item"), [])
                self.assertFalse(os.path.exists(os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER,
                                                             "keeps-running-told")))


if __name__ == "__main__":
    unittest.main()
