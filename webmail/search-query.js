// The search box's query language: words, quoted phrases, `key:value` operators and negation with a
// leading "-". Turns the text into the chips' terms, one JMAP `Email/query` filter (RFC 8621), the
// checks that run on this device after the server answered, the folder scope, the words to mark and
// the problems to show; maps the Filters panel to query text and back. Pure: no page, no requests.

export const ATTACHMENT_TYPES = Object.freeze(['pdf', 'image', 'sheet', 'doc', 'slides', 'archive', 'calendar', 'audio', 'video']);

const KEYS = new Set([
  'from', 'to', 'cc', 'bcc', 'recipient', 'subject', 'has', 'filename', 'type', 'is', 'in',
  'before', 'after', 'newer_than', 'older_than', 'larger', 'smaller', 'label', 'account',
]);
const ALIASES = new Map([['tocc', 'recipient'], ['newer', 'newer_than'], ['older', 'older_than'], ['file', 'filename']]);

const TYPE_ALIASES = new Map([
  ['images', 'image'], ['photo', 'image'], ['picture', 'image'],
  ['spreadsheet', 'sheet'], ['excel', 'sheet'], ['xls', 'sheet'], ['xlsx', 'sheet'], ['csv', 'sheet'],
  ['document', 'doc'], ['word', 'doc'], ['docx', 'doc'],
  ['presentation', 'slides'], ['ppt', 'slides'], ['pptx', 'slides'],
  ['zip', 'archive'], ['ics', 'calendar'], ['invite', 'calendar'],
]);
const TYPE_NAMES = new Map([
  ['pdf', 'PDF'], ['image', 'image'], ['sheet', 'spreadsheet'], ['doc', 'document'], ['slides', 'slides'],
  ['archive', 'zip'], ['calendar', 'invite'], ['audio', 'audio'], ['video', 'video'],
]);

const FOLDER_WORDS = new Map([
  ['inbox', 'inbox'], ['sent', 'sent'], ['drafts', 'drafts'], ['draft', 'drafts'], ['archive', 'archive'],
  ['archived', 'archive'], ['junk', 'junk'], ['spam', 'junk'], ['trash', 'trash'], ['deleted', 'trash'], ['bin', 'trash'],
]);
export const ROLE_NAMES = Object.freeze({
  inbox: 'Inbox', sent: 'Sent', drafts: 'Drafts', archive: 'Archive', junk: 'Junk', trash: 'Deleted',
});

const STAR_WORDS = new Set(['star', 'stars', 'starred', 'flag', 'flagged']);
const ALL_WORDS = new Set(['all', 'any', '*']);
const AGE_UNITS = new Map([['h', 'hour'], ['d', 'day'], ['w', 'week'], ['m', 'month'], ['y', 'year']]);

const KIB = 1024;
const MIB = KIB * KIB;
const GIB = MIB * KIB;
const HOUR_MS = 3600000;

// The canonical key of a typed key, or null when it is none.
function keyOf(typed) {
  const key = typed.toLowerCase();
  if (KEYS.has(key)) return key;
  return ALIASES.get(key) ?? null;
}

// --- tokens ---

export function tokenize(input) {
  const text = String(input ?? '');
  const terms = [];
  let at = 0;
  while (at < text.length) {
    while (at < text.length && /\s/.test(text[at])) at += 1;
    if (at >= text.length) break;
    const start = at;
    const neg = text[at] === '-';
    if (neg) at += 1;
    const keyMatch = /^[A-Za-z_]+:/.exec(text.slice(at));
    const typedKey = keyMatch ? keyMatch[0].slice(0, -1) : null;
    if (keyMatch) at += keyMatch[0].length;
    let value;
    let quoted = false;
    if (text[at] === '"') {
      quoted = true;
      const close = text.indexOf('"', at + 1);
      const end = close < 0 ? text.length : close;
      value = text.slice(at + 1, end);
      at = close < 0 ? text.length : close + 1;
    } else {
      value = /^\S*/.exec(text.slice(at))[0];
      at += value.length;
    }
    const raw = text.slice(start, at);
    const key = typedKey === null ? null : keyOf(typedKey);
    if (typedKey !== null && key === null) {
      // An unknown key: the whole token is an ordinary word.
      const word = (neg ? raw.slice(1) : raw);
      const plain = (quoted ? word.replaceAll('"', '') : word).trim();
      if (plain !== '') terms.push({ kind: quoted ? 'phrase' : 'text', value: plain, neg, raw, quoted });
      continue;
    }
    const trimmed = value.trim();
    if (key !== null) {
      if (trimmed !== '') terms.push({ kind: key, value: trimmed, neg, raw, quoted });
      continue;
    }
    if (quoted) {
      if (trimmed !== '') terms.push({ kind: 'phrase', value: trimmed, neg, raw, quoted });
    } else if (trimmed !== '' && trimmed !== '-') {
      terms.push({ kind: 'text', value: trimmed, neg, raw, quoted });
    }
  }
  return terms;
}

