// Company footers set by the account's administrator per sending domain: loaded for the signed-in
// user of the hosted service, chosen per outgoing message by the service's own rule, and previewed
// read-only (as text only) under the message being written.
import { adminApi } from './admin.js';

let footers = {};

export async function loadFooters(auth) {
  try {
    const answer = await adminApi(auth, 'GET', '/me/footers');
    const map = answer?.footers;
    footers = map && typeof map === 'object' ? map : {};
  } catch {
    footers = {};
  }
  return footers;
}

function domainOf(address) {
  const text = String((typeof address === 'string' ? address : address?.email) ?? '').trim();
  const at = text.lastIndexOf('@');
  return at < 0 ? '' : text.slice(at + 1).toLowerCase();
}

// The service's normal form of footer text, to find it inside quoted text.
export function normaliseFooter(text) {
  return String(text ?? '')
    .replace(/^[ \t]*(?:>[ \t]?)+/gm, '')
    .replace(/[\s>]/g, '')
    .toLowerCase();
}

export function footerForDomain(email) {
  const domain = domainOf(email);
  return (domain && Object.hasOwn(footers, domain) && footers[domain]) || null;
}

export function footerFor(fromEmail, recipients, { replying = false, bodyText = '' } = {}) {
  const footer = footerForDomain(fromEmail);
  if (!footer) return null;
  const company = new Set([...(footer.companyDomains ?? []).map((d) => String(d).toLowerCase()), domainOf(fromEmail)]);
  const domains = (recipients ?? []).map(domainOf).filter(Boolean);
  const outside = domains.some((d) => !company.has(d));
  const inside = domains.some((d) => company.has(d));
  const applies = (footer.outside && (outside || domains.length === 0)) || (footer.inside && inside);
  if (!applies) return null;
  if (footer.oncePerThread && replying && footer.fingerprint && normaliseFooter(bodyText).includes(footer.fingerprint)) return null;
  return footer;
}

export function showFooterPreview(box, fromEmail) {
  if (!box) return;
  const footer = footerForDomain(fromEmail);
  if (!footer) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  const head = document.createElement('div');
  head.className = 'cf-head';
  head.textContent = `Company footer · added to every email from ${domainOf(fromEmail)}`;
  const body = document.createElement('div');
  body.className = 'cf-body';
  body.textContent = String(footer.text ?? '').trim();
  box.replaceChildren(head, body);
  box.hidden = false;
}
