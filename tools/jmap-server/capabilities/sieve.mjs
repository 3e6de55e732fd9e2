// Sieve scripts (RFC 9661) and the vacation response (RFC 8621 section 8), as the hosted service's
// server keeps them: one script at most is active; an active script cannot be destroyed; the
// vacation response lives in a script of its own named "vacation", which the server makes the
// active one when the response is switched on through `isEnabled`.
//
// A script that does not compile is refused with `invalidSieve` and the compiler's own text, as a
// real server refuses it, where Debian's Sieve compiler is installed.
//
// On delivery the active script runs on the new message with Debian's Sieve interpreter
// (`sieve-run.mjs`) where it is installed: folders, flags, redirects and automatic replies follow
// what it reports. Without the interpreter, mail stays where it was delivered.
import { MethodError } from '../errors.mjs';
import { applyPatch, refuse, resolveId, standardGet, standardSet } from '../standard.mjs';
import { compileSieveAsync, runSieve, sieveToolsAvailable } from '../sieve-run.mjs';

export const SIEVE = 'urn:ietf:params:jmap:sieve';
export const VACATION = 'urn:ietf:params:jmap:vacationresponse';
const SCRIPT = 'SieveScript';
const SCRIPT_PROPERTIES = ['id', 'name', 'blobId', 'isActive'];
const VACATION_PROPERTIES = ['id', 'isEnabled', 'fromDate', 'toDate', 'subject', 'textBody', 'htmlBody'];
const MAX_SCRIPT = 100000;
const VACATION_NAME = 'vacation';

const sieveLimits = {
  implementation: 'Pelora test service',
  maxSizeScriptName: 512,
  maxSizeScript: MAX_SCRIPT,
  maxNumberScripts: 16,
  maxNumberRedirects: 1,
  sieveExtensions: ['fileinto', 'mailbox', 'mailboxid', 'special-use', 'imap4flags', 'copy', 'include', 'vacation', 'envelope'],
  notificationMethods: null,
  externalLists: null,
};

function vacationOf(account) {
  const all = account.objects('VacationResponse');
  if (!all.has('singleton')) {
    all.set('singleton', { id: 'singleton', isEnabled: false, fromDate: null, toDate: null, subject: null, textBody: null, htmlBody: null });
  }
  return all.get('singleton');
}

const scripts = (account) => [...account.objects(SCRIPT).values()];
const quote = (text) => `"${String(text ?? '').replace(/[\\"]/g, (c) => `\\${c}`)}"`;

// The text of the server's own "vacation" script at the time `now`: a reply while the response's
// period lasts, nothing outside it.
function vacationText(record, now) {
  const from = record.fromDate ? Date.parse(record.fromDate) : null;
  const to = record.toDate ? Date.parse(record.toDate) : null;
  if ((from !== null && now < from) || (to !== null && now > to)) return 'keep;\n';
  return `require ["vacation"];\nvacation :days 3 :subject ${quote(record.subject || 'Out of office')} ${quote(record.textBody || '')};\n`;
}

// The compiler's complaint without its file names and closing summary: the lines that say what is
// wrong and where, e.g. "line 3: error: specified redirect address 'a;b@x.com' is invalid: …".
export function compilerText(complaint) {
  const lines = String(complaint).split('\n').map((line) => line.trim().replace(/^main: /, ''))
    .filter((line) => line && !/^(sievec|error: (validation|code generation) failed)/i.test(line));
  return lines.join('\n') || 'The script does not compile.';
}

// Another script may be included by name; the compiler reads it from a file of that name.
const INCLUDABLE = /^[A-Za-z0-9_][A-Za-z0-9_. -]{0,127}$/;

// Compiles every script a /set call brings before the call is applied (the compiler runs apart,
// so the service answers other requests meanwhile). Answers blob id -> complaint, for the scripts
// that do not compile.
async function complaintsOf(ctx, args) {
  const complaints = new Map();
  if (!sieveToolsAvailable()) return complaints;
  const all = ctx.account.objects(SCRIPT);
  const wanted = [
    ...Object.values(args.create ?? {}).map((object) => [object?.blobId, object?.name]),
    ...Object.entries(args.update ?? {}).map(([id, patch]) => [patch?.blobId, patch?.name ?? all.get(id)?.name]),
  ].filter(([blobId]) => typeof blobId === 'string');
  for (const [blobId, name] of wanted) {
    const blob = ctx.blobs.get(ctx.account.id, resolveId(ctx, blobId));
    if (!blob || blob.size > MAX_SCRIPT) continue;
    const personal = { [VACATION_NAME]: 'keep;\n' };
    for (const s of scripts(ctx.account)) {
      if (s.name !== name && typeof s.text === 'string' && INCLUDABLE.test(s.name)) personal[s.name] = s.text;
    }
    try {
      const complaint = await compileSieveAsync(blob.content.toString('utf8'), personal);
      if (complaint) complaints.set(blob, compilerText(complaint));
    } catch (error) {
      // The compiler did not run to its end: the script is kept unchecked.
      console.error(`jmap-server: ${error.message}`);
    }
  }
  return complaints;
}

