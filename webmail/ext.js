// Mail accounts of other providers, served by the desktop program's own mail engine through the
// shell's `ext_` commands. `ExtMail` offers the mail screens the same operations, argument forms,
// result shapes and error classes as the hosted client `Jmap`, so a screen serves either account
// alike; screens test `external` before using what only the hosted client has. The module also
// holds what the form for adding such an account needs: the provider presets, the guess of server
// settings from an address (improved by a look-up of the domain's mail exchangers), the connection
// test and the storing and forgetting of the password.
import { AuthError, OfflineError } from './client.js';

// --- settings: the providers' mail domains, servers and help pages, and the DNS resolver ---------

// Every host name, domain and web address this module names. The resolver's origin is a build
// setting: the program's build rewrites this one literal to the configured origin before it digests
// the scripts (the page's security policy allows the same origin), so it must stay written out whole.
export const PROVIDER_SETTINGS = deepFreeze({
  resolverOrigin: 'https://cloudflare-dns.com',
  gmail: {
    domains: ['gmail.com', 'googlemail.com'],
    imapHost: 'imap.gmail.com',
    smtpHost: 'smtp.gmail.com',
    appPasswordPage: 'myaccount.google.com/apppasswords',
    // Google Workspace: the mail exchangers lie under Google's main domain or its older mail domain.
    mxDomains: ['google.com', 'googlemail.com'],
  },
  yahoo: {
    names: ['yahoo', 'ymail', 'rocketmail'],
    imapHost: 'imap.mail.yahoo.com',
    smtpHost: 'smtp.mail.yahoo.com',
    helpUrl: 'https://login.yahoo.com/account/security',
    mxDomains: ['yahoodns.net'],
  },
  icloud: {
    domains: ['icloud.com', 'me.com', 'mac.com'],
    imapHost: 'imap.mail.me.com',
    smtpHost: 'smtp.mail.me.com',
    accountSite: 'account.apple.com',
    mxDomains: ['mail.icloud.com'],
  },
  outlook: {
    names: ['outlook', 'hotmail', 'live', 'msn'],
    imapHost: 'outlook.office365.com',
    smtpHost: 'smtp-mail.outlook.com',
    helpUrl: 'https://account.microsoft.com/security',
  },
  microsoft365: {
    imapHost: 'outlook.office365.com',
    smtpHost: 'smtp.office365.com',
    mxDomains: ['mail.protection.outlook.com'],
  },
  zoho: {
    names: ['zoho', 'zohomail'],
    imapHost: 'imap.zoho.com',
    smtpHost: 'smtp.zoho.com',
    helpUrl: 'https://accounts.zoho.com',
    // Zoho's business servers by region; the region is what follows Zoho's name in the mail
    // exchanger's domain.
    regions: {
      com: { mxDomain: 'zoho.com', imapHost: 'imappro.zoho.com', smtpHost: 'smtppro.zoho.com' },
      eu: { mxDomain: 'zoho.eu', imapHost: 'imappro.zoho.eu', smtpHost: 'smtppro.zoho.eu' },
      in: { mxDomain: 'zoho.in', imapHost: 'imappro.zoho.in', smtpHost: 'smtppro.zoho.in' },
      'com.au': { mxDomain: 'zoho.com.au', imapHost: 'imappro.zoho.com.au', smtpHost: 'smtppro.zoho.com.au' },
      'com.cn': { mxDomain: 'zoho.com.cn', imapHost: 'imappro.zoho.com.cn', smtpHost: 'smtppro.zoho.com.cn' },
      jp: { mxDomain: 'zoho.jp', imapHost: 'imappro.zoho.jp', smtpHost: 'smtppro.zoho.jp' },
      sa: { mxDomain: 'zoho.sa', imapHost: 'imappro.zoho.sa', smtpHost: 'smtppro.zoho.sa' },
      ca: { mxDomain: 'zohocloud.ca', imapHost: 'imappro.zohocloud.ca', smtpHost: 'smtppro.zohocloud.ca' },
    },
  },
  godaddy: {
    imapHost: 'imap.secureserver.net',
    smtpHost: 'smtpout.secureserver.net',
    mxDomains: ['secureserver.net'],
  },
});

