// Ready-made signatures built from the user's own details in one of four colours. They use only what
// the signature editor keeps (bold, italic, colour, font, size, links, a line), so the user can
// change anything afterwards. Every text from the fields is escaped.
import { escapeHtml, htmlToText, sanitizeHtml } from './editor.js';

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

// --- the signature dialog ---

export const SIGNATURE_LIMIT = 2000;
const FIELDS_KEY = 'pelora.sigFields';
// First labels of consumer mail domains: such a domain names no company.
export const FREE_MAIL_LABELS = ['gmail', 'googlemail', 'yahoo', 'ymail', 'outlook', 'hotmail', 'live', 'icloud', 'me', 'zoho', 'aol', 'proton', 'protonmail'];

// The company an address's domain names, or ''.
export function companyFromDomain(email) {
  const text = String(email ?? '');
  const domain = text.slice(text.lastIndexOf('@') + 1).toLowerCase();
  if (!text.includes('@') || !domain) return '';
  if (FREE_MAIL_LABELS.some((label) => domain.startsWith(`${label}.`))) return '';
  const first = domain.split('.')[0];
  return first ? first[0].toUpperCase() + first.slice(1) : '';
}

// Why a signature cannot be saved (its length), or null.
export function signatureTooLong(html, locale) {
  const length = String(html ?? '').length;
  if (length <= SIGNATURE_LIMIT) return null;
  const n = (value) => value.toLocaleString(locale);
  return `This signature is too long to save (${n(length)} of ${n(SIGNATURE_LIMIT)} characters). Shorten it or remove some formatting.`;
}

