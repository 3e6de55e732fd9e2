// The compose window's own controls (minimising to a docked pill, restoring, and the question before
// a written message is closed: "Save draft", "Discard", "Keep editing"), then the compose dialog
// itself (`setupCompose`): opening it for new messages, replies, forwards, drafts and mail links,
// attachments, sending through the active client, drafts that save themselves, and undo send.
import { newMessageId } from './client.js';
import { escapeHtml, htmlToText, sanitizeHtml } from './editor.js';
import { footerFor, showFooterPreview } from './footer.js';
import { stripCompanyFooter } from './footer-strip.js';
import { formatAddress, replyAllRecipients } from './recipients.js';

export function closeAction({ edited, sent = false } = {}) {
  return sent || !edited ? 'close' : 'ask';
}

export function pillLabel(subject, title = 'New email') {
  const text = String(subject ?? '').trim();
  if (!text) return title;
  const chars = Array.from(text);
  return chars.length > 32 ? `${chars.slice(0, 31).join('')}…` : text;
}

const SVG = 'http://www.w3.org/2000/svg';

function lineIcon(d) {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [k, v] of Object.entries({
    viewBox: '0 0 24 24', width: '18', height: '18', fill: 'none', stroke: 'currentColor',
    'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  })) svg.setAttribute(k, v);
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', d);
  svg.append(path);
  return svg;
}

function button(id, className, text) {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = id;
  b.className = className;
  if (text) b.textContent = text;
  return b;
}

export function setupComposeUi({ dialog, edited = () => false, title = () => 'New email', save = async () => {},
  discard = async () => {}, minimise: closeQuietly = async () => {}, busy = () => false } = {}) {
  const ask = document.createElement('div');
  ask.id = 'compose-ask';
  ask.className = 'compose-ask';
  ask.setAttribute('role', 'alertdialog');
  ask.setAttribute('aria-labelledby', 'compose-ask-text');
  ask.hidden = true;
  const askText = document.createElement('p');
  askText.id = 'compose-ask-text';
  askText.textContent = 'Save this email as a draft before closing?';
  const askButtons = document.createElement('div');
  askButtons.className = 'compose-ask-btns';
  const saveButton = button('compose-ask-save', 'btn btn-primary', 'Save draft');
  const discardButton = button('compose-ask-discard', 'btn btn-ghost ca-danger', 'Discard');
  const keepButton = button('compose-ask-keep', 'btn btn-ghost', 'Keep editing');
  askButtons.append(saveButton, discardButton, keepButton);
  ask.append(askText, askButtons);
  const head = dialog?.querySelector('.compose-head');
  if (head) head.after(ask);
  else dialog?.prepend(ask);

  const pill = document.createElement('div');
  pill.id = 'compose-pill';
  pill.className = 'compose-pill';
  pill.setAttribute('role', 'region');
  pill.setAttribute('aria-label', 'Minimised email');
  pill.hidden = true;
  const pillOpen = button('compose-pill-open', 'cp-open');
  pillOpen.title = 'Open the email again';
  const pillText = document.createElement('span');
  pillText.className = 'cp-text';
  pillOpen.append(lineIcon('M4 20h4L19 9l-4-4L4 16v4zM14 6l4 4'), pillText);
  const pillClose = button('compose-pill-close', 'cp-close');
  pillClose.setAttribute('aria-label', 'Close the minimised email');
  pillClose.title = 'Close';
  pillClose.append(lineIcon('M6 6l12 12M18 6L6 18'));
  pill.append(pillOpen, pillClose);
  document.body.append(pill);

  let docked = false;
  const body = () => document.getElementById('c-body');
  const hideAsk = () => {
    ask.hidden = true;
  };
  const hideAskAndEdit = () => {
    hideAsk();
    body()?.focus();
  };

  function requestClose() {
    if (!dialog?.open || busy()) return;
    if (closeAction({ edited: edited() }) === 'close') {
      save();
      return;
    }
    ask.hidden = false;
    ask.scrollIntoView?.({ block: 'nearest' });
    saveButton.focus();
  }

  function minimise() {
    if (!dialog?.open || busy()) return;
    hideAsk();
    docked = true;
    pillText.textContent = pillLabel(document.getElementById('c-subject')?.value, title());
    pill.hidden = false;
    closeQuietly();
    pillOpen.focus();
  }

  function restore() {
    if (!docked) return;
    docked = false;
    pill.hidden = true;
    if (!dialog.open) dialog.showModal();
    body()?.focus();
  }

  saveButton.addEventListener('click', async () => {
    hideAsk();
    await save();
  });
  discardButton.addEventListener('click', async () => {
    hideAsk();
    await discard();
  });
  keepButton.addEventListener('click', hideAskAndEdit);
  pillOpen.addEventListener('click', restore);
  pillClose.addEventListener('click', () => {
    restore();
    requestClose();
  });
  document.getElementById('compose-min')?.addEventListener('click', minimise);

  dialog?.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    e.preventDefault();
    e.stopPropagation();
    const menus = [...dialog.querySelectorAll('[data-menu]')].filter((m) => !m.hidden);
    if (menus.length) {
      for (const menu of menus) {
        menu.hidden = true;
        dialog.querySelector(`[aria-controls="${menu.id}"]`)?.setAttribute('aria-expanded', 'false');
      }
    } else if (!ask.hidden) {
      hideAskAndEdit();
    } else {
      requestClose();
    }
  });
  dialog?.addEventListener('cancel', (e) => {
    e.preventDefault();
    if (ask.hidden) requestClose();
    else hideAskAndEdit();
  });

  return {
    requestClose,
    minimise,
    restore,
    docked: () => docked,
    reset() {
      docked = false;
      pill.hidden = true;
      hideAsk();
    },
  };
}

// What the set-up reads of the page context it receives.
setupComposeUi.needs = ['dialog', 'edited', 'title', 'save', 'discard', 'minimise', 'busy'];

// --- the compose dialog: pure rules ---

// Bytes of attachments one message may carry (the outgoing relay refuses about 40 MB once encoded).
export const MESSAGE_LIMIT = 25000000;
// Between the last change and the draft's save.
export const DRAFT_DELAY = 3000;
export const UNDO_CHOICES = Object.freeze([0, 5, 10, 20, 30]);
export const UNDO_KEY = 'pelora.undoSeconds';
export const SENDING_KEY = 'pelora.sending';
const OFFLINE_SEND_TEXT = "You're offline, so this message hasn't been sent yet. It's still here: tap Send again once you're connected.";
// When the answer to Send was lost on its way back: what the page says while it finds out, and after.
const LOST_CHECKING_TEXT = 'The connection dropped during Send. Checking whether your message went out…';
const LOST_UNKNOWN_TEXT = "The connection dropped during Send, and the mail server can't be reached to tell whether your " +
  "message went out. It won't be sent twice: Pelora Mail checks first and keeps trying.";