function deepFreeze(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

// --- calling the engine -------------------------------------------------------------------------

const NOT_IN_BROWSER = 'Other email accounts work in the Pelora Mail app.';
const NO_ANSWER = 'The mail server did not answer.';
// Engine texts of this kind mean the provider refused the password, or none is saved.
const REFUSED = /password|authenticat|credentials|login failed|app password/i;
// Engine texts of this kind mean the message is gone (moved, deleted, or its folder removed).
const GONE = /not found|no such|doesn't exist|no longer there/i;

const shell = () => globalThis.__SHELL__ ?? null;

// Whether this page can use accounts of other providers (inside the desktop program).
export function extSupported() {
  return typeof shell()?.invokeCommand === 'function';
}

// Calls one engine command. Failures reach the caller as `OfflineError` (the device is offline;
// nothing is called), `AuthError` (a refused or missing password) or a plain error with the
// engine's text.
async function call(command, args) {
  if (!extSupported()) throw new Error(NOT_IN_BROWSER);
  if (globalThis.navigator?.onLine === false) throw new OfflineError();
  try {
    return await shell().invokeCommand(command, args);
  } catch (failure) {
    const text = String((typeof failure === 'string' ? failure : failure?.message) || '');
    if (!text) throw new Error(NO_ANSWER);
    if (REFUSED.test(text)) throw new AuthError(text);
    throw new Error(text);
  }
}

// --- identifiers --------------------------------------------------------------------------------

// A message id is its folder's path, SEP and its UID; an attachment's is the message id, SEP and the
// part's id. The paths are the server's own, so the separator is a character no path holds.
export const SEP = '\u0001';
const LOCAL = 'local:';

// A message id cut at its last separator: the folder's path and the UID.
export function splitId(id) {
  const text = String(id ?? '');
  const cut = text.lastIndexOf(SEP);
  return { folder: cut < 0 ? '' : text.slice(0, cut), uid: Number(text.slice(cut + 1)) };
}

// An attachment's id cut into its message's folder and UID and the part's id.
function splitBlobId(blobId) {
  const text = String(blobId ?? '');
  const cut = text.lastIndexOf(SEP);
  return { ...splitId(cut < 0 ? '' : text.slice(0, cut)), partId: text.slice(cut + 1) };
}

const idOf = (folder, uid) => `${folder}${SEP}${uid}`;

// The UIDs of the ids grouped by folder, the folders in the order of their first id.
function byFolder(ids) {
  const groups = new Map();
  for (const id of ids ?? []) {
    const { folder, uid } = splitId(id);
    if (!groups.has(folder)) groups.set(folder, []);
    groups.get(folder).push(uid);
  }
  return groups;
}

// --- the mail client ----------------------------------------------------------------------------

export const MAX_UPLOAD = 25000000;
const TOO_LARGE = ' is too large. The largest you can attach is 25 MB.';
// A file picked for this message but forgotten since (the message it was picked for was sent).
const FILE_GONE = 'This file is no longer available. Attach it again.';
const OCTET = 'application/octet-stream';
const BASE64_SLICE = 32768;

// The keywords these accounts know, and the engine's names of their flags.
export const KW = Object.freeze({ $seen: 'seen', $flagged: 'flagged', $answered: 'answered' });
const LISTED_FLAGS = [['$seen', 'seen'], ['$flagged', 'flagged'], ['$answered', 'answered'], ['$draft', 'draft']];

// Base64 (standard alphabet, padded) of bytes. The bytes become the encoder's text slice by slice, so
// no call gets more arguments than the script engine allows.
export function toBase64(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = '';
  for (let i = 0; i < view.length; i += BASE64_SLICE) {
    binary += String.fromCharCode.apply(null, view.subarray(i, i + BASE64_SLICE));
  }
  return btoa(binary);
}

export class ExtMail {
  // `config` is the account's record as the saved sign-in keeps it; it goes unchanged with every
  // command.
  constructor(config) {
    this.config = config ?? {};
    this.username = String(this.config.email ?? '');
    this.auth = '';
    this.external = true;
    this.maxUpload = MAX_UPLOAD;
    this.local = new Map();
    this.n = 0;
    this.folders = [];
    this.kw = new Map();
  }

  // Connecting lists the account's folders; a refused listing refuses the account.
  async connect() {
    await this.mailboxes();
  }

  // There is no live-update stream: the screens poll.
  watch({ onStatus } = {}) {
    if (typeof onStatus === 'function') onStatus(false);
    return () => {};
  }

  // --- folders ---

  async mailboxes() {
    const folders = await call('ext_folders', { config: this.config });
    this.folders = Array.isArray(folders) ? folders : [];
    return this.folders.filter((folder) => folder.selectable !== false).map((folder, index) => ({
      id: folder.path,
      name: folder.role === 'inbox' ? 'Inbox' : folder.name,
      parentId: null,
      role: folder.role ?? null,
      sortOrder: index,
      totalEmails: folder.total ?? 0,
      unreadEmails: folder.unread ?? 0,
    }));
  }

  folderByRole(role) {
    return this.folders.find((folder) => folder.role === role)?.path;
  }

  // --- lists ---

  async listEmails({ mailboxId, text, position = 0, limit = 50 } = {}) {
    const folder = mailboxId || (this.folderByRole('inbox') ?? 'INBOX');
    const from = position ?? 0;
    const page = await call('ext_list', {
      config: this.config, folder, position: from, limit, search: text || null,
    });
    const emails = (page?.items ?? []).map((item) => {
      const id = idOf(folder, item.uid);
      const keywords = {};
      for (const [keyword, flag] of LISTED_FLAGS) if (item[flag] === true) keywords[keyword] = true;
      this.kw.set(id, { ...keywords });
      return {
        id,
        threadId: null,
        mailboxIds: { [folder]: true },
        keywords,
        from: item.from,
        to: item.to,
        subject: item.subject,
        receivedAt: item.date ?? null,
        preview: item.preview || '',
        hasAttachment: item.hasAttachment,
        size: item.size,
      };
    });
    return { total: page?.total ?? 0, position: from, emails };
  }

  // The UIDs the engine reports unread in the Inbox, as message ids.
  async unreadIds() {
    const answer = await call('ext_unseen', { config: this.config });
    const inbox = this.folderByRole('inbox') ?? 'INBOX';
    return (answer?.uids ?? []).map((uid) => idOf(inbox, uid));
  }

  async recentAddresses() {
    return [];
  }

  // --- messages ---

  // The message, or undefined when it is gone. Its keywords are those the last listing showed.
  async getEmail(id) {
    const { folder, uid } = splitId(id);
    let m;
    try {
      m = await call('ext_get', { config: this.config, folder, uid });
    } catch (error) {
      if (GONE.test(error?.message ?? '')) return undefined;
      throw error;
    }
    const bodyValues = {};
    const htmlBody = [];
    const textBody = [];
    if (m.html !== null && m.html !== undefined) {
      bodyValues.h = { value: m.html };
      htmlBody.push({ partId: 'h', type: 'text/html' });
    }
    if (m.text !== null && m.text !== undefined) {
      bodyValues.t = { value: m.text };
      textBody.push({ partId: 't', type: 'text/plain' });
      // Without HTML the reader shows the plain text.
      if (htmlBody.length === 0) htmlBody.push({ partId: 't', type: 'text/plain' });
    }
    const attachments = (m.attachments ?? []).map((a) => ({
      blobId: idOf(id, a.partId),
      name: a.name,
      type: a.type,
      size: a.size,
      cid: a.cid ?? null,
    }));
    return {
      id,
      threadId: null,
      mailboxIds: { [folder]: true },
      keywords: { ...(this.kw.get(id) ?? {}) },
      from: m.from,
      to: m.to,
      cc: m.cc,
      bcc: [],
      replyTo: m.replyTo,
      subject: m.subject,
      sentAt: m.date ?? null,
      receivedAt: m.date ?? null,
      messageId: m.messageId,
      inReplyTo: m.inReplyTo,
      references: m.references,
      htmlBody,
      textBody,
      bodyValues,
      hasAttachment: attachments.length > 0,
      attachments,
    };
  }

  // Sender and subject of each message, in order; messages that cannot be read are left out.
  async summaries(ids) {
    const out = [];
    for (const id of ids ?? []) {
      let email;
      try {
        email = await this.getEmail(id);
      } catch {
        continue;
      }
      if (email) out.push({ id, from: email.from, subject: email.subject });
    }
    return out;
  }

  async identities() {
    return [{ id: 'ext', email: this.username, name: this.config.name || '', htmlSignature: '', textSignature: '' }];
  }

  // --- changes: one command per folder, one after another; the first failure ends the operation ---

  async #perFolder(ids, command, extra) {
    for (const [folder, uids] of byFolder(ids)) {
      await call(command, { config: this.config, folder, uids, ...extra });
    }
  }

  // Only the keywords these accounts know change anything; labels and the like are left alone.
  async setKeyword(ids, keyword, on) {
    const flag = Object.hasOwn(KW, keyword) ? KW[keyword] : null;
    if (!flag) return;
    await this.#perFolder(ids, 'ext_flags', { flag, on: Boolean(on) });
    for (const id of ids ?? []) {
      const keywords = this.kw.get(id) ?? {};
      if (on) keywords[keyword] = true;
      else delete keywords[keyword];
      this.kw.set(id, keywords);
    }
  }

  async move(ids, fromMailboxId, toMailboxId) {
    await this.#perFolder(ids, 'ext_move', { target: toMailboxId });
  }

  // A plain move: these servers learn nothing from a junk keyword.
  async reportJunk(ids, fromMailboxId, toMailboxId) {
    await this.move(ids, fromMailboxId, toMailboxId);
  }

  async destroy(ids) {
    await this.#perFolder(ids, 'ext_delete');
  }

  // --- files ---

  // A file picked for sending stays on the device until the message is sent.
  async upload(file, { onProgress } = {}) {
    if ((file?.size ?? 0) > this.maxUpload) throw new Error(`${file?.name || 'This file'}${TOO_LARGE}`);
    this.n += 1;
    const blobId = `${LOCAL}${this.n}`;
    this.local.set(blobId, file);
    if (typeof onProgress === 'function') onProgress(1);
    return { blobId, type: file?.type || OCTET, size: file?.size ?? 0 };
  }

  async getBlob(blobId, name, type) {
    const id = String(blobId ?? '');
    if (id.startsWith(LOCAL)) {
      const file = this.local.get(id);
      if (!file) throw new Error(FILE_GONE);
      return file;
    }
    const { folder, uid, partId } = splitBlobId(id);
    const bytes = await call('ext_attachment', { config: this.config, folder, uid, partId });
    return new File([bytes], name || 'file', { type: type || OCTET });
  }

  // An object URL of the content; the caller revokes it.
  async fetchBlob(blobId, name, type) {
    return URL.createObjectURL(await this.getBlob(blobId, name, type));
  }

  async avatar() {
    return null;
  }

  async labels() {
    return [];
  }

  // --- drafts and sending ---

  // The message to send or save, built from the compose dialog's fields. Files are read one after
  // another: picked ones from the device, forwarded parts from their message.
  async _message(fields = {}) {
    const files = [];
    const read = async (entry) => toBase64(await (await this.getBlob(entry.blobId, entry.name, entry.type)).arrayBuffer());
    for (const a of fields.attachments ?? []) {
      files.push({ name: a.name ?? '', type: a.type ?? '', data: await read(a) });
    }
    for (const p of fields.inline ?? []) {
      files.push({ name: p.name ?? '', type: p.type ?? '', cid: p.cid ?? null, data: await read(p) });
    }
    return {
      from: { name: fields.identity?.name || this.config.name || '', email: this.username },
      to: fields.to ?? [],
      cc: fields.cc ?? [],
      bcc: fields.bcc ?? [],
      subject: fields.subject || '',
      html: fields.html || null,
      text: fields.text || '',
      inReplyTo: fields.inReplyTo ?? [],
      references: fields.references ?? [],
      attachments: files,
    };
  }

  // Saves a new draft in the Drafts folder; the engine then removes the one it replaces. Answers the
  // new draft's id, or null when the server did not tell its UID.
  async saveDraft(fields, replaceId) {
    const msg = await this._message(fields);
    const drafts = this.folderByRole('drafts');
    let replaceUid = null;
    if (replaceId) {
      const { folder, uid } = splitId(replaceId);
      // The engine removes the replaced draft by its UID in the Drafts folder for good; a message
      // of another folder must not lend its UID to whatever has it there.
      if (drafts === undefined || folder === drafts) replaceUid = uid;
    }
    const uid = await call('ext_save_draft', { config: this.config, msg, replaceUid });
    return Number.isInteger(uid) ? idOf(drafts ?? 'Drafts', uid) : null;
  }

  async deleteDraft(id) {
    if (!id) return;
    await this.destroy([id]);
  }

  // Sends at once (there is no hold, so nothing to call back), then removes the draft it came from.
  // Answers {copySaved: false} when the message went out but its copy could not be filed in Sent.
  async send(fields = {}) {
    const msg = await this._message(fields);
    const answer = await call('ext_send', { config: this.config, msg });
    if (fields.replaceDraftId) {
      try {
        await this.deleteDraft(fields.replaceDraftId);
      } catch {
        // The sent message is what matters; a leftover draft can be deleted by hand.
      }
    }
    for (const a of fields.attachments ?? []) {
      if (String(a.blobId ?? '').startsWith(LOCAL)) this.local.delete(a.blobId);
    }
    return answer?.copySaved === false ? { copySaved: false } : undefined;
  }
}

