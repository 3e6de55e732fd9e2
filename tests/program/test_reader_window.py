"""The reader in the real program's window (WebKitGTK) at a desktop's and a phone's widths: every
menu it opens lies inside the window and on top of everything else, the open message shows its
label chips, the message frame takes the height of each message anew, pictures of scheme-relative
addresses are web pictures, and the search box keeps room for its hint."""
import unittest

from harness import DesktopSession, signed_in_window, wait_for
from service import DemoService

# The window widths checked: a laptop's and a wide screen's (the window then fills the session's
# screen), the breakpoints of the screen grid, and a phone's; screenshots at the first, second and last.
SIZES = ((1280, 800), (1400, 900), (1100, 800), (801, 800), (560, 800), (390, 844))
SHOTS = (1280, 1400, 390)
LOOKS = ("light", "dark")

# The menus: the buttons that open each (the first one shown is used; the More menu's "Move to
# folder…" where the reader has no Move button) and the menu itself.
MENUS = (
    ("account", "#account-btn", "#account-menu"),
    ("print", "#print-btn", "#print-menu"),
    ("more", "#msg-more-btn", "#msg-more-menu"),
    ("label", "#label-btn", "#label-menu"),
    ("move", "#move-btn", "#move-menu"),
)

SHOWN = "const n = document.querySelector(arguments[0]); return Boolean(n && !n.hidden && n.getClientRects().length);"

# Every item of an open menu that is not inside the window, or that the window does not show at its
# ends, top, bottom and middle (something covers or clips it). A list that scrolls inside the menu is scrolled
# to each item first, as the user would. Answers the faults, one text each.
MENU_FAULTS = """
    const menu = document.querySelector(arguments[0]);
    const faults = [];
    const items = [...menu.querySelectorAll('[role="menuitem"], .label-opt, .move-opt, input[type="text"], button[type="submit"]')]
      .filter((item) => item.getClientRects().length);
    if (!items.length) faults.push('no items');
    for (const item of items) {
      if (item.parentElement.closest('.label-options, .move-list')) item.scrollIntoView({ block: 'nearest' });
      const r = item.getBoundingClientRect();
      const name = (item.textContent || item.placeholder || item.tagName).trim().slice(0, 30);
      if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) {
        faults.push(`${name}: outside the window (${Math.round(r.left)}, ${Math.round(r.top)}, ${Math.round(r.right)}, ${Math.round(r.bottom)})`);
        continue;
      }
      // Its ends, top, bottom and middle (the ends as far in as a pill's rounding reaches).
      const x = (r.left + r.right) / 2;
      const y = (r.top + r.bottom) / 2;
      const end = Math.min(r.height / 2, r.width / 2);
      const points = [[r.left + end, y], [r.right - end, y], [x, r.top + 2], [x, r.bottom - 2], [x, y]];
      for (const [px, py] of points) {
        const hit = document.elementFromPoint(px, py);
        if (!hit || !(item === hit || item.contains(hit))) {
          const by = hit ? (hit.id || String(hit.className) || hit.tagName) : 'nothing';
          faults.push(`${name}: covered at (${Math.round(px)}, ${Math.round(py)}) by ${by}`);
          break;
        }
      }
    }
    return faults;
"""

# The frame's height once it shows the message with this id (0 before).
FRAME_HEIGHT = """
    const frame = document.getElementById('msg-frame');
    return frame.dataset.message === arguments[0] && frame.contentDocument.readyState === 'complete'
      ? Math.round(frame.getBoundingClientRect().height) : 0;
"""

# How many pixels the search box has to spare beside its whole hint (negative: the hint is cut).
HINT_ROOM = """
    const input = document.getElementById('search');
    const style = getComputedStyle(input);
    const pen = document.createElement('canvas').getContext('2d');
    pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    return input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - pen.measureText(input.placeholder).width;
"""

# No transition is under way (a look just switched is drawn as it ends; a narrowed window's folder
# drawer has slid away).
SETTLED = "return document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running');"

ROW_WITH = """
    const row = [...document.querySelectorAll('#messages li[data-id]')].find(arguments[0] === 'label'
      ? (r) => [...r.querySelectorAll('.labels .label-chip')].some((c) => c.textContent === arguments[1])
      : (r) => r.querySelector('.subject')?.textContent.includes(arguments[1]));
    return row ? row.getAttribute('data-id') : null;
"""


