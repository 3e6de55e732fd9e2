"""Links in a message inside the real program (WebKitGTK), clicked with the X pointer as a user
clicks them. The message frame runs no script, so no listener of the page hears its clicks: they go
by the frame's link target to the window's navigation rules, which hand every address to the page's
link rules. A mail link opens the compose dialog, a web or telephone link the desktop's handler (the
test desktop's URL opener), anything else nothing; and the program itself never connects to a
link's host, whatever the link's target, download or ping says."""
import unittest

from harness import BUILD, DesktopSession, signed_in_window, wait_for
from link_host import LinkHost
from service import DemoService

# Every kind of link a message can hold, each to its own address on the link host. `opens`: the
# address the desktop's handler gets, None when the click must open nothing. The message's own
# <base> says links open in the frame's parent; the program's frame keeps its own link target.
LINKS = [
    ("blank", '<a id="blank" href="{u}/blank" target="_blank">a new window</a>', "/blank"),
    ("top", '<a id="top" href="{u}/top" target="_top">the whole window</a>', "/top"),
    ("parent", '<a id="parent" href="{u}/parent" target="_parent">the parent</a>', "/parent"),
    ("base", '<a id="base" href="{u}/base">by the base target</a>', "/base"),
    ("download", '<a id="download" href="{u}/report.pdf" download="report.pdf">a download</a>', "/report.pdf"),
    ("ping", '<a id="ping" href="{u}/pinged" ping="{u}/ping">a pinged link</a>', "/pinged"),
    ("svg", '<svg width="160" height="24"><a id="svg" href="{u}/svg"><rect width="160" height="24" fill="#c8e0ff"/>'
            '<text x="6" y="17">an SVG link</text></a></svg>', "/svg"),
    ("svg-top", '<svg width="160" height="24"><a id="svg-top" href="{u}/svg-top" target="_top">'
                '<rect width="160" height="24" fill="#ffe0c8"/><text x="6" y="17">an SVG link to the top</text></a></svg>',
     "/svg-top"),
    ("tel", '<a id="tel" href="tel:+15550100">a telephone number</a>', "tel:+15550100"),
    ("file", '<a id="file" href="file:///etc/hostname">a local file</a>', None),
    ("script", '<a id="script" href="javascript:void(0)">a script</a>', None),
    ("ftp", '<a id="ftp" href="ftp://127.0.0.1/pub">a file server</a>', None),
]


def message_html(base):
    rows = "".join(f"<p>{markup.format(u=base)}</p>" for _, markup, _ in LINKS)
    return (f'<html><head><base href="{base}/" target="_parent"></head><body><h1>Links of every kind</h1>{rows}'
            '<p><a id="mail" href="mailto:ann@example.org?subject=Hello%20Ann&amp;body=Hi">write to Ann</a></p>'
            '</body></html>')


def whole_frame_html(base):
    return (f'<a id="whole" href="{base}/whole" style="display:block;min-height:300px;background:#eef">'
            '<table width="100%"><tr><td><h1>Spring sale</h1><p>Everything in this message is one link.</p></td></tr>'
            '</table></a>')


# Files the message into the Inbox through the page's own client, then refreshes the list.
DELIVER = """
    const { state, loadList, mailboxByRole } = await import('/app.js');
    const inbox = mailboxByRole('inbox');
    const [subject, html] = args;
    const [[, answer]] = await state.jmap.call([['Email/set', { accountId: state.jmap.accountId, create: { m: {
      mailboxIds: { [inbox.id]: true }, keywords: {},
      from: [{ name: 'Links Test', email: 'links@example.org' }], to: [{ email: 'demo@pelora.example' }],
      subject, bodyStructure: { type: 'text/html', partId: 'h' }, bodyValues: { h: { value: html } },
    } } }, 'c']]);
    loadList();
    return answer.created.m.id;
"""

# Where a link of the open message is, in the window: scrolled into view first.
LINK_AT = """
    const frame = document.getElementById('msg-frame');
    const link = frame.contentDocument.getElementById(arguments[0]);
    link.scrollIntoView({ block: 'center' });
    const outer = frame.getBoundingClientRect();
    const box = link.getBoundingClientRect();
    return [Math.round(outer.left + frame.clientLeft + box.left + Math.min(box.width / 2, 40)),
            Math.round(outer.top + frame.clientTop + box.top + box.height / 2)];
"""

COMPOSE = """
    const dialog = document.getElementById('compose');
    return dialog.open && {
      to: [...dialog.querySelectorAll('.compose-row:has(#c-to) .chip-text')].map((c) => c.textContent.trim()),
      subject: document.getElementById('c-subject').value };
"""


class MessageLinks(unittest.TestCase):
    def test_every_kind_of_link_follows_the_page_rules_and_the_program_connects_to_no_link_host(self):
        with LinkHost(BUILD) as host, DemoService() as demo, DesktopSession() as s:
            services = s.desktop_services()
            wd = s.webdriver().start()
            try:
                window = signed_in_window(s, wd, demo.address, demo.password, local={"pelora.tabs": "off"})
                base = host.url("")
                links_id = self.deliver(wd, "Links of every kind", message_html(base))
                whole_id = self.deliver(wd, "One big link", whole_frame_html(base))

                self.open(wd, links_id)
                wd.screenshot("program-message-links")
                for link, _, _ in LINKS:
                    self.click(s, wd, window, link)
                wanted = [base + o if o.startswith("/") else o for _, _, o in LINKS if o]
                opened = wait_for(lambda: self.opened(services, len(wanted)), 30, what="the links handed to the desktop")
                self.assertEqual(opened, wanted)

                self.click(s, wd, window, "mail")
                compose = wd.wait_script(COMPOSE, 20)
                self.assertEqual(compose, {"to": ["ann@example.org"], "subject": "Hello Ann"})
                wd.screenshot("program-message-links-compose")
                wd.execute("document.getElementById('compose').close();")

                self.open(wd, whole_id)
                self.click(s, wd, window, "whole")
                wanted.append(base + "/whole")
                self.assertEqual(wait_for(lambda: self.opened(services, len(wanted)), 30, what="the whole-frame link"),
                                 wanted)

                # The mail link went to the compose dialog only, and every click left the window where it was.
                self.assertEqual(self.opened(services, 0), wanted)
                self.assertEqual(wd.url(), "pelora://localhost/index.html")
                self.assertEqual(len(s.window_ids("Pelora Mail")), 1)

                # The counter sees the program's connections: a picture the page asks for from the link
                # host afterwards is the one connection it counts, and nothing was asked of it before.
                wd.execute("new Image().src = arguments[0];", host.url("/after-the-clicks.png"))
                wait_for(lambda: host.counts()["connections"] >= 1, 30, what="the picture's connection")
                self.assertEqual(host.counts()["connections"], 1, host.counts())
                self.assertEqual([r for r in host.counts()["requests"] if "after-the-clicks" not in r], [])
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()

    def deliver(self, wd, subject, html):
        answer = wd.run(DELIVER, subject, html)
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def open(self, wd, row_id):
        wd.click_row(row_id)
        wd.wait_script(f"return document.getElementById('msg-frame').dataset.message === '{row_id}'", 20)

    def click(self, s, wd, window, link):
        x, y = wd.execute(LINK_AT, link)
        s.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    @staticmethod
    def opened(services, at_least):
        uris = [e["uri"] for e in services.events("open-uri")]
        return uris if len(uris) >= at_least else None


if __name__ == "__main__":
    unittest.main()