// --- the account form: connection test and password ---------------------------------------------

export function testAccount(config, secret) {
  return call('ext_test', { config, secret });
}

export async function storeSecret(id, secret) {
  await call('ext_set_secret', { id, secret });
}

// Closes the account's connection and removes its stored password. Never fails.
export async function forgetAccount(id) {
  try {
    await call('ext_forget', { id: String(id ?? '') });
  } catch {
    // Nothing more to do on the device.
  }
}

// --- provider presets and server guesses --------------------------------------------------------

const server = (host, port, security) => ({ host, port, security });
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const oneOf = (texts) => `(?:${texts.map(escape).join('|')})`;
// An address at one of these domains.
const atDomain = (domains) => new RegExp(`@${oneOf(domains)}$`, 'i');
// An address at one of these names, a dot, then any letters and dots (yahoo.co.uk and the like).
const atName = (names) => new RegExp(`@${oneOf(names)}\\.[a-z.]+$`, 'i');
// A mail exchanger under one of these domains; the domain is captured.
const underDomain = (domains) => new RegExp(`\\.(${domains.map(escape).join('|')})$`, 'i');

const S = PROVIDER_SETTINGS;

export const PROVIDERS = deepFreeze([
  {
    key: 'gmail',
    name: 'Gmail',
    match: atDomain(S.gmail.domains),
    imap: server(S.gmail.imapHost, 993, 'tls'),
    smtp: server(S.gmail.smtpHost, 465, 'tls'),
    help: `Gmail needs an app password: turn on 2-Step Verification, then open ${S.gmail.appPasswordPage} and create one for Pelora Mail.`,
    helpUrl: `https://${S.gmail.appPasswordPage}`,
  },
  {
    key: 'yahoo',
    name: 'Yahoo Mail',
    match: atName(S.yahoo.names),
    imap: server(S.yahoo.imapHost, 993, 'tls'),
    smtp: server(S.yahoo.smtpHost, 465, 'tls'),
    help: 'Yahoo needs an app password: Account security → Generate app password.',
    helpUrl: S.yahoo.helpUrl,
  },
  {
    key: 'icloud',
    name: 'iCloud Mail',
    match: atDomain(S.icloud.domains),
    imap: server(S.icloud.imapHost, 993, 'tls'),
    smtp: server(S.icloud.smtpHost, 587, 'starttls'),
    help: `iCloud needs an app-specific password: ${S.icloud.accountSite} → Sign-In and Security → App-Specific Passwords.`,
    helpUrl: `https://${S.icloud.accountSite}`,
    userIsLocal: true,
  },
  {
    key: 'outlook',
    name: 'Outlook / Hotmail',
    match: atName(S.outlook.names),
    imap: server(S.outlook.imapHost, 993, 'tls'),
    smtp: server(S.outlook.smtpHost, 587, 'starttls'),
    help: 'Microsoft now asks apps to use "Sign in with Microsoft", which is coming to Pelora Mail. ' +
      'Until then, an app password may work if your account has one.',
    helpUrl: S.outlook.helpUrl,
  },
  {
    key: 'zoho',
    name: 'Zoho Mail',
    match: atName(S.zoho.names),
    imap: server(S.zoho.imapHost, 993, 'tls'),
    smtp: server(S.zoho.smtpHost, 465, 'tls'),
    help: 'If you use two-factor sign-in on Zoho, create an application-specific password in Zoho Accounts → Security.',
    helpUrl: S.zoho.helpUrl,
  },
]);

