"""Billing in the console of the real program: the demo company's plan, balance, invoices and payments
in WebKitGTK, the plan estimate with its Kenyan number forms, the printable invoice in its sandboxed
frame, paying by card (the https page goes to the system's browser, the window stays on its pages)
and by M-Pesa prompt (polled until the demo service marks it paid); light and dark, wide and narrow."""
import os
import time
import unittest

from harness import DesktopSession, wait_for
from service import DemoService

TAB_SHOWN = "return !document.getElementById('admin-tab').hidden"
LOADED = "return Boolean(document.querySelector('#admin .cn-main h2')) && !document.querySelector('#admin .cn-loading')"
DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


def section(wd, label):
    wd.execute("[...document.querySelectorAll('#admin .cn-nav')].find((n) => n.textContent === arguments[0]).click();", label)
    wd.wait_script(LOADED + " && document.querySelector('#admin .cn-nav.on').textContent === " + repr(label), 20)


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().split()


def press(wd, selector, text):
    wd.execute("[...document.querySelectorAll(arguments[0])].find((b) => b.textContent === arguments[1]).click();", selector, text)


class BillingInTheProgram(unittest.TestCase):
    def test_billing_as_a_company_administrator(self):
        with DemoService() as demo, DesktopSession() as s:
            desktop = s.desktop_services(color_scheme=2)
            opened = s.record_opened_urls(schemes=("http", "https"))
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)
                wd.wait_script(TAB_SHOWN, 20)
                wd.click("#admin-tab")
                wd.wait_script(LOADED, 20)
                section(wd, "Billing")
                facts = wd.execute("""
                    return {sub: document.querySelector('#admin .cn-sub').textContent,
                            tiles: [...document.querySelectorAll('#admin .cn-tile')].map((t) => t.textContent),
                            rows: [...document.querySelectorAll('#admin table')[0].querySelectorAll('tbody tr')].map((r) => r.textContent),
                            payments: document.querySelectorAll('#admin table')[1].querySelectorAll('tbody tr').length};
                """)
                self.assertEqual(facts["sub"], "Morgan Studio")
                self.assertEqual(facts["tiles"][0], "PlanBusinessKES 450 per user / month, billed yearly")
                self.assertEqual(facts["tiles"][2], "Estimated costKES 2,700 / month+ 16% VAT")
                self.assertEqual(facts["tiles"][3], "Balance dueKES 37,584Renews 31 Jan 2027")
                self.assertIn("Due · KES 37,584", facts["rows"][0])
                self.assertEqual(facts["payments"], 2)
                time.sleep(0.5)
                wd.screenshot("program-admin-billing-light")

                # The estimate, with the engine's number forms.
                press(wd, "#admin .cn-head button", "Change plan")
                wd.wait_script("return document.querySelector('.cn-dialog').open", 10)
                estimate = wd.execute("return document.querySelector('.cn-dialog .cn-estimate').textContent")
                self.assertEqual(estimate, "6 users × KES 450 × 12 months = KES 32,400 + 16% VAT (KES 37,584) per year."
                                           " Upgrades during a period are charged pro rata.")
                wd.execute("document.querySelector('.cn-dialog input[value=\"monthly\"]').click();")
                self.assertTrue(wd.execute("return document.querySelector('.cn-dialog .cn-estimate').textContent")
                                .startswith("6 users × KES 500 × 1 month = KES 3,000 + 16% VAT (KES 3,480) per month."))
                desktop.set_color_scheme(1)
                wd.wait_script(DARK, 10)
                time.sleep(0.5)
                wd.screenshot("program-admin-billing-plan-dark")
                press(wd, ".cn-dialog button", "Cancel")

                # The printable invoice: a sandboxed frame the engine draws, no script in it.
                wd.execute("document.querySelector('#admin .cn-link').click();")
                wd.wait_script("return Boolean(document.querySelector('.cn-dialog[open] iframe.cn-invoice'))", 10)
                frame = wd.execute("const f = document.querySelector('.cn-dialog iframe');"
                                   "return {sandbox: f.getAttribute('sandbox'), script: /<script/i.test(f.srcdoc), height: f.getBoundingClientRect().height};")
                self.assertEqual(frame["sandbox"], "")
                self.assertFalse(frame["script"])
                self.assertGreater(frame["height"], 300)
                time.sleep(0.8)
                wd.screenshot("program-admin-billing-invoice-dark")
                press(wd, ".cn-dialog button", "Close")

                # Card: the payment page opens in the system's browser; the window stays on its page.
                origin = wd.execute("return location.origin")
                press(wd, "#admin tbody button", "Pay")
                wd.wait_script("return Boolean(document.querySelector('.cn-dialog[open] .cn-radio'))", 10)
                self.assertEqual(wd.execute("return document.getElementById('cnf-phone').value"), "0712345678")
                wd.execute("document.querySelector('.cn-dialog input[value=\"card\"]').click();"
                           "document.querySelector('.cn-dialog button[type=\"submit\"]').click();")
                wait_for(lambda: lines(opened), 15, what="the card page handed to the system")
                self.assertEqual(len(lines(opened)), 1)
                self.assertRegex(lines(opened)[0], r"^https://pay\.tarnwick\.example/card/[0-9a-f]+$")
                self.assertEqual(wd.execute("return location.origin"), origin)

                # M-Pesa: the prompt, then the rounds until the demo service marks it paid (20 s).
                press(wd, "#admin tbody button", "Pay")
                wd.wait_script("return Boolean(document.querySelector('.cn-dialog[open] .cn-radio'))", 10)
                wd.execute("document.querySelector('.cn-dialog button[type=\"submit\"]').click();")
                wd.wait_script("return /^We sent a payment prompt to 0712345678\\./.test(document.getElementById('toast').textContent)", 15)
                section(wd, "Users")
                wd.wait_script("return document.getElementById('toast')?.textContent === 'Payment received. Thank you!'", 60)
                wd.wait_script(LOADED + " && document.querySelector('#admin .cn-nav.on').textContent === 'Billing'", 20)
                self.assertIn("Paid", wd.execute("return document.querySelector('#admin tbody tr').textContent"))

                # Narrow: one column, the invoice rows as cards with their labels.
                win = s.wait_window()
                s.xdotool("windowsize", "--sync", win, "420", "844")
                wd.wait_script("return innerWidth <= 560", 10)
                narrow = wd.execute("""
                    const cell = document.querySelector('#admin tbody td');
                    return {head: getComputedStyle(document.querySelector('#admin thead')).display,
                            label: getComputedStyle(cell, '::before').content};
                """)
                self.assertEqual(narrow["head"], "none")
                self.assertEqual(narrow["label"], '"Invoice"')
                time.sleep(0.5)
                wd.screenshot("program-admin-billing-dark-narrow")
                desktop.set_color_scheme(2)
                wd.wait_script("return !" + DARK[len("return "):], 10)
                time.sleep(0.5)
                wd.screenshot("program-admin-billing-light-narrow")
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