const LOST_UNSENT_TEXT = "This message hasn't been sent: the connection dropped before the mail server took it. It's still " +
  'here: tap Send again.';
const SENT_TEXT = 'Message sent ✓';
// A notice that says more than "sent" stays longer.
const NOTICE_MS = 8000;
const SENT_WITHOUT_COPY_TEXT = "Sent, but the copy couldn't be saved in Sent.";
const LOST_SENT_TEXT = 'Message sent ✓ It went out although the connection dropped during Send.';
const LOST_UNSENT_CLOSED_TEXT = "The message you closed hadn't been sent: the connection dropped before the mail server took " +
  'it. Its draft is in Drafts.';
// Pauses between the checks of a lost send while the mail server cannot be reached.
const LOST_FIRST_PAUSE_MS = 5000;
const LOST_LONGEST_PAUSE_MS = 60000;
const UPLOAD_POLL_MS = 200;
const TICK_MS = 250;
const SETTLE_MS = 1500;
// Between a change and the message's copy on the device.
const DEVICE_DELAY = 400;
// How long the offer to take back a message written before a restart shows.
const RESTORE_MS = 30000;
const KEPT = "It's kept on this device and saved to Drafts as soon as it can be.";
const EMPTY_BODY = '<div><br></div>';

// The undo-send hold chosen in the profile: a stored choice, else 5.
export function undoSeconds(storage) {
  let text = null;
  try {
    text = storage?.getItem(UNDO_KEY) ?? null;
  } catch {
    text = null;
  }
  if (text === null || text.trim() === '') return 5;
  const n = Number(text);
  return UNDO_CHOICES.includes(n) ? n : 5;
}

// Sizes as the reader writes them: kilobytes below 1,000,000 bytes, else megabytes with one decimal.
export function bytesText(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1000000) return `${Math.max(n > 0 ? 1 : 0, Math.round(n / 1000))} KB`;
  return `${(n / 1000000).toFixed(1)} MB`;
}

// "Re" or "Fwd" in front of a subject, unless it is there already.
export function prefixed(prefix, subject) {
  const text = String(subject ?? '');
  if (text.toLowerCase().startsWith(`${prefix.toLowerCase()}:`)) return text;
  return `${prefix}: ${text}`;
}

// People as one line of text: names with a comma, semicolon, quote or angle bracket quoted.
export function addressLine(addresses) {
  return (addresses ?? []).map(formatAddress).filter(Boolean).join(', ');
}

// Why a file cannot be attached, or null. `listed` is the bytes already attached.
export function attachmentProblem(file, listed, limit) {
  const size = Number(file?.size) || 0;
  if (size > limit) {
    return `${file?.name || 'This file'} is ${bytesText(size)}. Messages can carry up to ${bytesText(limit)} of ` +
      'attachments, so try a smaller file or share a link to it instead.';
  }
  if (listed + size > limit) {
    return `Together these files come to ${bytesText(listed + size)}, more than the ${bytesText(limit)} one message ` +
      'can carry. Send some of them in a second message.';
  }
  return null;
}

// The check of the recipients at Send: the incomplete addresses, then an empty To.
export function recipientProblem(invalid, toCount) {
  if (invalid.length === 1) return `Check the address "${invalid[0]}": it isn't a complete email address.`;
  if (invalid.length > 1) {
    return `Check these addresses: ${invalid.map((a) => `"${a}"`).join(', ')}. They aren't complete email addresses.`;
  }
  if (toCount === 0) return 'Add at least one address in To.';
  return null;
}

// The Send button's text while uploads run: the bytes done over the listed pending files.
export function uploadLabel(pending) {
  const total = pending.reduce((sum, a) => sum + (Number(a.size) || 0), 0);
  if (pending.length === 0 || total <= 0) return 'Uploading…';
  const done = pending.reduce((sum, a) => sum + (Number(a.progress) || 0) * (Number(a.size) || 0), 0);
  return `Uploading ${Math.round((done / total) * 100)}%…`;
}

// A mail link as texts of a new message, or null. Only to, cc, bcc, subject and body are read;
// a plus stays a plus; a value that cannot be decoded stays as written; a later key wins.
export function parseMailto(href) {
  const match = /^mailto:([^?]*)(?:\?(.*))?$/is.exec(String(href ?? ''));
  if (!match) return null;
  const decode = (text) => {
    try {
      return decodeURIComponent(text.replace(/\+/g, '%2B'));
    } catch {
      return text;
    }
  };
  const query = {};
  for (const piece of (match[2] ?? '').split('&')) {
    const at = piece.indexOf('=');
    if (at < 1) continue;
    query[decode(piece.slice(0, at)).toLowerCase()] = decode(piece.slice(at + 1));
  }
  const body = query.body ?? '';
  return {
    to: [decode(match[1]), query.to ?? ''].map((t) => t.trim()).filter(Boolean).join(', '),
    cc: query.cc ?? '',
    bcc: query.bcc ?? '',
    subject: query.subject ?? '',
    body: body ? `<div>${escapeHtml(body).replace(/\r?\n/g, '<br>')}</div>${EMPTY_BODY}` : '',
  };
}

// The draft snapshot: what a save would write, as one text.
export function draftSnapshot({ from = 0, to = '', cc = '', bcc = '', subject = '', html = '', blobIds = [] } = {}) {
  return JSON.stringify([from, to, cc, bcc, subject, html, blobIds]);
}

// The held messages kept for a reload: the entry of this message replaced, ended holds dropped.
export function keepSending(list, entry, now = Date.now()) {
  const rest = (Array.isArray(list) ? list : []).filter((e) => e && Number(e.until) > now && e.emailId !== entry?.emailId);
  return entry ? [...rest, entry] : rest;
}

// --- the message being written, kept on this device until the server holds it ---

// Local storage key of an account's messages not saved to Drafts yet, followed by its address.
export const WRITING_KEY = 'pelora.writing.';
const WRITING_KEEP = 20;
// Waits between the tries of a draft that could not be saved; the last one repeats.
export const RETRY_DELAYS = Object.freeze([5000, 10000, 20000, 30000]);

export const retryDelay = (round) => RETRY_DELAYS[Math.min(Math.max(round, 1), RETRY_DELAYS.length) - 1];

export function writingKey(user) {
  return WRITING_KEY + String(user ?? '').toLowerCase();
}

// The stored messages of one account, oldest first: entries with a `key` and `fields`; anything
// else, or unreadable storage, counts as none.
export function readWriting(storage, key) {
  try {
    const list = JSON.parse(storage?.getItem(key) ?? '[]');
    return Array.isArray(list) ? list.filter((e) => e && typeof e.key === 'string' && e.fields && typeof e.fields === 'object') : [];
  } catch {
    return [];
  }
}

