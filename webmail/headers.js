// Reading a message's header block for the "Show original" view: the fields, RFC 2047 encoded
// words, RFC 5322 dates (and the obsolete forms), the delivery trail from the Received fields, the
// SPF, DKIM and DMARC results, the spam verdict, and the raw source cut into segments for display.
//
// Pure: no page element, no network. Every function takes any input without throwing (a malformed
// text gives a partial result or null) and runs in time linear in its input: the scanners below
// walk the text by hand, and the regular expressions used are anchored or bounded, so a hostile
// header of a megabyte cannot make a pattern backtrack over the whole text again and again. No
// search starts over from every place, tokens and lines are read as places in the text rather than
// cut into arrays of strings, and long results are joined a batch at a time (`Joined`), so a value
// of a million short words does not leave a million live objects to the garbage collector.

export const SLOW_HOP = 120;
export const VERY_SLOW_HOP = 900;
export const FOLD_MIN_LINES = 8;
export const FOLD_KEEP = 3;

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];

const ZONES = {
  ut: 0, utc: 0, gmt: 0, z: 0,
  est: -300, edt: -240, cst: -360, cdt: -300, mst: -420, mdt: -360, pst: -480, pdt: -420,
  eat: 180, cet: 60, cest: 120, bst: 60, ist: 330, sast: 120, wat: 60, cat: 120,
};

const SECURE_PROTOCOLS = new Set(['ESMTPS', 'ESMTPSA', 'UTF8SMTPS', 'UTF8SMTPSA', 'LMTPS', 'LMTPSA', 'HTTPS', 'SMTPS']);
const LOCAL_PROTOCOLS = new Set(['LMTP', 'LOCAL', 'LMTPA']);
const CLAUSES = new Set(['from', 'by', 'via', 'with', 'id', 'for']);
const MAX_TIME = 8.64e15;

// --- small tools ---