class StaffSectionsInTheProgram(unittest.TestCase):
    def test_an_application_reviewed_with_its_documents_and_approved(self):
        with DemoService() as demo, DesktopSession() as s:
            s.desktop_services(color_scheme=2)
            wd = s.webdriver().start()
            try:
                wd.sign_in("staff@tarnwick.example", demo.password, rows="return Boolean(document.getElementById('messages'))")
                wd.wait_script(TAB_SHOWN, 20)
                wd.click("#admin-tab")
                wd.wait_script(LOADED, 20)
                section(wd, "Applications")
                self.assertEqual(wd.execute("return document.querySelector('#admin .cn-sub').textContent"), "1 waiting for review")
                press(wd, "#admin tbody button", "Review")
                wd.wait_script("return Boolean(document.querySelector('.cn-dialog[open] .cn-docs'))", 15)
                docs = wd.execute("return [...document.querySelectorAll('.cn-dialog .cn-docs li')].map((l) => l.textContent)")
                self.assertEqual(docs[0], "Open KRA PIN certificate kra-pin-certificate.pdf · 1 KB")
                time.sleep(0.5)
                wd.screenshot("program-admin-staff-review-light")

                # The PDF is drawn by the page's own viewer in the engine, not by a page of its own.
                press(wd, ".cn-dialog .cn-docs button", "Open KRA PIN certificate")
                wd.wait_script("return document.getElementById('att-viewer')?.open && document.getElementById('att-viewer').dataset.kind === 'pdf'", 30)
                wd.wait_script("return Boolean(document.querySelector('#att-viewer canvas'))", 30)
                time.sleep(0.8)
                wd.screenshot("program-admin-staff-document")
                wd.execute("document.querySelector('#att-viewer .av-close').click();")
                press(wd, ".cn-dialog .cn-docs button", "Open Director ID")
                wd.wait_script("return document.getElementById('att-viewer')?.open && document.getElementById('att-viewer').dataset.kind === 'image'", 30)
                wd.execute("document.querySelector('#att-viewer .av-close').click();")

                press(wd, ".cn-dialog .cn-form-foot button", "Approve")
                wd.wait_script("return document.getElementById('toast')?.textContent === 'Lakeside Clinic approved: achieng@lakeside-clinic.example'", 20)
                wd.wait_script("return [...document.querySelectorAll('#admin .cn-org option')].some((o) => o.textContent === 'Lakeside Clinic')", 20)
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()


if __name__ == "__main__":
    unittest.main()
