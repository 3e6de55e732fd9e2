// The Inbox tabs' classifier: which tab (Primary, Newsletters, Notifications) a message belongs in,
// the keywords that record the verdict on the server, the header by which the mail server passes its
// own verdict, the list filter of each tab, and the mail server's delivery-time Sieve script that
// labels inbound mail by the same rules. Pure: no page element, no request.
//
// Every pattern is read alike by the page's engine (with the `i` flag) and by the server's Sieve
// regex engine (with an `(?i)` prefix): no look-around, no flags inside the pattern. Every quantifier
// is bounded or anchored, so the work grows linearly with the input whatever it holds.

export const TABS = ['primary', 'newsletter', 'notification'];
export const TAB_NAMES = { primary: 'Primary', newsletter: 'Newsletters', notification: 'Notifications' };
export const KEYWORD = { newsletter: '$pm_newsletter', notification: '$pm_notification' };
export const TABBED = '$pm_tabbed';
export const TAB_HEADER = 'X-Pelora-Tab';
export const SCRIPT_NAME = 'pelora-tabs';

// The Email/get properties the sorting reads (raw header forms: the server answers nothing for the
// text form of List-Id).
export const HEADER_PROPS = [
  'id', 'keywords', 'from', 'subject', `header:${TAB_HEADER}`, 'header:Auto-Submitted', 'header:List-Unsubscribe',
  'header:List-Id', 'header:Precedence',
];

// Sender domains whose mail is always a notice (sign-in alerts, security codes, repository activity):
// Google's account notices, Apple ID (two), Facebook's notification mail, GitHub, GitLab and
// Microsoft's account protection and account mail. A domain matches itself and its subdomains.
export const NOTICE_DOMAINS = [
  'accounts.google.com',
  'id.apple.com',
  'appleid.apple.com',
  'facebookmail.com',
  'github.com',
  'gitlab.com',
  'accountprotection.microsoft.com',
  'account.microsoft.com',
];

// A code is 5 to 8 digits, or 4 digits that are not a year from 1900 to 2099.
const CODE = '([0-9]{5,8}|[03-9][0-9]{3}|1[0-8][0-9]{2}|2[1-9][0-9]{2})';
const CODE_WORD = '(code|otp|passcode|pin)';