const ZOHO_REGIONS = Object.entries(S.zoho.regions);

// Hosted mail services recognised by the domain's mail exchangers, tried in this order. Zoho's
// servers depend on the region its exchanger's domain names.
export const HOSTED = deepFreeze([
  {
    name: 'Zoho Mail',
    key: 'zoho',
    pattern: underDomain(ZOHO_REGIONS.map(([, r]) => r.mxDomain)),
    imap: server(S.zoho.regions.com.imapHost, 993, 'tls'),
    smtp: server(S.zoho.regions.com.smtpHost, 465, 'tls'),
    regional: true,
  },
  {
    name: 'Google Workspace',
    key: 'gmail',
    pattern: underDomain(S.gmail.mxDomains),
    imap: server(S.gmail.imapHost, 993, 'tls'),
    smtp: server(S.gmail.smtpHost, 465, 'tls'),
  },
  {
    name: 'Microsoft 365',
    key: 'outlook',
    pattern: underDomain(S.microsoft365.mxDomains),
    imap: server(S.microsoft365.imapHost, 993, 'tls'),
    smtp: server(S.microsoft365.smtpHost, 587, 'starttls'),
  },
  {
    name: 'Yahoo Mail',
    key: 'yahoo',
    pattern: underDomain(S.yahoo.mxDomains),
    imap: server(S.yahoo.imapHost, 993, 'tls'),
    smtp: server(S.yahoo.smtpHost, 465, 'tls'),
  },
  {
    name: 'iCloud Mail',
    key: 'icloud',
    pattern: underDomain(S.icloud.mxDomains),
    imap: server(S.icloud.imapHost, 993, 'tls'),
    smtp: server(S.icloud.smtpHost, 587, 'starttls'),
  },
  {
    name: 'GoDaddy',
    key: null,
    pattern: underDomain(S.godaddy.mxDomains),
    imap: server(S.godaddy.imapHost, 993, 'tls'),
    smtp: server(S.godaddy.smtpHost, 465, 'tls'),
  },
]);