export function serialize(terms) {
  return terms.map((t) => t.raw).join(' ').trim();
}

export function removeTerm(input, index) {
  const terms = tokenize(input);
  terms.splice(index, 1);
  return serialize(terms);
}

export function quoteValue(v) {
  const plain = String(v ?? '').replaceAll('"', '').trim();
  return /\s/.test(plain) ? `"${plain}"` : plain;
}

// --- values ---

export function parseSize(v) {
  const m = /^(\d+(?:\.\d+)?)\s*([kmg])?b?$/i.exec(String(v ?? '').trim());
  if (!m) return null;
  const unit = { k: KIB, m: MIB, g: GIB }[(m[2] ?? '').toLowerCase()] ?? 1;
  return Math.round(Number(m[1]) * unit);
}

export function parseDate(v) {
  const m = /^(\d{4})(?:([-/.])(\d{1,2})(?:\2(\d{1,2}))?)?$/.exec(String(v ?? '').trim());
  if (!m) return null;
  const year = Number(m[1]);
  const month = m[3] === undefined ? 1 : Number(m[3]);
  const day = m[4] === undefined ? 1 : Number(m[4]);
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  date.setHours(0, 0, 0, 0);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

// Calendar months and years count back in local time; a day that does not exist in the month
// reached (31 March less one month) becomes that month's last day.
function monthsBack(now, months) {
  const date = new Date(now);
  const day = date.getDate();
  date.setDate(1);
  date.setMonth(date.getMonth() - months);
  const last = new Date(date.getFullYear(), date.getMonth() + 1, 0).getDate();
  date.setDate(Math.min(day, last));
  return date;
}

export function parseAge(v, now) {
  const m = /^(\d+)\s*([hdwmy])$/i.exec(String(v ?? '').trim());
  if (!m) return null;
  const n = Number(m[1]);
  const base = new Date(now ?? Date.now());
  switch (m[2].toLowerCase()) {
    case 'h':
      return new Date(base.getTime() - n * HOUR_MS);
    case 'd':
    case 'w': {
      const date = new Date(base);
      date.setDate(date.getDate() - n * (m[2].toLowerCase() === 'w' ? 7 : 1));
      return date;
    }
    case 'm':
      return monthsBack(base, n);
    default:
      return monthsBack(base, n * 12);
  }
}

// A moment as the filter writes it: UTC, whole seconds.
export function utcStamp(date) {
  return date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function attachmentTypes(v) {
  return String(v ?? '').toLowerCase().split(/[,|]/).map((s) => s.trim()).filter(Boolean)
    .map((kind) => TYPE_ALIASES.get(kind) ?? kind);
}

// The letters or digits after the name's last dot; up to seven, so that ".numbers" is one.
function extensionOf(name) {
  const text = String(name ?? '');
  const dot = text.lastIndexOf('.');
  if (dot < 0) return '';
  const ext = text.slice(dot + 1);
  return /^[a-z0-9]{1,7}$/i.test(ext) ? ext.toLowerCase() : '';
}

const IMAGE_EXT = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'heic', 'heif', 'bmp', 'tif', 'tiff', 'svg']);
const SHEET_EXT = new Set(['xls', 'xlsx', 'xlsm', 'csv', 'ods', 'numbers']);
const SLIDES_EXT = new Set(['ppt', 'pptx', 'odp', 'key']);
const DOC_EXT = new Set(['doc', 'docx', 'odt', 'rtf', 'pages', 'txt']);
const ARCHIVE_EXT = new Set(['zip', '7z', 'rar', 'tar', 'gz', 'tgz']);
const has = (type, words) => words.some((w) => type.includes(w));