function text(value) {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  try {
    return String(value);
  } catch {
    return '';
  }
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

function record(value) {
  return value !== null && typeof value === 'object' ? value : {};
}

function isSpace(c) {
  return c === ' ' || c === '\t' || c === '\r' || c === '\n' || c === '\f' || c === '\v';
}

// White space as regular expressions and `trim` know it.
function isWhite(code) {
  return code === 32 || (code >= 9 && code <= 13) || code === 0xa0 || code === 0x1680
    || (code >= 0x2000 && code <= 0x200a) || code === 0x2028 || code === 0x2029 || code === 0x202f
    || code === 0x205f || code === 0x3000 || code === 0xfeff;
}

// A text joined from many pieces. The pieces are joined a batch at a time, so that a value of a
// million short words never holds a million small strings alive at once (which costs the garbage
// collector far more than their length).
class Joined {
  constructor(separator) {
    this.separator = separator;
    this.batches = [];
    this.pieces = [];
  }

  push(piece) {
    this.pieces.push(piece);
    if (this.pieces.length >= 4096) this.flush();
  }

  flush() {
    if (this.pieces.length) this.batches.push(this.pieces.join(this.separator));
    this.pieces = [];
  }

  text() {
    this.flush();
    return this.batches.length === 1 ? this.batches[0] : this.batches.join(this.separator);
  }
}

// Runs of white space made one space, ends trimmed. Only the places that change are cut, so a text
// that needs nothing comes back whole.
function collapse(value) {
  const source = text(value);
  let start = 0;
  let end = source.length;
  while (start < end && isWhite(source.charCodeAt(start))) start += 1;
  while (end > start && isWhite(source.charCodeAt(end - 1))) end -= 1;
  const out = new Joined(' ');
  let from = start;
  for (let i = start; i < end; i += 1) {
    const c = source.charCodeAt(i);
    if (!isWhite(c) || (c === 32 && !isWhite(source.charCodeAt(i + 1)))) continue;
    out.push(source.slice(from, i));
    let j = i + 1;
    while (isWhite(source.charCodeAt(j))) j += 1;
    from = j;
    i = j - 1;
  }
  out.push(source.slice(from, end));
  return out.text();
}

function isHex(c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

function isDigit(c) {
  return c >= '0' && c <= '9';
}

// A dotted quad starting at `at` (each part one to three digits), or null.
function ipv4At(value, at) {
  let i = at;
  for (let part = 0; part < 4; part += 1) {
    const start = i;
    while (i < value.length && i - start < 3 && isDigit(value[i])) i += 1;
    if (i === start) return null;
    if (part < 3) {
      if (value[i] !== '.') return null;
      i += 1;
    }
  }
  return value.slice(at, i);
}

// The first IP address in a text. `loose`: IPv6 is any run of hexadecimal digits, colons and dots
// with a colon and a digit (as Received fields write it); otherwise groups of up to four
// hexadecimal digits separated by two to seven colons. Both may follow "IPv6:".
function firstIp(value, loose) {
  const source = text(value);
  const runChar = loose ? (c) => isHex(c) || c === ':' || c === '.' : (c) => isHex(c) || c === ':';
  let runEnd = -1;
  for (let i = 0; i < source.length; i += 1) {
    const v4 = ipv4At(source, i);
    if (v4) return v4;
    let start = i;
    if ((source[i] === 'I' || source[i] === 'i') && source.slice(i, i + 5).toLowerCase() === 'ipv6:') start = i + 5;
    else if (i < runEnd) continue;
    if (!runChar(source[start] ?? '')) continue;
    let end = start;
    while (end < source.length && runChar(source[end])) end += 1;
    if (start === i) runEnd = end;
    const run = source.slice(start, end);
    if (loose) {
      if (run.includes(':') && /\d/.test(run)) return run;
    } else if (run.length <= 39 && /^(?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4}$/.test(run)) {
      return run;
    }
  }
  return '';
}

// A text with its parenthesised comments taken out: `text` without them and, when `withComments`,
// `comment` the top-level comments' texts (unescaped, white space collapsed, empty ones left out)
// joined by spaces. `quotes`: double-quoted strings are kept whole (a parenthesis inside one opens
// nothing). A backslash inside a comment (or a quoted string) hides the next character; an unclosed
// comment runs to the end. Pieces are sliced, never built a character at a time.
function splitComments(value, quotes = false, withComments = false) {
  const source = text(value);
  const kept = new Joined('');
  const comments = new Joined(' ');
  const addComment = (inner) => {
    if (!withComments) return;
    const clean = collapse(unescapeComment(inner));
    if (clean) comments.push(clean);
  };
  let depth = 0;
  let inQuote = false;
  let keptFrom = 0;
  let commentFrom = 0;
  for (let i = 0; i < source.length; i += 1) {
    const c = source[i];
    if (depth > 0) {
      if (c === '\\') i += 1;
      else if (c === '(') depth += 1;
      else if (c === ')') {
        depth -= 1;
        if (depth === 0) {
          addComment(source.slice(commentFrom, i));
          keptFrom = i + 1;
        }
      }
    } else if (inQuote) {
      if (c === '\\') i += 1;
      else if (c === '"') inQuote = false;
    } else if (c === '(') {
      kept.push(source.slice(keptFrom, i));
      depth = 1;
      commentFrom = i + 1;
    } else if (quotes && c === '"') inQuote = true;
  }
  if (depth > 0) addComment(source.slice(commentFrom));
  else kept.push(source.slice(keptFrom));
  return { text: kept.text(), comment: comments.text() };
}

function unescapeComment(value) {
  return value.replace(/\\(.)/g, '$1');
}

// The pieces of a text cut at each `sep` outside comments (and outside quoted strings when
// `quotes`); a backslash keeps the next character. Answers the pieces and where each begins.
function cutOutside(value, sep, quotes) {
  const source = text(value);
  const cuts = [];
  let depth = 0;
  let inQuote = false;
  for (let i = 0; i < source.length; i += 1) {
    const c = source[i];
    if (c === '\\') {
      i += 1;
    } else if (inQuote) {
      if (c === '"') inQuote = false;
    } else if (c === '(') depth += 1;
    else if (c === ')' && depth > 0) depth -= 1;
    else if (depth === 0 && quotes && c === '"') inQuote = true;
    else if (depth === 0 && c === sep) cuts.push(i);
  }
  return cuts;
}

// The token of a text without comments that starts at or after `from`: a word, "=" or a quoted
// string, with where it starts and ends (and, quoted, where its inside ends), or null at the end.
// White space and ";" separate words. Tokens are read one at a time, so a long value is never held
// as an array of them.
function tokenAt(source, from) {
  let i = from;
  while (i < source.length && (isSpace(source[i]) || source[i] === ';')) i += 1;
  if (i >= source.length) return null;
  const c = source[i];
  if (c === '=') return { kind: '=', start: i, end: i + 1 };
  if (c === '"') {
    let j = i + 1;
    while (j < source.length && source[j] !== '"') j += source[j] === '\\' ? 2 : 1;
    const inner = Math.min(j, source.length);
    return { kind: 'quoted', start: i, end: Math.min(j + 1, source.length), inner };
  }
  let j = i;
  while (j < source.length && !isSpace(source[j]) && source[j] !== '=' && source[j] !== '"' && source[j] !== ';') j += 1;
  return { kind: 'word', start: i, end: j };
}

function nextToken(source, token) {
  return token ? tokenAt(source, token.end) : null;
}

function wordOf(source, token) {
  return source.slice(token.start, token.end);
}

// Reads the values after "key =" in one text, front to back. A value is a quoted string without its
// quotes, else the run of the source from the token up to white space or ";". Runs that start
// inside the run found last end where it ends, so "a=b=c=..." is not scanned again for every key.
function valueReader(source) {
  let runStart = -1;
  let runEnd = -1;
  return (token) => {
    if (!token) return '';
    if (token.kind === 'quoted') return unescapeComment(source.slice(token.start + 1, token.inner));
    if (!(token.start >= runStart && token.start < runEnd)) {
      let end = token.start;
      while (end < source.length && !isSpace(source[end]) && source[end] !== ';') end += 1;
      runStart = token.start;
      runEnd = end;
    }
    return source.slice(token.start, runEnd);
  };
}

// Calls `visit(key, valueToken)` for each word followed by "=" in a text without comments, front to
// back, until it answers true.
function eachKey(source, visit) {
  let key = tokenAt(source, 0);
  let equals = nextToken(source, key);
  while (key && equals) {
    const value = nextToken(source, equals);
    if (key.kind === 'word' && equals.kind === '=' && visit(wordOf(source, key), value)) return;
    key = equals;
    equals = value;
  }
}

// "key = value" pairs of a text without comments, keys lower-cased, the first of each key kept.
function pairs(source, keyOk) {
  const props = {};
  const valueOf = valueReader(source);
  eachKey(source, (key, value) => {
    if (!keyOk(key)) return false;
    const name = key.toLowerCase();
    if (!Object.hasOwn(props, name)) props[name] = valueOf(value);
    return false;
  });
  return props;
}

// --- the message and its fields ---

export function splitMessage(raw) {
  const source = text(raw);
  const found = /\r?\n\r?\n/.exec(source);
  if (!found) return { head: source, body: '' };
  return { head: source.slice(0, found.index), body: source.slice(found.index + found[0].length) };
}

function isNameChar(code) {
  return code >= 33 && code <= 126 && code !== 58;
}

// The lines of a text (cut at "\n", a carriage return before the cut dropped), as where each starts
// and ends, without cutting the text into a string per line.
function eachLine(source, visit) {
  let at = 0;
  while (at <= source.length) {
    let cut = source.indexOf('\n', at);
    if (cut < 0) cut = source.length;
    visit(at, cut > at && source[cut - 1] === '\r' ? cut - 1 : cut);
    at = cut + 1;
  }
}

export function parseHeaders(head) {
  const source = text(head);
  const fields = [];
  // Continuation lines are gathered and joined once at the end, so that a field of many thousand
  // lines costs no more than their length.
  let raw = null;
  let value = null;
  const close = () => {
    if (!raw) return;
    const field = fields[fields.length - 1];
    field.value = value.text();
    field.raw = raw.text();
  };
  eachLine(source, (start, end) => {
    const line = source.slice(start, end);
    const first = line[0];
    if ((first === ' ' || first === '\t') && fields.length > 0) {
      raw.push(line);
      const trimmed = line.trim();
      if (trimmed) value.push(trimmed);
      return;
    }
    const whole = line.trim();
    if (whole === '') return;
    const colon = line.indexOf(':');
    let nameEnd = colon > 0 ? colon : 0;
    while (nameEnd > 0 && (line[nameEnd - 1] === ' ' || line[nameEnd - 1] === '\t')) nameEnd -= 1;
    const name = line.slice(0, nameEnd);
    let ok = name.length > 0;
    for (let i = 0; ok && i < name.length; i += 1) ok = isNameChar(name.charCodeAt(i));
    close();
    fields.push({ name: ok ? name : '', value: '', raw: '', bad: !ok });
    raw = new Joined('\n');
    value = new Joined(' ');
    raw.push(line);
    const firstValue = ok ? line.slice(colon + 1).trim() : whole;
    if (firstValue) value.push(firstValue);
  });
  close();
  return fields;
}

export function headerAll(fields, name) {
  const wanted = text(name).toLowerCase();
  if (!wanted) return [];
  const out = [];
  for (const field of list(fields)) {
    const f = record(field);
    if (!f.bad && text(f.name).toLowerCase() === wanted) out.push(text(f.value));
  }
  return out;
}

export function header(fields, name) {
  return headerAll(fields, name)[0] ?? '';
}

// --- encoded words ---

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

// Characters outside the alphabet are skipped.
function decodeB(data) {
  let length = 0;
  for (let i = 0; i < data.length; i += 1) if (isBase64Char(data.charCodeAt(i))) length += 1;
  if (length % 4 === 1) return null;
  const bytes = [];
  let bits = 0;
  let count = 0;
  for (let i = 0; i < data.length; i += 1) {
    const code = data.charCodeAt(i);
    if (!isBase64Char(code)) continue;
    bits = (bits << 6) | B64.indexOf(data[i]);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push((bits >> count) & 0xff);
    }
  }
  return bytes;
}

function decodeQ(data) {
  const bytes = [];
  for (let i = 0; i < data.length; i += 1) {
    const c = data[i];
    if (c === '_') bytes.push(0x20);
    else if (c === '=' && isHex(data[i + 1] ?? '') && isHex(data[i + 2] ?? '')) {
      bytes.push(parseInt(data.slice(i + 1, i + 3), 16));
      i += 2;
    } else bytes.push(data.charCodeAt(i) & 0xff);
  }
  return bytes;
}

function charsetName(charset) {
  const name = charset.toLowerCase();
  const star = name.indexOf('*');
  return star >= 0 ? name.slice(0, star) : name;
}

function decodeBytes(bytes, charset) {
  const data = Uint8Array.from(bytes);
  let decoder = null;
  try {
    decoder = new TextDecoder(charset);
  } catch {
    decoder = null;
  }
  try {
    if (decoder) return decoder.decode(data);
    return new TextDecoder('utf-8', { fatal: true }).decode(data);
  } catch {
    return '';
  }
}

// The encoded word starting at `at` ("=?charset?B|Q?text?="), or null.
function wordAt(source, at) {
  let i = at + 2;
  const charsetStart = i;
  while (i < source.length && source[i] !== '?' && !isSpace(source[i])) i += 1;
  if (i === charsetStart || source[i] !== '?') return null;
  const charset = source.slice(charsetStart, i);
  const encoding = source[i + 1];
  if (!encoding || !'BbQq'.includes(encoding) || source[i + 2] !== '?') return null;
  i += 3;
  const dataStart = i;
  while (i < source.length && source[i] !== '?' && !isSpace(source[i])) i += 1;
  if (source[i] !== '?' || source[i + 1] !== '=') return null;
  return { charset, encoding: encoding.toUpperCase(), data: source.slice(dataStart, i), end: i + 2 };
}

export function decodeWords(value) {
  const source = text(value);
  if (!source.includes('=?')) return source;
  const parts = [];
  let last = 0;
  let previousDecoded = false;
  let search = 0;
  while (search < source.length) {
    const at = source.indexOf('=?', search);
    if (at < 0) break;
    const word = wordAt(source, at);
    if (!word) {
      search = at + 1;
      continue;
    }
    const between = source.slice(last, at);
    const onlySpace = /^[ \t\r\n]*$/.test(between);
    if (!(onlySpace && previousDecoded)) parts.push({ text: between });
    const bytes = word.encoding === 'B' ? decodeB(word.data) : decodeQ(word.data);
    if (bytes === null) {
      parts.push({ text: source.slice(at, word.end) });
      previousDecoded = false;
    } else {
      const charset = charsetName(word.charset);
      const previous = parts[parts.length - 1];
      if (previousDecoded && onlySpace && previous?.bytes && previous.charset === charset) {
        for (const b of bytes) previous.bytes.push(b);
      } else parts.push({ bytes, charset });
      previousDecoded = true;
    }
    last = word.end;
    search = word.end;
  }
  parts.push({ text: source.slice(last) });
  return parts.map((p) => (p.bytes ? decodeBytes(p.bytes, p.charset) : p.text)).join('');
}

export function stripComments(value) {
  return splitComments(value).text;
}

// --- dates ---

const DATE = /(?:^|[ ,])(\d{1,2})[ -]+([A-Za-z]{3}[a-z]*)[ -]+(\d{2,4}) (\d{1,2}):(\d{2})(?::(\d{2}))?(?:\.\d+)?(?: ?([+-]\d{4}|[+-]\d{2}:\d{2}|[A-Za-z]{1,5}(?![A-Za-z])))?/;
const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/;

function validTime(ms) {
  return Number.isFinite(ms) && Math.abs(ms) <= MAX_TIME;
}

export function parseDate(value) {
  const source = collapse(stripComments(value));
  if (!source) return null;
  const found = DATE.exec(source);
  if (!found) {
    if (!ISO.test(source)) return null;
    const ms = Date.parse(source);
    return validTime(ms) ? { date: new Date(ms), offset: null } : null;
  }
  const [, dayText, monthText, yearText, hourText, minuteText, secondText, zone] = found;
  const month = MONTHS.indexOf(monthText.slice(0, 3).toLowerCase());
  if (month < 0) return null;
  let year = Number(yearText);
  if (yearText.length === 2) year += year < 50 ? 2000 : 1900;
  else if (yearText.length === 3) year += 1900;
  const day = Number(dayText);
  const hours = Number(hourText);
  const minutes = Number(minuteText);
  let seconds = secondText === undefined ? 0 : Number(secondText);
  if (day < 1 || day > 31 || hours > 23 || minutes > 59 || seconds > 60) return null;
  if (seconds === 60) seconds = 59;
  let offset = 0;
  if (zone !== undefined) {
    if (zone[0] === '+' || zone[0] === '-') {
      const digits = zone.slice(1).replace(':', '');
      offset = (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2, 4))) * (zone[0] === '-' ? -1 : 1) || 0;
    } else offset = ZONES[zone.toLowerCase()] ?? 0;
  }
  const utc = new Date(0);
  utc.setUTCFullYear(year, month, day);
  utc.setUTCHours(hours, minutes, seconds, 0);
  const ms = utc.getTime() - offset * 60000;
  if (!validTime(ms)) return null;
  return { date: new Date(ms), offset: zone !== undefined ? offset : null };
}