// The servers of a hosted entry for one of its mail exchangers.
function hostedServers(entry, mxHost) {
  if (!entry.regional) return { imap: { ...entry.imap }, smtp: { ...entry.smtp } };
  const domain = (entry.pattern.exec(mxHost)?.[1] ?? '').toLowerCase();
  const region = ZOHO_REGIONS.find(([, r]) => r.mxDomain === domain)?.[1] ?? S.zoho.regions.com;
  return {
    imap: { ...entry.imap, host: region.imapHost },
    smtp: { ...entry.smtp, host: region.smtpHost },
  };
}

function domainOf(email) {
  const text = String(email ?? '');
  const at = text.indexOf('@');
  return at < 0 ? '' : text.slice(at + 1);
}

// The server settings for an address, at once: a provider's preset, else the usual host names under
// the address's domain.
export function guessSettings(email) {
  const address = String(email ?? '');
  const preset = PROVIDERS.find((p) => p.match.test(address));
  if (preset) {
    return {
      provider: preset,
      imap: { ...preset.imap },
      smtp: { ...preset.smtp },
      username: preset.userIsLocal ? address.slice(0, Math.max(0, address.indexOf('@'))) : address,
    };
  }
  const domain = domainOf(address);
  return {
    provider: null,
    imap: server(`imap.${domain}`, 993, 'tls'),
    smtp: server(`smtp.${domain}`, 465, 'tls'),
    username: address,
  };
}

