// The accounts signed in on this device: accounts of the hosted service and, in the desktop program,
// accounts of other providers served by the native engine. One is active at a time. "Keep me signed
// in" never stores an account's real password: it stores a device app password made for this device,
// which the user can revoke and which signing out revokes.
//
// Storage (the web view's):
//   pelora.accounts  local    { active: id or null, list: [SavedAccount] } in the order added
//   pelora.session   session  { id: Basic header } of hosted sign-ins that are not remembered
//   pelora.auth      either   the single sign-in of versions before 1.0.2; migrated once, removed
// Passwords of other providers never come here: the native engine keeps them in the secret store.
import { Jmap } from './client.js';
import { undoSeconds } from './composeui.js';
import { ExtMail, extSupported, guessSettings, guessSettingsMx, storeSecret, testAccount } from './ext.js';

const ACCOUNTS_KEY = 'pelora.accounts';
const SESSION_KEY = 'pelora.session';
const LEGACY_KEY = 'pelora.auth';

const APP_PASSWORDS = 'urn:stalwart:jmap';
// Every device password this front end makes is described so; other app passwords of the account
// (made by the user for other programs) are never touched.
const DEVICE_PREFIX = 'Pelora Mail on ';
const NOT_CREATED_TEXT = 'The mail server did not create a device password.';

// --- storage that may be unreachable (private browsing) or hold anything ---