function storeScript(ctx, blobId, complaints) {
  const blob = ctx.blobs.get(ctx.account.id, blobId);
  if (!blob) refuse('invalidProperties', 'No such blob.', { properties: ['blobId'] });
  if (blob.size > MAX_SCRIPT) refuse('tooLarge', 'The script is too large.');
  if (complaints.has(blob)) refuse('invalidSieve', complaints.get(blob));
  const text = blob.content.toString('utf8');
  // The script keeps a blob of its own, which outlives the upload.
  return { text, blobId: ctx.blobs.put(ctx.account.id, blob.content, 'application/sieve').blobId };
}

function activate(account, id) {
  for (const s of scripts(account)) s.isActive = s.id === id;
}

// The server's vacation script follows the response: made on first use, active while switched on.
function syncVacationScript(ctx) {
  const { account, blobs } = ctx;
  const record = vacationOf(account);
  let script = scripts(account).find((s) => s.name === VACATION_NAME);
  const text = vacationText(record, Date.now());
  if (!script) {
    script = { id: account.store.id('S'), name: VACATION_NAME, isActive: false, server: true };
    account.objects(SCRIPT).set(script.id, script);
  }
  script.text = text;
  script.blobId = blobs.put(account.id, Buffer.from(text), 'application/sieve').blobId;
  if (record.isEnabled) activate(account, script.id);
  else if (script.isActive) script.isActive = false;
  account.changed(SCRIPT);
}

export const sieveModule = {
  capability: SIEVE,
  session: () => ({}),
  account: () => ({ ...sieveLimits }),
  methods: {
    'SieveScript/get': (args, ctx) => standardGet(ctx, args, {
      type: SCRIPT,
      properties: SCRIPT_PROPERTIES,
      view: (s, properties) => Object.fromEntries(properties.map((p) => [p, s[p]])),
    }),
    'SieveScript/set': async (args, ctx) => {
      const { account } = ctx;
      const complaints = await complaintsOf(ctx, args);
      const all = account.objects(SCRIPT);
      const result = standardSet(ctx, args, {
        type: SCRIPT,
        create(object) {
          const name = object?.name;
          if (typeof name !== 'string' || name === '') refuse('invalidProperties', 'A script needs a name.', { properties: ['name'] });
          if (scripts(account).some((s) => s.name === name)) refuse('alreadyExists', `A script named ${name} exists already.`);
          const { text, blobId } = storeScript(ctx, object.blobId, complaints);
          const script = { id: account.store.id('S'), name, blobId, text, isActive: false };
          all.set(script.id, script);
          return { id: script.id, blobId, isActive: false };
        },
        update(id, patch) {
          const script = all.get(id);
          if (!script) refuse('notFound');
          const next = applyPatch({ name: script.name, blobId: script.blobId }, patch);
          if (next.blobId !== script.blobId) Object.assign(script, storeScript(ctx, next.blobId, complaints));
          if (next.name !== script.name) {
            if (scripts(account).some((s) => s.name === next.name && s.id !== id)) refuse('alreadyExists');
            script.name = next.name;
          }
          return { blobId: script.blobId };
        },
        destroy(id) {
          const script = all.get(id);
          if (!script) refuse('notFound');
          if (script.isActive) refuse('scriptIsActive', 'The active script cannot be destroyed.');
          all.delete(id);
        },
      });
      const failed = result.notCreated || result.notUpdated || result.notDestroyed;
      if (!failed && typeof args.onSuccessActivateScript === 'string') {
        const id = resolveId(ctx, args.onSuccessActivateScript);
        if (!all.has(id)) throw new MethodError('invalidArguments', 'No such script to activate.');
        activate(account, id);
        account.changed(SCRIPT);
      } else if (!failed && args.onSuccessDeactivateScript === true) {
        activate(account, null);
        account.changed(SCRIPT);
      }
      result.newState = account.state(SCRIPT);
      return result;
    },
  },
};