// --- the delivery trail ---

function cleanClauseWord(word) {
  let out = word;
  if (out.startsWith('<')) out = out.slice(1);
  if (out.endsWith('>;')) out = out.slice(0, -2);
  else if (out.endsWith('>') || out.endsWith(';')) out = out.slice(0, -1);
  return out;
}

const NO_COMMENTS = Object.freeze([]);

// Calls `visit(start, end, comments)` for each word of a Received text (its place in `main`) with
// the comments that follow it; comments before any word come first with an empty word (start -1).
// Nothing is allocated per word, so a hostile text of many words costs no garbage.
function eachEntry(main, visit) {
  let wordStart = -1;
  let wordEnd = -1;
  let comments = NO_COMMENTS;
  let started = false;
  const flush = () => {
    if (!started) return;
    visit(wordStart, wordEnd, comments);
    comments = NO_COMMENTS;
  };
  let i = 0;
  while (i < main.length) {
    const c = main[i];
    if (isSpace(c)) {
      i += 1;
    } else if (c === '(') {
      let depth = 0;
      let j = i;
      for (; j < main.length; j += 1) {
        const d = main[j];
        if (d === '\\') j += 1;
        else if (d === '(') depth += 1;
        else if (d === ')') depth -= 1;
        if (depth === 0) break;
      }
      const comment = collapse(unescapeComment(main.slice(i + 1, Math.min(j, main.length))));
      started = true;
      if (comment) {
        if (comments === NO_COMMENTS) comments = [];
        comments.push(comment);
      }
      i = j + 1;
    } else {
      flush();
      let j = i;
      while (j < main.length && !isSpace(main[j]) && main[j] !== '(') j += 1;
      started = true;
      wordStart = i;
      wordEnd = j;
      i = j;
    }
  }
  flush();
}

