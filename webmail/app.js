// The page's hub: the one state object, storage, the event hub, the account scope, the action runner
// `guarded`, the page context every feature module's set-up receives, the set-up of the feature
// modules in a fixed order, the step that opens an account (`start`), the boot step, the sections,
// the light and dark switch, and the screens shown while no account is open (sign-in, offline) with
// signing in and out. The code of each feature lives in its own module.
//
// One page load serves one account: switching accounts, adding one and signing out reload the page.
import { AuthError, Jmap, OfflineError, SERVER } from './client.js';
import * as accts from './accounts.js';
import { captureLinks, checkForUpdate, saveBlob, setUnreadBadge } from './native.js';
import { adminApi, setupAdmin } from './admin.js';
import { $, el, icon, netBanner, netRecovered, toast } from './ui.js';
import { copyText } from './otp.js';
import { ExtMail, forgetAccount } from './ext.js';
import { clearPushNotifications, disablePush, enablePush, takePushOpen } from './push.js';
import { AddressBook } from './contacts.js';
import { loadFooters } from './footer.js';
import { setupLabels } from './labels.js';
import { setupViewer } from './attview.js';
import { setupThreads } from './threads.js';
import { setupOriginal } from './original.js';
import { setupTabs } from './tabs.js';
import { setupAllBoxes } from './allboxes.js';
import { setupSearch } from './search.js';
import { setupEditor } from './editor.js';
import { ownAddressSet, setupRecipientField } from './recipients.js';
import { setupComposeUi } from './composeui.js';
import { setupCalendar } from './calendar.js';
import { setupPeople } from './people.js';
import { setupNotes } from './notes.js';
import { setupRecall } from './recall.js';
import { setupBasics } from './basics.js';
import { setupLayout } from './layout.js';
import { setupForgot } from './forgot.js';
import { setupRecovery } from './recovery.js';
import { setupOcean } from './ocean.js';

const THEME_KEY = 'pelora.theme';
const OPEN_KEY = 'pelora.openAfterSwitch';
const SLOW_BOOT_MS = 12000;
// The offline screen tries again by itself while the device is online: 5 s, then twice as long each
// time, at most every 5 minutes.
const OFFLINE_RETRY_FIRST = 5000;
const OFFLINE_RETRY_LONGEST = 300000;
const NARROW = '(max-width: 800px)';
const SECTIONS = ['calendar', 'people', 'notes', 'admin'];
const PAGE = 50;
const MAX_REFRESH_ROWS = 500;
const DAY_MS = 86400000;
const ROLE_ORDER = ['inbox', 'drafts', 'sent', 'archive', 'junk', 'trash'];

const SOMETHING_WRONG = 'Something went wrong.';
const WRONG_PASSWORD = 'Wrong email address or password.';
const REFUSED_PASSWORD = 'The mail server refused the password.';
const SLOW_BOOT_TEXT = 'This is taking longer than usual. Your connection may be slow.';
const OFFLINE_NO_NETWORK =
  "Check that Wi-Fi or mobile data is on. Your mail is safe, and we'll open it automatically as soon as you're connected.";

// --- state and storage ---

export const state = {
  jmap: null,
  mailboxes: [],
  mailboxesOf: undefined,
  current: null,
  search: '',
  label: undefined,
  virtual: null,
  emails: [],
  total: 0,
  open: null,
  identities: [],
  book: new AddressBook(),
  showImages: false,
  objectUrls: [],
  view: 'mail',
  listKey: '',
  counts: null,
  selected: new Set(),
  selectAll: null,
  labelsVersion: undefined,
};

// Local storage for 'local', session storage for any other kind; nothing when the web view refuses.
export function store(kind) {
  try {
    return (kind === 'local' ? globalThis.localStorage : globalThis.sessionStorage) ?? null;
  } catch {
    return null;
  }
}