// The list with `entry` in place of the one of its key (none: `key` alone is taken out), the
// newest kept.
export function keepWriting(list, entry, key = entry?.key) {
  const rest = (Array.isArray(list) ? list : []).filter((e) => e?.key !== key);
  return (entry ? [...rest, entry] : rest).slice(-WRITING_KEEP);
}

function partText(email, part) {
  return email?.bodyValues?.[part.partId]?.value ?? '';
}

// The text of a plain message as HTML lines.
export function textAsHtml(text) {
  return escapeHtml(String(text ?? '')).replace(/\r?\n/g, '<br>');
}

// The earlier message's body for a quote or a forward: its HTML parts cleaned, without the other
// side's signature marker; else its text.
export function earlierBody(email) {
  const html = (email?.htmlBody ?? []).filter((p) => p.type === 'text/html');
  if (html.length) {
    const doc = new DOMParser().parseFromString(sanitizeHtml(html.map((p) => partText(email, p)).join('')), 'text/html');
    for (const node of doc.querySelectorAll('[data-signature]')) node.removeAttribute('data-signature');
    return doc.body.innerHTML;
  }
  return textAsHtml((email?.textBody ?? []).map((p) => partText(email, p)).join('\n'));
}

const when = (stamp) => (stamp ? new Date(stamp).toLocaleString() : '');

export function replyBody(email) {
  const head = `On ${escapeHtml(when(email.sentAt || email.receivedAt))}, ${escapeHtml(addressLine(email.from))} wrote:`;
  return `${EMPTY_BODY}${EMPTY_BODY}<div>${head}</div><blockquote>${earlierBody(email)}</blockquote>`;
}

export function forwardBody(email) {
  const lines = [
    '---------- Forwarded message ----------',
    `From: ${addressLine(email.from)}`,
    `Date: ${when(email.receivedAt)}`,
    `Subject: ${email.subject ?? ''}`,
    `To: ${addressLine(email.to)}`,
  ].map(escapeHtml);
  return `${EMPTY_BODY}${EMPTY_BODY}<div>${lines.join('<br>')}<br><br></div>${earlierBody(email)}`;
}

// A draft's HTML: its HTML parts joined without what surrounds the body, else its text.
export function draftHtml(email) {
  const html = (email?.htmlBody ?? []).filter((p) => p.type === 'text/html');
  if (!html.length) return textAsHtml((email?.textBody ?? []).map((p) => partText(email, p)).join('\n'));
  return html.map((p) => partText(email, p).replace(/^[\s\S]*?<body[^>]*>/i, '').replace(/<\/body[\s\S]*$/i, '')).join('');
}

// --- the compose dialog ---

