"""The program opens its window with the embedded front end under the security policy."""
import unittest

from harness import DesktopSession


class WindowAtStart(unittest.TestCase):
    def test_window_opens_centred_with_the_front_end(self):
        with DesktopSession(screen="1600x1000x24") as s:
            app = s.start_program()
            win = s.wait_window("Pelora Mail")
            s.xdotool("search", "--sync", "--onlyvisible", "--name", "^Pelora Mail$")
            g = s.geometry(win)
            self.assertEqual((g["WIDTH"], g["HEIGHT"]), (1200, 800))
            self.assertEqual((g["X"], g["Y"]), ((1600 - 1200) // 2, (1000 - 800) // 2))
            s.screenshot("window-at-start")
            self.assertIsNone(app.poll(), "the program keeps running")


class PageUnderPolicy(unittest.TestCase):
    def test_page_runs_in_a_secure_context_and_inline_code_is_refused(self):
        with DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                wd.wait_script("return document.documentElement.dataset.ready === '1'")
                facts = wd.execute("""
                    window.__inlineRan = false;
                    const el = document.createElement('script');
                    el.textContent = 'window.__inlineRan = true;';
                    document.head.appendChild(el);
                    return {origin: location.origin, secure: isSecureContext, inline: window.__inlineRan,
                            text: document.getElementById('boot-text').textContent};
                """)
                self.assertEqual(facts, {"origin": "pelora://localhost", "secure": True, "inline": False,
                                         "text": "Pelora Mail is ready."})
                self.assertEqual(wd.title(), "Pelora Mail")
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
