"""The photo background inside the real program (WebKitGTK): signed in to the demo service, a photo
fetched from the service's /bg/ is decoded into one of the two canvases behind the list; the window
losing focus pauses it; the switch empties both canvases and brings a photo back; the night grade
shows in the dark look. Screenshots light and dark."""
import time
import unittest

from harness import SIGN_IN_SHOWN, DesktopSession
from service import DemoService

PHOTO_SHOWN = """
    const app = document.getElementById('app');
    const on = document.querySelector('canvas.ocean-photo.on');
    return app.classList.contains('ocean-on') && Boolean(on) && on.width > 0;
"""
# Notes whether any photo was asked for by the time the first rows are drawn.
PHOTOS_BEFORE_ROWS = """
    const asked = [];
    const fetch = window.fetch;
    window.fetch = (url, options) => {
        if (String(url).includes('/bg/')) asked.push(String(url));
        return fetch(url, options);
    };
    const list = document.getElementById('messages');
    new MutationObserver((records, observer) => {
        if (!list.querySelector('li[data-id]')) return;
        window.__photosBeforeRows = asked.length;
        observer.disconnect();
    }).observe(list, {childList: true, subtree: true});
"""
FACTS = """
    const app = document.getElementById('app');
    const canvases = [...document.querySelectorAll('canvas.ocean-photo')];
    const night = document.querySelector('.ocean-night');
    const photos = performance.getEntriesByType('resource').filter((e) => e.name.includes('/bg/'));
    return {classes: ['ocean-on', 'ocean-static', 'ocean-animated', 'ocean-paused'].filter((c) => app.classList.contains(c)),
            layers: canvases.map((c) => [c.width, c.height, c.classList.contains('on')]),
            night: night ? getComputedStyle(night).display : null,
            cover: canvases.length ? getComputedStyle(canvases[0]).objectFit : null,
            photos: photos.map((e) => e.name.replace(/^.*\\/bg\\//, '')),
            idle: typeof requestIdleCallback === 'function'};
"""


class PhotoBackgroundInTheProgram(unittest.TestCase):
    def test_the_photo_behind_the_list_light_and_dark(self):
        with DemoService() as demo, DesktopSession(screen="1280x800x24") as s:
            wd = s.webdriver().start()
            try:
                wd.wait_script(SIGN_IN_SHOWN, 20)
                wd.execute(PHOTOS_BEFORE_ROWS)
                wd.sign_in(demo.address, demo.password)
                self.assertEqual(wd.execute("return window.__photosBeforeRows"), 0,
                                 "nothing fetched under /bg/ when the first rows are drawn")
                wd.wait_script(PHOTO_SHOWN, 20)
                facts = wd.execute(FACTS)
                self.assertEqual(facts["classes"], ["ocean-on", "ocean-animated"])
                self.assertEqual(len(facts["layers"]), 2)
                self.assertEqual(sum(1 for w, h, on in facts["layers"] if on and w > 0 and h > 0), 1)
                self.assertEqual(facts["cover"], "cover")
                self.assertEqual(facts["night"], "none")
                self.assertRegex(facts["photos"][0], r"^[a-z0-9-]+\.[0-9a-f]{10}\.\d+\.webp$")
                time.sleep(1.7)  # the crossfade's time, so the picture shows the photo fully
                wd.screenshot("program-ocean-light")

                # The shell tells the page when its window loses and gets back the focus.
                wd.execute("window.__PELORA_SHELL__.emit('shell://blur', null)")
                wd.wait_script("return document.getElementById('app').classList.contains('ocean-paused')", 5)
                wd.execute("window.__PELORA_SHELL__.emit('shell://focus', null)")
                wd.wait_script("return !document.getElementById('app').classList.contains('ocean-paused')", 5)

                wd.click("#ocean-switch")
                facts = wd.execute(FACTS)
                self.assertEqual(facts["classes"], [])
                self.assertEqual(facts["layers"], [[0, 0, False], [0, 0, False]])
                wd.click("#ocean-switch")
                wd.wait_script(PHOTO_SHOWN, 20)

                wd.click("#theme-btn")
                wd.wait_script("return getComputedStyle(document.querySelector('.ocean-night')).display === 'block'", 5)
                time.sleep(1.7)
                wd.screenshot("program-ocean-dark")
                self.assertEqual(len(wd.execute(FACTS)["layers"]), 2)
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
