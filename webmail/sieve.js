// Rules, blocked senders and the out-of-office switch, kept as one Sieve script (RFC 5228) on the
// hosted mail server through JMAP (`SieveScript`, RFC 9661; `VacationResponse`, RFC 8621 section 8).
//
// The server keeps the vacation response as a script of its own ("vacation") and would make it the
// active one when `isEnabled` is switched on, turning the rules off. So the managed script "pelora" is
// always the active one, the vacation record is always stored with `isEnabled` false, and the reply
// runs through an include of "vacation" inside the managed script. The settings themselves travel in
// one comment line of the script, so the page reads back exactly what it wrote.
//
// The pure part (settings, rule checks, blocked entries, building and reading the script) comes
// first; `SieveStore` loads and saves the script, its activation and the vacation text together.

export const MANAGED = 'pelora';
export const VACATION_SCRIPT = 'vacation';
export const META = '# pelora-meta: ';
export const FIELDS = ['from', 'to', 'subject'];
export const ACTIONS = ['move', 'label', 'read', 'forward'];
export const MAX_CONTACTS = 3000;
export const MAX_RULES = 100;
export const MAX_BLOCKED = 1000;
export const SIEVE_CAPABILITIES = ['urn:ietf:params:jmap:sieve', 'urn:ietf:params:jmap:vacationresponse'];
const HEAD_COMMENT = '# Managed by Pelora Mail (Settings → Rules, Blocked senders, Out of office). Edits here are overwritten.';
const SCRIPT_FILE = 'pelora.sieve';
const SCRIPT_TYPE = 'application/sieve';

export function emptyMeta() {
  return { v: 1, rules: [], blocked: [], vacation: { on: false, contactsOnly: false }, userScript: null };
}

