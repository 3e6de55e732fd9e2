"""The page's native bridge inside the real program: link clicks that the front end routes reach the
desktop's handler, and a link to the page's own pages is left to the page."""
import time
import unittest

from harness import DesktopSession, wait_for, SIGN_IN_SHOWN


# Loads the bridge into the running page, routes the document's links through it and adds three
# links. Clicks are recorded after the page's handlers ran; the relative link's default is then
# cancelled by the recorder so the page stays for the next click.
SET_UP = """
    const done = arguments[arguments.length - 1];
    import('/native.js').then((native) => {
        native.captureLinks(document);
        document.body.insertAdjacentHTML('beforeend',
            '<a id="web" href="https://example.org/news">news</a> ' +
            '<a id="tel" href="tel:+254700000000">call</a> ' +
            '<a id="rel" href="/inbox">inbox</a>');
        window.__clicks = [];
        window.__marker = 'still here';
        window.addEventListener('click', (e) => {
            window.__clicks.push([e.target.id, e.defaultPrevented]);
            if (e.target.id === 'rel') e.preventDefault();
        });
        done(native.inApp);
    }, (e) => done('failed: ' + e));
"""


class LinksThroughTheBridge(unittest.TestCase):
    def test_link_clicks_reach_the_desktop_handler_and_own_pages_stay_in_the_page(self):
        with DesktopSession() as s:
            opened = s.record_opened_urls()
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN)
                in_app = wd.execute_async(SET_UP)
                self.assertIn(in_app, (True, False), in_app)
                for link in ("rel", "web", "tel"):
                    wd.click(f"#{link}")
                got = wait_for(lambda: _lines(opened) if len(_lines(opened)) >= 2 else None, 10,
                               what="links handed to the desktop")
                self.assertEqual(got, ["https://example.org/news", "tel:+254700000000"])
                time.sleep(0.5)
                self.assertEqual(_lines(opened), got, "the page's own link went nowhere")
                # With the shell's page interface the bridge hands the link over itself (and cancels
                # the click); without it the window's navigation rules do.
                self.assertEqual(wd.execute("return window.__clicks;"),
                                 [["rel", False], ["web", in_app], ["tel", in_app]])
                self.assertEqual(wd.execute("return window.__marker;"), "still here")
                self.assertEqual(wd.url(), "pelora://localhost/index.html")
                self.assertEqual(len(s.window_ids("Pelora Mail")), 1, "no second window")
            finally:
                wd.quit()


def _lines(path):
    try:
        with open(path) as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


if __name__ == "__main__":
    unittest.main()