export function classifyAttachment(a) {
  const type = String(a?.type ?? '').toLowerCase();
  const ext = extensionOf(a?.name);
  if (type === 'application/pdf' || ext === 'pdf') return 'pdf';
  if (type.startsWith('image/') || IMAGE_EXT.has(ext)) return 'image';
  if (has(type, ['spreadsheet', 'excel', 'ms-excel', 'text/csv', 'opendocument.spreadsheet']) || SHEET_EXT.has(ext)) return 'sheet';
  if (has(type, ['presentation', 'powerpoint']) || SLIDES_EXT.has(ext)) return 'slides';
  if (has(type, ['msword', 'wordprocessing', 'opendocument.text', 'rtf']) || DOC_EXT.has(ext)) return 'doc';
  if (has(type, ['zip', 'x-7z', 'x-rar', 'x-tar', 'gzip']) || ARCHIVE_EXT.has(ext)) return 'archive';
  if (type === 'text/calendar' || ext === 'ics') return 'calendar';
  if (type.startsWith('audio/')) return 'audio';
  if (type.startsWith('video/')) return 'video';
  return 'other';
}

// --- folders ---

export function findMailbox(mailboxes, name) {
  const list = Array.isArray(mailboxes) ? mailboxes : [];
  const word = String(name ?? '').toLowerCase().replace(/^\/+|\/+$/g, '');
  if (word === '') return undefined;
  const lower = (v) => String(v ?? '').toLowerCase();
  const role = FOLDER_WORDS.get(word);
  if (role) {
    const byRole = list.find((m) => m.role === role);
    if (byRole) return byRole;
  }
  const squeezed = word.replace(/[\s_-]+/g, '');
  return list.find((m) => lower(m.name) === word)
    ?? list.find((m) => lower(m.path ?? m.id) === word)
    ?? list.find((m) => lower(m.name).replace(/\s+/g, '') === squeezed)
    ?? list.find((m) => lower(m.name).startsWith(word));
}

// The name a folder shows under: its role's name, else its own.
export function folderName(mailbox) {
  return (mailbox?.role && ROLE_NAMES[mailbox.role]) || String(mailbox?.name ?? '');
}

// --- parsing ---

const NOT = (condition) => ({ operator: 'NOT', conditions: [condition] });

const dateProblem = (v) => `"${v}" isn't a date. Use YYYY-MM-DD.`;
const ageProblem = (v) => `"${v}" isn't an age. Use 7d, 2w, 3m or 1y.`;
const sizeProblem = (v) => `"${v}" isn't a size. Use 5M or 300K.`;

