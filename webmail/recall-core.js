// Message recall: the pure rules. Which copies will go or went, the recall window, who gets a
// correction and in how many messages, and the texts the dialog and its toast show.

export const RECALL_MINUTES = 60;
export const REMOVABLE = ['removable', 'unread', 'read'];
export const REMOVED = ['removed', 'removed-unread', 'removed-read'];
const CORRECTABLE = ['outside', 'not-possible', 'failed'];
const COLLEAGUE = [...REMOVABLE, ...REMOVED, 'not-found', 'self'];

const lower = (text) => String(text ?? '').trim().toLowerCase();

// The pill of a recipient's row: {text, kind}. Read and unread copies read the same, before and after.
export function statusPill(status, { correctionSent = false, enabled = true, tooOld = false } = {}) {
  if (REMOVABLE.includes(status)) return { text: 'Will be removed', kind: 'ok' };
  if (REMOVED.includes(status)) return { text: 'Removed', kind: 'ok' };
  if (status === 'outside') {
    return { text: correctionSent ? 'Can’t recall — correction sent' : 'Can’t recall (outside your company)', kind: 'bad' };
  }
  if (status === 'not-found') return { text: 'Not in their mailbox any more', kind: 'info' };
  if (status === 'self') return { text: 'You', kind: 'info' };
  if (status === 'failed') return { text: 'Couldn’t remove — try again', kind: 'bad' };
  if (tooOld) return { text: 'Too old to recall', kind: 'bad' };
  if (enabled === false) return { text: 'Recall is off for your company', kind: 'bad' };
  return { text: 'Can’t recall (group list or unknown address)', kind: 'bad' };
}

// Where a recipient is, for the row's small line.
export function whereText(row) {
  if (COLLEAGUE.includes(row?.status)) return 'Pelora colleague';
  return row?.pelora ? 'Pelora, another company' : 'outside';
}

// True when `time` is a real instant at most `minutes` before `now` (exactly the window still counts).
export function canRecall(time, now = Date.now(), minutes = RECALL_MINUTES) {
  const sent = new Date(time ?? NaN).getTime();
  const at = now instanceof Date ? now.getTime() : Number(now);
  return Number.isFinite(sent) && Number.isFinite(at) && at - sent <= minutes * 60000;
}

export function windowText(minutes = RECALL_MINUTES) {
  let span;
  if (minutes === 60) span = '1 hour';
  else if (minutes % 60 === 0) span = `${minutes / 60} hours`;
  else span = `${minutes} minutes`;
  return `You can recall for ${span} after sending.`;
}

export const removable = (rows) => (rows ?? []).filter((r) => REMOVABLE.includes(r.status));
export const correctionRecipients = (rows) => (rows ?? []).filter((r) => CORRECTABLE.includes(r.status));
export const removedCount = (rows) => (rows ?? []).filter((r) => REMOVED.includes(r.status)).length;

export function correctionSubject(subject) {
  const text = String(subject ?? '').trim();
  if (/^correction:/i.test(text)) return text;
  return `Correction: ${text || '(no subject)'}`;
}

export function escapeText(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// The correction's HTML: one block per line of the trimmed text, an empty line as a line break.
export function correctionHtml(text) {
  return String(text ?? '').trim().split(/\r\n|\r|\n/)
    .map((line) => (line.trim() === '' ? '<div><br></div>' : `<div>${escapeText(line)}</div>`)).join('');
}

// A Message-ID as JMAP carries it: without its angle brackets.
const bare = (id) => String(id ?? '').trim().replace(/^<|>$/g, '');

// The correction messages, in sending order (`text` the correction as typed): everybody of To in one
// message with the Cc people copied (Cc moving to To when nobody of To is among them), and every
// other correction recipient (Bcc, or in neither field) alone, so that nobody learns of a Bcc copy.
export function correctionMessages(rows, email, text = '') {
  const wanted = correctionRecipients(rows);
  const inField = (field) => new Set((email?.[field] ?? []).map((a) => lower(a?.email)));
  const to = inField('to');
  const cc = inField('cc');
  const person = (r) => ({ name: r.name || '', email: r.email });
  const toPeople = wanted.filter((r) => to.has(lower(r.email))).map(person);
  const ccPeople = wanted.filter((r) => !to.has(lower(r.email)) && cc.has(lower(r.email))).map(person);
  const alone = wanted.filter((r) => !to.has(lower(r.email)) && !cc.has(lower(r.email))).map(person);
  const messageId = bare(email?.messageId?.[0]);
  const base = {
    from: email?.from?.[0]?.email ?? '',
    subject: correctionSubject(email?.subject),
    html: correctionHtml(text),
    text: String(text ?? '').trim(),
    inReplyTo: messageId ? [messageId] : [],
    references: [...(email?.references ?? []).map(bare).filter(Boolean), ...(messageId ? [messageId] : [])],
  };
  const out = [];
  if (toPeople.length) out.push({ ...base, to: toPeople, cc: ccPeople });
  else if (ccPeople.length) out.push({ ...base, to: ccPeople, cc: [] });
  for (const p of alone) out.push({ ...base, to: [p], cc: [] });
  return out;
}

export function actionLabel(rows, correctionText) {
  const removing = removable(rows).length > 0;
  const correcting = correctionRecipients(rows).length > 0 && String(correctionText ?? '').trim() !== '';
  if (removing && correcting) return 'Recall and send correction';
  if (removing) return 'Recall';
  if (correcting) return 'Send correction';
  return 'Done';
}

const pad = (n) => String(n).padStart(2, '0');
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// "Sent today 14:05 to 3 people"; the day and time are the device's local ones.
export function sentLine(time, count, now = new Date()) {
  const at = new Date(time ?? NaN);
  const today = new Date(now);
  let when = '';
  if (!Number.isNaN(at.getTime())) {
    const sameDay = at.getFullYear() === today.getFullYear() && at.getMonth() === today.getMonth() && at.getDate() === today.getDate();
    when = `${sameDay ? 'today' : `${at.getDate()} ${MONTHS[at.getMonth()]}`} ${pad(at.getHours())}:${pad(at.getMinutes())}`;
  }
  if (count === 0) return `Sent ${when} only to you: nothing to recall`;
  return `Sent ${when} to ${count} ${count === 1 ? 'person' : 'people'}`;
}

export function summary(rows, correctionSent) {
  const n = removedCount(rows);
  if (n === 0 && !correctionSent) return 'Nothing could be recalled.';
  let text = n > 0 ? `removed from ${n} ${n === 1 ? 'mailbox' : 'mailboxes'}` : '';
  if (correctionSent) text += text ? ', correction sent' : 'correction sent';
  text += ' ✓';
  return text[0].toUpperCase() + text.slice(1);
}

// The page's own preview when the service cannot give one: recall off, every recipient a row.
export function localPreview(email) {
  const self = lower(email?.from?.[0]?.email);
  const seen = new Set();
  const recipients = [];
  for (const field of ['to', 'cc', 'bcc']) {
    for (const a of email?.[field] ?? []) {
      const address = lower(a?.email);
      if (!address || seen.has(address)) continue;
      seen.add(address);
      recipients.push({ email: address, name: a?.name || '', status: address === self ? 'self' : 'not-possible', pelora: false });
    }
  }
  return { enabled: false, tooOld: false, maxMinutes: RECALL_MINUTES, sentAt: null, recipients };
}
