"""The attachment viewer in the program's own engine, under the shell's policy, with a fake mail
client serving generated files: a PDF renders in a module worker the page made, a password-protected
PDF asks and opens, fast tab switching leaves no live worker, a Word document shows its picture, and
an SVG's script never runs. Then the user's way there: signed in to the demo service, the files of a
message open from the reader's cards, and one is saved through the desktop's save dialog."""
import json
import os
import subprocess
import time
import unittest
import zipfile

from harness import REPO, DesktopSession, wait_for
from service import DemoService
from test_page_interface import OneProgramPerClass

FILES_JS = """
import { attachmentPageScript, filesForPage, attachment, FILES, PDF_PASSWORD } from './tests/support/attachment-files.mjs';
const atts = Object.fromEntries(Object.keys(FILES).map((id) => [id, attachment(id)]));
process.stdout.write(JSON.stringify({ script: attachmentPageScript(filesForPage()), atts, password: PDF_PASSWORD }));
"""

# Runs after the fake client's script (the page's policy refuses eval; WebDriver's own script is allowed).
SET_UP = """
window.__atts = args[0];
window.viewer = await import('/viewer.js');
window.openIt = (ids, i = 0) => window.viewer.openViewer(window.__att.ctx, ids.map((id) => window.__atts[id]), i);
"""


