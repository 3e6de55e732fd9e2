"""The attachment viewer in the program's own engine, under the shell's policy, with a fake mail
client serving generated files: a PDF renders in a module worker the page made, a password-protected
PDF asks and opens, fast tab switching leaves no live worker, a Word document shows its picture, an
SVG's script never runs, files built to explode once unpacked or drawn show "Too big to preview"
(checked in the viewer's own worker) while the page keeps answering, and a PDF page far wider than
usual zooms in steps. Then the user's way there: signed in to the demo service, the files of a
message open from the reader's cards, one is saved through the desktop's save dialog, and a stock list
that unpacks to 200,000 paragraphs says it is too large to preview."""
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
import {
  attachmentPageScript, filesForPage, attachment, explodingFiles, FILES, ODD_PAGES, PDF_PASSWORD,
} from './tests/support/attachment-files.mjs';
const exploding = await explodingFiles();
const all = { ...FILES, ...ODD_PAGES, ...exploding };
const atts = Object.fromEntries(Object.keys(all).map((id) => [id, attachment(id, undefined, all)]));
const cards = Object.fromEntries(Object.entries(exploding).map(([id, f]) => [id, f.card]));
process.stdout.write(JSON.stringify({ script: attachmentPageScript(filesForPage(all)), atts, password: PDF_PASSWORD, exploding: cards }));
"""

# The page answers when a task put on its thread now runs within this time (seconds). Before their
# limits the exploding files held the thread for 5 s to minutes; the bound leaves room for a loaded
# machine.
ANSWERS_WITHIN = 3

SETTLED = """
    const card = document.querySelector(`#test-cards [data-id="${arguments[0]}"]`);
    const kind = document.querySelector('#att-viewer')?.dataset.kind;
    return card.dataset.thumb !== 'pending' && kind !== undefined && kind !== 'loading';"""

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

    def answers(self):
        """Whether a task put on the page's thread now runs within ANSWERS_WITHIN seconds."""
        try:
            return self.wd.run("await new Promise((r) => setTimeout(r, 0)); return true;",
                               timeout=ANSWERS_WITHIN) == {"ok": True}
        except OSError:  # the request's time ran out
            return False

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

    def test_files_that_explode_show_too_big_to_preview_while_the_page_answers(self):
        # The libraries load first, so that the probes measure the files alone.
        for blob_id, kind in (("pdf-6", "pdf"), ("docx-pic", "docx")):
            self.wd.execute("window.openIt([arguments[0]])", blob_id)
            self.kind(kind)
            self.close_viewer()
        for blob_id, card in self.files["exploding"].items():
            with self.subTest(blob_id):
                self.wd.execute("window.__att.card(window.__atts[arguments[0]]); window.openIt([arguments[0]]);", blob_id)
                end = time.monotonic() + 90
                probes = 0
                while True:
                    probes += 1
                    self.assertTrue(self.answers(), f"the page answered probe {probes}")
                    if self.wd.execute(SETTLED, blob_id):
                        break
                    self.assertLess(time.monotonic(), end, "the file reached its final state")
                    time.sleep(0.1)
                shown = self.wd.execute("""
                    return {card: document.querySelector(`#test-cards [data-id="${arguments[0]}"]`).dataset.thumb,
                            kind: document.querySelector('#att-viewer').dataset.kind,
                            title: document.querySelector('.av-fallback h3')?.textContent,
                            text: document.querySelector('.av-fallback p')?.textContent,
                            download: !!document.querySelector('.av-fallback .av-btn')};""", blob_id)
                name = self.files["atts"][blob_id]["name"]
                self.assertEqual(shown, {"card": card, "kind": "none", "title": "Too big to preview", "download": True,
                                         "text": f"{name} is too large to preview. Download it to open it in another app."})
                if blob_id == "word-200k":
                    self.wd.screenshot("program-viewer-too-large")
                self.close_viewer()

    def test_a_page_far_wider_than_usual_zooms_in_steps(self):
        self.wd.execute("window.openIt(['pdf-wide'])")
        self.kind("pdf")
        self.wd.wait_script("return /\\d%$/.test(document.querySelector('#av-zoomno').textContent)", 30)
        percent = lambda: float(self.wd.execute("return document.querySelector('#av-zoomno').textContent").rstrip("%"))
        fit = percent()
        self.assertTrue(0.3 < fit < 0.8, fit)
        self.wd.click('.av-zoom [aria-label="Zoom in"]')
        self.assertAlmostEqual(percent() / fit, 1.25, delta=0.05)
        self.close_viewer()

    def test_svg_with_script_is_a_picture_whose_script_never_runs(self):
        self.wd.execute("window.openIt(['svg-script'])")
        self.kind("image")
        self.wd.wait_script("return document.querySelector('.av-img-el')?.complete", 30)
        seen = self.wd.execute("return [window.__svgRan ?? false, document.querySelector('.av-img-el').naturalWidth];")
        self.assertEqual(seen, [False, 120])
        self.close_viewer()


CARDS_SHOWN = "return document.querySelectorAll('#msg-attachments .att-card.att-previewable').length === 3"


class DemoMessageFiles(unittest.TestCase):
    def open_message(self, wd, subject):
        """Opens the listed message whose row holds `subject`."""
        row = wd.execute("""
            const li = [...document.querySelectorAll('#messages li[data-id]')]
              .find((r) => r.textContent.includes(arguments[0]));
            return li && li.getAttribute('data-id');""", subject)
        self.assertTrue(row, subject)
        wd.click_row(row)

    def test_pdf_and_word_files_of_a_demo_message_open_and_one_is_saved(self):
        with DemoService() as demo, DesktopSession() as s:
            services = s.desktop_services()
            wd = s.webdriver().start()
            try:
                wd.sign_in(demo.address, demo.password)
                self.open_message(wd, "Project plan and contract draft")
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

                # A stock list of 20 KB that unpacks to 200,000 paragraphs: its card keeps its icon and
                # the viewer says it is too large to preview.
                self.open_message(wd, "Full stock list export")
                wd.wait_script("return document.querySelector('#msg-attachments .att-card')?.dataset.thumb === 'off-too-large'", 60)
                wd.click('#msg-attachments [aria-label="Open Stock-list-export.docx"]')
                wd.wait_script("return document.querySelector('#att-viewer')?.dataset.kind === 'none'", 60)
                self.assertEqual(wd.execute("return document.querySelector('.av-fallback p').textContent"),
                                 "Stock-list-export.docx is too large to preview. Download it to open it in another app.")
                wd.screenshot("program-demo-viewer-too-large")
                wd.click('[aria-label="Close preview"]')
                self.assertEqual(demo.violations(), [])
            finally:
                wd.quit()



if __name__ == "__main__":
    unittest.main()
