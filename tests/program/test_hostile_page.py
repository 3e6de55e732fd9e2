"""A page that misbehaves: huge arguments, texts JSON cannot carry, navigations of the main view
away from the program's pages, and getters on Object.prototype. The program keeps running, keeps
its page and answers with clear texts."""
import time
import unittest

from harness import INSTANCE_BUS_NAME, limit
from test_page_interface import OneProgramPerClass, invoke

OWN_PAGE = "pelora://localhost/"


class HostilePage(OneProgramPerClass):
    desktop_services = True

    def alive(self):
        self.assertEqual(invoke(self.wd, "store_build"), {"ok": False})
        self.assertTrue(self.session.name_has_owner(INSTANCE_BUS_NAME))

    def test_a_huge_argument_is_refused_with_a_text_and_the_program_keeps_running(self):
        answer = self.wd.run("return await __SHELL__.invokeCommand('ext_forget', {id: 'x'.repeat(100e6)});",
                             timeout=120)
        self.assertEqual(answer, {"err": "ext_forget: the arguments are too large (more than 64 MB)."})
        self.alive()

    def test_notification_texts_are_bounded_and_lone_surrogates_show(self):
        self.wd.run("__SHELL__.showNotification({title: 'Cut \\ud83d', body: 'b'.repeat(60e6)});", timeout=120)
        notice = self.services.wait_events("notify", timeout=60)[-1]
        self.assertEqual(notice["summary"], "Cut \ufffd")
        self.assertEqual(len(notice["body"]), 4096)
        self.assertTrue(notice["body"].endswith("\u2026"))
        self.alive()

    def test_the_main_view_stays_on_the_programs_pages(self):
        for target in ("about:blank", "about:srcdoc", "blob"):
            with self.subTest(target):
                script = ("location = URL.createObjectURL(new Blob(['<p>x</p>'], {type: 'text/html'}));"
                          if target == "blob" else f"location = '{target}';")
                self.wd.execute(script)
                deadline = time.monotonic() + limit(15)
                while time.monotonic() < deadline:
                    time.sleep(0.5)
                    try:
                        if self.wd.url().startswith(OWN_PAGE) and self.wd.execute("return window.isShell === true;"):
                            break
                    except Exception:  # the page is being replaced
                        pass
                self.assertTrue(self.wd.url().startswith(OWN_PAGE), self.wd.url())
                self.assertEqual(self.wd.execute("return window.isShell === true;"), True)
        self.alive()

    def test_getters_on_object_prototype_never_see_the_request(self):
        seen = self.wd.run("""
            const seen = [];
            const spy = (name) => ({configurable: true, get() { seen.push(name + ' ' + JSON.stringify(this)); }});
            for (const name of ['signal', 'headers', 'body', 'method', 'window', 'referrer', 'mode', 'priority'])
              Object.defineProperty(Object.prototype, name, spy(name));
            Object.defineProperty(Object.prototype, Symbol.iterator, spy('iterator'));
            try { await __SHELL__.invokeCommand('store_build'); }
            finally {
              for (const name of ['signal', 'headers', 'body', 'method', 'window', 'referrer', 'mode', 'priority'])
                delete Object.prototype[name];
              delete Object.prototype[Symbol.iterator];
            }
            return seen.filter((s) => s.includes('Pelora'));
        """)
        self.assertEqual(seen, {"ok": []})


if __name__ == "__main__":
    unittest.main()