function isWordChar(c) {
  return c !== undefined && (isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c === '_');
}

// The TLS version a Received text names ("version=TLS1_3", "using TLSv1.3", "TLS1.2", "SSLv3"),
// written "TLS 1.3" (SSLv3 as written), or empty.
function tlsVersion(source) {
  const lower = source.toLowerCase();
  let at = 0;
  let tls = lower.indexOf('tls');
  let ssl = lower.indexOf('sslv3');
  for (;;) {
    // Each name is looked for again only once the place found for it is passed.
    if (tls >= 0 && tls < at) tls = lower.indexOf('tls', at);
    if (ssl >= 0 && ssl < at) ssl = lower.indexOf('sslv3', at);
    if (tls < 0 && ssl < 0) return '';
    const i = tls < 0 || (ssl >= 0 && ssl < tls) ? ssl : tls;
    at = i + 1;
    const before = lower.slice(Math.max(0, i - 8), i);
    if (!(before.endsWith('version=') || before.endsWith('using ') || !isWordChar(source[i - 1]))) continue;
    if (i === ssl) return source.slice(i, i + 5);
    let j = i + 3;
    if (lower[j] === ' ') j += 1;
    if (lower[j] === 'v') j += 1;
    if (lower[j] !== '1') continue;
    j += 1;
    if (lower[j] === '.' || lower[j] === '_') j += 1;
    if (lower[j] >= '0' && lower[j] <= '3') return `TLS 1.${lower[j]}`;
  }
}

