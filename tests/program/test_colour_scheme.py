"""The page's light or dark scheme follows the desktop's colour-scheme setting, also when it changes."""
import time
import unittest

from harness import DesktopSession, SIGN_IN_SHOWN

DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


class ColourScheme(unittest.TestCase):
    def test_the_page_follows_the_desktop_from_the_start_and_through_changes(self):
        with DesktopSession() as s:
            desktop = s.desktop_services(color_scheme=1)
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN)
                self.assertTrue(wd.execute(DARK), "dark from the first page load")
                # Let the page draw in the scheme the browser engine picks for it.
                wd.execute("""
                    const style = document.createElement('style');
                    style.textContent = ':root { color-scheme: light dark; font: 24px sans-serif; }';
                    document.head.appendChild(style);
                """)
                time.sleep(0.5)
                s.screenshot("colour-scheme-dark")

                for value, dark in ((2, False), (1, True), (0, False)):
                    with self.subTest(setting=value):
                        desktop.set_color_scheme(value)
                        wd.wait_script(DARK if dark else "return !" + DARK[len("return "):], 10)
                        if value == 2:
                            time.sleep(0.5)
                            s.screenshot("colour-scheme-light")
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