export const vacationModule = {
  capability: VACATION,
  session: () => ({}),
  account: () => ({}),
  methods: {
    'VacationResponse/get': (args, ctx) => {
      vacationOf(ctx.account);
      return standardGet(ctx, args, {
        type: 'VacationResponse',
        properties: VACATION_PROPERTIES,
        view: (v, properties) => Object.fromEntries(properties.map((p) => [p, v[p] ?? null])),
      });
    },
    'VacationResponse/set': (args, ctx) => {
      if (args.create || args.destroy?.length) throw new MethodError('invalidArguments', 'The vacation response can only be updated.');
      vacationOf(ctx.account);
      const result = standardSet(ctx, { update: args.update }, {
        type: 'VacationResponse',
        update(id, patch) {
          if (id !== 'singleton') refuse('notFound');
          const record = vacationOf(ctx.account);
          const unknown = Object.keys(patch).filter((k) => !VACATION_PROPERTIES.includes(k) || k === 'id');
          if (unknown.length) refuse('invalidProperties', `Cannot set ${unknown.join(', ')}.`, { properties: unknown });
          Object.assign(record, applyPatch(record, patch));
          return null;
        },
      });
      if (result.updated) syncVacationScript(ctx);
      return result;
    },
  },
};

let toolsKnown = null;
function tools() {
  toolsKnown ??= sieveToolsAvailable();
  return toolsKnown;
}

// Runs the account's active script on a message just delivered to its Inbox and files it as the
// script says. Answers what happened: {folders, keywords, redirects, replies} or null when no
// script ran.
export function filterDelivered(account, email, { blobs, outbox, now = Date.now(), mailboxes }) {
  const active = scripts(account).find((s) => s.isActive);
  if (!active || !tools()) return null;
  const personal = {};
  for (const s of scripts(account)) {
    if (s.id === active.id) continue;
    personal[s.name] = s.name === VACATION_NAME && s.server ? vacationText(vacationOf(account), now) : s.text;
  }
  const mainText = active.name === VACATION_NAME && active.server ? vacationText(vacationOf(account), now) : active.text;
  let report;
  try {
    report = runSieve({ script: mainText, raw: blobs.get(account.id, email.blobId).content, personal });
  } catch (e) {
    globalThis.console?.error(`sieve: ${e.message}`);
    return null;
  }
  const byName = (name) => (name === 'INBOX' ? mailboxes.inbox : mailboxes.byName(name)) ?? mailboxes.inbox;
  const folders = new Set();
  const keywords = new Set();
  const filing = [...report.actions.filter((a) => a.kind === 'fileinto'), ...(report.keep ? [report.keep] : [])];
  for (const action of filing) {
    folders.add(byName(action.folder).id);
    for (const flag of action.flags) keywords.add(flag.toLowerCase() === '\\seen' ? '$seen' : flag.toLowerCase());
  }
  if (folders.size === 0) folders.add(mailboxes.inbox.id);
  const redirects = report.actions.filter((a) => a.kind === 'redirect').map((a) => a.to);
  const replies = report.actions.filter((a) => a.kind === 'vacation');
  email.mailboxIds = Object.fromEntries([...folders].map((id) => [id, true]));
  email.keywords = { ...email.keywords, ...Object.fromEntries([...keywords].map((k) => [k, true])) };
  const sender = email.from?.[0]?.email ?? null;
  for (const to of redirects) outbox.push({ accountId: account.id, redirect: true, emailId: email.id, envelope: { rcptTo: [{ email: to }] } });
  for (const reply of replies) {
    if (sender) outbox.push({ accountId: account.id, autoReply: true, emailId: email.id, subject: reply.subject ?? null, envelope: { rcptTo: [{ email: sender }] } });
  }
  account.changed('Email');
  account.changed('Mailbox');
  return { folders: [...folders], keywords: [...keywords], redirects, replies: replies.length };
}

// The folders a delivery may be filed into: the Inbox and the others by name.
export function deliveryFolders(account) {
  const all = [...account.objects('Mailbox').values()];
  return { inbox: all.find((m) => m.role === 'inbox'), byName: (name) => all.find((m) => m.name === name) };
}

// Adds a script directly (for seeding): stored as a blob of its own; `active` makes it the active one.
export function addScript(account, blobs, { name, text, active = false }) {
  const script = { id: account.store.id('S'), name, text, isActive: false, blobId: blobs.put(account.id, Buffer.from(text), 'application/sieve').blobId };
  account.objects(SCRIPT).set(script.id, script);
  if (active) activate(account, script.id);
  account.changed(SCRIPT);
  return script;
}
