// The compose and signature editors. Until the rich-text editor and its HTML sanitiser arrive, an
// editor holds plain text only: HTML handed to it is reduced to its text before it reaches the page,
// and what it gives back is that text, escaped.

const BLOCKS = 'p, div, li, tr, h1, h2, h3, h4, h5, h6, blockquote, pre';

// The text of an HTML fragment, with line breaks where the markup had lines. The fragment is parsed
// into a separate document, which runs no script and loads nothing.
function textOf(html) {
  const doc = new DOMParser().parseFromString(String(html ?? ''), 'text/html');
  for (const br of doc.querySelectorAll('br')) br.replaceWith('\n');
  for (const block of doc.querySelectorAll(BLOCKS)) block.append('\n');
  return (doc.body.textContent ?? '').replace(/\n{3,}/g, '\n\n').trim();
}

function escapeText(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function setupEditor({ body }) {
  const text = () => (body?.innerText ?? body?.textContent ?? '').trim();
  const asHtml = () => escapeText(text()).replace(/\n/g, '<br>');
  const editor = {
    html: asHtml,
    message: () => ({ html: asHtml(), inline: [] }),
    signatureHtml: asHtml,
    isEmpty: () => text() === '',
    get uploading() {
      return false;
    },
    set(html) {
      if (body) body.textContent = textOf(html);
    },
    setSignature(html) {
      if (!body) return;
      body.querySelector('[data-signature]')?.remove();
      const signature = textOf(html);
      if (!signature) return;
      const block = document.createElement('div');
      block.setAttribute('data-signature', '');
      block.textContent = `\n${signature}`;
      body.append(block);
    },
    focusStart() {
      if (!body) return;
      body.focus();
      const range = document.createRange();
      range.setStart(body, 0);
      range.collapse(true);
      const selection = globalThis.getSelection?.();
      selection?.removeAllRanges();
      selection?.addRange(range);
    },
  };
  return editor;
}

// What the set-up reads of the page context it receives.
setupEditor.needs = [
  'body', 'toolbar', 'linkForm', 'linkInput', 'linkApply', 'linkCancel', 'imageInput', 'uploadImage',
  'resolveLogo', 'onError', 'onNotice',
];
