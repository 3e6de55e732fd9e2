"""At rest the page draws nothing it need not (WebKitGTK): no animation of the page's style sheets
that repeats without end runs on the sign-in screen or on the signed-in Inbox (the background's
motions stand paused and are moved one step at a time), and the shell tells the page when nobody
can see the window: hidden to the tray, minimised or covered by another window, the page hears
shell://hide and the background pauses; shown again, shell://show and it moves on. An open dialog
pauses it too."""
import subprocess
import unittest

from harness import DesktopSession, SIGN_IN_SHOWN, wait_for
from service import DemoService

# Every running animation that repeats without end, and every element drawn now that a rule of
# the page's own style sheets gives such an animation without holding it paused.
ENDLESS = """
    const running = document.getAnimations()
        .filter((a) => a.playState === 'running' && a.effect.getTiming().iterations === Infinity)
        .map((a) => a.animationName || String(a));
    const drawn = [];
    const walk = (rules) => {
        for (const rule of rules) {
            if (rule instanceof CSSMediaRule && !matchMedia(rule.media.mediaText).matches) continue;
            if (rule.cssRules && !(rule instanceof CSSStyleRule)) walk(rule.cssRules);
            if (!(rule instanceof CSSStyleRule) || !/infinite/.test(rule.style.animation + rule.style.animationIterationCount)) continue;
            const selector = rule.selectorText.replace(/::?(before|after)\\b/g, '');
            for (const node of document.querySelectorAll(selector)) {
                if (node.getClientRects().length && getComputedStyle(node).animationPlayState !== 'paused') drawn.push(rule.selectorText);
            }
        }
    };
    for (const sheet of document.styleSheets) walk(sheet.cssRules);
    return {running, drawn: [...new Set(drawn)]};
"""
PAUSED = "return document.getElementById('app').classList.contains('ocean-paused')"
MOVING = "return document.getElementById('app').classList.contains('ocean-animated') && !document.getElementById('app').classList.contains('ocean-paused')"
# The glint's place in its crossing, moved on by the page step by step.
GLINT_TIME = "document.querySelector('.ocean-glint').getAnimations()[0]?.currentTime ?? -1"


class AtRest(unittest.TestCase):
    def test_nothing_endless_runs_and_the_page_hears_when_nobody_can_see_the_window(self):
        with DemoService() as demo, DesktopSession() as s:
            tray = s.desktop_services(tray_host=True)
            wd = s.webdriver().start()
            try:
                tray.tray_item()
                wd.wait_script(SIGN_IN_SHOWN, 20)
                self.assertEqual(wd.execute(ENDLESS), {"running": [], "drawn": []}, "the sign-in screen")
                win = s.wait_window()
                s.xdotool("windowsize", win, "1280", "800")
                wd.sign_in(demo.address, demo.password)
                wd.wait_script(MOVING, 30)
                wd.execute("""window.__sight = [];
                    for (const name of ['shell://hide', 'shell://show'])
                        __SHELL__.onWindowEvent(name, (e) => window.__sight.push(e.event.slice(8)));""")
                self.assertEqual(wd.execute(ENDLESS), {"running": [], "drawn": []}, "the signed-in Inbox")
                # The motions are moved on all the same.
                first = wd.execute(f"return {GLINT_TIME}")
                self.assertGreaterEqual(first, 0)
                wd.wait_script(f"return {GLINT_TIME} > {first}", 10)

                def sight(*events):
                    wait_for(lambda: wd.execute("return window.__sight") == list(events), 10,
                             what=f"the page to hear {events}")

                # Hidden to the tray, and back.
                s.close_window(win)
                wait_for(lambda: not s.is_viewable(win), 10, what="the window to hide")
                sight("hide")
                wd.wait_script(PAUSED, 5)
                tray.tray_pick("Open Pelora Mail")
                wait_for(lambda: s.is_viewable(win), 10, what="the window to show")
                sight("hide", "show")
                # Minimised (no window manager here: it unmaps the window, as one does), and back.
                s.xdotool("windowunmap", win)
                sight("hide", "show", "hide")
                s.xdotool("windowmap", win)
                sight("hide", "show", "hide", "show")
                # Covered whole by another window, and uncovered.
                cover = subprocess.Popen(["xmessage", "-geometry", "1600x1000+0+0", "covering"], env=s.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    sight("hide", "show", "hide", "show", "hide")
                finally:
                    cover.terminate()
                    cover.wait()
                sight("hide", "show", "hide", "show", "hide", "show")
                s.xdotool("windowfocus", win)
                wd.execute("window.__PELORA_SHELL__.emit('shell://focus', null)")
                wd.wait_script(MOVING, 10)

                # An open dialog holds the background.
                wd.click("#account-btn")
                wd.click("#settings-btn")
                wd.wait_script(PAUSED, 5)
                self.assertEqual(wd.execute(ENDLESS)["running"], [])
                wd.execute("document.getElementById('settings-dialog').close()")
                wd.wait_script(MOVING, 5)
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