// One term's server condition and what it adds to the rest of the parse. Answers {condition} (may
// be null), or {problem}.
function termCondition(term, context, out) {
  const { kind, value, neg } = term;
  const lower = value.toLowerCase();
  const wrap = (condition) => ({ condition: neg ? NOT(condition) : condition });
  switch (kind) {
    case 'text':
    case 'phrase':
      if (neg) return { condition: NOT({ text: value }) };
      out.words.push(value);
      if (kind === 'phrase') out.post.phrases.push(lower.replace(/\s+/g, ' '));
      return { condition: null };
    case 'from': case 'to': case 'cc': case 'bcc': case 'subject':
      return wrap({ [kind]: value });
    case 'recipient':
      return wrap({ operator: 'OR', conditions: [{ to: value }, { cc: value }, { bcc: value }] });
    case 'has':
      if (lower === 'attachment' || lower === 'attachments') return wrap({ hasAttachment: true });
      if (STAR_WORDS.has(lower)) return wrap({ hasKeyword: '$flagged' });
      return { problem: `Unknown has:${value}. Try has:attachment.` };
    case 'filename':
      if (neg) {
        out.post.notFilenames.push(lower);
        return { condition: null };
      }
      out.post.filenames.push(lower);
      return { condition: { hasAttachment: true } };
    case 'type': {
      const kinds = attachmentTypes(value);
      const unknown = kinds.filter((k) => !ATTACHMENT_TYPES.includes(k));
      if (kinds.length === 0 || unknown.length > 0) {
        return { problem: `Unknown type: ${kinds.length === 0 ? value : unknown.join(', ')}. Try pdf, image, sheet or doc.` };
      }
      if (neg) {
        out.post.notTypes.push(...kinds);
        return { condition: null };
      }
      out.post.types.push(kinds);
      return { condition: { hasAttachment: true } };
    }
    case 'is':
      if (lower === 'unread') return wrap({ notKeyword: '$seen' });
      if (lower === 'read' || lower === 'seen') return wrap({ hasKeyword: '$seen' });
      if (lower === 'starred' || lower === 'flagged') return wrap({ hasKeyword: '$flagged' });
      if (lower === 'unstarred' || lower === 'unflagged') return wrap({ notKeyword: '$flagged' });
      return { problem: `Unknown is:${value}. Try is:unread, is:read or is:starred.` };
    case 'in': {
      if (lower === 'anywhere' || lower === 'all') {
        if (!neg) out.anywhere = true;
        return { condition: null };
      }
      if (lower === 'starred') return wrap({ hasKeyword: '$flagged' });
      const mailbox = findMailbox(context.mailboxes, value);
      if (!mailbox) return { problem: `No folder called "${value}".` };
      term.mailboxId = mailbox.id;
      (neg ? out.exclude : out.include).push(mailbox.id);
      return { condition: null };
    }
    case 'before':
    case 'after': {
      const date = parseDate(value);
      if (!date) return { problem: dateProblem(value) };
      const before = (kind === 'before') !== neg;
      return { condition: { [before ? 'before' : 'after']: utcStamp(date) } };
    }
    case 'newer_than':
    case 'older_than': {
      const moment = parseAge(value, context.now);
      if (!moment) return { problem: ageProblem(value) };
      const before = (kind === 'older_than') !== neg;
      return { condition: { [before ? 'before' : 'after']: utcStamp(moment) } };
    }
    case 'larger':
    case 'smaller': {
      const bytes = parseSize(value);
      if (bytes === null) return { problem: sizeProblem(value) };
      const min = (kind === 'larger') !== neg;
      return { condition: { [min ? 'minSize' : 'maxSize']: bytes } };
    }
    case 'label': {
      const labels = Array.isArray(context.labels) ? context.labels : [];
      const label = labels.find((l) => String(l?.name ?? '').toLowerCase() === lower);
      if (!label) return { problem: `No label called "${value}".` };
      return wrap({ hasKeyword: `$pm_${label.id}` });
    }
    case 'account':
      if (!neg && ALL_WORDS.has(lower)) {
        out.allAccounts = true;
        return { condition: null };
      }
      return { problem: 'Use account:all to search every account on this device.' };
    default:
      return { condition: null };
  }
}

const HIGHLIGHT_FIELD = new Map([
  ['text', 'text'], ['phrase', 'text'], ['from', 'from'], ['to', 'to'], ['cc', 'to'], ['bcc', 'to'],
  ['recipient', 'to'], ['subject', 'subject'],
]);

const isHasAttachment = (c) => c !== null && typeof c === 'object' && Object.keys(c).length === 1 && c.hasAttachment === true;

export function parseQuery(input, context = {}) {
  const terms = tokenize(input);
  const out = {
    words: [],
    include: [],
    exclude: [],
    anywhere: false,
    allAccounts: false,
    post: { phrases: [], filenames: [], notFilenames: [], types: [], notTypes: [] },
  };
  const highlightWords = { text: [], from: [], to: [], subject: [] };
  const conditions = [];
  const problems = [];
  for (const term of terms) {
    const result = termCondition(term, context, out);
    if (result.problem) {
      term.invalid = result.problem;
      problems.push(result.problem);
      continue;
    }
    if (result.condition) conditions.push(result.condition);
    const field = HIGHLIGHT_FIELD.get(term.kind);
    if (field && !term.neg) highlightWords[field].push(term.value);
  }

  const all = [...out.words.map((w) => ({ text: w })), ...conditions];
  const include = [...new Set(out.include)];
  if (include.length === 1) all.push({ inMailbox: include[0] });
  else if (include.length > 1) all.push({ operator: 'OR', conditions: include.map((id) => ({ inMailbox: id })) });
  const mailboxes = Array.isArray(context.mailboxes) ? context.mailboxes : [];
  const hidden = include.length === 0 && !out.anywhere
    ? [...mailboxes.filter((m) => m.role === 'junk'), ...mailboxes.filter((m) => m.role === 'trash')].map((m) => m.id)
    : [];
  const exclude = [...new Set([...hidden, ...out.exclude])];
  if (exclude.length > 0) all.push({ inMailboxOtherThan: exclude });

  const firstAttachment = all.findIndex(isHasAttachment);
  const kept = all.filter((c, i) => !isHasAttachment(c) || i === firstAttachment);
  let filter = null;
  if (kept.length === 1) [filter] = kept;
  else if (kept.length > 1) filter = { operator: 'AND', conditions: kept };

  const { post } = out;
  return {
    terms,
    filter,
    post,
    needs: {
      attachments: post.filenames.length + post.notFilenames.length + post.types.length + post.notTypes.length > 0,
      body: post.phrases.length > 0,
    },
    allAccounts: out.allAccounts,
    anywhere: out.anywhere,
    scope: { folders: include.length > 0 ? include : null, exclude },
    highlight: highlightWords,
    problems,
    empty: !terms.some((t) => !t.invalid),
  };
}