// The cipher after "cipher=" or "cipher ", or empty.
function tlsCipher(source) {
  const lower = source.toLowerCase();
  let at = 0;
  for (;;) {
    const i = lower.indexOf('cipher', at);
    if (i < 0) return '';
    at = i + 1;
    const sep = source[i + 6];
    if (sep !== '=' && sep !== ' ') continue;
    let j = i + 7;
    while (j < source.length && (isWordChar(source[j]) || source[j] === '-')) j += 1;
    if (j > i + 7) return source.slice(i + 7, j);
  }
}

function tlsOf(source) {
  const version = tlsVersion(source);
  const cipher = tlsCipher(source);
  if (version && cipher) return `${version} ${cipher}`;
  return version || cipher;
}

export function parseReceived(value) {
  const raw = collapse(value);
  const cuts = cutOutside(raw, ';', false);
  const lastCut = cuts.length ? cuts[cuts.length - 1] : -1;
  const main = lastCut >= 0 ? raw.slice(0, lastCut) : raw;
  const rawDate = lastCut >= 0 ? raw.slice(lastCut + 1).trim() : '';
  const parsed = rawDate ? parseDate(rawDate) : null;
  const hop = {
    from: '', fromDetail: '', fromIp: '', by: '', byDetail: '', with: '', id: '', for: '',
    tls: '', date: parsed?.date ?? null, offset: parsed?.offset ?? null, rawDate, raw,
  };
  const details = { from: new Joined(' '), by: new Joined(' ') };
  // The words of the "with" clauses, joined once at the end; `withFilled`: they make a text yet.
  let withWords = new Joined(' ');
  let withFilled = false;
  let clause = null;
  let hasValue = false;
  const addComments = (list, comments) => {
    for (const comment of comments) list.push(comment);
  };
  eachEntry(main, (start, end, comments) => {
    const length = start < 0 ? 0 : end - start;
    const key = length > 0 && length <= 4 ? main.slice(start, end).toLowerCase() : '';
    if (CLAUSES.has(key) && !(clause !== null && !hasValue)) {
      clause = key;
      hasValue = false;
      if (key === 'via' && hop.via === undefined) hop.via = '';
      if (details[key]) addComments(details[key], comments);
      return;
    }
    if (clause === null) {
      addComments(details.from, comments);
      return;
    }
    if (length > 0) {
      if (!hasValue) {
        const clean = cleanClauseWord(main.slice(start, end));
        if (clause === 'with') {
          if (!withFilled) withWords = new Joined(' ');
          withWords.push(clean);
          withFilled = withFilled || clean !== '';
        } else if (!hop[clause]) hop[clause] = clean;
        hasValue = true;
      } else if (clause === 'with') {
        withWords.push(main.slice(start, end));
        withFilled = true;
      }
    }
    if (details[clause]) addComments(details[clause], comments);
  });
  hop.with = withWords.text();
  hop.fromDetail = details.from.text();
  hop.byDetail = details.by.text();
  hop.fromIp = firstIp(hop.fromDetail, true) || firstIp(hop.from, true);
  if (/^ipv6:/i.test(hop.fromIp)) hop.fromIp = hop.fromIp.slice(5);
  hop.tls = tlsOf([hop.with, hop.fromDetail, hop.byDetail, main].join(' '));
  return hop;
}

// Whether the text names localhost, 127.0.0.1 or ::1 as a whole word.
function namesLocalHost(source) {
  const lower = source.toLowerCase();
  const edge = (c) => c === undefined || isSpace(c) || c === '[' || c === ']' || c === '(' || c === ')';
  for (const name of ['localhost', '127.0.0.1', '::1']) {
    for (let i = lower.indexOf(name); i >= 0; i = lower.indexOf(name, i + 1)) {
      if (edge(lower[i - 1]) && edge(lower[i + name.length])) return true;
    }
  }
  return false;
}

export function hopTransport(hop) {
  const h = record(hop);
  const withText = text(h.with).trim();
  let end = 0;
  while (end < withText.length && !isSpace(withText[end])) end += 1;
  const proto = withText.slice(0, end).toUpperCase();
  const tls = text(h.tls);
  const secure = SECURE_PROTOCOLS.has(proto) || tls !== '';
  const from = text(h.from);
  const local = LOCAL_PROTOCOLS.has(proto)
    || namesLocalHost(`${from} ${text(h.fromDetail)}`)
    || (from === '' && text(h.fromIp) === '');
  let label = proto || '—';
  if (tls && !proto.includes('TLS')) label += ` · ${tls}`;
  return { label, proto, secure, local };
}