const MX_TIMEOUT = 4000;
const MX_RECORD = 15;

// The domain's mail exchangers from the DNS-over-HTTPS resolver, best first (lowest preference;
// equal ones in the resolver's order). Any failure, or no answer within 4 seconds, gives none.
export async function mxHosts(domain) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), MX_TIMEOUT);
  try {
    const url = `${S.resolverOrigin}/dns-query?name=${encodeURIComponent(domain)}&type=MX`;
    const response = await fetch(url, {
      headers: { accept: 'application/dns-json' },
      credentials: 'omit',
      signal: controller.signal,
    });
    const answer = JSON.parse(await response.text());
    const records = answer?.Answer ?? [];
    const found = [];
    for (const record of records) {
      if (record?.type !== MX_RECORD) continue;
      const [preference, host = ''] = record.data.trim().split(/\s+/);
      const name = host.replace(/\.$/, '').toLowerCase();
      if (!name) continue;
      const rank = Number(preference);
      found.push({ rank: Number.isFinite(rank) ? rank : Infinity, name });
    }
    found.sort((a, b) => (a.rank === b.rank ? 0 : a.rank < b.rank ? -1 : 1));
    return found.map((f) => f.name);
  } catch {
    return [];
  } finally {
    clearTimeout(timer);
  }
}

// The server settings for an address, improved by the domain's mail exchangers: a hosted service
// that runs the domain's mail, else the domain's own mail server, else the first guess. Never fails.
export async function guessSettingsMx(email) {
  const first = guessSettings(email);
  if (first.provider) return first;
  const address = String(email ?? '');
  const domain = domainOf(address).toLowerCase();
  if (!domain) return first;
  try {
    const hosts = await mxHosts(domain);
    for (const host of hosts) {
      const entry = HOSTED.find((e) => e.pattern.test(host));
      if (!entry) continue;
      const preset = entry.key ? PROVIDERS.find((p) => p.key === entry.key) : null;
      return {
        provider: preset ? { ...preset, name: entry.name } : { name: entry.name },
        ...hostedServers(entry, host),
        username: address,
      };
    }
    const own = hosts.find((host) => host === domain || host.endsWith(`.${domain}`));
    if (own) {
      return {
        provider: null,
        imap: { ...first.imap, host: own },
        smtp: { ...first.smtp, host: own },
        username: address,
      };
    }
  } catch {
    // The first guess stands.
  }
  return first;
}
