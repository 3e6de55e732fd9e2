// Removing a company footer again from a sent message that is reopened as a new draft: the footer is
// added anew when that draft is sent. Pure text work; no document access.

const FOOTER_OPEN = /<div\b[^>]*\sdata-pelora-footer\s*=\s*(?:"1"|'1'|1(?=[\s>/]))[^>]*>/i;
const DIV_TAG = /<(\/?)div\b[^>]*>/gi;
const MARK_BEFORE = /<!--\s*pelora-footer\s*-->\s*$/i;
const MARK = /<!--\s*pelora-footer\s*-->/gi;

export function stripFooterHtml(html) {
  let text = String(html ?? '');
  for (let round = 0; round < 20; round += 1) {
    const open = FOOTER_OPEN.exec(text);
    if (!open) break;
    let start = open.index;
    let end = text.length;
    let depth = 1;
    DIV_TAG.lastIndex = open.index + open[0].length;
    for (let tag = DIV_TAG.exec(text); tag; tag = DIV_TAG.exec(text)) {
      depth += tag[1] ? -1 : 1;
      if (depth === 0) {
        end = tag.index + tag[0].length;
        break;
      }
    }
    const mark = MARK_BEFORE.exec(text.slice(0, start));
    if (mark) start = mark.index;
    text = text.slice(0, start) + text.slice(end);
  }
  return text.replace(MARK, '');
}

function squash(text) {
  return text.replace(/\r\n?/g, '\n').replace(/[ \t]+$/gm, '');
}

export function stripFooterText(text, footerText) {
  const footer = squash(String(footerText ?? '').trim());
  if (!footer) return text;
  let body = squash(String(text ?? '')).trimEnd();
  let cut = false;
  while (footer && body.endsWith(footer)) {
    body = body.slice(0, -footer.length).trimEnd();
    cut = true;
  }
  return cut ? `${body}\n` : text;
}

export function stripCompanyFooter(email, footerText = '') {
  if (!email?.bodyValues) return email;
  const html = new Set((email.htmlBody ?? []).filter((p) => p.type === 'text/html').map((p) => p.partId));
  const plain = new Set((email.textBody ?? []).filter((p) => p.type !== 'text/html').map((p) => p.partId));
  const bodyValues = {};
  for (const [id, value] of Object.entries(email.bodyValues)) {
    let text = value?.value;
    if (typeof text === 'string' && html.has(id)) text = stripFooterHtml(text);
    else if (typeof text === 'string' && plain.has(id)) text = stripFooterText(text, footerText);
    bodyValues[id] = { ...value, value: text };
  }
  return { ...email, bodyValues };
}
