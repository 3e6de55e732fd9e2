"""Calendar, contacts and notes inside the real program, signed in to the demo service: each tab shows
the demo's entries; an event made in the dialog (date and time fields as WebKitGTK draws them) is
stored; a note typed is saved by itself; the three screens in the light and the dark look."""
import json
import time
import unittest

from harness import DesktopSession
from service import DemoService

DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


class PlannerInTheProgram(unittest.TestCase):
    def test_calendar_contacts_and_notes_of_the_demo(self):
        with DemoService() as demo, DesktopSession() as s:
            services = s.desktop_services(color_scheme=2)
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)

                # Calendar: the month of the demo, its tasks, and a new event through the dialog.
                wd.click('#tabs button[data-view="calendar"]')
                wd.wait_script("return document.querySelectorAll('#cal-grid .cal-chip').length > 3", 20)
                facts = wd.execute("""
                    return {cells: document.querySelectorAll('#cal-grid .cal-cell').length,
                            today: document.querySelectorAll('#cal-grid .cal-cell.today').length,
                            tasks: document.querySelectorAll('#cal-task-list .cal-item').length,
                            day: document.getElementById('cal-day-title').textContent,
                            side: getComputedStyle(document.querySelector('.cal-side')).width};
                """)
                self.assertEqual(facts["cells"], 42)
                self.assertEqual(facts["today"], 1)
                self.assertGreaterEqual(facts["tasks"], 3)
                self.assertTrue(facts["day"].startswith("Today, "))
                self.assertEqual(facts["side"], "340px")
                time.sleep(0.5)
                wd.screenshot("program-calendar-light")
                wd.click("#cal-new-event")
                wd.wait_script("return document.getElementById('event-dialog').open", 10)
                wd.type("#ev-title", "Program review")
                wd.execute("""
                    const set = (id, v) => { const e = document.getElementById(id); e.value = v;
                      e.dispatchEvent(new Event('change', {bubbles: true})); };
                    set('ev-start', '10:15');
                """)
                self.assertEqual(wd.execute("return document.getElementById('ev-end').value"), "11:15",
                                 "the end follows the start")
                wd.screenshot("program-calendar-dialog-light")
                wd.click("#ev-save")
                wd.wait_script("return !document.getElementById('event-dialog').open", 20)
                wd.wait_script("return document.getElementById('cal-day-list').textContent.includes('Program review')", 20)

                # Contacts: the demo's people, a search by company.
                wd.click('#tabs button[data-view="people"]')
                wd.wait_script("return document.querySelectorAll('#people-list .person').length > 5", 20)
                wd.type("#people-search", "northwind")
                wd.wait_script("return document.querySelectorAll('#people-list .person').length === 3", 10)
                wd.execute("const s = document.getElementById('people-search'); s.value = '';"
                           "s.dispatchEvent(new Event('input'));")
                time.sleep(0.3)
                wd.screenshot("program-contacts-light")

                # Notes: the demo's notes, and a new one saved by itself.
                wd.click('#tabs button[data-view="notes"]')
                wd.wait_script("return document.querySelectorAll('#notes-list .note-item').length === 4", 20)
                wd.screenshot("program-notes-light")
                wd.click("#notes-new")
                wd.type("#note-text", "Written in the program")
                wd.wait_script("return document.getElementById('note-status').textContent === '· Saved'", 20)
                fills = wd.execute("""
                    const t = document.getElementById('note-text').getBoundingClientRect();
                    const s = document.getElementById('notes').getBoundingClientRect();
                    return {text: t.bottom, section: s.bottom,
                            browse: getComputedStyle(document.querySelector('.notes-browse')).display};
                """)
                self.assertEqual(fills["browse"], "none", "the list is hidden while editing")
                self.assertGreater(fills["text"], fills["section"] - 40, "the editor fills the section")
                wd.screenshot("program-note-editing-light")
                wd.click("#note-back")

                # The same screens in the dark look.
                services.set_color_scheme(1)
                wd.wait_script(DARK, 10)
                for view, name in (("calendar", "calendar"), ("people", "contacts"), ("notes", "notes")):
                    wd.click(f'#tabs button[data-view="{view}"]')
                    time.sleep(0.8)
                    wd.screenshot(f"program-{name}-dark")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