function storage(kind) {
  try {
    return kind === 'local' ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function readText(kind, key) {
  try {
    return storage(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function readJson(kind, key) {
  const text = readText(kind, key);
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function writeJson(kind, key, value) {
  try {
    storage(kind)?.setItem(key, JSON.stringify(value));
  } catch {
    // Unreachable or full storage: the sign-in still works until the page closes.
  }
}

function removeItem(kind, key) {
  try {
    storage(kind)?.removeItem(key);
  } catch {
    // As above.
  }
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function readStore() {
  const stored = readJson('local', ACCOUNTS_KEY);
  const list = isObject(stored) && Array.isArray(stored.list)
    ? stored.list.filter((a) => isObject(a) && typeof a.id === 'string' && a.id !== '')
    : [];
  const active = isObject(stored) && typeof stored.active === 'string' ? stored.active : null;
  return { active, list };
}

function readSession() {
  const stored = readJson('session', SESSION_KEY);
  return isObject(stored) ? stored : {};
}

function writeStore(store) {
  writeJson('local', ACCOUNTS_KEY, { active: store.active, list: store.list });
}

function writeSession(session) {
  writeJson('session', SESSION_KEY, session);
}

// --- ids and headers ---

// The time in milliseconds in base 36 followed by four random base-36 characters.
function newId() {
  const random = new Uint32Array(4);
  globalThis.crypto.getRandomValues(random);
  return Date.now().toString(36) + Array.from(random, (n) => (n % 36).toString(36)).join('');
}

// The lower-cased user part of a Basic header; empty when the header cannot be decoded.
export function userOf(header) {
  const m = /^Basic\s+([A-Za-z0-9+/]+={0,2})\s*$/i.exec(String(header ?? ''));
  if (!m) return '';
  try {
    const binary = atob(m[1]);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    const colon = text.indexOf(':');
    return colon < 0 ? '' : text.slice(0, colon).toLowerCase();
  } catch {
    return '';
  }
}

// The legacy single sign-in, when one is stored: a Basic header, written plainly or as JSON text.
function legacyHeader(kind) {
  const text = readText(kind, LEGACY_KEY);
  if (text === null) return { found: false, header: null };
  let header = text;
  try {
    const parsed = JSON.parse(text);
    if (typeof parsed === 'string') header = parsed;
  } catch {
    // Written plainly.
  }
  return { found: true, header: /^Basic\s+\S/i.test(header) ? header : null };
}

// --- loading, with the one-time migration and the removal of entries that cannot be opened ---

function load() {
  const store = readStore();
  const session = readSession();
  let storeChanged = false;
  let sessionChanged = false;

  const fromLocal = legacyHeader('local');
  const fromSession = legacyHeader('session');
  if (fromLocal.found || fromSession.found) {
    const remembered = fromLocal.header !== null;
    const header = remembered ? fromLocal.header : fromSession.header;
    const user = header ? userOf(header) : '';
    if (header && !store.list.some((a) => a.kind === 'pelora' && a.user === user)) {
      const entry = { id: newId(), kind: 'pelora', user, remember: remembered };
      // A migrated remembered entry still holds the real password until the account's first good
      // start replaces it with a device password.
      if (remembered) entry.header = header;
      else {
        session[entry.id] = header;
        sessionChanged = true;
      }
      store.list.push(entry);
      if (!store.active) store.active = entry.id;
    }
    removeItem('local', LEGACY_KEY);
    removeItem('session', LEGACY_KEY);
    storeChanged = true;
  }

  // A hosted entry with no header anywhere (a sign-in of an earlier run that was not remembered)
  // cannot be opened.
  const openable = store.list.filter((a) => a.kind !== 'pelora' || headerIn(a, session) !== null);
  if (openable.length !== store.list.length) {
    store.list = openable;
    storeChanged = true;
  }
  if (store.active !== null && !store.list.some((a) => a.id === store.active)) {
    store.active = store.list[0]?.id ?? null;
    storeChanged = true;
  }

  if (sessionChanged) writeSession(session);
  if (storeChanged) writeStore(store);
  return { store, session };
}

function headerIn(acct, session) {
  if (acct?.kind !== 'pelora') return null;
  if (typeof acct.header === 'string' && acct.header !== '') return acct.header;
  const held = session[acct.id];
  return typeof held === 'string' && held !== '' ? held : null;
}

function activeOf(store) {
  return store.list.find((a) => a.id === store.active) ?? store.list[0] ?? null;
}

// --- the operations ---

// The saved accounts that can be opened now.
export function accounts() {
  return load().store.list;
}

// The active account, else the first saved one, else null.
export function active() {
  return activeOf(load().store);
}

// Makes a saved account active; the caller then reloads the page. An unknown id changes nothing.
export function setActive(id) {
  const { store } = load();
  if (!store.list.some((a) => a.id === id)) return;
  store.active = id;
  writeStore(store);
}

// The Basic header of a hosted account (remembered, or kept for this run only); null for other
// kinds or when there is none.
export function headerOf(acct) {
  if (acct?.kind !== 'pelora') return null;
  return headerIn(acct, readSession());
}

// Adds or updates the hosted account of the header's user and makes it active. It is remembered
// only together with the id of a device app password; otherwise the header lasts for this run.
export function savePelora(header, remember, appId) {
  const { store, session } = load();
  const user = userOf(header);
  let entry = store.list.find((a) => a.kind === 'pelora' && a.user === user);
  if (!entry) {
    entry = { id: newId(), kind: 'pelora', user };
    store.list.push(entry);
  }
  const remembered = Boolean(remember) && appId !== undefined && appId !== null && appId !== '';
  entry.remember = remembered;
  if (remembered) {
    entry.header = header;
    entry.appId = appId;
    delete session[entry.id];
  } else {
    delete entry.header;
    delete entry.appId;
    session[entry.id] = header;
  }
  store.active = entry.id;
  writeSession(session);
  writeStore(store);
  return entry;
}

// Adds or updates another provider's account and makes it active. Its password has already gone to
// the native secret store.
export function saveExternal(config) {
  const { store } = load();
  const user = String(config?.email ?? '').toLowerCase();
  let entry = store.list.find((a) => a.kind === 'imap' && a.user === user);
  if (!entry) {
    const id = typeof config?.id === 'string' && config.id !== '' ? config.id : newId();
    entry = { id, kind: 'imap', user };
    store.list.push(entry);
  }
  entry.config = { ...config, id: entry.id };
  entry.remember = true;
  store.active = entry.id;
  writeStore(store);
  return entry;
}

// Whether the active account survives a restart.
export function isRemembered() {
  return Boolean(active()?.remember);
}

// Signs one account out of the device. Answers the account active afterwards, or null.
export function remove(id) {
  const { store, session } = load();
  store.list = store.list.filter((a) => a.id !== id);
  if (Object.hasOwn(session, id)) {
    delete session[id];
    writeSession(session);
  }
  if (store.active === id) store.active = store.list[0]?.id ?? null;
  writeStore(store);
  return activeOf(store);
}

// --- device app passwords ---

function platformName() {
  const nav = globalThis.navigator;
  const reported = nav?.userAgentData?.platform || nav?.platform || '';
  return String(reported).trim() || 'this device';
}

function deviceDescription() {
  return `${DEVICE_PREFIX}${platformName()}, kept signed in ${new Date().toISOString().slice(0, 10)}`;
}

async function createOnce(jmap) {
  const result = await jmap.one('x:AppPassword/set', { create: { d: { description: deviceDescription() } } }, [APP_PASSWORDS]);
  return result ?? {};
}

// Makes a device app password for this device with a connected client. Answers its id and the Basic
// header that signs in with it. When the account already has as many as the server allows, the oldest
// of this front end's device passwords is destroyed and the creation tried once more.
export async function createDevicePassword(jmap) {
  let result = await createOnce(jmap);
  if (result.notCreated?.d?.type === 'overQuota') {
    const listed = await jmap.one('x:AppPassword/get', { ids: null, properties: ['description', 'createdAt'] }, [APP_PASSWORDS]);
    const ours = (listed?.list ?? [])
      .filter((p) => typeof p?.description === 'string' && p.description.startsWith(DEVICE_PREFIX))
      .sort((a, b) => {
        const x = String(a.createdAt ?? '');
        const y = String(b.createdAt ?? '');
        return x < y ? -1 : x > y ? 1 : 0;
      });
    if (ours.length > 0) {
      await jmap.one('x:AppPassword/set', { destroy: [ours[0].id] }, [APP_PASSWORDS]);
      result = await createOnce(jmap);
    }
  }
  const created = result.created?.d;
  if (!created || typeof created.secret !== 'string' || created.secret === '' || !created.id) {
    throw new Error(NOT_CREATED_TEXT);
  }
  return { id: created.id, header: Jmap.basic(jmap.username, created.secret) };
}

// Destroys the account's device app password on the server. Never fails: signing out on the device
// always works, offline or when the password was already revoked.
export async function revokeDevicePassword(jmap, acct) {
  if (!jmap || !acct?.appId) return;
  try {
    await jmap.one('x:AppPassword/set', { destroy: [acct.appId] }, [APP_PASSWORDS]);
  } catch {
    // Ignored on purpose.
  }
}

// --- the accounts menu and adding accounts ---

const CHECK_EVERY_MS = 60000;
const DEFAULT_HELP = 'Use your email password. If your provider uses two-step sign-in, create an app password for Pelora Mail.';
const SERVER_TROUBLE = /reach|server|host|port|connect/i;

// A new account id: the time in base 36 and four random base-36 characters.
export function newAccountId(now = Date.now()) {
  let tail = '';
  for (let i = 0; i < 4; i += 1) tail += Math.floor(Math.random() * 36).toString(36);
  return `${now.toString(36)}${tail}`;
}

// The definition of another provider's account from the form's values.
export function accountDefinition(values, saved = [], provider = '') {
  const email = String(values.email ?? '').trim().toLowerCase();
  const port = (text, fallback) => Number(String(text ?? '').trim()) || fallback;
  const same = saved.find((a) => a?.kind === 'imap' && String(a.user ?? '').toLowerCase() === email);
  return {
    id: same?.id ?? newAccountId(),
    email,
    name: String(values.name ?? '').trim(),
    username: String(values.username ?? '').trim() || email,
    imap: { host: String(values.imapHost ?? '').trim(), port: port(values.imapPort, 993), security: values.imapSec === 'starttls' ? 'starttls' : 'tls' },
    smtp: { host: String(values.smtpHost ?? '').trim(), port: port(values.smtpPort, 465), security: values.smtpSec === 'starttls' ? 'starttls' : 'tls' },
    auth: 'password',
    providerName: String(provider ?? ''),
  };
}

// The accounts menu: the saved accounts with the other accounts' Inbox unread counts, switching, and
// adding another hosted account or another provider's account.
export function setupAccountsMenu({ jmap, toast, hostedAddMode, reload = () => globalThis.location.reload() }) {
  const $ = (id) => document.getElementById(id);
  const counts = new Map();
  let lastCheck = 0;
  let guessed = '';

  const initialOf = (text) => Array.from(String(text ?? '').trim())[0] ?? '?';

  function renderAccounts() {
    const list = $('account-list');
    if (!list) return;
    const saved = accounts();
    const current = active();
    list.hidden = saved.length < 2;
    list.replaceChildren(...saved.map((acct) => {
      const mine = acct.id === current?.id;
      const button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('role', 'menuitem');
      button.className = mine ? 'acct current' : 'acct';
      button.setAttribute('aria-current', String(mine));
      const avatar = document.createElement('span');
      avatar.className = 'acct-avatar';
      avatar.setAttribute('aria-hidden', 'true');
      avatar.textContent = initialOf(acct.user);
      const name = document.createElement('span');
      name.className = 'acct-name';
      name.textContent = acct.user;
      if (acct.kind === 'imap') {
        const small = document.createElement('small');
        small.className = 'acct-address';
        small.textContent = acct.config?.providerName || 'Other email';
        name.append(small);
      }
      button.append(avatar, name);
      if (mine) {
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        for (const [k, v] of Object.entries({ viewBox: '0 0 24 24', width: '16', height: '16', fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'aria-hidden': 'true' })) svg.setAttribute(k, v);
        const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
        path.setAttribute('d', 'M5 12l5 5L20 7');
        svg.append(path);
        button.append(svg);
      } else if (counts.get(acct.id) > 0) {
        const count = document.createElement('span');
        count.className = 'count';
        count.textContent = String(counts.get(acct.id));
        button.append(count);
      }
      button.addEventListener('click', () => {
        if (mine) return;
        setActive(acct.id);
        reload();
      });
      return button;
    }));
  }

  async function countOf(acct) {
    let boxes;
    if (acct.kind === 'imap') boxes = await new ExtMail(acct.config).mailboxes();
    else {
      const client = new Jmap(headerOf(acct));
      await client.connect();
      boxes = await client.mailboxes();
    }
    return boxes.find((m) => m.role === 'inbox')?.unreadEmails ?? 0;
  }

  async function checkOtherAccounts() {
    if (Date.now() - lastCheck < CHECK_EVERY_MS) return;
    lastCheck = Date.now();
    const current = active();
    await Promise.all(accounts().filter((a) => a.id !== current?.id).map(async (acct) => {
      try {
        counts.set(acct.id, await countOf(acct));
      } catch {
        // The count stays as it was.
      }
    }));
    renderAccounts();
  }

  function setCounts(map) {
    for (const [id, n] of Object.entries(map ?? {})) if (Number.isFinite(n)) counts.set(id, n);
    renderAccounts();
  }

  function addAccount() {
    if (extSupported()) $('add-dialog').showModal();
    else hostedAddMode();
  }

  // --- another provider's form ---

  function showGuess(guess) {
    $('x-imap-host').value = guess.imap.host;
    $('x-imap-port').value = String(guess.imap.port);
    $('x-imap-sec').value = guess.imap.security;
    $('x-smtp-host').value = guess.smtp.host;
    $('x-smtp-port').value = String(guess.smtp.port);
    $('x-smtp-sec').value = guess.smtp.security;
    $('x-user').value = guess.username;
    $('x-help-text').textContent = guess.provider?.help || DEFAULT_HELP;
    const link = $('x-help-link');
    if (guess.provider?.helpUrl) {
      link.href = guess.provider.helpUrl;
      link.hidden = false;
    } else {
      link.removeAttribute('href');
      link.hidden = true;
    }
    $('x-help').hidden = false;
    $('ext-dialog').setAttribute('data-provider', guess.provider?.name ?? '');
  }

  async function guess() {
    const address = $('x-email').value.trim();
    if (!address.includes('@') || address === guessed) return;
    guessed = address;
    showGuess(guessSettings(address));
    const better = await guessSettingsMx(address);
    if (guessed === address) showGuess(better);
  }

  function openExtForm() {
    for (const id of ['x-email', 'x-name', 'x-pass']) $(id).value = '';
    guessed = '';
    $('x-advanced').open = false;
    $('x-error').hidden = true;
    $('x-help').hidden = true;
    $('ext-dialog').setAttribute('data-provider', '');
    $('ext-dialog').showModal();
    $('x-email').focus();
  }

  async function submitExt(event) {
    event.preventDefault();
    const save = $('x-save');
    try {
      if (!$('x-imap-host').value.trim()) await guess();
      const config = accountDefinition({
        email: $('x-email').value, name: $('x-name').value, username: $('x-user').value,
        imapHost: $('x-imap-host').value, imapPort: $('x-imap-port').value, imapSec: $('x-imap-sec').value,
        smtpHost: $('x-smtp-host').value, smtpPort: $('x-smtp-port').value, smtpSec: $('x-smtp-sec').value,
      }, accounts(), $('ext-dialog').getAttribute('data-provider') ?? '');
      save.disabled = true;
      save.textContent = 'Checking…';
      $('x-error').hidden = true;
      const secret = $('x-pass').value;
      await testAccount(config, secret);
      await storeSecret(config.id, secret);
      saveExternal(config);
      reload();
    } catch (error) {
      const message = error?.message || 'Something went wrong.';
      $('x-error').textContent = message;
      $('x-error').hidden = false;
      if (SERVER_TROUBLE.test(message)) $('x-advanced').open = true;
    } finally {
      save.disabled = false;
      save.textContent = 'Add account';
    }
  }

  $('add-pelora').addEventListener('click', () => {
    $('add-dialog').close();
    hostedAddMode();
  });
  $('add-other').addEventListener('click', () => {
    $('add-dialog').close();
    openExtForm();
  });
  $('add-cancel').addEventListener('click', () => $('add-dialog').close());
  $('x-email').addEventListener('change', () => { guess().catch(() => {}); });
  $('x-email').addEventListener('blur', () => { guess().catch(() => {}); });
  $('ext-form').addEventListener('submit', submitExt);
  $('x-cancel').addEventListener('click', () => $('ext-dialog').close());

  return { renderAccounts, checkOtherAccounts, setCounts, addAccount, openExtForm, counts: () => counts, client: jmap };
}

// What the set-up reads of the page context it receives.
setupAccountsMenu.needs = ['jmap', 'toast', 'hostedAddMode'];

// --- the profile dialog ---

const UNDO_KEY = 'pelora.undoSeconds';

// Byte figures of the profile: gigabytes with one decimal from 10^9 bytes, else whole megabytes (at
// least 1).
export function byteFigure(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(n / 1e6))} MB`;
}

// The storage row: its text and the bar's width in percent (null without a limit).
export function storageFigures(used, limit) {
  if (!limit) return { text: `${byteFigure(used)} used`, percent: null };
  return { text: `${byteFigure(used)} of ${byteFigure(limit)} used`, percent: Math.min(100, Math.round((used / limit) * 100)) };
}

// The identities a rename touches: those with an id whose name (or none) is the old name and not
// already the new one.
export function identitiesToRename(identities, oldName, newName) {
  return (identities ?? []).filter((i) => i?.id && (i.name ?? '') === oldName && (i.name ?? '') !== newName);
}

export function setupProfile({
  jmap, state, guarded, toast, api, store, threads, reloadList, showPicture, hasPicture, pickPicture, removePicture,
}) {
  const $ = (id) => document.getElementById(id);
  const dialog = $('profile-dialog');
  let info = null;

  async function myInfoFetched() {
    if (info) return info;
    const client = jmap();
    if (!client || client.external) return null;
    try {
      info = await api('GET', '/me');
    } catch {
      info = null;
    }
    return info;
  }

  const primary = () => {
    const me = String(jmap()?.username ?? '').toLowerCase();
    return state.identities.find((i) => String(i?.email ?? '').toLowerCase() === me) ?? state.identities[0] ?? null;
  };

  function fact(term, value) {
    if (!value) return [];
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    return [dt, dd];
  }

  async function open() {
    const client = jmap();
    if (!client) return;
    const hosted = !client.external;
    if (hosted && !state.identities.length) {
      try {
        state.identities = (await client.identities()) ?? [];
      } catch {
        // None.
      }
    }
    const address = client.username;
    const name = hosted ? (primary()?.name ?? '') : (client.config?.name ?? '');
    $('pf-name').value = name;
    $('pf-show-name').textContent = name || address;
    $('pf-email').textContent = address;
    showPicture($('pf-avatar'), name || address);
    for (const id of ['pf-photo', 'pf-undo', 'pf-threads-row']) {
      const node = id === 'pf-undo' ? $(id).closest('label') : $(id);
      node.hidden = !hosted;
    }
    $('pf-undo').closest('label').nextElementSibling.hidden = !hosted;
    $('pf-photo-remove').hidden = !hosted || !hasPicture();
    $('pf-undo').value = String(undoSeconds(store('local')));
    $('pf-threads').checked = Boolean(threads.enabled?.());
    $('pf-error').hidden = true;
    const others = [...new Set(state.identities.filter((i) => i !== primary()).map((i) => i.email).filter(Boolean))];
    const facts = $('pf-facts');
    facts.replaceChildren(
      ...fact('Account', hosted ? 'Pelora Mail' : (client.config?.providerName || 'Other email')),
      ...fact('Also sends as', others.join(', ')),
    );
    dialog.showModal();
    if (!hosted) return;
    const [me, quota] = await Promise.all([myInfoFetched(), client.quota().catch(() => null)]);
    if (!dialog.open) return;
    facts.append(...fact('Company', me?.company?.name), ...fact('Plan', me?.company?.plan));
    if (quota) {
      const figures = storageFigures(quota.used, quota.limit);
      const [dt, dd] = fact('Storage', figures.text);
      if (figures.percent !== null) {
        const bar = document.createElement('div');
        bar.className = 'pf-bar';
        const inner = document.createElement('span');
        inner.style.setProperty('width', `${figures.percent}%`);
        bar.append(inner);
        dd.append(bar);
      }
      facts.append(dt, dd);
    }
    if (!$('pf-name').value && me?.name) $('pf-name').value = me.name;
  }

  async function save() {
    const button = $('pf-save');
    button.disabled = true;
    try {
      const client = jmap();
      try {
        store('local')?.setItem(UNDO_KEY, $('pf-undo').value);
      } catch {
        // Kept for this page only.
      }
      if (!client.external && $('pf-threads').checked !== Boolean(threads.enabled?.())) {
        threads.setEnabled?.($('pf-threads').checked);
        if (!state.open) threads.reset?.();
        await reloadList();
      }
      const name = $('pf-name').value.trim();
      if (client.external) {
        if ((client.config?.name ?? '') !== name) {
          const config = { ...client.config, name };
          saveExternal(config);
          client.config = config;
        }
      } else {
        const oldName = primary()?.name ?? '';
        // Every identity of the account, its addresses at the mail host included, which the
        // client's list leaves out.
        const all = (await client.one('Identity/get', { ids: null })).list ?? [];
        for (const identity of identitiesToRename(all, oldName, name)) {
          await client.updateIdentity(identity.id, { name });
          for (const shown of state.identities) if (shown.id === identity.id) shown.name = name;
        }
      }
      dialog.close();
      toast('Profile saved');
    } catch (error) {
      $('pf-error').textContent = error?.message || 'The server did not save the change.';
      $('pf-error').hidden = false;
    } finally {
      button.disabled = false;
    }
  }

  $('profile-btn').addEventListener('click', () => {
    $('account-menu').hidden = true;
    $('account-btn').setAttribute('aria-expanded', 'false');
    guarded(open);
  });
  $('pf-close').addEventListener('click', () => dialog.close());
  $('pf-photo').addEventListener('click', () => pickPicture());
  $('pf-photo-remove').addEventListener('click', () => {
    dialog.close();
    removePicture();
  });
  $('pf-save').addEventListener('click', () => save());
  $('profile-form').addEventListener('submit', (event) => {
    event.preventDefault();
    save();
  });

  return { open, myInfo: () => info, myInfoFetched, reset: () => { info = null; } };
}

// What the set-up reads of the page context it receives.
setupProfile.needs = [
  'jmap', 'state', 'guarded', 'toast', 'api', 'store', 'threads', 'reloadList', 'showPicture', 'hasPicture', 'pickPicture',
  'removePicture',
];