// A Sieve quoted string: control characters other than tab and line feed dropped, backslash and
// double quote escaped.
export function q(text) {
  const clean = String(text ?? '').replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, '');
  return `"${clean.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

export function qList(items) {
  return `[${items.map(q).join(', ')}]`;
}

const LOCAL = '[^\\s@<>"]+';
const ADDRESS = new RegExp(`^${LOCAL}@[^\\s@<>"]+\\.[^\\s@<>"]+$`);
const DOMAIN = /^[a-z0-9-]+(\.[a-z0-9-]+)+$/;

function isAddress(text) {
  if (!ADDRESS.test(text)) return false;
  const host = text.slice(text.indexOf('@') + 1);
  return host.split('.').every((part) => part !== '');
}

// A blocked entry: a lower-case address, or "@" and a lower-case domain; null when it is neither.
export function normaliseBlocked(entry) {
  let text = String(entry ?? '').trim().toLowerCase();
  const bracketed = [...text.matchAll(/<([^<>]*)>/g)];
  if (bracketed.length > 0) text = bracketed[bracketed.length - 1][1].trim();
  if (isAddress(text)) return text;
  const domain = text.startsWith('@') ? text.slice(1) : text;
  return DOMAIN.test(domain) ? `@${domain}` : null;
}

export function isEmail(text) {
  const value = String(text ?? '').trim();
  return isAddress(value) && !value.slice(value.indexOf('@')).includes(',');
}

// A mailbox as SMTP writes it (RFC 5321 section 4.1.2): a local part of dot-separated atoms of
// ASCII letters, digits and the atom's symbols, and a domain of letter-digit-hyphen labels. The
// server's Sieve compiler refuses a redirect to anything else, and one refused address stops the
// whole script, so a forwarding target must be such a mailbox.
const ATOM = "[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+";
const LABEL = '[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?';
const MAILBOX = new RegExp(`^${ATOM}(?:\\.${ATOM})*@${LABEL}(?:\\.${LABEL})+$`);

export function isMailbox(text) {
  const value = String(text ?? '').trim();
  return value.length <= 254 && MAILBOX.test(value) && value.indexOf('@') <= 64;
}

export function ruleProblems(rule, { mailboxIds, labelIds } = {}) {
  const problems = [];
  const target = String(rule?.target ?? '');
  if (!FIELDS.includes(rule?.field)) problems.push('Choose From, To or Subject.');
  if (String(rule?.value ?? '').trim() === '') problems.push('Type the text to look for.');
  if (!ACTIONS.includes(rule?.action)) problems.push('Choose what to do.');
  const outside = (set) => set && !(set instanceof Set ? set.has(target) : set.includes(target));
  if (rule?.action === 'move' && (!target || outside(mailboxIds))) problems.push('Choose a folder.');
  if (rule?.action === 'label' && (!target || outside(labelIds))) problems.push('Choose a label.');
  if (rule?.action === 'forward' && !(isEmail(target) && isMailbox(target))) problems.push('Type the address to forward to.');
  return problems;
}

export function isEmpty(meta) {
  return !(meta?.rules?.length > 0) && !(meta?.blocked?.length > 0) && !meta?.vacation?.on;
}

export function newRuleId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 4; i += 1) tail += Math.floor(random() * 36).toString(36);
  return `${now.toString(36)}${tail}`;
}

function complete(meta) {
  const base = emptyMeta();
  const m = meta ?? {};
  return {
    v: 1,
    rules: Array.isArray(m.rules) ? m.rules : base.rules,
    blocked: Array.isArray(m.blocked) ? m.blocked : base.blocked,
    vacation: { on: Boolean(m.vacation?.on), contactsOnly: Boolean(m.vacation?.contactsOnly) },
    userScript: typeof m.userScript === 'string' ? m.userScript : null,
  };
}

function ruleTest(rule) {
  const value = q(String(rule.value).trim());
  if (rule.field === 'from') return `header :contains "from" ${value}`;
  if (rule.field === 'to') return `header :contains ["to", "cc"] ${value}`;
  return `header :contains "subject" ${value}`;
}

function ruleAction(rule, ctx) {
  const target = String(rule.target ?? '');
  switch (rule.action) {
    case 'move':
      return `fileinto :mailboxid ${q(target)} ${q(ctx.mailboxName?.(target) ?? 'INBOX')};`;
    case 'label':
      return `addflag ${q(`$pm_${target}`)};`;
    case 'read':
      return 'addflag "\\\\Seen";';
    default:
      return `redirect :copy ${q(target.trim())};`;
  }
}

function contactList(contacts) {
  const seen = new Set();
  for (const raw of contacts ?? []) {
    const address = String(raw ?? '').trim().toLowerCase();
    if (isEmail(address)) seen.add(address);
    if (seen.size >= MAX_CONTACTS) break;
  }
  return [...seen];
}

// The script for the settings; `ctx`: `junkId`, `mailboxName(id)`, `contacts`.
export function buildScript(meta, ctx = {}) {
  const m = complete(meta);
  const blocked = m.blocked.map(normaliseBlocked).filter(Boolean);
  const addresses = blocked.filter((b) => !b.startsWith('@'));
  const domains = blocked.filter((b) => b.startsWith('@')).map((b) => b.slice(1));
  const junkName = ctx.junkId ? ctx.mailboxName?.(ctx.junkId) : null;
  const bySpecialUse = blocked.length > 0 && !ctx.junkId;
  const require = ['include', 'fileinto', 'mailbox', 'mailboxid', 'imap4flags', 'copy'];
  if (bySpecialUse) require.push('special-use');
  const lines = [
    `require ${qList(require)};`,
    `${META}${JSON.stringify(m)}`,
    HEAD_COMMENT,
  ];
  if (blocked.length > 0) {
    const tests = [];
    if (addresses.length) tests.push(`address :is "from" ${qList(addresses)}`);
    if (domains.length) tests.push(`address :domain :is "from" ${qList(domains)}`);
    lines.push('', '# Blocked senders', `if anyof (${tests.join(', ')}) {`, '  addflag "$junk";');
    lines.push(ctx.junkId
      ? `  fileinto :mailboxid ${q(ctx.junkId)} ${q(junkName ?? 'Junk Mail')};`
      : '  fileinto :specialuse "\\\\Junk" "Junk Mail";');
    lines.push('  stop;', '}');
  }
  if (m.vacation.on) {
    lines.push('', '# Out of office', 'if not anyof (exists "list-id", header :is "precedence" ["bulk", "list", "junk"]) {');
    const include = 'include :personal :optional "vacation";';
    if (m.vacation.contactsOnly) {
      const contacts = contactList(ctx.contacts);
      lines.push(contacts.length ? `  if address :is "from" ${qList(contacts)} {` : '  if false {', `    ${include}`, '  }');
    } else {
      lines.push(`  ${include}`);
    }
    lines.push('}');
  }
  const active = m.rules.filter((r) => r && r.enabled !== false && ruleProblems(r).length === 0);
  if (active.length > 0) {
    const flagging = active.filter((r) => r.action === 'label' || r.action === 'read');
    const others = active.filter((r) => r.action === 'move' || r.action === 'forward');
    lines.push('', '# Rules');
    for (const rule of [...flagging, ...others]) lines.push(`if ${ruleTest(rule)} {`, `  ${ruleAction(rule, ctx)}`, '}');
  }
  if (m.userScript && m.userScript !== MANAGED && m.userScript !== VACATION_SCRIPT) {
    lines.push('', '# Your own script, kept as it was', `include :personal :optional ${q(m.userScript)};`);
  }
  return `${lines.join('\n')}\n`;
}

// The settings of a script this program wrote, or null.
export function parseMeta(text) {
  const line = String(text ?? '').split(/\r?\n/).find((l) => l.startsWith(META));
  if (line === undefined) return null;
  let value;
  try {
    value = JSON.parse(line.slice(META.length));
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const blocked = Array.isArray(value.blocked)
    ? value.blocked.map(normaliseBlocked).filter(Boolean).slice(0, MAX_BLOCKED)
    : [];
  return {
    v: 1,
    rules: Array.isArray(value.rules) ? value.rules.slice(0, MAX_RULES) : [],
    blocked,
    vacation: { on: Boolean(value.vacation?.on), contactsOnly: Boolean(value.vacation?.contactsOnly) },
    userScript: typeof value.userScript === 'string' ? value.userScript : null,
  };
}

// --- the server store ---

function refusal(responses) {
  for (const [, result] of responses) {
    const failed = [result?.notCreated, result?.notUpdated, result?.notDestroyed]
      .flatMap((m) => Object.values(m ?? {}))[0];
    if (failed) {
      return failed.description
        ? `The mail server didn't accept the rules: ${failed.description}`
        : 'The mail server did not save this.';
    }
  }
  return null;
}