export function setupCompose({
  jmap, state, guarded, toast, store, mailboxByRole, myAddresses, showView, editor, fields, ui, authFailed,
  refresh, loadMailboxes, currentMailbox, renderList, saveContacts,
}) {
  const $ = (id) => document.getElementById(id);
  const dialog = $('compose');
  const form = $('compose-form');
  const [toField, ccField, bccField] = fields;
  // `doc` is the piece of writing in the dialog (or docked); `queue` runs the draft saves one by one.
  const cs = {
    attachments: [], replyTo: null, doc: null, timer: null, deviceTimer: null, queue: Promise.resolve(),
    sent: false, discarded: false, left: false, sending: false, focused: null, closed: Promise.resolve(true),
    messageId: null,
  };
  // Pieces of writing no longer in the dialog whose saves are still due.
  const loose = new Set();
  const retry = { timer: null, round: 0 };
  // A send whose answer was lost, until the service tells what became of it: its client, Message-ID,
  // whether it is still the message in the dialog, and the next check's timer.
  let lost = null;
  // Held messages: email id → { until, end(undo) }.
  const held = new Map();
  state.held = held;

  const identities = () => {
    const list = (state.identities ?? []).filter((i) => i?.email);
    return list.length ? list : [{ id: undefined, email: jmap()?.username ?? '', name: '' }];
  };
  const selected = () => identities()[Number($('c-from').value) || 0] ?? identities()[0];
  const hosted = () => Boolean(jmap()) && !jmap().external;
  // `about` 'attachment' marks a refusal of a file: it stays until the user attaches, removes or
  // sends again, whatever happens in the recipient fields meanwhile.
  const errorLine = (message, about = '') => {
    $('compose-error').textContent = message;
    $('compose-error').hidden = !message;
    $('compose-error').dataset.about = message ? about : '';
  };
  const clearAttachmentError = () => {
    if ($('compose-error').dataset.about === 'attachment') errorLine('');
  };
  const finishedIds = () => cs.attachments.filter((a) => !a.pending && a.blobId).map((a) => a.blobId);
  const snapshot = () => draftSnapshot({
    from: Number($('c-from').value) || 0,
    to: toField.text(),
    cc: ccField.text(),
    bcc: bccField.text(),
    subject: $('c-subject').value,
    html: editor.html,
    blobIds: finishedIds(),
  });

  function showRow(which, shown) {
    $(`c-${which}-row`).hidden = !shown;
    $(`show-${which}`).hidden = shown;
  }

  async function showSignature() {
    await editor.setSignature(selected()?.htmlSignature ?? '');
  }

  // --- opening ---

  // `key` and `kept` are for a message taken back from the device: the Message-ID of its copies, and
  // whether the server may not hold it as it is.
  async function openCompose({
    title = 'New email', to = '', cc = '', bcc = '', subject = '', body = EMPTY_BODY, replyTo = null,
    attachments = [], draftId = null, fromEmail = null, images = [], key = null, kept = false,
  } = {}) {
    // The message open so far is closed the normal way, which saves it; that save is not waited for.
    if (dialog.open) leave(true);
    const previous = cs.doc;
    cs.doc = null;
    if (previous && !previous.done && previous.latest !== previous.saved) {
      loose.add(previous);
      if (previous.error && ui().docked()) toast(`The minimised email isn't in Drafts yet. ${KEPT}`);
    }
    showView('mail');
    ui().reset();
    cs.discarded = false;
    note('');
    const list = identities();
    $('c-from').replaceChildren(...list.map((identity, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = identity.name ? `${identity.name} <${identity.email}>` : identity.email;
      return option;
    }));
    $('compose-title').textContent = title;
    toField.set(to);
    ccField.set(cc);
    bccField.set(bcc);
    showRow('cc', Boolean(String(cc).trim()));
    showRow('bcc', Boolean(String(bcc).trim()));
    $('c-subject').value = subject;
    const wanted = String(fromEmail ?? '').toLowerCase();
    const at = wanted ? list.findIndex((i) => i.email.toLowerCase() === wanted) : -1;
    $('c-from').value = String(Math.max(0, at));
    await editor.set(body || EMPTY_BODY, images);
    if (!draftId && !kept) await showSignature();
    showFooterPreview($('c-footer'), selected()?.email);
    $('c-linkform').hidden = true;
    errorLine('');
    cs.attachments = attachments.map((a) => ({ name: a.name, type: a.type, size: a.size, blobId: a.blobId, pending: false, progress: 1 }));
    cs.replyTo = replyTo;
    cs.sent = false;
    cs.messageId = null;
    drawAttachments(false);
    const doc = newDoc({ key, draftId });
    doc.initial = snapshot();
    doc.latest = doc.initial;
    doc.saved = kept ? '' : doc.initial;
    cs.doc = doc;
    if (kept) keepNow();
    if (!dialog.open) dialog.showModal();
    if (toField.addresses().length) editor.focusStart();
    else toField.focus();
  }

  async function loadIdentities() {
    const client = jmap();
    if (!client || client.external || state.identities?.length) return;
    try {
      state.identities = (await client.identities()) ?? [];
    } catch {
      // None: the account's own address is used.
    }
  }

  async function reply(all = false, email = state.open) {
    if (!email) return;
    await loadIdentities();
    const own = myAddresses();
    let to = email.replyTo?.length ? email.replyTo : (email.from ?? []);
    let cc = [];
    if (all) ({ to, cc } = replyAllRecipients(email, own));
    const ids = email.messageId ?? [];
    await openCompose({
      title: all ? 'Reply all' : 'Reply',
      to: addressLine(to),
      cc: addressLine(cc),
      subject: prefixed('Re', email.subject),
      body: replyBody(email),
      replyTo: { inReplyTo: ids, references: [...(email.references ?? []), ...ids] },
    });
  }

  async function forwardEmail(email = state.open) {
    if (!email) return;
    await openCompose({
      title: 'Forward',
      subject: prefixed('Fwd', email.subject),
      body: forwardBody(email),
      attachments: (email.attachments ?? []).map((a) => ({ blobId: a.blobId, name: a.name || 'attachment', type: a.type, size: a.size })),
    });
  }

  function mailto(href) {
    const client = jmap();
    if (!client || client.external || $('app').hidden || document.body.classList.contains('ext-account')) return false;
    const found = parseMailto(href);
    if (!found) return false;
    openCompose(found).catch(() => {});
    return true;
  }

  // The `cid:` pictures of a saved message's HTML as the editor shows them: each fetched as an object
  // URL and marked with its blob id, one that cannot be fetched dropped. `parts` are the message's
  // parts with a Content-ID; answers the HTML, the pictures and the blob ids used.
  async function withPictures(client, html, parts) {
    const images = [];
    const used = new Set();
    const doc = new DOMParser().parseFromString(html, 'text/html');
    for (const part of parts) {
      const cid = String(part.cid ?? '').replace(/^<|>$/g, '');
      if (!cid) continue;
      const pictures = [...doc.querySelectorAll('img')].filter((img) => img.getAttribute('src') === `cid:${cid}`);
      if (!pictures.length) continue;
      used.add(part.blobId);
      let url = null;
      try {
        url = await client.fetchBlob(part.blobId, part.name, part.type);
      } catch {
        url = null;
      }
      for (const img of pictures) {
        if (url) {
          img.setAttribute('src', url);
          img.setAttribute('data-blob-id', part.blobId);
        } else img.remove();
      }
      if (url) images.push({ blobId: part.blobId, url, name: part.name || 'picture', type: part.type, size: part.size });
    }
    return { html: doc.body.innerHTML, images, used };
  }

  async function openDraft(email, { asNew = false } = {}) {
    const client = jmap();
    if (!client || !email) return;
    const source = asNew ? stripCompanyFooter(email) : email;
    const { html, images, used } = await withPictures(client, draftHtml(source), email.attachments ?? []);
    const threaded = email.inReplyTo?.length ? { inReplyTo: email.inReplyTo, references: email.references ?? [] } : null;
    await openCompose({
      title: asNew ? 'Fix and resend' : 'Draft',
      to: addressLine(email.to),
      cc: addressLine(email.cc),
      bcc: addressLine(email.bcc),
      subject: email.subject ?? '',
      body: html || EMPTY_BODY,
      images,
      draftId: asNew ? null : email.id,
      // The draft's own Message-ID, so that its next save finds and replaces it with every copy.
      key: asNew ? null : (email.messageId?.[0] ?? null),
      fromEmail: email.from?.[0]?.email ?? null,
      replyTo: threaded,
      attachments: (email.attachments ?? []).filter((a) => !used.has(a.blobId))
        .map((a) => ({ blobId: a.blobId, name: a.name || 'attachment', type: a.type, size: a.size })),
    });
  }

  // --- attachments ---

  function drawAttachments(schedule = true) {
    const list = $('c-attachments');
    list.replaceChildren(...cs.attachments.map((a) => {
      const li = document.createElement('li');
      li.className = a.pending ? 'att-card pending' : 'att-card';
      const clip = lineIcon('M21 11l-8.5 8.5a5 5 0 0 1-7-7L14 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 7');
      const name = document.createElement('span');
      name.className = 'att-name';
      name.textContent = a.name;
      const size = document.createElement('span');
      size.className = 'att-size';
      size.textContent = a.pending ? `${Math.round((a.progress || 0) * 100)}%` : bytesText(a.size);
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'att-btn att-remove';
      remove.textContent = '×';
      remove.setAttribute('aria-label', `${a.pending ? 'Cancel' : 'Remove'} ${a.name}`);
      remove.addEventListener('click', () => {
        clearAttachmentError();
        a.abort?.abort();
        cs.attachments = cs.attachments.filter((x) => x !== a);
        drawAttachments();
      });
      li.append(clip, name, size, remove);
      return li;
    }));
    if (schedule) scheduleDraft();
  }

  function addAttachments(files) {
    const client = jmap();
    if (!client) return;
    const limit = Math.min(client.maxUpload ?? MESSAGE_LIMIT, MESSAGE_LIMIT);
    clearAttachmentError();
    for (const file of files) {
      const listed = cs.attachments.reduce((sum, a) => sum + (Number(a.size) || 0), 0);
      const problem = attachmentProblem(file, listed, limit);
      if (problem) {
        errorLine(problem, 'attachment');
        continue;
      }
      const entry = { name: file.name, type: file.type, size: file.size, pending: true, progress: 0, abort: new AbortController(), blobId: null };
      cs.attachments.push(entry);
      drawAttachments();
      client.upload(file, {
        signal: entry.abort.signal,
        onProgress: (p) => {
          entry.progress = p;
          drawAttachments(false);
        },
      }).then((answer) => {
        entry.blobId = answer.blobId;
        entry.type = answer.type || file.type;
        entry.size = answer.size ?? file.size;
        entry.pending = false;
        entry.progress = 1;
        entry.abort = null;
        drawAttachments();
      }, (error) => {
        const listedNow = cs.attachments.includes(entry);
        cs.attachments = cs.attachments.filter((x) => x !== entry);
        if (listedNow) drawAttachments();
        if (error?.name === 'AbortError') return;
        if (error?.name === 'AuthError') authFailed(error.message);
        else if (error?.name === 'OfflineError') errorLine(`${file.name} couldn't upload because you're offline. Attach it again once you're connected.`, 'attachment');
        else errorLine(error?.message || 'The file could not be uploaded.', 'attachment');
      });
    }
  }

  // Waits for uploads; answers a reason to stop, or null.
  async function awaitUploads() {
    const button = $('send-btn');
    const text = button.textContent;
    const awaited = cs.attachments.filter((a) => a.pending);
    try {
      while (cs.attachments.some((a) => a.pending) || editor.uploading) {
        if (!dialog.open) return 'Sending stopped: the message was closed before its attachments finished uploading.';
        button.textContent = uploadLabel(cs.attachments.filter((a) => a.pending));
        await new Promise((resolve) => { setTimeout(resolve, UPLOAD_POLL_MS); });
      }
    } finally {
      button.textContent = text;
    }
    const lost = awaited.filter((a) => !cs.attachments.includes(a) || !a.blobId);
    if (lost.length) {
      return `${lost.map((a) => a.name).join(', ')} didn't finish uploading, so the message hasn't been sent. ` +
        'Attach it again, then press Send.';
    }
    return null;
  }

  // --- sending ---

  function outgoing() {
    const identity = selected();
    const { html, inline } = editor.message();
    return {
      identity,
      to: toField.addresses(),
      cc: ccField.addresses(),
      bcc: bccField.addresses(),
      subject: $('c-subject').value,
      html,
      inline,
      text: htmlToText(html),
      ...(cs.replyTo?.inReplyTo?.length ? { inReplyTo: cs.replyTo.inReplyTo, references: cs.replyTo.references } : {}),
      attachments: cs.attachments.filter((a) => !a.pending && a.blobId).map(({ blobId, name, type, size }) => ({ blobId, name, type, size })),
      draftsId: mailboxByRole('drafts')?.id,
    };
  }

  // After the service took the message: the recipients go to the address book, the dialog closes
  // without saving a draft, and the countdown of a held message or the sent notice shows.
  function delivered(receipt, hold, recipients, notice = SENT_TEXT) {
    for (const person of recipients) state.book?.add?.(person);
    Promise.resolve().then(() => saveContacts?.(recipients)).catch(() => {});
    cs.sent = true;
    finish(cs.doc);
    if (dialog.open) dialog.close();
    if (hold > 0 && receipt?.submissionId) {
      sendCountdown(receipt, hold);
      setTimeout(() => refresh(), hold * 1000 + SETTLE_MS);
    } else toast(notice, notice === SENT_TEXT ? {} : { ms: NOTICE_MS });
    refresh();
  }

  async function send(event) {
    event?.preventDefault();
    for (const field of fields) field.commit();
    const invalid = fields.flatMap((f) => f.invalid());
    const problem = recipientProblem(invalid, toField.addresses().length);
    if (problem) {
      errorLine(problem);
      if (!invalid.length) toField.focus();
      return;
    }
    const button = $('send-btn');
    button.disabled = true;
    errorLine('');
    try {
      const client = jmap();
      const identity = selected();
      if (!client) return;
      if (!client.external && !identity?.id) {
        errorLine('No sending identity found for this account.');
        return;
      }
      if (!mailboxByRole('drafts')) {
        errorLine('This account has no Drafts folder.');
        return;
      }
      // A send whose answer was lost is looked up first: nothing goes twice.
      if (lost && await settleLost(lost) !== 'unsent') return;
      const stop = await awaitUploads();
      if (stop) {
        errorLine(stop, 'attachment');
        return;
      }
      // From here the message is what goes out: it cannot be changed or closed until the answer.
      clearTimeout(cs.timer);
      lock(true);
      await cs.queue;
      const hold = client.external ? 0 : undoSeconds(store('local'));
      const message = outgoing();
      const all = [...message.to, ...message.cc, ...message.bcc];
      if (!client.external) cs.messageId ??= newMessageId(identity.email);
      const fieldsOut = {
        ...message,
        identity: client.external ? { name: identity.name ?? '', email: identity.email } : identity,
        holdSeconds: hold,
        replaceDraftId: cs.doc?.draftId ?? null,
        sentId: mailboxByRole('sent')?.id,
        footer: client.external ? null : footerFor(identity.email, all, { replying: Boolean(message.inReplyTo), bodyText: message.text }),
        ...(client.external ? {} : { messageId: cs.messageId }),
      };
      // Offline before the request: nothing left the device. A failure after it may have reached the
      // service, so what became of the message is looked up before anything else.
      const online = globalThis.navigator?.onLine !== false;
      let receipt;
      try {
        receipt = await client.send(fieldsOut);
      } catch (error) {
        if (error?.name !== 'OfflineError' || !online || client.external) throw error;
        lost = { client, messageId: cs.messageId, hold, open: true, done: false, timer: null, pause: 0, recipients: all };
        await settleLost(lost);
        return;
      }
      delivered(receipt, receipt?.holdSeconds ?? hold, all, receipt?.copySaved === false ? SENT_WITHOUT_COPY_TEXT : undefined);
    } catch (error) {
      if (error?.name === 'AuthError') authFailed(error.message);
      else if (error?.name === 'OfflineError') errorLine(OFFLINE_SEND_TEXT);
      else errorLine(error?.message || 'Something went wrong.');
    } finally {
      lock(false);
      button.disabled = false;
    }
  }

  // While a message is being sent its dialog takes no typing and cannot be closed or minimised;
  // focus goes back where it was when the send fails.
  function lock(on) {
    if (on === cs.sending) return;
    cs.sending = on;
    if (on) cs.focused = document.activeElement;
    form.inert = on;
    if (!on && dialog.open && cs.focused && dialog.contains(cs.focused)) cs.focused.focus?.();
    if (!on) cs.focused = null;
  }

  // Finds out what became of a send whose answer was lost, and tells the user: sent (or held, with
  // its countdown), not sent (its stray copies removed, so that Send may go again), or not known yet
  // while the service cannot be reached (then asked again after a growing pause). Answers which; a
  // look-up under way is shared.
  function settleLost(entry) {
    entry.checking ??= lookUpLost(entry).finally(() => { entry.checking = null; });
    return entry.checking;
  }

  async function lookUpLost(entry) {
    if (entry.done) return 'gone';
    clearTimeout(entry.timer);
    if (entry.open) errorLine(LOST_CHECKING_TEXT);
    let outcome;
    try {
      outcome = await entry.client.sendOutcome(entry.messageId);
    } catch (error) {
      // The account was closed meanwhile: nothing is left to tell.
      if (entry.client.signal?.aborted) entry.done = true;
      if (entry.done) return 'gone';
      if (error?.name === 'AuthError') {
        authFailed(error.message);
        return 'unknown';
      }
      if (entry.open) errorLine(LOST_UNKNOWN_TEXT);
      entry.pause = Math.min(entry.pause ? entry.pause * 2 : LOST_FIRST_PAUSE_MS, LOST_LONGEST_PAUSE_MS);
      entry.timer = setTimeout(() => settleLost(entry), entry.pause);
      return 'unknown';
    }
    if (entry.done) return 'gone';
    entry.done = true;
    if (lost === entry) lost = null;
    if (outcome.state === 'sent' || outcome.state === 'held') {
      const receipt = { submissionId: outcome.submissionId, emailId: outcome.emailId };
      // The hold left by the device's clock, never more than was asked.
      const left = outcome.state === 'held' ? Math.min(entry.hold, (outcome.until - Date.now()) / 1000) : 0;
      const hold = left >= 1 ? left : 0;
      // The draft it replaces was never removed, as the answer never came; one saved since the
      // dialog closed stays.
      const draft = entry.open ? cs.doc?.draftId : null;
      if (draft) entry.client.deleteDraft(draft).then(afterDraftChange, () => {});
      if (entry.open) delivered(receipt, hold, entry.recipients, LOST_SENT_TEXT);
      else if (hold > 0) sendCountdown(receipt, hold);
      else toast(LOST_SENT_TEXT, { ms: NOTICE_MS });
      return 'sent';
    }
    for (const id of outcome.emailIds ?? []) entry.client.deleteDraft(id).catch(() => {});
    if (entry.open) errorLine(LOST_UNSENT_TEXT);
    else toast(LOST_UNSENT_CLOSED_TEXT, { ms: NOTICE_MS });
    return 'unsent';
  }

  // A message another feature composed (a recall's correction), sent without the dialog: from the
  // identity whose address is `from` (else the first), with the user's undo hold and countdown, then
  // the list refreshes. Rejects when the service refuses it.
  async function sendMessage({ from, to = [], cc = [], subject = '', html = '', text = '', inReplyTo = [], references = [] }) {
    await loadIdentities();
    const client = jmap();
    if (!client) throw new Error('No account is open.');
    const list = identities();
    const wanted = String(from ?? '').toLowerCase();
    const identity = list.find((i) => i.email.toLowerCase() === wanted) ?? list[0];
    if (!client.external && !identity?.id) throw new Error('No sending identity found for this account.');
    const hold = client.external ? 0 : undoSeconds(store('local'));
    const receipt = await client.send({
      identity: client.external ? { name: identity.name ?? '', email: identity.email } : identity,
      to, cc, bcc: [], subject, html, text, inReplyTo, references,
      holdSeconds: hold,
      draftsId: mailboxByRole('drafts')?.id,
      sentId: mailboxByRole('sent')?.id,
      footer: client.external ? null : footerFor(identity.email, [...to, ...cc], { replying: inReplyTo.length > 0, bodyText: text }),
    });
    if (hold > 0 && receipt?.submissionId) {
      sendCountdown(receipt, receipt.holdSeconds ?? hold);
      setTimeout(() => refresh(), (receipt.holdSeconds ?? hold) * 1000 + SETTLE_MS);
    }
    refresh();
    return receipt;
  }

  // --- drafts ---
  //
  // Each message written in the dialog is one piece of writing (`doc`): its key (the Message-ID its
  // saved copies carry), the saved draft it replaces, the snapshot the server holds (`saved`), the
  // one it was opened with, and the last one read from the dialog with its fields. Saves run one at
  // a time and write their outcome into their own piece, so a save that ends after the dialog went
  // on to another message never touches that one. A piece the server does not hold yet stays in
  // local storage and is tried again; a new start offers it back.

  function newDoc({ key = null, draftId = null, user = jmap()?.username ?? '' } = {}) {
    return {
      key: key || newMessageId(user), draftId, user,
      saved: '', initial: '', latest: '', fields: null, title: '', error: null, done: false, quiet: false, told: false,
    };
  }

  function draftFields() {
    const message = outgoing();
    const identity = selected();
    return { ...message, identity: { name: identity?.name ?? '', email: identity?.email || jmap()?.username } };
  }

  // Reads the open (or docked) message into its piece of writing.
  function gather(doc = cs.doc) {
    if (!doc || doc !== cs.doc || doc.done) return;
    doc.latest = snapshot();
    doc.title = $('compose-title').textContent;
    if (doc.latest !== doc.saved) doc.fields = { ...draftFields(), messageId: [doc.key] };
  }

  function writeDevice(user, change) {
    const storage = store('local');
    const key = writingKey(user);
    try {
      const list = change(readWriting(storage, key));
      if (list.length) storage?.setItem(key, JSON.stringify(list));
      else storage?.removeItem(key);
    } catch {
      // No room or no storage: the message is only in this page until the server holds it.
    }
  }

  // The message stays on the device while the server does not hold it as it is now.
  function keepOnDevice(doc) {
    if (!doc?.user) return;
    const unsaved = !doc.done && doc.fields && doc.latest !== doc.saved;
    const entry = unsaved ? { key: doc.key, draftId: doc.draftId, title: doc.title, at: Date.now(), fields: doc.fields } : null;
    writeDevice(doc.user, (list) => keepWriting(list, entry, doc.key));
  }

  function keepNow() {
    clearTimeout(cs.deviceTimer);
    cs.deviceTimer = null;
    if (!cs.doc || cs.doc.done || cs.sending) return;
    gather();
    keepOnDevice(cs.doc);
  }

  function scheduleDraft() {
    clearTimeout(cs.timer);
    cs.timer = null;
    if (!dialog.open || cs.sent || cs.sending) return;
    cs.timer = setTimeout(() => {
      cs.timer = null;
      flushDraft(false);
    }, DRAFT_DELAY);
    clearTimeout(cs.deviceTimer);
    cs.deviceTimer = setTimeout(keepNow, DEVICE_DELAY);
  }

  function afterDraftChange() {
    const drafts = mailboxByRole('drafts');
    if (drafts && currentMailbox() === drafts.id) refresh();
    else loadMailboxes().catch(() => {});
  }

  // The line under the message that tells how its draft stands, when that needs telling.
  function note(text) {
    $('compose-note').textContent = text;
    $('compose-note').hidden = !text;
  }

  function tellUnsaved(doc, error, closing) {
    let reason = `The draft couldn't be saved: ${error?.message || 'Something went wrong.'}`;
    if (error?.name === 'OfflineError') {
      reason = globalThis.navigator?.onLine === false ? "You're offline, so the draft couldn't be saved."
        : "The mail server can't be reached, so the draft couldn't be saved.";
    }
    const text = `${reason} ${KEPT}`;
    if (doc === cs.doc && dialog.open) {
      doc.told = false;
      if (closing) {
        note('');
        errorLine(text);
      } else note(text);
    } else if (!doc.quiet && (closing || !doc.told)) {
      // Once for a message out of sight (docked, closed or replaced by another), not at every try.
      doc.told = true;
      toast(text);
    }
  }

  // Saves a piece of writing when the server does not hold it as it is; answers false when that
  // failed (the piece is then tried again later).
  function saveDoc(doc, closing = false) {
    const run = cs.queue.then(async () => {
      const client = jmap();
      const drafts = mailboxByRole('drafts');
      if (doc.done || !client || !drafts || !doc.fields || doc.latest === doc.saved) return true;
      const target = doc.latest;
      try {
        doc.draftId = await client.saveDraft({ ...doc.fields, draftsId: drafts.id }, doc.draftId);
        doc.saved = target;
        doc.error = null;
        keepOnDevice(doc);
        if (doc.saved === doc.latest) loose.delete(doc);
        if (doc === cs.doc && !$('compose-note').hidden) note('Saved to Drafts.');
        if (closing) toast('Saved to Drafts');
        afterDraftChange();
        return true;
      } catch (error) {
        doc.error = error;
        tellUnsaved(doc, error, closing);
        if (error?.name !== 'AuthError') scheduleRetry();
        return false;
      }
    });
    cs.queue = run.then(() => {}, () => {});
    return run;
  }

  // Saves the open (or docked) message now if it changed; answers false when the save failed.
  async function flushDraft(closing = false) {
    clearTimeout(cs.timer);
    cs.timer = null;
    const doc = cs.doc;
    if (!doc || doc.done || cs.sent || cs.discarded || cs.sending) return true;
    keepNow();
    if (editor.uploading || cs.attachments.some((a) => a.pending)) {
      if (!closing && dialog.open) scheduleDraft();
      return true;
    }
    return saveDoc(doc, closing);
  }

  // Failed saves are tried again, waiting longer each round, and at once when the browser is back
  // online.
  function scheduleRetry() {
    if (retry.timer) return;
    retry.timer = setTimeout(retryNow, retryDelay(retry.round + 1));
  }

  async function retryNow() {
    clearTimeout(retry.timer);
    retry.timer = null;
    const waiting = [cs.doc, ...loose].filter((d) => d && !d.done && d.error && d.error.name !== 'AuthError');
    if (!waiting.length) return;
    retry.round += 1;
    let failed = false;
    for (const doc of waiting) {
      const ok = doc === cs.doc ? await flushDraft(false) : await saveDoc(doc);
      if (!ok) failed = true;
    }
    if (!failed) retry.round = 0;
  }

  // Closes the dialog, its message read now and saved as `closing` says. (The dialog's close event
  // comes later, when the dialog may show another message.)
  function leave(closing) {
    cs.closed = flushDraft(closing);
    if (!dialog.open) return;
    cs.left = true;
    dialog.close();
  }

  async function closeCompose() {
    if (dialog.open) {
      // Saved first, with the dialog still open: when that fails the message stays where it is.
      if (!(await flushDraft(true))) return false;
      leave(true);
    }
    await cs.closed;
    return true;
  }

  // A piece of writing is finished: sent or discarded. Nothing of it is saved or kept any more.
  function finish(doc) {
    if (!doc) return;
    doc.done = true;
    loose.delete(doc);
    keepOnDevice(doc);
  }

  async function discardCompose() {
    clearTimeout(cs.timer);
    await cs.queue;
    cs.discarded = true;
    const doc = cs.doc;
    finish(doc);
    const id = doc?.draftId;
    if (dialog.open) dialog.close();
    await cs.closed;
    if (id) {
      await guarded(async () => {
        await jmap().deleteDraft(id);
        afterDraftChange();
      });
    }
    toast('Draft discarded');
  }

  function minimise() {
    if (!cs.sending) leave(false);
  }

  // After a restart or a crash: what this account was writing and the server never got goes to
  // Drafts now (tried again while it cannot), and the newest is offered back.
  function restoreWriting() {
    const client = jmap();
    if (!client) return;
    const user = client.username;
    const gone = (id) => String(id ?? '').startsWith('local:') && !client.local?.has?.(id);
    const docs = readWriting(store('local'), writingKey(user))
      .filter((e) => e.key !== cs.doc?.key && ![...loose].some((d) => d.key === e.key))
      .map((e) => {
        const fields = { ...e.fields };
        fields.attachments = (fields.attachments ?? []).filter((a) => !gone(a.blobId));
        fields.inline = (fields.inline ?? []).filter((a) => !gone(a.blobId));
        return { ...newDoc({ key: e.key, draftId: e.draftId ?? null, user }), title: e.title || 'Draft', fields, latest: 'kept', quiet: true };
      });
    if (!docs.length) return;
    for (const doc of docs) {
      loose.add(doc);
      saveDoc(doc);
    }
    const newest = docs[docs.length - 1];
    toast('Restore the message you were writing?', { action: 'Restore', onAction: () => reopen(newest), ms: RESTORE_MS });
  }

  async function reopen(doc) {
    await cs.queue;
    const client = jmap();
    if (doc.done || !client) return;
    // The reopened message carries on as this piece under the same key.
    doc.done = true;
    loose.delete(doc);
    const f = doc.fields;
    const { html, images } = await withPictures(client, f.html || textAsHtml(f.text), f.inline ?? []);
    await openCompose({
      title: doc.title,
      to: addressLine(f.to),
      cc: addressLine(f.cc),
      bcc: addressLine(f.bcc),
      subject: f.subject ?? '',
      body: html || EMPTY_BODY,
      images,
      draftId: doc.draftId,
      key: doc.key,
      kept: doc.saved !== doc.latest,
      fromEmail: f.identity?.email ?? null,
      replyTo: f.inReplyTo?.length ? { inReplyTo: f.inReplyTo, references: f.references ?? [] } : null,
      attachments: f.attachments ?? [],
    });
  }

  // Signing out: nothing of this account's writing stays on the device.
  function forgetWriting() {
    const user = jmap()?.username;
    for (const doc of [cs.doc, ...loose]) if (doc) doc.done = true;
    loose.clear();
    if (user) writeDevice(user, () => []);
  }

  // Before the program ends: what is being written goes to the device at once, and to the server in
  // the time the program gives.
  async function beforeQuit() {
    keepNow();
    await Promise.all([flushDraft(false), ...[...loose].map((doc) => saveDoc(doc))]);
  }

  dialog.addEventListener('close', () => {
    clearTimeout(cs.timer);
    // A lost send still being looked up goes on without the dialog; its result comes as a notice.
    if (lost) {
      lost.open = false;
      lost = null;
    }
    if (cs.left) {
      cs.left = false;
      return;
    }
    if (cs.sent || cs.discarded) return;
    cs.closed = flushDraft(true);
  });
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) flushDraft(false);
  });
  globalThis.addEventListener('pagehide', () => {
    flushDraft(false);
  });
  globalThis.addEventListener('online', () => {
    retryNow();
  });

  // --- undo send ---

  // Held messages live in the device's storage, so that a restart after a crash finds them again.
  function readSending() {
    try {
      const list = JSON.parse(store('local')?.getItem(SENDING_KEY) ?? '[]');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  function writeSending(list) {
    try {
      store('local')?.setItem(SENDING_KEY, JSON.stringify(list));
    } catch {
      // Held messages are then not restored after a restart.
    }
  }

  // Follows one held message until its hold ends or it is called back; answers the ending, which
  // runs once (with `undo`, the message is called back).
  function trackSending(receipt, until, onExpire = () => {}) {
    const { emailId } = receipt;
    let done = false;
    let timer = null;
    const end = (undo) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      held.delete(emailId);
      writeSending(keepSending(readSending(), null).filter((e) => e.emailId !== emailId));
      renderList();
      if (undo) undoSend(receipt);
      else onExpire();
    };
    timer = setTimeout(() => end(false), Math.max(0, until - Date.now()));
    held.set(emailId, { until, end });
    writeSending(keepSending(readSending(), { user: jmap()?.username, emailId, submissionId: receipt.submissionId, until }));
    renderList();
    return end;
  }

  // The countdown toast with its Undo, for a message held until `until`.
  function countdown(receipt, until) {
    const text = () => `Sending in ${Math.max(1, Math.ceil((until - Date.now()) / 1000))} s`;
    let own = null;
    const showing = () => {
      const box = $('toast');
      return Boolean(own && box && !box.hidden && box.contains(own));
    };
    const end = trackSending(receipt, until, () => {
      if (showing()) toast(SENT_TEXT);
    });
    toast(text(), { action: 'Undo', onAction: () => end(true), ms: Math.max(0, until - Date.now()) + 1000 });
    own = $('toast')?.querySelector('.toast-action') ?? null;
    const tick = setInterval(() => {
      if (!showing()) {
        clearInterval(tick);
        return;
      }
      $('toast').firstChild.data = text();
    }, TICK_MS);
  }

  function sendCountdown(receipt, seconds) {
    countdown(receipt, Date.now() + seconds * 1000);
  }
  function unsend(emailId) {
    const entry = held.get(emailId);
    if (!entry) return;
    const box = $('toast');
    if (box && !box.hidden && /^Sending in /.test(box.textContent)) box.hidden = true;
    entry.end(true);
  }

  async function undoSend(receipt) {
    await guarded(async () => {
      const client = jmap();
      const back = await client.cancelSend(receipt, mailboxByRole('drafts')?.id, mailboxByRole('sent')?.id);
      if (!back) {
        toast('Too late: the message has already been sent.');
        return;
      }
      await refresh();
      const email = await client.getEmail(receipt.emailId);
      if (email) await openDraft(email);
      toast('Sending stopped. Your message is back in Drafts.');
    });
  }

  // After the account's sign-in (a reload, or a restart after a crash): its messages still held come
  // back with their countdown and Undo (the one ending last shows; the others keep "Unsend" in Sent).
  function restoreSending() {
    const client = jmap();
    if (!client || client.external) return;
    const me = String(client.username).toLowerCase();
    const mine = readSending().filter((entry) => String(entry?.user ?? '').toLowerCase() === me &&
      Number(entry.until) > Date.now() && !held.has(entry.emailId) && typeof entry.submissionId === 'string');
    mine.sort((a, b) => Number(a.until) - Number(b.until));
    for (const entry of mine) countdown({ emailId: entry.emailId, submissionId: entry.submissionId }, Number(entry.until));
  }

  // --- wiring ---

  form.addEventListener('submit', send);
  form.addEventListener('input', () => {
    if ($('compose-note').textContent === 'Saved to Drafts.') note('');
    scheduleDraft();
  });
  form.addEventListener('change', () => scheduleDraft());
  $('c-from').addEventListener('change', () => {
    showSignature().catch(() => {});
    showFooterPreview($('c-footer'), selected()?.email);
  });
  for (const which of ['cc', 'bcc']) {
    $(`show-${which}`).addEventListener('click', () => {
      showRow(which, true);
      fields[which === 'cc' ? 1 : 2].focus();
    });
  }
  $('compose-close').addEventListener('click', () => ui().requestClose());
  $('c-file').addEventListener('change', () => {
    const files = [...($('c-file').files ?? [])];
    $('c-file').value = '';
    addAttachments(files);
  });
  $('compose-btn').addEventListener('click', () => openCompose().catch(() => {}));
  $('compose-float').addEventListener('click', () => openCompose().catch(() => {}));
  $('reply-btn')?.addEventListener('click', () => reply(false).catch(() => {}));
  $('replyall-btn')?.addEventListener('click', () => reply(true).catch(() => {}));
  $('forward-btn')?.addEventListener('click', () => forwardEmail().catch(() => {}));
  const carriesFiles = (e) => [...(e.dataTransfer?.types ?? [])].includes('Files');
  document.addEventListener('dragover', (e) => {
    if (carriesFiles(e)) e.preventDefault();
  });
  document.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    const taken = e.defaultPrevented;
    e.preventDefault();
    if (!taken && dialog.open && dialog.contains(e.target)) addAttachments([...e.dataTransfer.files]);
  });

  return {
    openCompose,
    reply,
    forwardEmail,
    mailto,
    openDraft,
    addAttachments,
    scheduleDraft,
    flushDraft,
    draftFields,
    closeCompose,
    discardCompose,
    minimise,
    edited: () => dialog.open && Boolean(cs.doc) && snapshot() !== cs.doc.initial,
    busy: () => cs.sending,
    restoreWriting,
    forgetWriting,
    beforeQuit,
    sendCountdown,
    sendMessage,
    restoreSending,
    undoSend,
    unsend,
    held: (id) => held.has(id),
    state: cs,
  };
}

// What the set-up reads of the page context it receives.
setupCompose.needs = [
  'jmap', 'state', 'guarded', 'toast', 'store', 'mailboxByRole', 'myAddresses', 'showView', 'editor', 'fields', 'ui',
  'authFailed', 'refresh', 'loadMailboxes', 'currentMailbox', 'renderList', 'saveContacts',
];
