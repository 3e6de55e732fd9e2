// One-click unsubscribe: when the reader shows a hosted account's message that carries a
// List-Unsubscribe header, a bar above the message offers to unsubscribe. A one-click request
// (RFC 8058) is sent by the service's own server, so the sender never sees the user's network
// address; otherwise a ready unsubscribe message (mailto:) or the sender's page opens, each after a
// confirmation.
import { $, el } from './ui.js';

export const PROPS = ['header:List-Unsubscribe:asURLs', 'header:List-Unsubscribe-Post:asText', 'header:List-Id'];

const FINISHED = {
  'one-click': (name) => `You've unsubscribed from ${name}. It can take a few days for their emails to stop.`,
  mailto: (name) => `Send the email we opened to finish unsubscribing from ${name}.`,
  link: (name) => `Finish unsubscribing from ${name} on the page we opened.`,
};

const CONFIRM = {
  'one-click': (name) => [`Stop getting emails from ${name}? We'll tell them for you; it only takes a second.`, 'Unsubscribe'],
  mailto: (name) => [`Unsubscribing from ${name} sends them a short email. We'll open it for you to check and send.`, 'Write the email'],
  link: (name) => [`${name} unsubscribes on their own website. We'll open their page for you.`, 'Open their page'],
};

// The best way to unsubscribe from a message's headers, or null.
export function unsubscribeMethod(headers) {
  const raw = headers?.['header:List-Unsubscribe:asURLs'];
  const urls = (Array.isArray(raw) ? raw : [])
    .map((u) => String(u ?? '').trim().replace(/^</, '').replace(/>$/, ''))
    .filter((u) => u !== '');
  const post = String(headers?.['header:List-Unsubscribe-Post:asText'] ?? '').replace(/\s+/g, '').toLowerCase();
  const first = (prefix) => urls.find((u) => u.toLowerCase().startsWith(prefix)) ?? null;
  const https = first('https://');
  const http = https ?? first('http://');
  const mailto = first('mailto:');
  if (https && post === 'list-unsubscribe=one-click') return { kind: 'one-click', url: https, fallback: mailto };
  if (mailto) return { kind: 'mailto', url: mailto, fallback: http };
  if (http) return { kind: 'link', url: http, fallback: null };
  return null;
}

// The list's name for the texts.
export function listName(headers, from) {
  const id = String(headers?.['header:List-Id'] ?? '').trim()
    .replace(/<[^>]*>/, '').trim().replace(/^"/, '').replace(/"$/, '').trim();
  if (id) return id;
  const sender = Array.isArray(from) ? from[0] : null;
  return sender?.name?.trim() || sender?.email || 'this sender';
}

const kindOf = (url) => (/^mailto:/i.test(url) ? 'mailto' : 'link');

export function setupUnsubscribe({ jmap, guarded, toast, post, composeMailto, openLink }) {
  let offer = null;
  let showing = null;
  const done = new Map();

  const bar = el('div', { id: 'unsub-bar', class: 'images-bar unsub-bar' });
  bar.hidden = true;
  const head = $('reader-body')?.querySelector('.msg-meta') ?? $('reader-body')?.querySelector('.msg-head');
  head?.after(bar);

  const text = el('p', { id: 'unsub-text' });
  const go = el('button', { id: 'unsub-go', type: 'button', class: 'btn btn-primary' });
  const cancel = el('button', { type: 'button', class: 'btn btn-ghost' }, 'Cancel');
  const dialog = el('dialog', { id: 'unsub-dialog', class: 'compose adm-dialog', 'aria-labelledby': 'unsub-title' },
    el('h2', { id: 'unsub-title' }, 'Unsubscribe'), text, el('div', { class: 'compose-foot' }, go, cancel));
  document.body.append(dialog);
  cancel.addEventListener('click', () => dialog.close());

  function draw() {
    if (!offer) {
      bar.hidden = true;
      return;
    }
    const used = done.get(offer.email.id);
    if (used) {
      bar.replaceChildren(el('span', {}, FINISHED[used](offer.name)));
    } else {
      const button = el('button', { type: 'button', class: 'btn btn-ghost unsub-btn' }, 'Unsubscribe');
      button.addEventListener('click', confirm);
      bar.replaceChildren(el('span', {}, `Newsletter from ${offer.name}.`), ' ', button);
    }
    bar.hidden = false;
  }

  function confirm() {
    if (!offer) return;
    const [line, label] = CONFIRM[offer.method.kind](offer.name);
    text.textContent = line;
    go.textContent = label;
    dialog.showModal();
  }

  function use(url, email) {
    if (/^mailto:/i.test(url)) composeMailto(url);
    else openLink(url);
    done.set(email.id, kindOf(url));
    if (showing?.id === email.id) draw();
  }

  go.addEventListener('click', async () => {
    dialog.close();
    const current = offer;
    if (!current) return;
    const { email, method } = current;
    if (method.kind !== 'one-click') {
      use(method.url, email);
      return;
    }
    const ok = await guarded(async () => {
      await post(email.id);
      return true;
    });
    if (ok) {
      done.set(email.id, 'one-click');
      toast('Unsubscribed');
      if (showing?.id === email.id) draw();
    } else if (method.fallback) {
      use(method.fallback, email);
    }
  });

  async function onRender(email) {
    offer = null;
    showing = email ?? null;
    bar.hidden = true;
    const client = jmap();
    if (!email || !client || client.external) return;
    try {
      const result = await client.one('Email/get', { ids: [email.id], properties: PROPS });
      const record = result?.list?.[0];
      if (!record || showing !== email) return;
      const method = unsubscribeMethod(record);
      offer = method ? { email, method, name: listName(record, email.from) } : null;
      draw();
    } catch {
      bar.hidden = true;
    }
  }

  return { onRender };
}

// What the set-up reads of the context the feature set-up gives it.
setupUnsubscribe.needs = ['jmap', 'guarded', 'toast', 'post', 'composeMailto', 'openLink'];