// The plain-text signature: the HTML's text without picture placeholder lines.
export function signatureText(html) {
  if (!html) return '';
  return htmlToText(html).split('\n').filter((l) => !/^\[image/i.test(l.trim())).join('\n').trim();
}

// The logo blob ids the signatures refer to.
export function logoIds(signatures) {
  const ids = new Set();
  for (const html of signatures) {
    for (const match of String(html ?? '').matchAll(/cid:pm-logo\/([^"'\s>]+)/g)) ids.add(match[1]);
  }
  return ids;
}

export function setupSignature({ jmap, state, guarded, toast, store, editor, myInfo, authFailed }) {
  const $ = (id) => document.getElementById(id);
  const dialog = $('sig-dialog');
  let identities = [];
  let color = SIG_COLORS[0];

  const current = () => identities[Number($('sig-from').value) || 0] ?? identities[0];
  const stored = () => {
    try {
      const value = JSON.parse(store('local')?.getItem(FIELDS_KEY) ?? 'null');
      return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    } catch {
      return {};
    }
  };
  const fieldIds = { name: 'tf-name', title: 'tf-title', company: 'tf-company', website: 'tf-website', phone: 'tf-phone' };
  const values = () => {
    const identity = current();
    const out = {};
    for (const [key, id] of Object.entries(fieldIds)) out[key] = $(id).value.trim();
    out.name ||= identity?.email ?? '';
    out.email = identity?.email || jmap()?.username || '';
    out.color = color;
    return out;
  };

  function drawTemplates() {
    const colours = $('tf-colors');
    const hint = document.createElement('span');
    hint.className = 'hint';
    hint.textContent = 'Colour';
    colours.replaceChildren(hint, ...SIG_COLORS.map((c) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = c === color ? 'label-swatch on' : 'label-swatch';
      b.style.setProperty('background', c);
      b.setAttribute('role', 'radio');
      b.setAttribute('aria-checked', String(c === color));
      b.setAttribute('aria-label', `Colour ${c}`);
      b.addEventListener('click', () => {
        color = c;
        drawTemplates();
      });
      return b;
    }));
    const fields = values();
    const preview = new DOMParser();
    $('tpl-cards').replaceChildren(...SIG_TEMPLATES.map((template) => {
      const card = document.createElement('button');
      card.type = 'button';
      card.className = 'tpl-card';
      card.setAttribute('aria-label', `Use the ${template.name} signature`);
      const name = document.createElement('span');
      name.className = 'tpl-name';
      name.textContent = template.name;
      const body = document.createElement('div');
      body.className = 'tpl-preview';
      const doc = preview.parseFromString(sanitizeHtml(template.build(fields)), 'text/html');
      // A preview is a picture of the signature: its links are plain text, so a click on the card
      // never follows one.
      for (const link of doc.querySelectorAll('a')) {
        const text = doc.createElement('span');
        text.className = 'tpl-link';
        text.append(...link.childNodes);
        link.replaceWith(text);
      }
      body.append(...doc.body.childNodes);
      card.append(name, body);
      card.addEventListener('click', () => useTemplate(template));
      return card;
    }));
  }

  async function fillFields() {
    const saved = stored();
    const identity = current();
    const info = await myInfo();
    const domainCompany = companyFromDomain(identity?.email);
    $('tf-name').value = identity?.name || info?.name || saved.name || '';
    $('tf-title').value = saved.title ?? '';
    $('tf-company').value = saved.company || info?.company?.name || domainCompany;
    $('tf-phone').value = saved.phone ?? '';
    const domain = String(identity?.email ?? '').split('@')[1] ?? '';
    $('tf-website').value = typeof saved.website === 'string' ? saved.website : (domainCompany ? `www.${domain.toLowerCase()}` : '');
    color = SIG_COLORS.includes(saved.color) ? saved.color : SIG_COLORS[0];
    drawTemplates();
  }

  async function useTemplate(template) {
    const fields = values();
    try {
      store('local')?.setItem(FIELDS_KEY, JSON.stringify({ title: fields.title, company: fields.company, phone: fields.phone, website: fields.website, color }));
    } catch {
      // Not kept.
    }
    const logos = [...$('s-body').querySelectorAll('img')];
    const doc = new DOMParser().parseFromString(editor.signatureHtml(), 'text/html');
    const kept = logos.length ? `<div>${[...doc.querySelectorAll('img')].map((img) => img.outerHTML).join('')}</div>` : '';
    await editor.set(kept + template.build(fields));
    $('sig-tpl').open = false;
    $('s-body').focus();
    toast(`${template.name} signature added. Change anything you like, then Save.`);
  }

  async function showIdentity() {
    await editor.set(current()?.htmlSignature ?? '');
  }

  async function open() {
    $('account-menu').hidden = true;
    $('account-btn').setAttribute('aria-expanded', 'false');
    identities = (await jmap().identities()) ?? [];
    if (!identities.length) throw new Error('This account has no sending address to sign.');
    state.identities = identities;
    $('sig-from').replaceChildren(...identities.map((identity, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = identity.name ? `${identity.name} <${identity.email}>` : identity.email;
      return option;
    }));
    $('sig-from-row').hidden = identities.length < 2;
    $('sig-error').hidden = true;
    $('sig-tpl').open = false;
    dialog.showModal();
    fillFields().catch(() => {});
    await showIdentity();
    $('s-body').focus();
  }

  async function save(event) {
    event?.preventDefault();
    const button = $('sig-save');
    const error = $('sig-error');
    button.disabled = true;
    error.hidden = true;
    const fail = (message) => {
      error.textContent = message;
      error.hidden = false;
    };
    try {
      if (editor.uploading) {
        fail('The logo is still uploading. Try again in a moment.');
        return;
      }
      const html = editor.isEmpty ? '' : editor.signatureHtml();
      const long = signatureTooLong(html, globalThis.navigator?.language);
      if (long) {
        fail(long);
        return;
      }
      const text = signatureText(html);
      const identity = current();
      const client = jmap();
      await client.updateIdentity(identity.id, { htmlSignature: html, textSignature: text });
      identity.htmlSignature = html;
      identity.textSignature = text;
      dialog.close();
      toast(html ? 'Signature saved' : 'Signature removed');
      client.pruneLogos(logoIds(identities.map((i) => i.htmlSignature))).catch(() => {});
    } catch (failure) {
      if (failure?.name === 'AuthError') authFailed(failure.message);
      else fail(failure?.message || 'The server did not save the change.');
    } finally {
      button.disabled = false;
    }
  }

  $('signature-btn').addEventListener('click', () => guarded(open));
  $('sig-from').addEventListener('change', () => {
    showIdentity().catch(() => {});
    fillFields().catch(() => {});
  });
  for (const id of Object.values(fieldIds)) $(id).addEventListener('input', () => drawTemplates());
  $('sig-close').addEventListener('click', () => dialog.close());
  $('sig-cancel').addEventListener('click', () => dialog.close());
  $('sig-form').addEventListener('submit', save);

  return { open };
}

// What the set-up reads of the page context it receives.
setupSignature.needs = ['jmap', 'state', 'guarded', 'toast', 'store', 'editor', 'myInfo', 'authFailed'];