def page_files():
    out = subprocess.run(["node", "--input-type=module", "-e", FILES_JS], cwd=REPO, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


class AttachmentViewerInWebKit(OneProgramPerClass):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.files = page_files()
        result = cls.wd.run(cls.files["script"] + SET_UP, cls.files["atts"])
        assert result == {"ok": None}, result

    def kind(self, value, timeout=30):
        self.wd.wait_script(f"return document.querySelector('#att-viewer')?.dataset.kind === '{value}'", timeout)

    def close_viewer(self):
        self.wd.execute("window.viewer.closeViewer()")
        self.wd.wait_script("return window.__att.workers.made === window.__att.workers.ended", 15)

    def test_pdf_page_one_renders_in_a_module_worker_of_the_page(self):
        before = self.wd.execute("return window.__att.workers.made")
        self.wd.execute("window.openIt(['pdf-6', 'png-1'])")
        self.kind("pdf")
        self.wd.wait_script("return (document.querySelector('.av-pdf .textLayer')?.textContent || '').includes('Page 1')", 30)
        # The page's picture is drawn after its text layer.
        self.wd.wait_script("""
            const canvas = document.querySelector('.av-pdf .page canvas');
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let dark = 0;
            for (let i = 0; i < data.length; i += 4) if (data[i] < 128 && data[i + 3] > 0) dark += 1;
            return dark > 50;""", 30)
        painted = self.wd.execute("""
            return {pager: document.querySelector('#av-pageno').textContent,
                    thumbs: document.querySelectorAll('.av-thumb').length};""")
        self.assertEqual(painted, {"pager": "1 / 6", "thumbs": 6})
        self.assertEqual(self.wd.execute("return window.__att.workers.made") - before, 1)
        self.wd.screenshot("program-viewer-pdf")
        self.close_viewer()

    def test_password_protected_pdf_asks_and_opens(self):
        self.wd.execute("window.openIt(['pdf-locked'])")
        self.wd.wait_script("return !!document.querySelector('.av-pw input[type=password]')", 30)
        self.wd.screenshot("program-viewer-password")
        self.wd.type(".av-pw input[type=password]", self.files["password"])
        self.wd.click(".av-pw button[type=submit]")
        self.kind("pdf")
        self.wd.wait_script("return (document.querySelector('.av-pdf .textLayer')?.textContent || '').includes('Secret 1')", 30)
        self.close_viewer()

    def test_fast_tab_switching_leaves_no_live_worker(self):
        self.wd.execute("window.openIt(['pdf-big', 'pdf-6', 'pdf-1', 'png-1'])")
        self.wd.wait_script("return !!document.querySelector('#av-tab-3')", 30)
        for i in [1, 2, 0, 1, 3, 2]:
            self.wd.execute(f"document.querySelector('#av-tab-{i}').click()")
        self.kind("pdf")
        self.wd.wait_script("return document.querySelector('#av-pageno').textContent === '1 / 1'", 30)
        self.assertEqual(self.wd.execute("return document.querySelector('#av-name').textContent"), "one.pdf")
        self.wd.wait_script("return window.__att.workers.made === window.__att.workers.ended + 1", 15)
        self.close_viewer()

    def test_word_document_renders_with_its_picture(self):
        self.wd.execute("window.openIt(['docx-pic'])")
        self.kind("docx")
        shown = self.wd.run("""
            const root = document.querySelector('.av-docx').shadowRoot;
            const img = root.querySelector('img');
            await img.decode();
            return {text: root.textContent.includes('This page has a picture'), src: img.src.slice(0, 15),
                    width: img.naturalWidth, pages: document.querySelector('#av-pageno').textContent};
        """)
        self.assertEqual(shown, {"ok": {"text": True, "src": "data:image/png;", "width": 120, "pages": "1 / 1"}})
        self.wd.screenshot("program-viewer-word")
        self.close_viewer()

    def test_hostile_word_document_shows_none_of_its_tricks(self):
        result = self.wd.run("""
            // The libraries' own script elements come with the first Word document; load them first.
            await window.viewer.renderDocxSafe(await window.__att.ctx.jmap().getBlob('docx-pic'));
            const added = [];
            const watch = new MutationObserver((rs) => rs.forEach((r) => r.addedNodes.forEach((n) => added.push(n.nodeName))));
            watch.observe(document, {childList: true, subtree: true});
            const blob = await window.__att.ctx.jmap().getBlob('docx-hostile');
            const { css, wrapper } = await window.viewer.renderDocxSafe(blob);
            await new Promise((r) => setTimeout(r, 50));
            watch.disconnect();
            return {added, bad: wrapper.querySelectorAll('script, iframe, object, form, input, link, style').length,
                    css: /evil|@import|fixed/.test(css), fixed: /position:\\s*fixed/.test(wrapper.outerHTML),
                    remote: /evil\\.example|javascript:/.test(wrapper.outerHTML), safe: wrapper.textContent.includes('Safe text stays')};
        """)
        self.assertEqual(result, {"ok": {"added": [], "bad": 0, "css": False, "fixed": False, "remote": False, "safe": True}})

    def test_svg_with_script_is_a_picture_whose_script_never_runs(self):
        self.wd.execute("window.openIt(['svg-script'])")
        self.kind("image")
        self.wd.wait_script("return document.querySelector('.av-img-el')?.complete", 30)
        seen = self.wd.execute("return [window.__svgRan ?? false, document.querySelector('.av-img-el').naturalWidth];")
        self.assertEqual(seen, [False, 120])
        self.close_viewer()


CARDS_SHOWN = "return document.querySelectorAll('#msg-attachments .att-card.att-previewable').length === 3"


class DemoMessageFiles(unittest.TestCase):
    def test_pdf_and_word_files_of_a_demo_message_open_and_one_is_saved(self):
        with DemoService() as demo, DesktopSession() as s:
            services = s.desktop_services()
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)
                row = wd.execute("""
                    const li = [...document.querySelectorAll('#messages li[data-id]')]
                      .find((r) => r.textContent.includes('Project plan and contract draft'));
                    return li && li.getAttribute('data-id');""")
                self.assertTrue(row)
                wd.click_row(row)
                wd.wait_script(CARDS_SHOWN, 30)
                wd.wait_script("return document.querySelectorAll('#msg-attachments .att-thumb-pic, #msg-attachments .att-thumb-live').length >= 2", 30)
                names = wd.execute("return [...document.querySelectorAll('#msg-attachments .att-name')].map((n) => n.textContent)")
                self.assertEqual(names, ["Project-plan.pdf", "Contract-draft.docx", "mock-up.png"])
                time.sleep(1)
                wd.screenshot("program-demo-attachment-cards")

                wd.click('#msg-attachments [aria-label="Open Project-plan.pdf"]')
                wd.wait_script("return document.querySelector('#att-viewer')?.dataset.kind === 'pdf'", 30)
                wd.wait_script("return (document.querySelector('.av-pdf .textLayer')?.textContent || '').includes('Project plan')", 30)
                self.assertEqual(wd.execute("return document.querySelector('#av-pageno').textContent"), "1 / 3")
                wd.screenshot("program-demo-viewer-pdf")
                wd.click("#av-tab-1")
                wd.wait_script("return document.querySelector('#att-viewer')?.dataset.kind === 'docx'", 30)
                shown = wd.run("""
                    const root = document.querySelector('.av-docx').shadowRoot;
                    const img = root.querySelector('img');
                    await img.decode();
                    return {text: root.textContent.includes('Scope: the relaunch of the web site'), width: img.naturalWidth};
                """)
                self.assertEqual(shown, {"ok": {"text": True, "width": 240}})
                # The page is laid out in view (the first paint of a shadow root can lag the check above).
                wd.wait_script("""
                    const page = document.querySelector('.av-docx').shadowRoot.querySelector('section');
                    const box = page && page.getBoundingClientRect();
                    return Boolean(box && box.width > 300 && box.top < innerHeight);""", 10)
                time.sleep(1)
                wd.screenshot("program-demo-viewer-word")
                wd.click('[aria-label="Close preview"]')
                wd.wait_script("return !document.querySelector('#att-viewer[open]')", 10)

                target = os.path.join(s.home, "contract.docx")
                services.answer_save_dialog(target)
                wd.click('#msg-attachments [aria-label="Download Contract-draft.docx"]')
                self.assertEqual(services.wait_events("save-dialog")[-1].get("current_name"), "Contract-draft.docx")
                # A Word file is a zip, whose directory comes last: complete once it reads as one.
                wait_for(lambda: os.path.exists(target) and zipfile.is_zipfile(target), 20, what=f"{target} written")
                with zipfile.ZipFile(target) as saved:
                    self.assertIn("Scope: the relaunch", saved.read("word/document.xml").decode("utf-8"))
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()



if __name__ == "__main__":
    unittest.main()