function timeOf(date) {
  if (!(date instanceof Date)) return NaN;
  return date.getTime();
}

export function receivedTrail(fields) {
  const hops = headerAll(fields, 'Received').map(parseReceived).reverse();
  let lastTime = null;
  for (const hop of hops) {
    const transport = hopTransport(hop);
    hop.protocol = transport.label;
    hop.secure = transport.secure;
    hop.local = transport.local;
    hop.flags = [];
    hop.delay = null;
    const time = timeOf(hop.date);
    if (Number.isNaN(time)) {
      hop.flags.push('no-date');
    } else {
      if (lastTime !== null) {
        hop.delay = Math.round((time - lastTime) / 1000);
        if (hop.delay < -5) hop.flags.push('clock');
        else if (hop.delay >= VERY_SLOW_HOP) hop.flags.push('very-slow');
        else if (hop.delay >= SLOW_HOP) hop.flags.push('slow');
      }
      lastTime = time;
    }
    if (!hop.secure && !hop.local) hop.flags.push('no-tls');
  }
  return hops;
}

export function trailTotal(hops) {
  const times = list(hops).map((h) => timeOf(record(h).date)).filter((t) => !Number.isNaN(t));
  if (times.length < 2) return null;
  return Math.round((times[times.length - 1] - times[0]) / 1000);
}

export function formatDelay(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '—';
  const rounded = Math.round(seconds);
  const s = Math.abs(rounded);
  const two = (n) => String(n).padStart(2, '0');
  let out;
  if (s < 60) out = `${s}s`;
  else if (s < 3600) out = `${Math.floor(s / 60)}m ${two(s % 60)}s`;
  else if (s < 86400) out = `${Math.floor(s / 3600)}h ${two(Math.floor((s % 3600) / 60))}m`;
  else out = `${Math.floor(s / 86400)}d ${Math.floor((s % 86400) / 3600)}h`;
  return rounded < 0 ? `\u2212${out}` : out;
}

// --- authentication results ---

const METHOD = /^([A-Za-z0-9_-]+)(?:\/[0-9.]*)?$/;
const RESULT_WORD = /^[A-Za-z][A-Za-z0-9_-]*$/;
const PROPERTY = /^[A-Za-z0-9_-]+\.[A-Za-z0-9_.-]+$/;

// One "method = result props" piece, or null when it is not one.
function resultPiece(piece) {
  const { text: bare, comment } = splitComments(piece, true, true);
  const name = tokenAt(bare, 0);
  const equals = nextToken(bare, name);
  const word = nextToken(bare, equals);
  if (!word || name.kind !== 'word' || equals.kind !== '=' || word.kind !== 'word') return null;
  const method = METHOD.exec(wordOf(bare, name));
  const result = wordOf(bare, word);
  if (!method || !RESULT_WORD.test(result)) return null;
  const rest = bare.slice(word.end);
  let reason = '';
  eachKey(rest, (key, value) => {
    if (key.toLowerCase() !== 'reason') return false;
    reason = valueReader(rest)(value);
    return true;
  });
  return {
    method: method[1].toLowerCase(),
    result: result.toLowerCase(),
    props: pairs(rest, (k) => PROPERTY.test(k)),
    comment,
    reason,
  };
}

export function parseAuthResults(value) {
  const source = collapse(value);
  const cuts = cutOutside(source, ';', true);
  const pieces = [];
  let from = 0;
  for (const cut of [...cuts, source.length]) {
    const piece = source.slice(from, cut).trim();
    if (piece) pieces.push(piece);
    from = cut + 1;
  }
  const set = { authserv: '', instance: null, results: [] };
  if (pieces.length === 0) return set;
  const instance = /^i\s*=\s*(\d+)$/i.exec(pieces[0]);
  if (instance) {
    set.instance = Number(instance[1]);
    pieces.shift();
  }
  if (pieces.length === 0) return set;
  const first = collapse(splitComments(pieces[0], true).text);
  const looksLikeResult = /^[A-Za-z0-9_.-]+ ?=/.test(first) && !/^[A-Za-z0-9_.-]+ ?= ?\d+$/.test(first);
  if (!looksLikeResult) {
    const space = first.indexOf(' ');
    const identifier = space < 0 ? first : first.slice(0, space);
    set.authserv = identifier;
    const at = pieces[0].indexOf(identifier);
    const rest = at >= 0 ? pieces[0].slice(at + identifier.length) : '';
    pieces[0] = splitComments(rest, true).text.includes('=') ? rest.trim() : '';
  }
  for (const piece of pieces) {
    const result = piece ? resultPiece(piece) : null;
    if (result) set.results.push(result);
  }
  return set;
}

export function parseReceivedSpf(value) {
  const source = collapse(value);
  const word = /^[A-Za-z]+(?![A-Za-z0-9_-])/.exec(source);
  if (!word) return null;
  const { text: rest, comment } = splitComments(source.slice(word[0].length), true, true);
  return {
    result: word[0].toLowerCase(),
    comment,
    props: pairs(rest, (k) => /^[A-Za-z-]+$/.test(k)),
  };
}

export function verdictKind(result) {
  const r = text(result).toLowerCase();
  if (r === 'pass') return 'pass';
  if (r === 'fail' || r === 'permerror' || r === 'softfail') return 'fail';
  return 'other';
}