function readKey(kind, key) {
  try {
    return store(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeKey(kind, key, value) {
  try {
    store(kind)?.setItem(key, value);
  } catch {
    // A refused write keeps the default.
  }
}

function removeKey(kind, key) {
  try {
    store(kind)?.removeItem(key);
  } catch {
    // As above.
  }
}

// --- small helpers shared by the list, the reader, compose and notifications ---

function addressText(person) {
  const email = String(person?.email ?? '');
  const name = String(person?.name ?? '').trim();
  if (!name) return email;
  const quoted = /[,;"<>]/.test(name) ? `"${name.replace(/[\\"]/g, (c) => `\\${c}`)}"` : name;
  return email ? `${quoted} <${email}>` : quoted;
}

// Addresses as one line that splits back into the same addresses.
export function addrText(addresses) {
  return (addresses ?? []).map(addressText).filter(Boolean).join(', ');
}

// The first address's name, else its address.
export function who(addresses) {
  const first = addresses?.[0];
  return String(first?.name ?? '').trim() || String(first?.email ?? '').trim() || '(unknown)';
}

export function initial(text) {
  const first = Array.from(String(text ?? '').trim())[0];
  return first ?? '?';
}

// Today: the time; this year: day and month; earlier: the locale's date.
export function shortDate(stamp) {
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return '';
  const now = new Date();
  if (date.toDateString() === now.toDateString()) {
    return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  }
  if (date.getFullYear() === now.getFullYear()) return date.toLocaleDateString([], { day: 'numeric', month: 'short' });
  return date.toLocaleDateString();
}

export function isNarrow() {
  return globalThis.matchMedia?.(NARROW).matches ?? false;
}

const NAVIGATION = 'meta, base';
const MAX_STRIP_PASSES = 3;

function escapeText(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// A message body without `meta` and `base` elements, so that nothing in it can move its frame or
// re-point its links. The result is parsed again and stripped again until a fresh parse finds none
// (markup can parse differently the second time); a body that keeps bringing them back is given as
// escaped text.
export function stripNavigation(html) {
  let markup = String(html ?? '');
  const parser = new DOMParser();
  for (let pass = 0; pass < MAX_STRIP_PASSES; pass += 1) {
    const doc = parser.parseFromString(markup, 'text/html');
    const found = doc.querySelectorAll(NAVIGATION);
    if (found.length === 0 && pass > 0) return markup;
    for (const node of found) node.remove();
    markup = doc.head.innerHTML + doc.body.innerHTML;
  }
  const doc = parser.parseFromString(markup, 'text/html');
  if (doc.querySelector(NAVIGATION) === null) return markup;
  return escapeText(doc.body.textContent ?? '');
}

export function mailboxByRole(role) {
  return state.mailboxes.find((m) => m.role === role);
}

// --- the event hub ---

// What cuts across feature modules, announced once here instead of the hub calling each module:
//   account-started (client)  an account is open: folders, labels and its first list are shown
//   account-ended             the open account was refused, signed out or replaced by the next start
//   mail-changed              messages or folders changed (a refresh, a live change, a page action)
//   list-drawn                the message list was drawn anew
//   reader-shown (email)      the reader shows a message
//   view-shown (name)         a section was shown: mail, calendar, people, notes or admin
export const HUB_EVENTS = ['account-started', 'account-ended', 'mail-changed', 'list-drawn', 'reader-shown', 'view-shown'];

// A small publish and subscribe hub over a fixed list of event names. A listener that fails is
// reported on the console and keeps the others running.
export function createHub(names = HUB_EVENTS) {
  const listeners = new Map(names.map((name) => [name, new Set()]));
  const known = (name) => {
    const set = listeners.get(name);
    if (!set) throw new Error(`unknown page event: ${name}`);
    return set;
  };
  return Object.freeze({
    // Answers the function that removes the listener.
    on(name, fn) {
      const set = known(name);
      set.add(fn);
      return () => set.delete(fn);
    },
    emit(name, detail) {
      for (const fn of [...known(name)]) {
        try {
          fn(detail);
        } catch (error) {
          globalThis.console?.error(error);
        }
      }
    },
  });
}

export const hub = createHub();

// --- the account scope ---

// Made by `start` for one opened account and ended by a refusal, sign-out or the next `start`. The
// client is built with the scope's signal, so once the scope ends no request leaves with it. Work that
// resumes after an await asks `alive()` (or `check()`, which throws `ScopeEnded`) before it touches
// the screen, the storage or the server; timers made through the scope die with it.
export class ScopeEnded extends Error {
  constructor() {
    super('The account was closed.');
    this.name = 'ScopeEnded';
  }
}

export class AccountScope {
  #controller = new AbortController();
  #timers = new Set();
  #onEnd = new Set();

  constructor() {
    this.client = null;
    this.signal = this.#controller.signal;
  }

  alive() {
    return !this.signal.aborted;
  }

  check() {
    if (!this.alive()) throw new ScopeEnded();
  }

  // `fn` once after `ms`, unless the scope ends first. Answers the cancel function.
  after(ms, fn) {
    if (!this.alive()) return () => {};
    const id = setTimeout(() => {
      this.#timers.delete(id);
      if (this.alive()) fn();
    }, ms);
    this.#timers.add(id);
    return () => {
      clearTimeout(id);
      this.#timers.delete(id);
    };
  }

  // `fn` every `ms` while the scope lives. Answers the cancel function.
  every(ms, fn) {
    if (!this.alive()) return () => {};
    const id = setInterval(() => {
      if (this.alive()) fn();
    }, ms);
    this.#timers.add(id);
    return () => {
      clearInterval(id);
      this.#timers.delete(id);
    };
  }

  // `fn` when the scope ends (at once when it has ended already), e.g. a stream's stop function.
  onEnd(fn) {
    if (!this.alive()) fn();
    else this.#onEnd.add(fn);
  }

  end() {
    if (!this.alive()) return;
    this.#controller.abort(new ScopeEnded());
    for (const id of this.#timers) {
      clearTimeout(id);
      clearInterval(id);
    }
    this.#timers.clear();
    for (const fn of this.#onEnd) {
      try {
        fn();
      } catch (error) {
        globalThis.console?.error(error);
      }
    }
    this.#onEnd.clear();
  }
}

// The scope of the account open now (or being opened), null while none is.
let scope = null;

// --- the action runner ---

// Runs an action and keeps every failure inside the page: a refused sign-in goes to `authFailed`,
// no connection to the banner, anything else to a toast. Answers the action's result, or nothing.
// An action that outlived its account (the scope ended meanwhile) fails quietly.
export async function guarded(fn) {
  const own = scope;
  try {
    const result = await fn();
    if (!own || own.alive()) netRecovered();
    return result;
  } catch (error) {
    if ((own && !own.alive()) || error instanceof ScopeEnded) return undefined;
    if (error instanceof AuthError) authFailed(error.message);
    else if (error instanceof OfflineError) netBanner(globalThis.navigator?.onLine === false ? 'offline' : 'trouble');
    else toast(error?.message || SOMETHING_WRONG);
    return undefined;
  }
}

// --- theme ---

function applyTheme(value) {
  const root = document.documentElement;
  if (value) root.setAttribute('data-theme', value);
  else root.removeAttribute('data-theme');
}

function toggleTheme() {
  const current = document.documentElement.getAttribute('data-theme');
  const dark = current === 'dark'
    || (current === null && (globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false));
  const next = dark ? 'light' : 'dark';
  applyTheme(next);
  writeKey('local', THEME_KEY, next);
}

applyTheme(readKey('local', THEME_KEY));

// --- the boot screen's slow-start notice ---

let bootTimer = setTimeout(() => {
  bootTimer = null;
  $('boot-text').textContent = SLOW_BOOT_TEXT;
  $('boot-retry').hidden = false;
}, SLOW_BOOT_MS);

function hideBoot() {
  clearTimeout(bootTimer);
  bootTimer = null;
  $('boot').hidden = true;
}

// --- the page context ---

// The yes/no question: blocks until answered; true only for yes.
export function ask(text) {
  try {
    return globalThis.confirm?.(String(text)) === true;
  } catch {
    return false;
  }
}

// The account's own addresses: its user name and every sending identity's, with their host aliases.
export function myAddresses() {
  return ownAddressSet([state.jmap?.username, ...state.identities.map((i) => i?.email)]);
}

// The one context every feature module's set-up receives (with members of its own laid over it, see
// `contextFor`). Getters are functions that read the live value each time: `jmap()` is `state.jmap`,
// `scope()` the open account's scope.
export const page = Object.freeze({
  jmap: () => state.jmap,
  scope: () => scope,
  state,
  guarded,
  api: (method, path, body, raw) => adminApi(state.jmap?.auth ?? null, method, path, body, raw),
  toast,
  ask,
  copyText,
  myAddresses,
  store,
  mailboxByRole,
  isNarrow,
  openMailbox: (id) => openMailbox(id),
  openEmail: (id) => openEmail(id),
  showView: (name) => showView(name),
  hub,
});

// Set-ups whose stated needs (`setupX.needs`, a list of member names) the context did not meet; the
// context contract test keeps this empty.
export const contextGaps = [];

// The context for one set-up: the page context with the module's own members laid over it.
export function contextFor(setup, own = {}) {
  const context = { ...page, ...own };
  const missing = (setup?.needs ?? []).filter((name) => context[name] === undefined);
  if (missing.length > 0) {
    contextGaps.push(`${setup.name}: ${missing.join(', ')}`);
    globalThis.console?.error(`${setup.name} lacks ${missing.join(', ')}`);
  }
  return context;
}

// An attachment downloaded through the active client and offered through the save dialog.
function download(attachment) {
  return guarded(async () => {
    const client = state.jmap;
    if (!client) return;
    const name = attachment?.name || 'attachment';
    const file = await client.getBlob(attachment.blobId, name, attachment.type);
    if (await saveBlob(file, name)) toast('Saved');
  });
}

// Object URLs of stored signature logos, fetched once per blob id for the life of the page.
const logoUrls = new Map();
function resolveLogo(blobId) {
  if (!logoUrls.has(blobId)) {
    const url = Promise.resolve().then(() => state.jmap.fetchBlob(blobId, 'logo.png', 'image/png'));
    url.catch(() => logoUrls.delete(blobId));
    logoUrls.set(blobId, url);
  }
  return logoUrls.get(blobId);
}

// --- the feature modules, set up once in this order ---

const labels = setupLabels(contextFor(setupLabels, {
  current: () => state.label,
  onOpen: () => {},
  onApply: () => {},
}));
const preview = setupViewer(contextFor(setupViewer, { download }));
const threads = setupThreads(contextFor(setupThreads, {
  renderList: () => renderList(),
  loadMailboxes: () => loadMailboxes(),
  download,
  preview,
  labels,
  reloadList: () => loadList(true, { keep: true }),
  showOriginal: (message) => original.cardMoreButton(message, recall.cardItem),
}));
const original = setupOriginal(contextFor(setupOriginal, {
  current: () => threads.currentEmail() ?? state.open,
}));
const inboxTabs = setupTabs(contextFor(setupTabs, {
  inboxId: () => mailboxByRole('inbox')?.id ?? null,
  sentId: () => mailboxByRole('sent')?.id ?? null,
  inboxOpen: () => inboxIsOpen(),
  openInbox: ({ keepReader = false } = {}) => (keepReader ? loadList(true, { keep: true }) : openInbox()),
  onCounts: () => renderFolders(),
}));
const allBoxes = setupAllBoxes(contextFor(setupAllBoxes, {
  current: () => inboxCounts(),
  onCounts: () => {},
  onOpen: () => openInbox(),
}));
const search = setupSearch(contextFor(setupSearch, {
  loadList: (reset, options) => loadList(reset, options),
  renderFolders: () => renderFolders(),
  renderLabels: () => labels.render(),
}));
const editor = setupEditor(contextFor(setupEditor, {
  body: $('c-body'),
  toolbar: $('c-toolbar'),
  linkForm: $('c-linkform'),
  linkInput: $('c-link'),
  linkApply: $('c-link-apply'),
  linkCancel: $('c-link-cancel'),
  imageInput: $('c-image'),
  uploadImage: (file) => state.jmap.upload(file),
  resolveLogo,
  onError: (message) => toast(message),
  onNotice: (message, options) => toast(message, options),
}));
const recipientFields = ['c-to', 'c-cc', 'c-bcc'].map((id) => setupRecipientField($(id), contextFor(setupRecipientField, {
  suggest: (query, excluded, max) => state.book.suggest(query, excluded, max),
  onChange: () => {
    $('compose-error').hidden = true;
  },
})));
const composeUi = setupComposeUi(contextFor(setupComposeUi, {
  dialog: $('compose'),
  edited: () => false,
  title: () => $('compose-title').textContent,
  save: () => $('compose').close(),
  discard: () => $('compose').close(),
  minimise: () => $('compose').close(),
}));
const sigEditor = setupEditor(contextFor(setupEditor, {
  body: $('s-body'),
  toolbar: $('s-toolbar'),
  linkForm: $('s-linkform'),
  linkInput: $('s-link'),
  linkApply: $('s-link-apply'),
  linkCancel: $('s-link-cancel'),
  imageInput: $('s-image'),
  logos: true,
  uploadImage: (file) => state.jmap.storeLogo(file),
  resolveLogo,
  onError: (message) => {
    $('sig-error').textContent = message;
    $('sig-error').hidden = false;
  },
  onNotice: (message, options) => toast(message, options),
}));
const calendar = setupCalendar(contextFor(setupCalendar));
const people = setupPeople(contextFor(setupPeople, {
  book: () => state.book,
  compose: () => showView('mail'),
  saveFile: (blob, name) => saveBlob(blob, name),
}));
const notes = setupNotes(contextFor(setupNotes));
const admin = setupAdmin(contextFor(setupAdmin, { mount: $('app'), auth: () => state.jmap?.auth ?? null }));
const recall = setupRecall(contextFor(setupRecall));
const basics = setupBasics(contextFor(setupBasics, {
  state: () => state,
  closeOpen: () => closeOpen(),
  renderList: () => renderList(),
  listStep: (direction) => layout.listStep(direction),
  showOriginal: () => original.openCurrent(),
}));
const layout = setupLayout(contextFor(setupLayout, {
  state: () => state,
  threadsClose: () => threads.close(),
  settings: basics.settings,
}));
setupForgot(contextFor(setupForgot));
setupRecovery(contextFor(setupRecovery, {
  settings: basics.settings,
  external: () => !state.jmap || Boolean(state.jmap.external),
}));
const ocean = setupOcean(contextFor(setupOcean));
ocean.useSettings(basics.settings);

// Kept for the signature screen, which uses it when it opens.
void sigEditor;

// --- screens while no account is open ---

// The saved account of the client that is open or being opened (null after a refusal forgot it).
let accountInUse = null;
// Set by "Add another account": a successful sign-in saves the new account and reloads.
let addMode = false;

function focusLoginField() {
  const field = $('login-user');
  if (!$('login').contains(document.activeElement)) field.focus();
}

export function showLogin(message) {
  stopOfflineRetry();
  hideBoot();
  $('app').hidden = true;
  $('offline').hidden = true;
  document.body.classList.remove('signed-in');
  $('login').hidden = false;
  const line = $('login-error');
  line.textContent = message || '';
  line.hidden = !message;
  focusLoginField();
}

function offlineText(error) {
  const offline = error instanceof OfflineError;
  if (offline && globalThis.navigator?.onLine === false) return OFFLINE_NO_NETWORK;
  const detail = !offline && error?.message ? ` (${error.message})` : '';
  return `We couldn't reach the mail server just now${detail}. Your mail is safe. We'll keep trying, or tap Try again.`;
}

export function showOffline(error) {
  hideBoot();
  $('app').hidden = true;
  $('login').hidden = true;
  document.body.classList.remove('signed-in');
  $('offline-text').textContent = offlineText(error);
  $('offline').hidden = false;
  planOfflineRetry();
}

let offlineTimer = null;
let offlinePause = OFFLINE_RETRY_FIRST;

// The next retry of the offline screen, after a pause that grows with each failed one. Without a
// connection none is planned: the browser's `online` event retries then.
function planOfflineRetry() {
  clearTimeout(offlineTimer);
  offlineTimer = null;
  if ($('offline').hidden || globalThis.navigator?.onLine === false) return;
  offlineTimer = setTimeout(() => {
    offlineTimer = null;
    if (!$('offline').hidden && globalThis.navigator?.onLine !== false) retryOffline();
  }, offlinePause);
  offlinePause = Math.min(offlinePause * 2, OFFLINE_RETRY_LONGEST);
}

// The offline screen was left: the next time it shows, retries start from the first pause again.
function stopOfflineRetry() {
  clearTimeout(offlineTimer);
  offlineTimer = null;
  offlinePause = OFFLINE_RETRY_FIRST;
}

// Ends the open account: its scope (timers, stream, requests under way) and its client. Every
// timer and feature reads the client through `state.jmap` and finds none.
function endAccount() {
  const ended = scope;
  scope = null;
  state.jmap = null;
  if (ended) {
    ended.end();
    hub.emit('account-ended');
  }
}

// Forgets the hosted sign-in in use; another provider's account stays saved.
function clearAuth() {
  const acct = accountInUse ?? (state.jmap ? null : accts.active());
  accountInUse = null;
  if (acct?.kind !== 'pelora') return;
  if (state.jmap) disablePush(state.jmap).catch(() => {});
  accts.remove(acct.id);
}

// A sign-in that was working has been refused.
export function authFailed(message) {
  const external = state.jmap ? Boolean(state.jmap.external) : accts.active()?.kind === 'imap';
  if (external) {
    toast(message || REFUSED_PASSWORD);
    return;
  }
  clearAuth();
  endAccount();
  showLogin(message);
}

// The device password being made and saved, if any: signing out waits for it.
let deviceWork = Promise.resolve();

// Saves a hosted sign-in as the active account. With `remember` a device app password is made and
// kept in place of the password; when that fails the sign-in lasts for this session only. When the
// account's scope (`own`) ends meanwhile (sign-out, refusal), nothing is saved and a device password
// made meanwhile is revoked again.
function saveAuth(header, remember, client = state.jmap, own = scope) {
  const work = (async () => {
    const ended = () => own !== null && !own.alive();
    if (remember && client) {
      // Made with a client the scope's end does not cancel: the answer must arrive to be revoked.
      const free = client.detached?.() ?? client;
      try {
        const device = await accts.createDevicePassword(free);
        if (ended()) {
          await accts.revokeDevicePassword(free, { appId: device.id });
          return;
        }
        accountInUse = accts.savePelora(device.header, true, device.id);
        return;
      } catch {
        // Silently for this session only.
      }
    }
    if (!ended()) accountInUse = accts.savePelora(header, false);
  })();
  deviceWork = work.catch(() => {});
  return work;
}

// An older remembered sign-in still holds the account's password: exchange it for a device password.
function upgradeRemembered(acct) {
  if (acct?.kind !== 'pelora' || !acct.remember || acct.appId || !state.jmap || state.jmap.external) return;
  saveAuth(state.jmap.auth, true).catch(() => {});
}

function loginMessage(error) {
  if (error instanceof AuthError) return WRONG_PASSWORD;
  if (error instanceof OfflineError) return `${error.message} You can sign in once you're connected.`;
  return error?.message || SOMETHING_WRONG;
}

async function submitLogin(event) {
  event.preventDefault();
  const button = event.submitter ?? $('login-form').querySelector('[type="submit"]');
  button.disabled = true;
  $('login-error').hidden = true;
  const header = Jmap.basic($('login-user').value.trim(), $('login-pass').value);
  const remember = $('login-remember').checked;
  try {
    if (addMode) {
      const client = new Jmap(header);
      await client.connect();
      await saveAuth(header, remember, client, null);
      globalThis.location.reload();
      return;
    }
    accountInUse = null;
    await start(header);
    // Saved for this session at once, so that a sign-out while the device password is being made
    // finds the account to remove.
    accountInUse = accts.savePelora(header, false);
    if (remember) await saveAuth(header, true);
    if (!scope?.alive()) return;
    $('login-pass').value = '';
    enablePush(state.jmap, { remembered: remember, auth: accts.headerOf(accountInUse) }).catch(() => {});
  } catch (error) {
    // An account closed while it was opening has already shown its screen.
    if (!(error instanceof ScopeEnded)) showLogin(loginMessage(error));
  } finally {
    button.disabled = false;
  }
}

// Adding another hosted account: the sign-in screen in add mode.
function hostedAddMode() {
  addMode = true;
  $('login-title').textContent = 'Add another account';
  $('login-cancel').hidden = false;
  $('login-user').value = '';
  $('login-pass').value = '';
  showLogin();
  $('login-user').focus();
}

let retrying = false;

export async function retryOffline() {
  if (retrying) return;
  const acct = accts.active();
  if (!acct) {
    showLogin();
    return;
  }
  retrying = true;
  const button = $('offline-retry');
  button.disabled = true;
  button.textContent = 'Connecting…';
  accountInUse = acct;
  try {
    await start(acct);
    upgradeRemembered(acct);
  } catch (error) {
    if (error instanceof ScopeEnded) return;
    if (error instanceof AuthError) authFailed('');
    else showOffline(error);
  } finally {
    retrying = false;
    button.disabled = false;
    button.textContent = 'Try again';
  }
}

async function signOut() {
  const client = state.jmap;
  const acct = accountInUse;
  // Stops the stream, the timers and every request of the account first; a device password still
  // being made is revoked when its answer comes, and nothing is saved after this point.
  endAccount();
  await deviceWork;
  const free = client?.detached?.() ?? client;
  if (client && !client.external) {
    await disablePush(free).catch(() => {});
    await accts.revokeDevicePassword(free, acct);
  } else if (client?.external) {
    forgetAccount(acct?.id ?? client.config?.id);
  }
  if (acct) accts.remove(acct.id);
  globalThis.location.reload();
}

// --- opening an account ---

// Opens an account (a typed Basic header or a saved account) in a new scope, ending the one before.
// Rejects with the client's error when it cannot connect (nothing of the screen has changed then), and
// with `ScopeEnded` when the account was closed while it opened (a refusal has shown its screen).
export async function start(who) {
  endAccount();
  const own = new AccountScope();
  scope = own;
  const saved = typeof who === 'object' && who !== null ? who : null;
  const client = saved?.kind === 'imap'
    ? new ExtMail(saved.config)
    : new Jmap(saved ? accts.headerOf(saved) : who, { signal: own.signal });
  own.client = client;
  try {
    await client.connect();
    own.check();
    state.jmap = client;
    await openAccount(client, own);
  } catch (error) {
    const closed = !own.alive();
    if (scope === own) {
      scope = null;
      if (state.jmap === client) state.jmap = null;
      own.end();
    }
    throw closed ? new ScopeEnded() : error;
  }
}

async function openAccount(client, own) {
  const hosted = !client.external;
  document.body.classList.toggle('ext-account', !hosted);
  calendar.reset();
  people.reset();
  notes.reset();
  labels.reset();
  inboxTabs.reset();
  state.label = null;

  $('login').hidden = true;
  $('offline').hidden = true;
  stopOfflineRetry();
  hideBoot();
  $('app').hidden = false;
  document.body.classList.add('signed-in');
  netBanner();

  const button = $('account-btn');
  button.textContent = initial(client.username);
  button.title = client.username;
  if (hosted) loadFooters(client.auth).catch(() => {});
  if (!document.hidden) clearPushNotifications();
  $('account-name').textContent = client.username;

  await Promise.all([loadMailboxes(), hosted ? labels.load() : null]);
  own.check();
  search.reset();
  Promise.resolve().then(() => search.loadSmart()).catch(() => {});
  const first = mailboxByRole('inbox') ?? sortedMailboxes()[0];
  if (first) await openMailbox(first.id);
  own.check();
  Promise.resolve().then(() => inboxTabs.start()).catch(() => {});
  allBoxes.start();
  state.book = new AddressBook();
  ocean.start();
  learnAddresses(client, hosted, own);
  basics.start();
  if (hosted) openPending().catch(() => {});
  checkForUpdate().catch(() => {});
  hub.emit('account-started', client);
}

// In the background, one step after the other, each failure ignored: the identities, the address
// book from the recent mail, then (hosted accounts) the correspondents saved as contacts. Nothing runs
// once the account's scope has ended.
async function learnAddresses(client, hosted, own) {
  try {
    const identities = await client.identities();
    if (own.alive()) state.identities = identities ?? [];
  } catch {
    // Ignored.
  }
  if (!own.alive()) return;
  try {
    const recent = await client.recentAddresses();
    if (own.alive()) {
      const mine = [client.username, ...state.identities.map((i) => i.email)];
      state.book.learn(recent, mailboxByRole('sent')?.id, mine, mailboxByRole('junk')?.id);
    }
  } catch {
    // Ignored.
  }
  if (hosted && own.alive()) {
    try {
      await people.sync();
    } catch {
      // Ignored.
    }
  }
}

// A message of another hosted account asked for before a reload (pelora.openAfterSwitch).
async function openPending() {
  let request = null;
  const text = readKey('session', OPEN_KEY);
  removeKey('session', OPEN_KEY);
  try {
    const parsed = JSON.parse(text);
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) request = parsed;
  } catch {
    // Unreadable: none.
  }
  const own = scope;
  request = (await takePushOpen().catch(() => null)) ?? request;
  const client = state.jmap;
  if (!request || !client || !own?.alive()) return;
  const account = String(request.account ?? '').toLowerCase();
  if (account !== client.username.toLowerCase()) {
    const target = accts.accounts().find((a) => a.kind === 'pelora' && String(a.user).toLowerCase() === account);
    // The account open now is never switched to again, so an address the server names differently
    // cannot make the page reload forever.
    if (!target || target.id === accountInUse?.id) return;
    writeKey('session', OPEN_KEY, JSON.stringify(request));
    accts.setActive(target.id);
    globalThis.location.reload();
    return;
  }
  const inbox = mailboxByRole('inbox');
  if (inbox && !inboxIsOpen()) await openMailbox(inbox.id);
  if (typeof request.message === 'string' && request.message !== '' && own.alive()) await openEmail(request.message);
}

globalThis.__peloraOpenPending = () => openPending().catch(() => {});

// --- mailto: links ---

const MAILTO_FIELDS = ['to', 'cc', 'bcc', 'subject', 'body'];

// A mailto: URL (RFC 6068) as the fields of a new message, or null when it is not one. "+" stays a
// plus sign; every part is percent-decoded once.
export function parseMailto(href) {
  const text = String(href ?? '');
  if (!/^mailto:/i.test(text)) return null;
  const decode = (part) => {
    try {
      return decodeURIComponent(part);
    } catch {
      return part;
    }
  };
  const addresses = (part) => decode(part).split(',').map((a) => a.trim()).filter(Boolean);
  const [path, query = ''] = text.slice(7).split(/\?(.*)/s);
  const fields = { to: addresses(path), cc: [], bcc: [], subject: '', body: '' };
  for (const pair of query.split('&')) {
    const at = pair.indexOf('=');
    if (at <= 0) continue;
    const key = decode(pair.slice(0, at)).toLowerCase();
    if (!MAILTO_FIELDS.includes(key)) continue;
    const value = pair.slice(at + 1);
    if (key === 'subject' || key === 'body') fields[key] = decode(value);
    else fields[key].push(...addresses(value));
  }
  return fields;
}

// A new message in the compose dialog, filled with the given fields.
function openCompose({ to = [], cc = [], bcc = [], subject = '', body = '' } = {}) {
  showView('mail');
  composeUi.reset();
  $('compose-title').textContent = 'New email';
  [to, cc, bcc].forEach((list, i) => recipientFields[i].set(list.map((email) => ({ email }))));
  $('c-subject').value = subject;
  editor.set(escapeText(body).replace(/\r?\n/g, '<br>'));
  $('compose-error').hidden = true;
  if (!$('compose').open) $('compose').showModal();
}

// Links of the page and of messages to mailto: open compose; false when no hosted account shows.
globalThis.__peloraMailto = (href) => {
  const client = state.jmap;
  if (!client || client.external || $('app').hidden) return false;
  const fields = parseMailto(href);
  if (!fields) return false;
  openCompose(fields);
  return true;
};

async function boot() {
  const acct = accts.active();
  if (!acct) {
    showLogin();
    return;
  }
  accountInUse = acct;
  try {
    await start(acct);
    upgradeRemembered(acct);
  } catch (error) {
    if (error instanceof ScopeEnded) return;
    if (!(error instanceof AuthError)) {
      showOffline(error);
      return;
    }
    if (acct.kind === 'imap') {
      showOffline(error);
      return;
    }
    clearAuth();
    if (accts.active()) globalThis.location.reload();
    else showLogin();
  }
}

// --- sections ---

export function showView(name) {
  state.view = name;
  const app = $('app');
  app.setAttribute('data-view', name);
  app.classList.remove('show-folders');
  for (const button of $('tabs').querySelectorAll('button[data-view]')) {
    if (button.getAttribute('data-view') === name) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  for (const id of SECTIONS) {
    const section = $(id);
    if (section) section.hidden = id !== name;
  }
  if (name === 'calendar') calendar.show();
  else if (name === 'people') people.show();
  else if (name === 'notes') notes.show();
  else if (name === 'admin') admin.show();
  hub.emit('view-shown', name);
}

// --- folders (the sidebar) ---

function inboxIsOpen() {
  const inbox = mailboxByRole('inbox');
  return Boolean(inbox) && state.current === inbox.id && !state.label && !state.search && !state.virtual;
}

function inboxCounts() {
  const total = (role) => mailboxByRole(role)?.totalEmails ?? 0;
  return {
    unread: mailboxByRole('inbox')?.unreadEmails ?? 0,
    junk: total('junk'),
    trash: total('trash'),
    newsletters: 0,
    notifications: 0,
  };
}

function openInbox() {
  const inbox = mailboxByRole('inbox') ?? sortedMailboxes()[0];
  return inbox ? openMailbox(inbox.id) : undefined;
}

function rank(mailbox) {
  const at = ROLE_ORDER.indexOf(mailbox.role);
  return at < 0 ? 100 : at;
}

function byOrderThenName(a, b) {
  return (a.sortOrder ?? 0) - (b.sortOrder ?? 0) || String(a.name).localeCompare(String(b.name));
}

// The folders in display order, each with its depth; a folder whose parent is missing is left out.
export function sortedMailboxes() {
  const children = new Map();
  for (const m of state.mailboxes) {
    if (!m.parentId) continue;
    if (!children.has(m.parentId)) children.set(m.parentId, []);
    children.get(m.parentId).push(m);
  }
  const out = [];
  const walk = (mailbox, depth) => {
    out.push({ ...mailbox, depth });
    for (const child of (children.get(mailbox.id) ?? []).sort(byOrderThenName)) walk(child, depth + 1);
  };
  const top = state.mailboxes.filter((m) => !m.parentId);
  top.sort((a, b) => rank(a) - rank(b) || byOrderThenName(a, b));
  for (const m of top) walk(m, 0);
  return out;
}

// Reloads the folders with the counts of the views and draws the sidebar. Throws on failure.
export async function loadMailboxes() {
  const client = state.jmap;
  if (!client) return;
  if (client.external) {
    const mailboxes = await client.mailboxes();
    if (state.jmap !== client) return;
    state.mailboxes = mailboxes;
    state.counts = null;
    renderFolders();
    return;
  }
  const hiddenIds = () => ['junk', 'trash'].map((role) => state.mailboxes.find((m) => m.role === role)?.id).filter(Boolean);
  const known = state.mailboxesOf === client;
  let answer = await client.mailboxesWithCounts(known ? hiddenIds() : []);
  if (state.jmap !== client) return;
  state.mailboxes = answer.mailboxes;
  state.mailboxesOf = client;
  if (!known && hiddenIds().length > 0) {
    answer = await client.mailboxesWithCounts(hiddenIds());
    if (state.jmap !== client) return;
    state.mailboxes = answer.mailboxes;
  }
  state.counts = { starred: answer.starred, allUnread: answer.allUnread };
  renderFolders();
}

function folderCount(mailbox) {
  if (mailbox.role === 'sent') return null;
  const total = ['drafts', 'junk', 'trash'].includes(mailbox.role);
  const n = total ? mailbox.totalEmails : mailbox.unreadEmails;
  return n > 0 ? { n, total } : null;
}

export function renderFolders() {
  const unread = mailboxByRole('inbox')?.unreadEmails ?? 0;
  document.title = unread > 0 ? `(${unread}) Pelora Mail` : 'Pelora Mail';
  setUnreadBadge(unread);
  const rows = sortedMailboxes().map((mailbox) => {
    const count = folderCount(mailbox);
    const text = count ? count.n.toLocaleString() : '';
    const badge = count
      ? el('span', { class: count.total ? 'count total' : 'count', title: `${text}${count.total ? ' messages' : ' unread'}` }, text)
      : null;
    const classes = [mailbox.id === state.current ? 'active' : '', mailbox.depth > 0 ? 'sub' : ''].filter(Boolean).join(' ');
    return el('li', { 'data-role': mailbox.role ?? '' },
      el('button', { type: 'button', class: classes, onclick: () => openMailbox(mailbox.id) },
        icon(ROLE_ORDER.includes(mailbox.role) ? mailbox.role : 'folder', 18),
        el('span', {}, mailbox.name),
        badge));
  });
  $('folder-list').replaceChildren(...rows);
}

// --- the message list ---

let listSeq = 0;

export async function openMailbox(id) {
  state.current = id;
  state.label = null;
  state.virtual = null;
  state.selected.clear();
  state.selectAll = null;
  state.search = '';
  $('search').value = '';
  $('list-title').textContent = state.mailboxes.find((m) => m.id === id)?.name ?? 'Mail';
  $('app').classList.remove('show-folders', 'show-reader');
  renderFolders();
  await loadList(true);
}

// Loads a page of the open view and draws it. `reset` replaces the rows, otherwise the next page is
// appended; `keep` reloads as many rows as are shown. When loads overlap, the last one started wins.
export function loadList(reset = true, { keep = false } = {}) {
  const seq = ++listSeq;
  const client = state.jmap;
  return guarded(async () => {
    if (!client) return;
    const shown = state.emails.length;
    const page = await client.listEmails({
      mailboxId: state.current ?? undefined,
      position: reset ? 0 : shown,
      limit: keep ? Math.min(Math.max(PAGE, shown), MAX_REFRESH_ROWS) : PAGE,
    });
    if (seq !== listSeq || state.jmap !== client) return;
    const scroller = $('messages');
    const offset = scroller.scrollTop;
    state.emails = reset ? page.emails : [...state.emails, ...page.emails];
    state.total = page.total;
    renderList();
    if (keep) scroller.scrollTop = offset;
  });
}

function dayGroup(stamp, midnight) {
  const time = new Date(stamp).getTime();
  if (time >= midnight) return 'Today';
  if (time >= midnight - DAY_MS) return 'Yesterday';
  return 'Earlier';
}

function rowFrom(row) {
  const folder = state.mailboxes.find((m) => m.id === state.current);
  if (folder?.role === 'sent') return `To: ${who(row.to)}`;
  return who(row.from);
}

// Draws the rows unless nothing they show has changed.
export function renderList() {
  const key = JSON.stringify([
    state.current, null, state.virtual, state.search, state.label, state.labelsVersion ?? 0,
    state.open?.id ?? null, state.total, [],
    state.emails.map((e) => [e.id, e.keywords ?? {}, e.preview ?? '', 1]),
  ]);
  if (key === state.listKey) return;
  state.listKey = key;
  const midnight = new Date().setHours(0, 0, 0, 0);
  const items = [];
  let lastGroup = null;
  for (const row of state.emails) {
    const group = dayGroup(row.receivedAt, midnight);
    if (group !== lastGroup) {
      items.push(el('li', { class: 'day-head', role: 'presentation' }, group));
      lastGroup = group;
    }
    const classes = [row.keywords?.$seen ? '' : 'unread', row.id === state.open?.id ? 'active' : ''].filter(Boolean);
    items.push(el('li', {
      tabindex: 0,
      'data-id': row.id,
      class: classes.join(' '),
      onclick: () => openEmail(row.id),
      onkeydown: (event) => {
        if (event.key === 'Enter' && event.target === event.currentTarget) openEmail(row.id);
      },
    },
    el('span', { class: 'from' }, rowFrom(row)),
    el('span', { class: 'date' }, shortDate(row.receivedAt)),
    el('span', { class: 'subject' }, row.hasAttachment ? icon('attach', 14) : null, row.subject || '(no subject)'),
    el('span', { class: 'preview' }, row.preview ?? '')));
  }
  $('messages').replaceChildren(...items);
  $('list-empty').hidden = state.emails.length > 0;
  $('more-btn').hidden = state.emails.length >= state.total;
  hub.emit('list-drawn');
}

// --- the reader ---

let openSeq = 0;

export async function openEmail(id) {
  const seq = ++openSeq;
  const client = state.jmap;
  if (!client) return;
  const email = await guarded(() => client.getEmail(id));
  if (seq !== openSeq || state.jmap !== client || !email) return;
  state.open = email;
  state.showImages = false;
  $('reader-empty').hidden = true;
  $('reader-body').hidden = false;
  $('msg-subject').textContent = email.subject || '(no subject)';
  $('msg-from').textContent = addrText(email.from);
  $('msg-to').textContent = email.to?.length ? `To: ${addrText(email.to)}` : '';
  $('msg-date').textContent = email.receivedAt ? new Date(email.receivedAt).toLocaleString() : '';
  $('msg-avatar').textContent = initial(who(email.from));
  $('app').classList.add('show-reader');
  renderList();
  hub.emit('reader-shown', email);
}

function closeOpen() {
  openSeq += 1;
  state.open = null;
  $('reader-body').hidden = true;
  $('reader-empty').hidden = false;
  $('app').classList.remove('show-reader');
  renderList();
}

// Reloads the folders and the list in place, quietly.
async function refresh() {
  if (!state.jmap) return;
  await guarded(() => loadMailboxes());
  if (state.jmap) await loadList(true, { keep: true });
  if (state.jmap) hub.emit('mail-changed');
}

// --- the account menu ---

function setMenu(open) {
  $('account-menu').hidden = !open;
  $('account-btn').setAttribute('aria-expanded', String(open));
}

function menuItem(id, action) {
  $(id).addEventListener('click', () => {
    setMenu(false);
    action();
  });
}

// --- wiring ---

$('boot-retry').addEventListener('click', () => globalThis.location.reload());
$('login-form').addEventListener('submit', submitLogin);
$('login-cancel').addEventListener('click', () => globalThis.location.reload());
$('offline-retry').addEventListener('click', () => retryOffline());
$('theme-btn').addEventListener('click', toggleTheme);
for (const button of $('tabs').querySelectorAll('button[data-view]')) {
  button.addEventListener('click', () => showView(button.getAttribute('data-view')));
}
$('menu-btn').addEventListener('click', () => $('app').classList.toggle('show-folders'));
$('account-btn').addEventListener('click', () => setMenu($('account-menu').hidden));
document.addEventListener('click', (event) => {
  if (!$('account-menu').hidden && !event.target.closest?.('.account')) setMenu(false);
});
menuItem('signout-btn', () => signOut());
menuItem('add-account-btn', () => hostedAddMode());
$('search-form').addEventListener('submit', (event) => {
  event.preventDefault();
  state.virtual = null;
  search.submit($('search').value);
});
$('refresh-btn').addEventListener('click', () => refresh());
$('more-btn').addEventListener('click', () => loadList(false));
$('back-btn').addEventListener('click', () => closeOpen());

globalThis.addEventListener('offline', () => netBanner('offline'));
globalThis.addEventListener('online', () => {
  if (!$('offline').hidden) retryOffline();
  else if (!state.jmap) netBanner();
  else {
    netBanner('online');
    refresh();
  }
});
globalThis.addEventListener('resize', () => {
  if (!isNarrow()) $('app').classList.remove('show-folders');
});

// The host the sign-in goes to, named in the sign-in card's fine print.
const mailHost = document.querySelector('#login .mail-host');
if (mailHost) mailHost.textContent = new URL(SERVER || globalThis.location.origin).host;

captureLinks(document);

boot();