// Characters with a meaning in a pattern, escaped in a notice domain so that it only matches itself.
function escapePattern(text) {
  return String(text).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The notice domains of a setting: trimmed, lower-cased, without empty entries or repeats.
function cleanDomains(domains) {
  const out = [];
  for (const entry of Array.isArray(domains) ? domains : []) {
    if (typeof entry !== 'string') continue;
    const domain = entry.trim().toLowerCase().replace(/^\.+|\.+$/g, '');
    if (domain && !out.includes(domain)) out.push(domain);
  }
  return out;
}

// The patterns for a list of notice domains (a list that ends up empty matches no domain).
export function patternsFor(domains = NOTICE_DOMAINS) {
  const listed = cleanDomains(domains).map(escapePattern);
  return {
    autoSubmitted: String.raw`^\s*auto-`,
    otpSubject: String.raw`\b${CODE_WORD}\b[:# ]{1,3}(is[: ]{1,2})?\b${CODE}\b|\b${CODE}\b {1,2}is {1,2}(your|the)\b[^0-9]{0,30}\b${CODE_WORD}\b`,
    replySubject: String.raw`^\s*(re|fwd?|aw|sv)\s*:`,
    notifyLocal: String.raw`^(notifications?|notify|notices?|alerts?|mailer-daemon|postmaster|bounces?|automated|system)([+._-].*)?$`,
    // No notice domains: no pattern, and the rule is left out.
    notifyDomain: listed.length > 0 ? String.raw`(^|\.)(${listed.join('|')})$` : null,
    precedence: String.raw`^\s*(bulk|list|junk)\s*$`,
    noReplyLocal: String.raw`^(no-?reply|do-?not-?reply|donotreply)([+._-].*)?$|[._-]no-?reply$`,
  };
}

export const PATTERNS = Object.freeze(patternsFor());

function compile(patterns) {
  return Object.fromEntries(Object.entries(patterns).map(([name, source]) => [name, source === null ? null : new RegExp(source, 'i')]));
}

const SHIPPED = compile(PATTERNS);

// A header value as the rules read it: a list joined by ", ", absent as empty, runs of white space
// made one space, trimmed.
export function headerText(value) {
  let text;
  if (value === undefined || value === null) text = '';
  else if (Array.isArray(value)) text = value.map((v) => (v === undefined || v === null ? '' : String(v))).join(', ');
  else text = String(value);
  // Most values hold no run of white space: they are only trimmed.
  if (!/\s\s|[^\S ]/.test(text)) return text.trim();
  return collapseSpace(text);
}

// The code units of JavaScript's \s.
function isSpace(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028
    || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// Runs of white space made one space, trimmed: one pass over the code units into one buffer, so a
// long value with many runs costs no more than its length (splitting it or a global replace makes an
// object per run).
function collapseSpace(text) {
  const out = new Uint16Array(text.length);
  let n = 0;
  let gap = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (isSpace(c)) {
      gap = n > 0;
      continue;
    }
    if (gap) {
      out[n] = 32;
      n += 1;
      gap = false;
    }
    out[n] = c;
    n += 1;
  }
  const pieces = [];
  for (let at = 0; at < n; at += 8192) pieces.push(String.fromCharCode.apply(null, out.subarray(at, Math.min(n, at + 8192))));
  return pieces.join('');
}

// {address, local, domain} of an address, lower-cased, split at the last at sign.
export function addressParts(address) {
  const text = String(address ?? '').toLowerCase();
  const at = text.lastIndexOf('@');
  if (at < 0) return { address: text, local: text, domain: '' };
  return { address: text, local: text.slice(0, at), domain: text.slice(at + 1) };
}

// The tab of a message by the rules alone. `domains` replaces the shipped notice domains.
export function classify(headers, { domains } = {}) {
  const re = domains === undefined ? SHIPPED : compile(patternsFor(domains));
  const h = headers ?? {};
  const { local, domain } = addressParts(headerText(h.from));
  const subject = headerText(h.subject);
  if (re.autoSubmitted.test(headerText(h.autoSubmitted))) return 'notification';
  if (!re.replySubject.test(subject) && re.otpSubject.test(subject)) return 'notification';
  if (local !== '' && re.notifyLocal.test(local)) return 'notification';
  if (domain !== '' && re.notifyDomain?.test(domain)) return 'notification';
  if (headerText(h.listUnsubscribe) !== '' || headerText(h.listId) !== '' || re.precedence.test(headerText(h.precedence))) {
    return 'newsletter';
  }
  if (re.noReplyLocal.test(local)) return 'notification';
  return 'primary';
}

// The tab named by an X-Pelora-Tab value, or null.
export function serverTab(value) {
  if (typeof value !== 'string') return null;
  const tab = value.trim().toLowerCase();
  return TABS.includes(tab) ? tab : null;
}

// The tab of the user's rule for a sender: the rule for the full address, else the one for "@" and its
// domain; a rule naming no known tab counts as none. `rules` is a Map or a plain object (own keys only).
export function ruleFor(rules, address) {
  if (!rules) return null;
  const lookup = (key) => {
    const value = rules instanceof Map ? rules.get(key) : (Object.hasOwn(rules, key) ? rules[key] : undefined);
    return typeof value === 'string' && TABS.includes(value) ? value : null;
  };
  const { address: full, domain } = addressParts(String(address ?? '').trim());
  if (full === '') return null;
  return lookup(full) ?? (domain !== '' ? lookup(`@${domain}`) : null);
}

// The verdict: the sender rule, then a known person (Primary), then the server's label, then the rules.
export function finalTab(headers, { rules = null, isContact = null, domains } = {}) {
  const from = headerText(headers?.from).toLowerCase();
  const ruled = ruleFor(rules, from);
  if (ruled) return ruled;
  if (from !== '' && typeof isContact === 'function' && isContact(from)) return 'primary';
  return serverTab(headers?.serverTab) ?? classify(headers, { domains });
}

// The tab a message is in now, by its keywords: Notifications wins over Newsletters.
export function tabOf(keywords) {
  const k = keywords ?? {};
  if (k[KEYWORD.notification] === true) return 'notification';
  if (k[KEYWORD.newsletter] === true) return 'newsletter';
  return 'primary';
}

// The Email/set patch that puts a message in a tab and marks it sorted.
export function keywordPatch(tab) {
  return {
    [`keywords/${KEYWORD.newsletter}`]: tab === 'newsletter' ? true : null,
    [`keywords/${KEYWORD.notification}`]: tab === 'notification' ? true : null,
    [`keywords/${TABBED}`]: true,
  };
}

// The conditions of a tab beside its folder; unsorted mail matches Primary until it is sorted.
export function tabConditions(tab) {
  if (tab === 'newsletter') return [{ hasKeyword: KEYWORD.newsletter }, { notKeyword: KEYWORD.notification }];
  if (tab === 'notification') return [{ hasKeyword: KEYWORD.notification }];
  return [{ notKeyword: KEYWORD.newsletter }, { notKeyword: KEYWORD.notification }];
}

// The Email/query filter of a tab of the Inbox, with `extra` ANDed when given.
export function tabFilter(inboxId, tab, extra) {
  const conditions = [{ inMailbox: inboxId }, ...tabConditions(tab)];
  if (extra) conditions.push(extra);
  return { operator: 'AND', conditions };
}

// The rules' input from an Email/get answer with HEADER_PROPS.
export function headersOf(email) {
  const e = email ?? {};
  const first = Array.isArray(e.from) ? e.from[0] : null;
  return {
    from: typeof first?.email === 'string' ? first.email : '',
    subject: e.subject ?? '',
    serverTab: e[`header:${TAB_HEADER}`] ?? null,
    autoSubmitted: e['header:Auto-Submitted'] ?? null,
    listUnsubscribe: e['header:List-Unsubscribe'] ?? null,
    listId: e['header:List-Id'] ?? null,
    precedence: e['header:Precedence'] ?? null,
  };
}

// --- the server's script ---

// A Sieve string holding a case-insensitive pattern.
function sieveString(text) {
  return `"${String(text).replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

const pattern = (source) => sieveString(`(?i)${source}`);
const tag = (tab) => `addheader ${sieveString(TAB_HEADER)} ${sieveString(tab)};`;

// The text of the mail server's trusted delivery-time script, built from the notice domains.
export function sieveScript(domains = NOTICE_DOMAINS) {
  const p = patternsFor(domains);
  const header = (name, source) => `header :regex ${sieveString(name)} ${pattern(source)}`;
  const local = (source) => `address :localpart :regex "From" ${pattern(source)}`;
  const lines = [
    '# Pelora Mail inbox tabs: labels inbound mail Primary / Newsletters / Notifications.',
    '# Generated by the tab classifier module (tabclass.js) from the same rules the page runs;',
    '# do not edit by hand.',
    '# Runs as a trusted script at the SMTP DATA stage for unauthenticated (inbound) sessions only.',
    'require ["editheader", "regex"];',
    '',
    '# Never trust a label that came from outside.',
    `deleteheader ${sieveString(TAB_HEADER)};`,
    '',
    `if ${header('Auto-Submitted', p.autoSubmitted)} { ${tag('notification')} }`,
    `elsif allof (not ${header('Subject', p.replySubject)}, ${header('Subject', p.otpSubject)}) { ${tag('notification')} }`,
    `elsif ${local(p.notifyLocal)} { ${tag('notification')} }`,
    ...(p.notifyDomain === null ? [] : [`elsif address :domain :regex "From" ${pattern(p.notifyDomain)} { ${tag('notification')} }`]),
    `elsif anyof (exists "List-Unsubscribe", exists "List-Id", ${header('Precedence', p.precedence)}) { ${tag('newsletter')} }`,
    `elsif ${local(p.noReplyLocal)} { ${tag('notification')} }`,
    `else { ${tag('primary')} }`,
  ];
  return `${lines.join('\n')}\n`;
}

// The server's stage expression: the script runs only for sessions without an SMTP login, so mail
// that users send out is never labelled.
export const STAGE_EXPRESSION = Object.freeze({
  match: Object.freeze({ 0: Object.freeze({ if: 'is_empty(authenticated_as)', then: `'${SCRIPT_NAME}'` }) }),
  else: 'false',
});