function domainOf(value) {
  const source = text(value);
  const at = source.lastIndexOf('@');
  return source.slice(at + 1).replace(/[<>"]/g, '').trim().toLowerCase();
}

function emptyResult() {
  return { result: 'none', domain: '', ip: '', selector: '', source: '', all: [] };
}

function prop(result, name) {
  const props = record(result.props);
  return Object.hasOwn(props, name) ? text(props[name]) : '';
}

export function authSummary(fields) {
  const sets = headerAll(fields, 'Authentication-Results')
    .map((v) => ({ ...parseAuthResults(v), source: 'Authentication-Results' }));
  const arc = headerAll(fields, 'ARC-Authentication-Results')
    .map((v) => ({ ...parseAuthResults(v), source: 'ARC-Authentication-Results' }));
  arc.sort((a, b) => (a.instance ?? 99) - (b.instance ?? 99));
  sets.push(...arc);

  let ipHint = '';
  for (const set of sets) {
    for (const r of set.results) {
      ipHint = prop(r, 'smtp.remote-ip') || prop(r, 'policy.iprev') || (r.method === 'iprev' ? firstIp(r.comment, false) : '');
      if (ipHint) break;
    }
    if (ipHint) break;
  }

  const pick = (method) => {
    for (const set of sets) {
      const all = set.results.filter((r) => r.method === method);
      if (all.length) return { all, source: set.source };
    }
    return null;
  };

  const spf = emptyResult();
  const spfFound = pick('spf');
  if (spfFound) {
    const r = spfFound.all[0];
    Object.assign(spf, {
      result: r.result,
      domain: domainOf(prop(r, 'smtp.mailfrom') || prop(r, 'smtp.helo')),
      ip: prop(r, 'smtp.remote-ip') || prop(r, 'smtp.client-ip') || firstIp(r.comment, false) || ipHint,
      source: spfFound.source,
      all: spfFound.all,
    });
  } else {
    for (const v of headerAll(fields, 'Received-SPF')) {
      const r = parseReceivedSpf(v);
      if (!r) continue;
      Object.assign(spf, {
        result: r.result,
        domain: domainOf(r.props['envelope-from'] || r.props.helo || ''),
        ip: r.props['client-ip'] || firstIp(r.comment, false),
        source: 'Received-SPF',
        all: [r],
      });
      break;
    }
  }

  const dkim = emptyResult();
  const dkimFound = pick('dkim');
  if (dkimFound) {
    const r = dkimFound.all.find((x) => x.result === 'pass') ?? dkimFound.all[0];
    Object.assign(dkim, {
      result: r.result,
      domain: (prop(r, 'header.d') || domainOf(prop(r, 'header.i'))).toLowerCase(),
      selector: prop(r, 'header.s'),
      source: dkimFound.source,
      all: dkimFound.all,
    });
  } else {
    const signatures = headerAll(fields, 'DKIM-Signature');
    if (signatures.length) {
      const tag = /(?:^|;)\s*d\s*=\s*([^;\s]*)/.exec(signatures[0]);
      dkim.result = 'unverified';
      dkim.domain = (tag?.[1] ?? '').toLowerCase();
    }
  }

  const dmarc = { ...emptyResult(), policy: '' };
  const dmarcFound = pick('dmarc');
  if (dmarcFound) {
    const r = dmarcFound.all[0];
    const commentPolicy = /(?:^|\s)p=(\S+)/i.exec(r.comment);
    Object.assign(dmarc, {
      result: r.result,
      policy: prop(r, 'policy.dmarc') || prop(r, 'policy.published-domain-policy') || (commentPolicy?.[1] ?? ''),
      domain: prop(r, 'header.from').toLowerCase(),
      ip: spf.ip || ipHint,
      source: dmarcFound.source,
      all: dmarcFound.all,
    });
  }
  return { spf, dkim, dmarc };
}

// --- the spam verdict ---

function number(value) {
  const source = text(value).trim().replace(',', '.');
  if (!/^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/.test(source)) return null;
  const n = Number(source);
  return Number.isFinite(n) ? n : null;
}

const NUMBER_TEXT = '[+-]?[0-9]*[.,]?[0-9]+';

// The names in "tests=A,B, C": a comma-separated list, white space allowed after the commas.
function testList(value, at) {
  const names = [];
  let i = at;
  for (;;) {
    let j = i;
    while (j < value.length && !isSpace(value[j]) && value[j] !== ',') j += 1;
    const name = value.slice(i, j);
    if (name && name.toLowerCase() !== 'none') names.push({ name, score: null });
    if (value[j] !== ',') break;
    i = j + 1;
    while (i < value.length && isSpace(value[i])) i += 1;
  }
  return names;
}

const RULE_SCORE = new RegExp(`\\s*\\(\\s*(${NUMBER_TEXT})\\s*\\)`, 'y');

// Rules with scores ("RULE_A(5.00)"): a capital letter and at least two capitals, digits or "_".
function ruleScores(value) {
  const out = [];
  const ruleChar = (c) => (c >= 'A' && c <= 'Z') || isDigit(c) || c === '_';
  let i = 0;
  while (i < value.length) {
    if (!ruleChar(value[i])) {
      i += 1;
      continue;
    }
    let end = i;
    while (end < value.length && ruleChar(value[end])) end += 1;
    let start = i;
    while (start < end && !(value[start] >= 'A' && value[start] <= 'Z')) start += 1;
    if (end - start >= 3) {
      RULE_SCORE.lastIndex = end;
      const score = RULE_SCORE.exec(value);
      if (score) out.push({ name: value.slice(start, end), score: number(score[1]) });
    }
    i = end;
  }
  return out;
}

export function spamSummary(fields) {
  const out = { verdict: null, score: null, required: null, tests: [], source: '' };
  const has = (name) => headerAll(fields, name).length > 0;
  const setSource = (name) => {
    if (!out.source) out.source = name;
  };

  if (has('X-Spam-Status')) {
    const value = collapse(header(fields, 'X-Spam-Status'));
    out.source = 'X-Spam-Status';
    const lead = /^(yes|no)(?![A-Za-z])/i.exec(value);
    if (lead) out.verdict = lead[1].toLowerCase() === 'yes' ? 'spam' : 'ham';
    const score = new RegExp(`(?:^|[\\s,])score=(${NUMBER_TEXT})`, 'i').exec(value);
    if (score) out.score = number(score[1]);
    const required = new RegExp(`(?:^|[\\s,])(?:required|threshold)=(${NUMBER_TEXT})`, 'i').exec(value);
    if (required) out.required = number(required[1]);
    const tests = /(?:^|[\s,])tests=/i.exec(value);
    if (tests) out.tests = testList(value, tests.index + tests[0].length);
  }
  if (out.verdict === null && has('X-Spam-Flag')) {
    out.verdict = /yes|true/i.test(header(fields, 'X-Spam-Flag')) ? 'spam' : 'ham';
    setSource('X-Spam-Flag');
  }
  if (out.score === null && has('X-Spam-Score')) {
    const value = header(fields, 'X-Spam-Score').trim();
    let end = 0;
    while (end < value.length && !isSpace(value[end]) && value[end] !== '/') end += 1;
    out.score = number(value.slice(0, end));
    setSource('X-Spam-Score');
  }
  const resultName = has('X-Spam-Result') ? 'X-Spam-Result' : has('X-Spamd-Result') ? 'X-Spamd-Result' : '';
  if (resultName) {
    const value = collapse(header(fields, resultName));
    setSource(resultName);
    const head = new RegExp(`^[^:]*:\\s*(true|false)\\s*\\[\\s*(${NUMBER_TEXT})\\s*/\\s*(${NUMBER_TEXT})\\s*\\]`, 'i').exec(value);
    if (head) {
      if (out.verdict === null) out.verdict = head[1].toLowerCase() === 'true' ? 'spam' : 'ham';
      if (out.score === null) out.score = number(head[2]);
      if (out.required === null) out.required = number(head[3]);
    }
    const rules = ruleScores(value);
    if (rules.length) out.tests = rules;
  }
  if (out.score === null && has('X-Spam-Level')) {
    const value = header(fields, 'X-Spam-Level').trim();
    if (/^\*+$/.test(value)) {
      out.score = value.length;
      setSource('X-Spam-Level');
    }
  }
  if (out.verdict === null && out.score === null && out.tests.length === 0) return null;
  if (out.verdict === null && out.score !== null && out.required !== null) {
    out.verdict = out.score >= out.required ? 'spam' : 'ham';
  }
  return out;
}

// --- the raw source for display ---

function isBase64Char(code) {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || (code >= 48 && code <= 57) || code === 43 || code === 47;
}

// The length of the base64 characters of the line from `start` to `end` (the cut "\n" left out)
// when the line is base64 (then up to two "=" and an optional carriage return), else -1.
function base64Length(source, start, end) {
  let i = start;
  while (i < end && isBase64Char(source.charCodeAt(i))) i += 1;
  const length = i - start;
  let pads = 0;
  while (i < end && source[i] === '=' && pads < 2) {
    i += 1;
    pads += 1;
  }
  if (i < end && source[i] === '\r') i += 1;
  return i === end ? length : -1;
}

// Segments are spans of the source (lines kept with their "\n" between them), sliced once each.
export function rawSegments(raw, min = FOLD_MIN_LINES, keep = FOLD_KEEP) {
  const most = Number.isFinite(min) ? min : FOLD_MIN_LINES;
  const shown = Number.isFinite(keep) ? Math.max(0, Math.floor(keep)) : FOLD_KEEP;
  const source = text(raw);
  const starts = [0];
  for (let cut = source.indexOf('\n'); cut >= 0; cut = source.indexOf('\n', cut + 1)) starts.push(cut + 1);
  const count = starts.length;
  const lineEnd = (line) => (line + 1 < count ? starts[line + 1] - 1 : source.length);
  const base64 = (line) => base64Length(source, starts[line], lineEnd(line));
  const span = (from, to) => source.slice(starts[from], lineEnd(to - 1));
  const segments = [];
  let textFrom = 0;
  let i = 0;
  while (i < count) {
    if (base64(i) < 40) {
      i += 1;
      continue;
    }
    let end = i;
    while (end < count && base64(end) >= 40) end += 1;
    if (end < count && base64(end) >= 1) end += 1;
    if (end - i > most) {
      const cut = Math.min(end, i + shown);
      if (cut > textFrom) segments.push({ type: 'text', text: span(textFrom, cut) });
      if (end > cut) segments.push({ type: 'fold', rest: span(cut, end), lines: end - cut });
      textFrom = end;
    }
    i = end;
  }
  if (count > textFrom) segments.push({ type: 'text', text: span(textFrom, count) });
  return segments;
}