export class SieveStore {
  constructor(client) {
    this.client = client;
    this.meta = emptyMeta();
    this.scripts = [];
    this.vacation = null;
    this.paused = false;
  }

  get supported() {
    const c = this.client;
    return Boolean(c) && !c.external && SIEVE_CAPABILITIES.every((urn) => c.has?.(urn));
  }

  script(name) {
    return this.scripts.find((s) => s.name === name);
  }

  async run(calls) {
    const responses = await this.client.call(calls, SIEVE_CAPABILITIES);
    const problem = refusal(responses);
    if (problem) throw new Error(problem);
    return responses;
  }

  async load() {
    const accountId = this.client.accountId;
    const responses = await this.run([
      ['SieveScript/get', { accountId, ids: null, properties: ['id', 'name', 'isActive', 'blobId'] }, 's'],
      ['VacationResponse/get', { accountId, ids: ['singleton'] }, 'v'],
    ]);
    const of = (id) => responses.find((r) => r[2] === id)?.[1];
    const scripts = (of('s')?.list ?? []).filter((s) => s && typeof s.name === 'string');
    const vacation = of('v')?.list?.[0] ?? { id: 'singleton', isEnabled: false };
    const managed = scripts.find((s) => s.name === MANAGED);
    let meta = emptyMeta();
    if (managed) {
      const blob = await this.client.getBlob(managed.blobId, SCRIPT_FILE, SCRIPT_TYPE);
      meta = parseMeta(await blob.text()) ?? emptyMeta();
    }
    const active = scripts.find((s) => s.isActive);
    const paused = Boolean(managed && active && active.name !== MANAGED);
    if (active && active.name !== MANAGED) {
      if (active.name === VACATION_SCRIPT) meta.vacation.on = true;
      else meta.userScript = active.name;
    } else if (!active && vacation.isEnabled === true) {
      meta.vacation.on = true;
    }
    this.scripts = scripts;
    this.vacation = vacation;
    this.paused = paused;
    this.meta = meta;
    return meta;
  }

  async save(meta, ctx = {}, vacation) {
    const accountId = this.client.accountId;
    const calls = [];
    // A reply another program switched on through `isEnabled` is switched off there once the
    // managed script has adopted it, so it never comes back as on by itself.
    if (vacation || this.vacation?.isEnabled === true) {
      calls.push(['VacationResponse/set', { accountId, update: { singleton: { ...vacation, isEnabled: false } } }, 'v']);
    }
    const managed = this.script(MANAGED);
    if (isEmpty(meta)) {
      if (managed) {
        // An active script cannot be destroyed: hand the activation back first, then destroy.
        const own = meta?.userScript ? this.script(meta.userScript) : null;
        const activation = own && own.id !== managed.id
          ? { onSuccessActivateScript: own.id }
          : { onSuccessDeactivateScript: true };
        if (own || managed.isActive) calls.push(['SieveScript/set', { accountId, ...activation }, 'a']);
        calls.push(['SieveScript/set', { accountId, destroy: [managed.id] }, 'd']);
      }
      if (calls.length) await this.run(calls);
      await this.load();
      return;
    }
    const text = buildScript(meta, ctx);
    const file = new File([text], SCRIPT_FILE, { type: SCRIPT_TYPE });
    const { blobId } = await this.client.upload(file);
    calls.push(managed
      ? ['SieveScript/set', { accountId, update: { [managed.id]: { blobId } }, onSuccessActivateScript: managed.id }, 's']
      : ['SieveScript/set', { accountId, create: { m: { name: MANAGED, blobId } }, onSuccessActivateScript: '#m' }, 's']);
    await this.run(calls);
    await this.load();
  }
}
