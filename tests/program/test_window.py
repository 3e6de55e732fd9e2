"""The program opens its one window with the embedded front end under the security policy, keeps
the page on its own pages and keeps the page's storage between runs."""
import os
import stat
import subprocess
import time
import unittest

from harness import DesktopSession, INSTANCE_BUS_NAME, wait_for, SIGN_IN_SHOWN


def painted(picture, g):
    """Whether the window's area of a screen picture holds more than a plain background."""
    crop = f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}"
    colours = subprocess.run(["convert", picture, "-crop", crop, "+repage", "-format", "%k", "info:"],
                             capture_output=True, text=True, check=True).stdout
    return int(colours) > 16


class WindowAtStart(unittest.TestCase):
    def test_window_opens_centred_with_title_icon_and_minimum_size(self):
        with DesktopSession(screen="1600x1000x24") as s:
            app = s.start_program()
            win = s.wait_window("Pelora Mail")
            s.xdotool("search", "--sync", "--onlyvisible", "--name", "^Pelora Mail$")
            g = s.geometry(win)
            self.assertEqual((g["WIDTH"], g["HEIGHT"]), (1200, 800))
            self.assertEqual((g["X"], g["Y"]), ((1600 - 1200) // 2, (1000 - 800) // 2))
            props = s.xprop(win, "WM_NORMAL_HINTS", "_NET_WM_ICON", "WM_CLASS")
            self.assertIn("program specified minimum size: 360 by 520", props)
            self.assertNotIn("maximum size", props)
            self.assertIn("Icon (32 x 32)", props)
            self.assertIn('"pelora-mail"', props)
            wait_for(lambda: painted(s.screenshot("window-at-start"), g), what="the page painted in the window")
            self.assertIsNone(app.poll(), "the program keeps running")


class PageUnderPolicy(unittest.TestCase):
    def test_page_runs_in_a_secure_context_and_inline_code_is_refused(self):
        with DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN)
                facts = wd.execute("""
                    window.__inlineRan = false;
                    const el = document.createElement('script');
                    el.textContent = 'window.__inlineRan = true;';
                    document.head.appendChild(el);
                    return {origin: location.origin, path: location.pathname, secure: isSecureContext,
                            inline: window.__inlineRan, bootHidden: document.getElementById('boot').hidden};
                """)
                self.assertEqual(facts, {"origin": "pelora://localhost", "path": "/index.html", "secure": True,
                                         "inline": False, "bootHidden": True})
                self.assertEqual(wd.title(), "Pelora Mail")
            finally:
                wd.quit()


class NavigationStaysOnThePage(unittest.TestCase):
    def test_outside_addresses_never_replace_the_page_and_links_go_to_the_desktop(self):
        with DesktopSession() as s:
            opened = s.record_opened_urls()
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN)
                wd.execute("window.__marker = 'still here';")
                for target in ("file:///etc/hostname",  # what dropping a file outside a drop zone does
                               "data:text/html,<h1>replaced</h1>",
                               "https://pay.example.com/checkout?order=7",
                               "mailto:someone@example.com"):
                    with self.subTest(target=target):
                        wd.execute("location.href = arguments[0];", target)
                        time.sleep(0.5)
                        self.assertEqual(wd.url(), "pelora://localhost/index.html")
                        self.assertEqual(wd.execute("return window.__marker;"), "still here")
                # A link that asks for a new window, clicked by the user.
                wd.execute("""
                    const a = document.createElement('a');
                    a.id = 'outside'; a.target = '_blank'; a.href = 'https://example.org/news';
                    a.textContent = 'news'; document.body.appendChild(a);
                """)
                wd.click("#outside")
                expected = ["https://pay.example.com/checkout?order=7", "mailto:someone@example.com",
                            "https://example.org/news"]
                got = wait_for(lambda: _lines(opened) if len(_lines(opened)) >= 3 else None, 10,
                               what="links handed to the desktop")
                self.assertEqual(got, expected)
                self.assertEqual(len(s.window_ids("Pelora Mail")), 1, "no second window")
                self.assertEqual(wd.url(), "pelora://localhost/index.html")
            finally:
                wd.quit()


class NoSilentDownloads(unittest.TestCase):
    def test_a_download_link_writes_nothing_to_disk(self):
        with DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN)
                wd.execute("""
                    const a = document.createElement('a');
                    a.id = 'save'; a.download = 'report.txt';
                    a.href = URL.createObjectURL(new Blob(['secret report'], {type: 'text/plain'}));
                    a.textContent = 'save'; document.body.appendChild(a);
                """)
                wd.click("#save")
                time.sleep(1.5)
                written = [os.path.join(d, f) for d, _, files in os.walk(s.home) for f in files
                           if f.startswith("report")]
                self.assertEqual(written, [])
                self.assertEqual(wd.url(), "pelora://localhost/index.html")
            finally:
                wd.quit()


class StorageSurvivesRestart(unittest.TestCase):
    def test_local_storage_is_kept_between_runs_in_a_private_directory(self):
        with DesktopSession() as s:
            wd = s.webdriver().start()
            wd.wait_script(SIGN_IN_SHOWN)
            wd.execute("localStorage.setItem('pelora.accounts', '[{\"id\":\"kept\"}]');")
            wd.quit()  # closes the window: the program ends
            wait_for(lambda: not s.name_has_owner(INSTANCE_BUS_NAME), 10, what="the first run to end")

            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN)
                self.assertEqual(wd.execute("return localStorage.getItem('pelora.accounts');"), '[{"id":"kept"}]')
                self.assertIsNone(wd.execute("return sessionStorage.getItem('pelora.accounts');"))
            finally:
                wd.quit()
            storage = os.path.join(s.env["XDG_DATA_HOME"], "pelora-mail")
            self.assertEqual(stat.S_IMODE(os.stat(storage).st_mode), 0o700)


def _lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line for line in f.read().splitlines() if line]


if __name__ == "__main__":
    unittest.main()