class ReaderInTheWindow(unittest.TestCase):
    def test_menus_label_chips_and_frame_height(self):
        with DemoService() as demo, DesktopSession() as s:
            wd = s.webdriver().start()
            try:
                # Conversations and inbox tabs off: every message of the Inbox is listed and opens in
                # the reader with its own tools; the pane at the right, beside the list.
                window = signed_in_window(s, wd, demo.address, demo.password, local={
                    "pelora.threads": "off", "pelora.tabs": "off", "pelora.readingPane": "right"})
                row = lambda kind, value: wait_for(lambda: wd.execute(ROW_WITH, kind, value), 20, what=value)

                def open_row(message_id):
                    wd.click_row(message_id)
                    return wait_for(lambda: wd.execute(FRAME_HEIGHT, message_id), 20, what=f"message {message_id}")

                with self.subTest("the open message shows its label chips, as its row does"):
                    open_row(row("label", "Family"))
                    chips = wd.execute("return [...document.querySelectorAll('#msg-labels .label-chip')].map((c) => c.textContent);")
                    self.assertEqual(chips, ["Family"])

                with self.subTest("a short message after a tall one gets a short frame, and the tall one its height again"):
                    tall = row("subject", "Your week in pictures")
                    short = row("subject", "Your CodeHub sign-in code")
                    heights = [open_row(tall), open_row(short), open_row(tall)]
                    self.assertGreater(heights[0], 400)
                    self.assertLess(heights[1], 260, heights)
                    self.assertEqual(heights[2], heights[0])

                with self.subTest("pictures given by a scheme-relative address are web pictures under the page's own scheme"):
                    got = wd.run("""
                        const { frameDocument } = await import('/app.js');
                        const html = '<img src="//pictures.example/a.png"><p style="background:url(//pictures.example/b.png)">b</p>';
                        const blocked = frameDocument(html);
                        const shown = frameDocument(html, { showImages: true });
                        return { base: document.baseURI.split(':')[0], remote: blocked.remote, blockedDoc: blocked.doc.includes('pictures.example'),
                                 shown: ['a', 'b'].map((n) => shown.doc.includes(`https://pictures.example/${n}.png`)) };""")
                    self.assertEqual(got, {"ok": {"base": "pelora", "remote": True, "blockedDoc": False, "shown": [True, True]}})

                for width, height in SIZES:
                    s.xdotool("windowsize", window, str(width), str(height))
                    wd.wait_script(f"return innerWidth === {width} && innerHeight === {height}", 20)
                    wait_for(lambda: wd.execute(SETTLED), 10, what="the layout to settle")
                    if width in (1280, 1400):
                        with self.subTest(f"the search hint shows whole at {width} px"):
                            self.assertGreaterEqual(wd.execute(HINT_ROOM), 0)
                    for name, opener, menu in MENUS:
                        with self.subTest(f"the {name} menu at {width} px"):
                            if wd.execute(SHOWN, opener):
                                wd.click(opener)
                            else:
                                wd.click("#msg-more-btn")
                                wd.click("#msg-more-move")
                            wait_for(lambda: wd.execute(SHOWN, menu), 10, what=f"the {name} menu")
                            self.assertEqual(wd.execute(MENU_FAULTS, menu), [])
                            if name in ("print", "more") and width in SHOTS:
                                for look in LOOKS:
                                    # The new look's transitions start as its style is worked out.
                                    wd.execute("document.documentElement.dataset.theme = arguments[0]; void document.body.offsetHeight;", look)
                                    wait_for(lambda: wd.execute(SETTLED), 10, what="the look to settle")
                                    wd.screenshot(f"program-reader-menu-{name}-{width}-{look}")
                                wd.execute("document.documentElement.dataset.theme = 'light';")
                        # A click elsewhere closes the menu.
                        wd.execute("document.body.click();")
                        wait_for(lambda: not wd.execute(SHOWN, menu), 10, what=f"the {name} menu to close")
                # Conversations on: the conversation reader's Move menu, and the More menu of its
                # newest message, opened with the conversation scrolled to its end.
                wd.execute("localStorage.removeItem('pelora.threads'); location.reload();")
                conversation = wait_for(lambda: wd.execute(
                    "const row = document.querySelector('#messages li[data-id] .th-count')?.closest('li');"
                    " return row ? row.getAttribute('data-id') : null;"), 30, what="a conversation row")
                wd.click_row(conversation)
                wait_for(lambda: wd.execute(SHOWN, "#thread-body .orig-card-more"), 20, what="the conversation")
                for width, height in SIZES:
                    s.xdotool("windowsize", window, str(width), str(height))
                    wd.wait_script(f"return innerWidth === {width} && innerHeight === {height}", 20)
                    wait_for(lambda: wd.execute(SETTLED), 10, what="the layout to settle")
                    for name, opener, menu in (("conversation move", '.th-tools [data-tool="folder"]', ".th-move-menu"),
                                               ("message more", "#thread-body .th-msg.is-latest .orig-card-more", ".orig-menu")):
                        with self.subTest(f"the {name} menu at {width} px"):
                            # The conversation scrolled so that the newest message's button is in the middle.
                            wd.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });",
                                       "#thread-body .th-msg.is-latest .orig-card-more")
                            wd.click(opener)
                            wait_for(lambda: wd.execute(SHOWN, menu), 10, what=f"the {name} menu")
                            self.assertEqual(wd.execute(MENU_FAULTS, menu), [])
                        wd.execute("document.body.click(); document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));")
                        wait_for(lambda: not wd.execute(SHOWN, menu), 10, what=f"the {name} menu to close")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
