// Ready-made signatures built from the user's own details in one of four colours. They use only what
// the signature editor keeps (bold, italic, colour, font, size, links, a line), so the user can
// change anything afterwards. Every text from the fields is escaped.
import { escapeHtml } from './editor.js';

export const SIG_COLORS = ['#1e2a78', '#e0614a', '#2e9e6b', '#111111'];

const span = (style, html) => `<span style="${style}">${html}</span>`;
const line = (html) => (html ? `<div>${html}</div>` : '');
const joined = (parts, separator) => parts.filter(Boolean).map(escapeHtml).join(separator);

function contactLine({ phone, email, website }, separator = ' · ') {
  const parts = [];
  if (phone) parts.push(escapeHtml(phone));
  if (email) parts.push(`<a href="mailto:${escapeHtml(email)}">${escapeHtml(email)}</a>`);
  if (website) {
    const href = /^https?:\/\//i.test(website) ? website : `https://${website}`;
    const shown = website.replace(/^https?:\/\//i, '').replace(/\/$/, '');
    parts.push(`<a href="${escapeHtml(href)}">${escapeHtml(shown)}</a>`);
  }
  return parts.join(separator);
}

function colourOf(fields) {
  return SIG_COLORS.includes(fields.color) ? fields.color : SIG_COLORS[0];
}

export const SIG_TEMPLATES = [
  {
    key: 'classic',
    name: 'Classic',
    build(f) {
      return line(span(`color:${colourOf(f)}`, `<b>${escapeHtml(f.name ?? '')}</b>`))
        + line(joined([f.title, f.company], ', '))
        + line(contactLine(f));
    },
  },
  {
    key: 'company',
    name: 'Company first',
    build(f) {
      const company = f.company
        ? line(span(`font-size:large;color:${colourOf(f)}`, `<b>${escapeHtml(f.company.toUpperCase())}</b>`))
        : '';
      const title = f.title ? ` · ${escapeHtml(f.title)}` : '';
      return company
        + `<div><b>${escapeHtml(f.name ?? '')}</b>${title}</div>`
        + `<div>${span('font-size:small;color:#555555', contactLine(f))}</div>`;
    },
  },
  {
    key: 'modern',
    name: 'Modern',
    build(f) {
      return line(span(`font-size:large;font-family:Georgia, serif;color:${colourOf(f)}`, escapeHtml(f.name ?? '')))
        + (f.title ? line(`<i>${escapeHtml(f.title)}</i>`) : '')
        + '<hr>'
        + (f.company ? line(span(`color:${colourOf(f)}`, `<b>${escapeHtml(f.company)}</b>`)) : '')
        + (contactLine(f) ? line(span('font-size:small', contactLine(f, ' | '))) : '');
    },
  },
  {
    key: 'simple',
    name: 'Simple',
    build(f) {
      return '<div>Kind regards,</div>'
        + `<div><b>${escapeHtml(f.name ?? '')}</b></div>`
        + line(joined([f.title, f.company], ' – '))
        + (f.phone ? line(escapeHtml(f.phone)) : '');
    },
  },
];
