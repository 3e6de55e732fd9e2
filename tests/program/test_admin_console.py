"""The administration console inside the real program: the demo account administers its company, so
the Admin tab shows; the console draws its sections, a user list, a DNS check and the company footer
in WebKitGTK, light and dark, wide and at 900 px, where it becomes one column."""
import time
import unittest

from harness import DesktopSession
from service import DemoService

TAB_SHOWN = "return !document.getElementById('admin-tab').hidden"
LOADED = "return Boolean(document.querySelector('#admin .cn-main h2')) && !document.querySelector('#admin .cn-loading')"
DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


def section(wd, label):
    wd.execute("[...document.querySelectorAll('#admin .cn-nav')].find((n) => n.textContent === arguments[0]).click();", label)
    wd.wait_script(LOADED + " && document.querySelector('#admin .cn-nav.on').textContent === " + repr(label), 20)


class AdminConsoleInTheProgram(unittest.TestCase):
    def test_the_console_as_a_company_administrator(self):
        with DemoService() as demo, DesktopSession() as s:
            desktop = s.desktop_services(color_scheme=2)
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)
                wd.wait_script(TAB_SHOWN, 20)
                wd.click("#admin-tab")
                wd.wait_script(LOADED, 20)
                facts = wd.execute("""
                    return {navs: [...document.querySelectorAll('#admin .cn-nav')].map((n) => n.textContent),
                            company: document.querySelector('#admin .cn-side-head').textContent,
                            title: document.querySelector('#admin .cn-main h2').textContent,
                            alerts: [...document.querySelectorAll('#admin .cn-alerts li span')].map((n) => n.textContent),
                            columns: getComputedStyle(document.getElementById('admin')).gridTemplateColumns};
                """)
                self.assertEqual(facts["navs"], ["Overview", "Users", "Group addresses", "Shared mailboxes", "Domains",
                                                 "Company footer", "Administrators", "Billing", "Activity log"])
                self.assertIn("Morgan Studio", facts["company"])
                self.assertEqual(facts["title"], "Morgan Studio")
                self.assertIn("1 user has not chosen their own password yet.", facts["alerts"])
                self.assertTrue(facts["columns"].startswith("232px "), facts["columns"])
                time.sleep(0.5)
                wd.screenshot("program-admin-overview-light")

                section(wd, "Users")
                users = wd.execute("""
                    return {rows: document.querySelectorAll('#admin tbody tr').length,
                            badge: getComputedStyle(document.querySelector('#admin .cn-badge.ok')).backgroundColor};
                """)
                # The demo's six colleagues and the second account of "All mailboxes" (same domain).
                self.assertEqual(users["rows"], 7)
                # The badge colours are mixed by the engine: a mix it did not understand would leave none.
                self.assertNotIn(users["badge"], ("rgba(0, 0, 0, 0)", "transparent", ""))
                time.sleep(0.5)
                wd.screenshot("program-admin-users-light")

                section(wd, "Domains")
                wd.execute("document.querySelector('#admin button.cn-link').click();")
                wd.wait_script("return Boolean(document.querySelector('#admin .cn-tiles'))", 20)
                wd.execute("[...document.querySelectorAll('#admin .cn-head button')].find((b) => b.textContent === 'Check DNS now').click();")
                wd.wait_script("return Boolean(document.querySelector('#admin .cn-tile.warn')) && "
                               "document.querySelector('#admin .cn-tile.warn').textContent.includes('3 of 5 found')", 20)

                desktop.set_color_scheme(1)
                wd.wait_script(DARK, 10)
                time.sleep(0.5)
                wd.screenshot("program-admin-domain-dark")

                # At 900 px the console is one column with the sections as a strip on top.
                win = s.wait_window()
                s.xdotool("windowsize", "--sync", win, "900", "800")
                wd.wait_script("return innerWidth <= 900", 10)
                section(wd, "Users")
                narrow = wd.execute("""
                    const cell = document.querySelector('#admin tbody td');
                    return {columns: getComputedStyle(document.getElementById('admin')).gridTemplateColumns.split(' ').length,
                            navs: getComputedStyle(document.querySelector('#admin .cn-navs')).display,
                            head: getComputedStyle(document.querySelector('#admin thead')).display,
                            label: getComputedStyle(cell, '::before').content};
                """)
                self.assertEqual(narrow["columns"], 1)
                self.assertEqual(narrow["navs"], "flex")
                self.assertEqual(narrow["head"], "none")
                self.assertEqual(narrow["label"], '"User"')
                time.sleep(0.5)
                wd.screenshot("program-admin-users-dark-900")
                desktop.set_color_scheme(2)
                wd.wait_script("return !" + DARK[len("return "):], 10)
                section(wd, "Company footer")
                time.sleep(0.5)
                wd.screenshot("program-admin-footer-light-900")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