// --- checks on this device: hosted accounts ---

export function realAttachments(email) {
  const list = Array.isArray(email?.attachments) ? email.attachments : [];
  return list.filter((a) => !(a?.cid
    && String(a.disposition ?? '').toLowerCase() !== 'attachment'
    && /^image\//i.test(String(a.type ?? ''))));
}

export function matchingAttachments(email, post) {
  const real = realAttachments(email);
  const nameOf = (a) => String(a?.name ?? '').toLowerCase();
  if (post.notFilenames.some((f) => real.some((a) => nameOf(a).includes(f)))) return [];
  if (post.notTypes.some((k) => real.some((a) => classifyAttachment(a) === k))) return [];
  if (post.filenames.length === 0 && post.types.length === 0) return real.length > 0 ? real : [{}];
  return real.filter((a) => post.filenames.every((f) => nameOf(a).includes(f))
    && post.types.every((group) => group.includes(classifyAttachment(a))));
}

function addressList(list) {
  return (Array.isArray(list) ? list : []).map((p) => {
    const name = String(p?.name ?? '').trim();
    const email = String(p?.email ?? '').trim();
    return [name, email ? `<${email}>` : ''].filter(Boolean).join(' ');
  }).join(', ');
}

const normal = (text) => String(text ?? '').toLowerCase().replace(/\s+/g, ' ');

export function passesPost(email, parsed) {
  if (parsed.needs.attachments && matchingAttachments(email, parsed.post).length === 0) return false;
  const { phrases } = parsed.post;
  if (phrases.length === 0) return true;
  const bodies = Object.values(email?.bodyValues ?? {}).map((v) => String(v?.value ?? ''));
  const text = normal([
    email?.subject ?? '', addressList(email?.from), addressList(email?.to), addressList(email?.cc),
    email?.preview ?? '', ...bodies,
  ].join(' '));
  return phrases.every((p) => text.includes(p));
}

// --- accounts of other providers: one term on their server, the rest here ---

function longest(terms) {
  let best = null;
  for (const term of terms) if (best === null || term.value.length > best.value.length) best = term;
  return best?.value ?? null;
}

const SERVER_FALLBACK = new Set(['from', 'subject', 'to', 'cc', 'recipient', 'filename']);

export function imapServerTerm(parsed) {
  const usable = parsed.terms.filter((t) => !t.neg && !t.invalid);
  return longest(usable.filter((t) => t.kind === 'text' || t.kind === 'phrase'))
    ?? longest(usable.filter((t) => SERVER_FALLBACK.has(t.kind)));
}

function localHolds(term, row, now) {
  const value = term.value;
  const lower = value.toLowerCase();
  const keywords = row?.keywords ?? {};
  const received = Date.parse(row?.receivedAt ?? '') || 0;
  const contains = (list) => normal(addressList(list)).includes(normal(value));
  switch (term.kind) {
    case 'from': return contains(row?.from);
    case 'to': return contains(row?.to);
    case 'recipient': return contains(row?.to) || contains(row?.cc);
    case 'subject': return normal(row?.subject).includes(normal(value));
    case 'has': return lower.startsWith('attach') ? Boolean(row?.hasAttachment) : Boolean(keywords.$flagged);
    case 'is':
      if (lower === 'unread') return !keywords.$seen;
      if (lower === 'read' || lower === 'seen') return Boolean(keywords.$seen);
      if (lower === 'starred' || lower === 'flagged') return Boolean(keywords.$flagged);
      return !keywords.$flagged;
    case 'before': return received < parseDate(value).getTime();
    case 'after': return received >= parseDate(value).getTime();
    case 'newer_than': return received >= parseAge(value, now).getTime();
    case 'older_than': return received < parseAge(value, now).getTime();
    case 'larger': return typeof row?.size !== 'number' || row.size >= parseSize(value);
    case 'smaller': return typeof row?.size !== 'number' || row.size < parseSize(value);
    default: return true;
  }
}

const LOCAL_SKIPPED = new Set(['text', 'phrase', 'cc', 'bcc', 'label', 'in', 'account']);

export function passesLocal(row, parsed, now) {
  for (const term of parsed.terms) {
    if (term.invalid || LOCAL_SKIPPED.has(term.kind)) continue;
    if (term.kind === 'filename' || term.kind === 'type') {
      if (!term.neg && !row?.hasAttachment) return false;
      continue;
    }
    if (localHolds(term, row, now) === term.neg) return false;
  }
  return true;
}

// --- marks ---

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

export function highlight(text, needles) {
  const source = String(text ?? '');
  const seen = new Set();
  const words = [];
  for (const needle of Array.isArray(needles) ? needles : []) {
    for (const piece of String(needle ?? '').split(/\s+/)) {
      const word = piece.replace(/^["'(]+/, '').replace(/["'),.;:!?]+$/, '');
      const key = word.toLowerCase();
      if (Array.from(word).length < 2 || seen.has(key)) continue;
      seen.add(key);
      words.push(word);
    }
  }
  if (words.length === 0 || source === '') return [{ text: source, hit: false }];
  words.sort((a, b) => b.length - a.length);
  const pattern = new RegExp(words.map(escapeRegExp).join('|'), 'giu');
  const pieces = [];
  let at = 0;
  for (const match of source.matchAll(pattern)) {
    if (match[0] === '') continue;
    if (match.index > at) pieces.push({ text: source.slice(at, match.index), hit: false });
    pieces.push({ text: match[0], hit: true });
    at = match.index + match[0].length;
  }
  if (at < source.length) pieces.push({ text: source.slice(at), hit: false });
  return pieces;
}

// --- chips ---

export function sizeText(bytes) {
  const unit = (n, name) => `${(bytes / n).toFixed(1).replace(/\.0$/, '')} ${name}`;
  if (bytes >= GIB) return unit(GIB, 'GB');
  if (bytes >= MIB) return unit(MIB, 'MB');
  if (bytes >= KIB) return `${Math.round(bytes / KIB)} KB`;
  return `${bytes} bytes`;
}

function ageText(prefix, value) {
  const m = /^(\d+)\s*([hdwmy])$/i.exec(value);
  if (!m) return `${prefix} ${value}`;
  const unit = AGE_UNITS.get(m[2].toLowerCase());
  return `${prefix} ${m[1]} ${unit}${m[1] === '1' ? '' : 's'}`;
}

function typeNames(value) {
  return String(value).split(/[,|]/).map((s) => s.trim()).filter(Boolean).map((typed) => {
    const lower = typed.toLowerCase();
    const kind = TYPE_ALIASES.get(lower) ?? lower;
    return TYPE_NAMES.get(kind) ?? typed;
  });
}

export function chipLabel(term, { mailboxes = [], accountCount = 1 } = {}) {
  const { kind, value, neg } = term;
  const not = neg ? 'not ' : '';
  const lower = value.toLowerCase();
  switch (kind) {
    case 'text': return neg ? `without: ${value}` : `words: ${value}`;
    case 'phrase': return neg ? `without: “${value}”` : `phrase: “${value}”`;
    case 'from': case 'to': case 'cc': case 'bcc': case 'subject': return `${not}${kind}: ${value}`;
    case 'recipient': return `${not}to/cc: ${value}`;
    case 'has':
      if (lower.startsWith('attach')) return neg ? 'no attachment' : 'has attachment';
      return `${not}starred`;
    case 'filename': return `${not}file name: ${value}`;
    case 'type': return `${not}${typeNames(value).join(' or ')} attachment`;
    case 'is': return `${not}${lower}`;
    case 'in': {
      if (lower === 'anywhere' || lower === 'all') return 'incl. Junk + Deleted';
      const mailbox = (term.mailboxId !== undefined && mailboxes.find((m) => m.id === term.mailboxId))
        || findMailbox(mailboxes, value);
      const name = mailbox ? folderName(mailbox) : value;
      return neg ? `not in: ${name}` : `in: ${name}`;
    }
    case 'before': return neg ? `on or after ${value}` : `before ${value}`;
    case 'after': return neg ? `before ${value}` : `from ${value}`;
    case 'newer_than': return ageText(neg ? 'older than' : 'last', value);
    case 'older_than': return ageText(neg ? 'last' : 'older than', value);
    case 'larger':
    case 'smaller': {
      const bytes = parseSize(value);
      if (bytes === null) return `${kind}: ${value}`;
      const words = kind === 'larger' ? ['larger than', 'up to'] : ['smaller than', 'at least'];
      return `${neg ? words[1] : words[0]} ${sizeText(bytes)}`;
    }
    case 'label': return `${not}label: ${value}`;
    case 'account': return accountCount > 1 ? `all ${accountCount} accounts` : 'all accounts';
    default: return value;
  }
}

// --- the Filters panel ---

export const EMPTY_FORM = Object.freeze({
  words: '', from: '', recipient: '', subject: '', attachment: '', filename: '', date: '', after: '',
  before: '', scope: '', unread: false, starred: false, larger: false, allAccounts: false,
});

const FORM_KINDS = new Set(['pdf', 'image', 'sheet', 'doc']);
const FORM_AGES = new Map([['7d', 'newer_than:7d'], ['30d', 'newer_than:30d'], ['1y', 'newer_than:1y']]);

export function queryFromForm(form, now) {
  const f = { ...EMPTY_FORM, ...(form ?? {}) };
  const parts = [];
  const add = (text) => {
    if (text) parts.push(text);
  };
  add(String(f.words).trim());
  for (const key of ['from', 'recipient', 'subject']) {
    const value = quoteValue(f[key]);
    if (value) add(`${key}:${value}`);
  }
  if (f.attachment === 'any') add('has:attachment');
  else if (f.attachment) add(`type:${f.attachment}`);
  const filename = quoteValue(f.filename);
  if (filename) add(`filename:${filename}`);
  if (FORM_AGES.has(f.date)) add(FORM_AGES.get(f.date));
  else if (f.date === 'year') add(`after:${new Date(now ?? Date.now()).getFullYear()}-01-01`);
  else if (f.date === 'custom') {
    if (String(f.after).trim()) add(`after:${String(f.after).trim()}`);
    if (String(f.before).trim()) add(`before:${String(f.before).trim()}`);
  }
  if (f.scope === 'anywhere') add('in:anywhere');
  else if (quoteValue(f.scope)) add(`in:${quoteValue(f.scope)}`);
  if (f.unread) add('is:unread');
  if (f.starred) add('is:starred');
  if (f.larger) add('larger:5M');
  if (f.allAccounts) add('account:all');
  return parts.join(' ');
}

const ISO_DAY = /^\d{4}-\d{2}-\d{2}$/;

export function formFromQuery(input) {
  const form = { ...EMPTY_FORM };
  const rest = [];
  for (const term of tokenize(input)) {
    const lower = term.value.toLowerCase();
    const fill = (field, value) => {
      if (term.neg || form[field]) return false;
      form[field] = value;
      return true;
    };
    let used = false;
    switch (term.kind) {
      case 'from': case 'recipient': case 'subject': case 'filename':
        used = fill(term.kind, term.value);
        break;
      case 'has':
        used = lower.startsWith('attach') && fill('attachment', 'any');
        break;
      case 'type': {
        const kinds = attachmentTypes(term.value);
        used = kinds.length === 1 && FORM_KINDS.has(kinds[0]) && fill('attachment', kinds[0]);
        break;
      }
      case 'newer_than':
        used = FORM_AGES.has(term.value) && fill('date', term.value);
        break;
      case 'after':
      case 'before':
        if (!term.neg && ISO_DAY.test(term.value) && parseDate(term.value) && (form.date === '' || form.date === 'custom')) {
          form.date = 'custom';
          form[term.kind] = term.value;
          used = true;
        }
        break;
      case 'in':
        used = fill('scope', lower === 'anywhere' || lower === 'all' ? 'anywhere' : lower);
        break;
      case 'is':
        if (lower === 'unread') used = fill('unread', true);
        else if (lower === 'starred' || lower === 'flagged') used = fill('starred', true);
        break;
      case 'larger':
        used = lower === '5m' && fill('larger', true);
        break;
      case 'account':
        used = fill('allAccounts', true);
        break;
      default:
        break;
    }
    if (!used) rest.push(term.raw);
  }
  form.words = rest.join(' ');
  return form;
}
