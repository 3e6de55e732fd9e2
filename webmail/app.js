// The page's hub: the one state object, storage, the event hub, the account scope, the action runner
// `guarded`, the page context every feature module's set-up receives, the set-up of the feature
// modules in a fixed order, the step that opens an account (`start`), the boot step, the sections,
// the light and dark switch, and the screens shown while no account is open (sign-in, offline) with
// signing in and out. The code of each feature lives in its own module.
//
// One page load serves one account: switching accounts, adding one and signing out reload the page.
import { AuthError, Jmap, MAIL_DOMAIN, OfflineError, SERVER } from './client.js';
import * as accts from './accounts.js';
import { setupAccountsMenu, setupProfile } from './accounts.js';
import {
  captureLinks, checkForUpdate, inApp, initNotify, notifyGranted, notifySupported, openExternal, printPage,
  printSupported, requestNotify, saveBlob, setUnreadBadge, showNotification,
} from './native.js';
import { adminApi, setupAdmin } from './admin.js';
import { $, el, icon, keepMenuInside, netBanner, netRecovered, shownBox, toast } from './ui.js';
import { ExtMail, forgetAccount } from './ext.js';
import { clearPushNotifications, disablePush, enablePush, takePushOpen } from './push.js';
import { AddressBook } from './contacts.js';
import { loadFooters } from './footer.js';
import { keywordOf, setupLabels } from './labels.js';
import { setupListActions } from './listactions.js';
import { decorateFolderIcons } from './foldericons.js';
import { copyCode, copyText, findCode } from './otp.js';
import { setupViewer } from './attview.js';
import { setupThreads } from './threads.js';
import { setupOriginal } from './original.js';
import { setupTabs } from './tabs.js';
import { setupAllBoxes } from './allboxes.js';
import { setupSearch } from './search.js';
import { htmlToText, sanitizeHtml, setupEditor } from './editor.js';
import { ownAddressSet, recipientSummary, setupRecipientField } from './recipients.js';
import { setupCompose, setupComposeUi } from './composeui.js';
import { setupSignature } from './sigtemplates.js';
import { setupCalendar } from './calendar.js';
import { setupPeople } from './people.js';
import { setupNotes } from './notes.js';
import { setupRecall } from './recall.js';
import { setupBasics } from './basics.js';
import { makeListWindow, setupLayout } from './layout.js';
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
// Rows per page; a page-wide `__PELORA_PAGE` of 1 to 500 set before the scripts load replaces 50.
const PAGE = Number.isInteger(globalThis.__PELORA_PAGE) && globalThis.__PELORA_PAGE >= 1
  && globalThis.__PELORA_PAGE <= 500 ? globalThis.__PELORA_PAGE : 50;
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
  listDrawn: null,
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

// The formats of `shortDate`, made once: making one costs more than drawing the rest of a row.
let shortFormats = null;

// Today: the time; this year: day and month; earlier: the locale's date.
export function shortDate(stamp) {
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return '';
  shortFormats ??= {
    time: new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' }),
    dayMonth: new Intl.DateTimeFormat([], { day: 'numeric', month: 'short' }),
    date: new Intl.DateTimeFormat(),
  };
  const now = new Date();
  if (date.toDateString() === now.toDateString()) return shortFormats.time.format(date);
  if (date.getFullYear() === now.getFullYear()) return shortFormats.dayMonth.format(date);
  return shortFormats.date.format(date);
}

export function isNarrow() {
  return globalThis.matchMedia?.(NARROW).matches ?? false;
}

const NAVIGATION = 'meta, base';
const MAX_STRIP_PASSES = 3;

function escapeText(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The start tag of a document's body with its attributes (its background picture, colours), or
// nothing when it has none.
function bodyTag(doc) {
  if (!doc.body?.attributes.length) return '';
  return doc.body.cloneNode(false).outerHTML.replace(/<\/body>$/i, '');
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
    markup = doc.head.innerHTML + bodyTag(doc) + doc.body.innerHTML;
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
//   list-drawn                rows of the message list were drawn (the whole list, or a page appended)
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
  onOpen: (label, changed, deletedId) => (changed ? labelsChanged(deletedId) : guarded(() => openLabel(label))),
  onApply: (message, keyword, on) => applyLabel(message, keyword, on),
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
  openEmail: (id, options) => openEmail(id, options),
  ownAddresses: myAddresses,
  senderAvatar,
  showAvatar,
  reply: (all, message) => compose.reply(all, message),
  forward: (message) => compose.forwardEmail(message),
  messageDoc,
  mountFrame,
  archiveFolder: () => listActions.archiveFolder(),
  sortedMailboxes: () => sortedMailboxes(),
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
  onCounts: (counts) => accountsMenu.setCounts(counts),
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
  onFiles: (files) => compose.addAttachments(files),
  onError: (message) => toast(message),
  onNotice: (message, options) => toast(message, options),
}));
const recipientFields = ['c-to', 'c-cc', 'c-bcc'].map((id) => setupRecipientField($(id), contextFor(setupRecipientField, {
  suggest: (query, excluded, max) => state.book.suggest(query, excluded, max),
  onChange: () => {
    if ($('compose-error').dataset.about !== 'attachment') $('compose-error').hidden = true;
  },
})));
const compose = setupCompose(contextFor(setupCompose, {
  editor,
  fields: recipientFields,
  ui: () => composeUi,
  authFailed: (message) => authFailed(message),
  refresh: () => refresh(),
  loadMailboxes: () => loadMailboxes(),
  currentMailbox: () => state.current,
  renderList: () => renderList(),
  saveContacts: (addresses) => people.saveRecipients?.(addresses),
}));
const composeUi = setupComposeUi(contextFor(setupComposeUi, {
  dialog: $('compose'),
  edited: () => compose.edited(),
  title: () => $('compose-title').textContent,
  save: () => compose.closeCompose(),
  discard: () => compose.discardCompose(),
  minimise: () => compose.minimise(),
  busy: () => compose.busy(),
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
  compose: (text, { bcc = false } = {}) => compose.openCompose(bcc ? { bcc: text } : { to: text }),
  saveFile: (blob, name) => saveBlob(blob, name),
}));
const notes = setupNotes(contextFor(setupNotes));
const admin = setupAdmin(contextFor(setupAdmin, {
  mount: $('app'),
  auth: () => state.jmap?.auth ?? null,
  renewAuth: passwordChanged,
  leave: leaveAfterForcedChange,
  deviceSignIn: () => Boolean((accountInUse ?? accts.active())?.appId),
}));
const recall = setupRecall(contextFor(setupRecall, {
  isSent: (email) => inFolderOfRole(email, 'sent'),
  openAsDraft: (email) => compose.openDraft(email, { asNew: true }),
  sendCorrection: (message) => compose.sendMessage(message),
}));
const basics = setupBasics(contextFor(setupBasics, {
  state: () => state,
  closeOpen: () => closeOpen(),
  renderList: () => renderList(),
  markJunk: (spam) => markJunk(spam),
  listStep: (direction) => layout.listStep(direction),
  revealRow: (id) => listView().reveal(id),
  showOriginal: () => original.openCurrent(),
}));
const layout = setupLayout(contextFor(setupLayout, {
  state: () => state,
  threadsClose: () => threads.close(),
  settings: basics.settings,
  rowIds: () => state.emails.map((row) => row.id),
  revealRow: (id) => listView().reveal(id),
}));
const listActions = setupListActions(contextFor(setupListActions, {
  el,
  icon,
  $,
  labels,
  threads,
  renderList: () => renderList(),
  loadList: (reset, options) => loadList(reset, options),
  holdRefreshes: (work) => holdRefreshes(work),
  loadMailboxes: () => loadMailboxes(),
  sortedMailboxes: () => sortedMailboxes(),
  listArgs: () => listArgs(),
  closeReader: () => closeOpen(),
}));
setupForgot(contextFor(setupForgot));
setupRecovery(contextFor(setupRecovery, {
  settings: basics.settings,
  external: () => !state.jmap || Boolean(state.jmap.external),
}));
const accountsMenu = setupAccountsMenu(contextFor(setupAccountsMenu, { hostedAddMode: () => hostedAddMode() }));
const profile = setupProfile(contextFor(setupProfile, {
  threads,
  reloadList: () => loadList(true),
  showPicture: (element, text) => showAvatar(element, ownAvatar, text),
  hasPicture: () => Boolean(ownAvatar),
  pickPicture: () => $('avatar-input').click(),
  removePicture: () => removeProfilePicture(),
}));
const ocean = setupOcean(contextFor(setupOcean));
ocean.useSettings(basics.settings);

setupSignature(contextFor(setupSignature, {
  editor: sigEditor,
  myInfo: () => profile.myInfoFetched(),
  authFailed: (message) => authFailed(message),
}));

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

// The password was changed: the active client signs in with the new header at once, and the sign-in
// is saved again the way it was kept before (a remembered one gets a fresh device password, since the
// change revoked every device password of the account).
function passwordChanged(header) {
  if (!state.jmap) return Promise.resolve();
  state.jmap.auth = header;
  const remember = Boolean((accountInUse ?? accts.active())?.remember);
  return saveAuth(header, remember);
}

// Signing out of the forced password dialog: the stream stops, the sign-in is forgotten, the page
// starts again.
function leaveAfterForcedChange() {
  stopLive();
  clearAuth();
  globalThis.location.reload();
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
  compose.forgetWriting();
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
  if (hosted) loadOwnAvatar().catch(() => {});
  if (!document.hidden) clearPushNotifications();
  $('account-name').textContent = client.username;
  accountsMenu.renderAccounts();

  stopLive();
  await Promise.all([loadMailboxes(), hosted ? labels.load() : null]);
  own.check();
  search.reset();
  const first = mailboxByRole('inbox') ?? sortedMailboxes()[0];
  if (first) await openMailbox(first.id);
  own.check();
  Promise.resolve().then(() => search.loadSmart()).catch(() => {});
  Promise.resolve().then(() => inboxTabs.start()).catch(() => {});
  allBoxes.start();
  state.book = new AddressBook();
  ocean.start();
  learnAddresses(client, hosted, own);
  startPolling();
  startLive(own);
  basics.start();
  learnUnread(client).catch(() => {});
  if (hosted) openPending().catch(() => {});
  if (hosted) compose.restoreSending();
  compose.restoreWriting();
  askNotifyOnce().catch(() => {});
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

// Links of the page and of messages to mailto: open compose; false when no hosted account shows.
globalThis.__peloraMailto = (href) => compose.mailto(href);
// The desktop program asks before it ends (Quit, or closing a window that nothing keeps running),
// and waits a short while: the message being written is kept and saved.
globalThis.__peloraBeforeQuit = () => compose.beforeQuit();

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
  const tabs = inboxTabs.counts?.();
  return {
    unread: mailboxByRole('inbox')?.unreadEmails ?? 0,
    junk: total('junk'),
    trash: total('trash'),
    newsletters: tabs?.newsletter?.unread ?? 0,
    notifications: tabs?.notification?.unread ?? 0,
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

// The Junk and Trash folders that exist: Starred and All mail leave them out.
export function hiddenFromAll() {
  return ['junk', 'trash'].map((role) => mailboxByRole(role)?.id).filter(Boolean);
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
  const known = state.mailboxesOf === client;
  const batch = () => inboxTabs.batchCalls?.() ?? [];
  let answer = await client.mailboxesWithCounts(known ? hiddenFromAll() : [], batch());
  if (state.jmap !== client) return;
  state.mailboxes = answer.mailboxes;
  state.mailboxesOf = client;
  if (!known && hiddenFromAll().length > 0) {
    answer = await client.mailboxesWithCounts(hiddenFromAll(), batch());
    if (state.jmap !== client) return;
    state.mailboxes = answer.mailboxes;
  }
  state.counts = { starred: answer.starred, allUnread: answer.allUnread };
  inboxTabs.takeBatch?.(answer.extra);
  renderFolders();
}

function folderCount(mailbox) {
  if (mailbox.role === 'sent') return null;
  const total = ['drafts', 'junk', 'trash'].includes(mailbox.role);
  const n = total ? mailbox.totalEmails : mailbox.unreadEmails;
  return n > 0 ? { n, total } : null;
}

function countBadge(count) {
  if (!count) return null;
  const text = count.n.toLocaleString();
  return el('span', { class: count.total ? 'count total' : 'count', title: `${text}${count.total ? ' messages' : ' unread'}` }, text);
}

function viewRow(view) {
  const starred = view === 'starred';
  const n = starred ? state.counts?.starred : state.counts?.allUnread;
  return el('li', { 'data-view': view },
    el('button', { type: 'button', class: state.virtual === view ? 'active' : '', onclick: () => openVirtual(view) },
      icon(starred ? 'star' : 'allmail', 18),
      el('span', {}, starred ? 'Starred' : 'All mail'),
      countBadge(n > 0 ? { n, total: starred } : null)));
}

export function renderFolders() {
  const unread = mailboxByRole('inbox')?.unreadEmails ?? 0;
  document.title = unread > 0 ? `(${unread}) Pelora Mail` : 'Pelora Mail';
  setUnreadBadge(unread);
  const sorted = sortedMailboxes();
  const rows = sorted.map((mailbox) => {
    const classes = [mailbox.id === state.current ? 'active' : '', mailbox.depth > 0 ? 'sub' : ''].filter(Boolean).join(' ');
    return el('li', { 'data-role': mailbox.role ?? '' },
      el('button', { type: 'button', class: classes, onclick: () => openMailbox(mailbox.id) },
        icon(ROLE_ORDER.includes(mailbox.role) ? mailbox.role : 'folder', 18),
        el('span', {}, mailbox.name),
        countBadge(folderCount(mailbox))));
  });
  if (!state.jmap?.external && sorted.length > 0) {
    const inboxAt = sorted.findIndex((m) => m.role === 'inbox');
    rows.splice(inboxAt + 1, 0, viewRow('starred'));
    const hiddenAt = rows.findIndex((row, i) => i > inboxAt + 1 && ['junk', 'trash'].includes(row.getAttribute('data-role')));
    rows.splice(hiddenAt < 0 ? rows.length : hiddenAt, 0, viewRow('all'));
  }
  const list = $('folder-list');
  list.replaceChildren(...rows);
  inboxTabs.decorateFolders?.(list, sorted);
  allBoxes.render?.();
  decorateFolderIcons(list);
}

// --- the message list ---

let listSeq = 0;

// The view's rows loaded, its heading, the closed folder panel and reader, and the selection cleared:
// the steps every view change shares. The rows are asked for first, so that the page draws the rest
// while their request is under way.
function enterView(title) {
  state.search = '';
  const rows = loadList(true);
  listActions.clearSelection();
  labels.render();
  $('search').value = '';
  $('list-title').textContent = title;
  $('app').classList.remove('show-folders', 'show-reader');
  renderFolders();
  return rows;
}

export async function openMailbox(id) {
  state.current = id;
  state.label = null;
  state.virtual = null;
  await enterView(state.mailboxes.find((m) => m.id === id)?.name ?? 'Mail');
}

export async function openVirtual(kind) {
  state.virtual = kind;
  state.current = null;
  state.label = null;
  await enterView(kind === 'starred' ? 'Starred' : 'All mail');
}

async function openLabel(label) {
  state.label = label.id;
  state.current = null;
  state.virtual = null;
  await enterView(label.name);
}

// Labels were renamed, recoloured or deleted.
function labelsChanged(deletedId) {
  state.labelsVersion = (state.labelsVersion ?? 0) + 1;
  if (deletedId && state.label === deletedId) {
    guarded(() => openInbox());
    return;
  }
  if (state.label) $('list-title').textContent = labels.byId(state.label)?.name ?? 'Label';
  renderList();
  if (state.open) $('msg-labels').replaceChildren(...labels.chips(state.open.keywords));
}

// Puts a label on or off one message, or every message of a bulk record.
async function applyLabel(message, keyword, on) {
  const ids = message.bulk ?? [message.id];
  await state.jmap.setKeyword(ids, keyword, on);
  const own = { ...(message.keywords ?? {}) };
  if (on) own[keyword] = true;
  else delete own[keyword];
  message.keywords = own;
  listActions.touchKeywords(ids, keyword, on);
  if (state.open && ids.includes(state.open.id)) $('msg-labels').replaceChildren(...labels.chips(state.open.keywords));
  state.labelsVersion = (state.labelsVersion ?? 0) + 1;
  renderList();
}

// The query of the open view.
function listArgs() {
  const label = state.label ? keywordOf(state.label) : null;
  const everywhere = state.virtual === 'starred' || state.virtual === 'all';
  return {
    mailboxId: state.current ?? undefined,
    text: state.search || undefined,
    keyword: label ?? (state.virtual === 'starred' ? '$flagged' : undefined),
    notIn: everywhere ? hiddenFromAll() : undefined,
    also: inboxTabs.listFilter?.() ?? undefined,
  };
}

// A load of further pages ("Load more", "Select all" over search results) that refreshes must not
// cut into: a refresh started meanwhile waits for every such load to end, then reloads what they left.
// Without it, mail changing all the time (the Inbox's old mail being sorted into tabs) would drop
// every further page for the refresh started after it.
let listHold = null;
function holdRefreshes(work) {
  const run = Promise.resolve().then(work);
  const hold = Promise.all([listHold, run.catch(() => {})]).finally(() => {
    if (listHold === hold) listHold = null;
  });
  listHold = hold;
  return run;
}

// Loads a page of the open view and draws it. `reset` replaces the rows, otherwise the next page is
// appended; `keep` reloads as many rows as are shown and keeps the scroll offset. When loads overlap,
// the last one started wins, so an answer for a view no longer shown is dropped.
export function loadList(reset = true, { keep = false } = {}) {
  if (keep && listHold) return listHold.then(() => loadList(reset, { keep }));
  const seq = ++listSeq;
  const client = state.jmap;
  return guarded(async () => {
    if (!client) return;
    const shown = state.emails.length;
    const position = reset ? 0 : shown;
    const limit = keep ? Math.min(Math.max(PAGE, shown), MAX_REFRESH_ROWS) : PAGE;
    let page;
    if (state.search && search.page) page = await search.page({ reset, keep, count: shown });
    else if (threads.active?.() && threads.listPage) page = await threads.listPage({ ...listArgs(), position, limit });
    else page = await client.listEmails({ ...listArgs(), position, limit });
    if (seq !== listSeq || state.jmap !== client || !page) return;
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
  const sent = Boolean(state.current) && mailboxByRole('sent')?.id === state.current;
  if (row.thread && threads.fromCell && !(sent && row.thread.count === 1)) return threads.fromCell(row);
  if (sent) return `To: ${who(row.to)}`;
  return who(row.from);
}

// Flips read or unread from a row, for every message the row stands for.
function toggleSeen(row) {
  return guarded(async () => {
    const on = !row.keywords?.$seen;
    const ids = row.thread?.ids ?? [row.id];
    await state.jmap.setKeyword(ids, '$seen', on);
    listActions.touchKeywords(ids, '$seen', on);
    renderList();
    await loadMailboxes();
  });
}

const stop = (fn) => (event) => {
  event.stopPropagation();
  fn(event);
};

function messageRow(row) {
  const subject = row.subject || '(no subject)';
  const unread = !row.keywords?.$seen;
  const starred = Boolean(row.keywords?.$flagged);
  const active = row.id === state.open?.id || layout.highlighted?.(row.id) || (row.thread && threads.isOpen?.(row.id));
  const selected = state.selected.has(row.id);
  const classes = [unread ? 'unread' : '', active ? 'active' : '', selected ? 'selected' : ''];
  const check = el('input', { type: 'checkbox', class: 'row-check', 'aria-label': `Select: ${subject}`, onclick: stop((e) => listActions.toggleSelect(row.id, e.shiftKey, e.target.checked)) });
  check.checked = selected;
  const seen = el('button', {
    type: 'button',
    class: 'seen-toggle',
    title: unread ? 'Unread: mark as read' : 'Read: mark as unread',
    'aria-label': unread ? 'Unread. Mark as read' : 'Read. Mark as unread',
    onclick: stop(() => toggleSeen(row)),
  }, icon(unread ? 'mail' : 'mailopen', 18));
  const star = el('button', {
    type: 'button',
    class: starred ? 'star-toggle on' : 'star-toggle',
    title: starred ? 'Starred: remove star' : 'Star',
    'aria-label': starred ? 'Starred. Remove star' : 'Star',
    'aria-pressed': String(starred),
    onclick: stop(() => guarded(() => listActions.setStar([row], !starred))),
  }, icon('star', 18));
  const chips = labels.chips(row.keywords);
  const code = findCode(row.subject, row.preview);
  const chip = code ? el('button', {
    type: 'button',
    class: 'otp-chip',
    title: 'Copy the code',
    'aria-label': `Copy code ${code}`,
    onclick: stop((e) => copyCode(code, e.currentTarget, toast)),
  }, icon('copy', 14), `Copy ${code}`) : null;
  const li = el('li', {
    tabindex: 0,
    'data-id': row.id,
    'aria-selected': String(selected),
    class: classes.filter(Boolean).join(' '),
    onclick: (event) => listActions.rowClick(event, row),
    onkeydown: (event) => listActions.rowKey(event, row),
  },
  el('span', { class: 'row-side' }, check, seen),
  el('span', { class: 'from' }, rowFrom(row)),
  compose.held(row.id)
    ? el('span', { class: 'date sending' }, 'Sending… ', el('button', {
      type: 'button', class: 'unsend', title: 'Stop this message and put it back in Drafts', onclick: stop(() => compose.unsend(row.id)),
    }, 'Unsend'))
    : el('span', { class: 'date' }, shortDate(row.receivedAt)),
  el('span', { class: 'subject' }, row.hasAttachment ? icon('attach', 14) : null, subject),
  star,
  el('span', { class: 'preview' }, row.preview ?? ''),
  chips?.length ? el('span', { class: 'labels' }, ...chips) : null,
  chip);
  search.decorate?.(li, row);
  return li;
}

// What the drawn list shows, in two parts: what all its rows depend on (the view, the open message,
// the messages being sent, the day, ...) and a key per row of what that row shows.
function listShown(midnight) {
  return {
    shared: JSON.stringify([
      state.current, inboxTabs.current?.() ?? null, state.virtual, state.search, state.label, state.labelsVersion ?? 0,
      state.open?.id ?? null, [...(state.held?.keys() ?? [])], midnight,
    ]),
    rows: state.emails.map((e) => JSON.stringify([e.id, e.keywords ?? {}, e.preview ?? '', e.thread?.count ?? 1])),
  };
}

// How the drawn list becomes the next: 'same' when no row shows anything else, 'append' when the
// drawn rows are the next list's first rows unchanged (a further page came below them), else 'redraw'.
export function listUpdate(drawn, next) {
  if (!drawn || drawn.shared !== next.shared) return 'redraw';
  const n = drawn.rows.length;
  if (n > next.rows.length || drawn.rows.some((key, i) => key !== next.rows[i])) return 'redraw';
  if (n === next.rows.length) return 'same';
  return n === 0 ? 'redraw' : 'append';
}

// The list's items: the rows, with a day heading where the day group changes.
function listItems(rows, midnight) {
  const items = [];
  let group = null;
  for (const row of rows) {
    const next = dayGroup(row.receivedAt, midnight);
    if (next !== group) {
      items.push({ key: `head:${next}:${row.id}`, head: next });
      group = next;
    }
    items.push({ key: row.id, row });
  }
  return items;
}

const drawItem = (item) => (item.head ? el('li', { class: 'day-head', role: 'presentation' }, item.head) : messageRow(item.row));
let listWindow = null;
const listView = () => (listWindow ??= makeListWindow({ list: $('messages'), draw: drawItem }));

// Draws the rows unless nothing they show has changed (a redrawn list keeps the keyboard on the row
// it was on; a further page is added below the rows drawn); then the selection marks follow.
export function renderList() {
  search.sync?.();
  const midnight = new Date().setHours(0, 0, 0, 0);
  const shown = listShown(midnight);
  const update = listUpdate(state.listDrawn, shown);
  if (update !== 'same') {
    state.listDrawn = shown;
    listView().set(listItems(state.emails, midnight), { fresh: update !== 'append' });
  }
  const empty = state.emails.length > 0;
  if ($('list-empty').hidden !== empty) $('list-empty').hidden = empty;
  const all = state.emails.length >= state.total;
  if ($('more-btn').hidden !== all) $('more-btn').hidden = all;
  listActions.syncSelection();
  if (update !== 'same') hub.emit('list-drawn');
}

// --- the reader: pure helpers ---

const NO_SUBJECT = '(no subject)';
const MAX_NAME = 120;

function escapeMarkup(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// Plain text as HTML: escaped, its web addresses made links.
export function linkify(text) {
  const source = String(text ?? '');
  let out = '';
  let last = 0;
  for (const m of source.matchAll(/https?:\/\/[^\s<>"]+/gi)) {
    out += escapeMarkup(source.slice(last, m.index));
    out += `<a href="${escapeMarkup(m[0])}">${escapeMarkup(m[0])}</a>`;
    last = m.index + m[0].length;
  }
  return out + escapeMarkup(source.slice(last));
}

function partValue(email, part) {
  return email?.bodyValues?.[part.partId]?.value ?? '';
}

// The body as HTML: the HTML parts (text parts among them escaped in `pre`) joined by rules, or
// else the plain-text parts, escaped with their addresses made links.
export function bodyHtml(email) {
  const html = email?.htmlBody ?? [];
  if (html.some((p) => p.type === 'text/html')) {
    return html.map((p) => (p.type === 'text/html' ? partValue(email, p) : `<pre>${escapeMarkup(partValue(email, p))}</pre>`)).join('<hr>');
  }
  const text = (email?.textBody ?? []).map((p) => partValue(email, p)).join('\n\n');
  return `<pre>${linkify(text)}</pre>`;
}

// The plain text of the body for the one-time-code finder: the text parts, else the HTML's text.
const TEXT_START = 65536;
const LONG_BODY = 262144;

export function bodyText(email, max = 1200) {
  const text = (email?.textBody ?? []).filter((p) => p.type !== 'text/html').map((p) => partValue(email, p)).join('\n');
  if (text.trim()) return text.slice(0, max);
  // The start of a long body gives enough text; the whole body only when that start holds too little.
  const html = bodyHtml(email);
  const start = html.length > TEXT_START ? htmlToText(html.slice(0, TEXT_START)) : '';
  return (start.length >= 2 * max ? start : htmlToText(html)).slice(0, max);
}

// The file-type badge of an attachment.
export function typeBadge(attachment) {
  const ext = /\.([a-z0-9]{1,5})$/i.exec(String(attachment?.name ?? ''));
  if (ext) return ext[1].toUpperCase();
  const subtype = String(attachment?.type ?? '').split('/')[1]?.split(';')[0]?.trim().toLowerCase() ?? '';
  if (subtype && !subtype.startsWith('vnd.')) return subtype.replace(/^x-/, '').slice(0, 4).toUpperCase() || 'FILE';
  return 'FILE';
}

export function sizeText(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '';
  if (n < 1000000) return `${Math.max(1, Math.round(n / 1000))} KB`;
  return `${(n / 1000000).toFixed(1)} MB`;
}

// A name the save dialog may suggest: no folders, control characters or leading dots, not too long.
export function saveName(name) {
  let text = String(name ?? '').replace(/[\u0000-\u001f\u007f-\u009f]/g, '').replace(/[/\\]/g, '_').trim();
  text = text.replace(/^[.\s]+/, '');
  if (text.length > MAX_NAME) {
    const ext = /\.[A-Za-z0-9]{1,8}$/.exec(text)?.[0] ?? '';
    text = text.slice(0, MAX_NAME - ext.length) + ext;
  }
  return text || 'attachment';
}

// "Name <address>" lines of a list of people, for the details panel.
function personLine(person) {
  const email = String(person?.email ?? '');
  const name = String(person?.name ?? '').trim();
  return { name, email };
}

// --- the message frame ---

// The frame runs no script and has a policy of its own; until the user asks, it shows pictures only
// from the message itself (`data:`, and `blob:` for its inline parts). Shown pictures come over
// https only.
const FRAME_SANDBOX = 'allow-same-origin allow-popups allow-popups-to-escape-sandbox';
const FRAME_STYLE = 'body{margin:16px;font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;'
  + 'color:#1a1f36;overflow-wrap:anywhere;word-break:break-word}img{max-width:100%;height:auto}table{max-width:100%}'
  + 'pre{white-space:pre-wrap;font:inherit}'
  + 'blockquote{margin:0 0 0 8px;padding-left:12px;border-left:3px solid #d6dae6;color:#4a5068}';
// The frame's height follows its content up to this many pixels (a message can claim any size).
const MAX_FRAME_PX = 60000;
const PICTURE_SCHEMES = new Set(['data:', 'blob:', 'cid:']);
const LINK_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);
const URL_ATTRIBUTES = ['src', 'background', 'poster', 'lowsrc', 'dynsrc', 'data', 'codebase', 'archive', 'action', 'formaction'];
const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';
const FRAME_DROPPED = 'script, template, iframe, frame, frameset, object, embed, applet, portal, link, meta, base';

// The scheme of an address as the browser reads it ('' when it is no address).
function schemeOf(value) {
  try {
    return new URL(String(value).trim(), globalThis.document?.baseURI ?? 'about:blank').protocol.toLowerCase();
  } catch {
    return '';
  }
}

// A scheme-relative address (`//host/…`) names a web server whatever the page's own scheme is (the
// program's page scheme would turn it into an address of its own): it is judged, and shown, as the
// https address it stands for. Other values are answered as they are.
export function webForm(value) {
  const text = String(value ?? '').replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+/, '');
  return /^[\\/]{2}/.test(text) ? `https:${text}` : value;
}

// Sorts an address: 'ok' (kept), 'remote' (a picture from the web: kept only when shown), 'drop'.
function pictureVerdict(value, showImages) {
  const scheme = schemeOf(webForm(value));
  if (PICTURE_SCHEMES.has(scheme)) return 'ok';
  if (scheme === 'https:') return showImages ? 'ok' : 'remote';
  if (scheme === 'http:') return 'remote';
  return 'drop';
}

// The addresses of a srcset value: each candidate is a run of non-space characters, then its
// descriptors up to the next comma.
export function srcsetUrls(value) {
  const urls = [];
  const text = String(value ?? '');
  let i = 0;
  while (i < text.length) {
    while (i < text.length && /[\s,]/.test(text[i])) i += 1;
    if (i >= text.length) break;
    let end = i;
    while (end < text.length && !/\s/.test(text[end])) end += 1;
    let url = text.slice(i, end);
    i = end;
    if (url.endsWith(',')) {
      url = url.replace(/,+$/, '');
    } else {
      let depth = 0;
      while (i < text.length && (depth > 0 || text[i] !== ',')) {
        if (text[i] === '(') depth += 1;
        else if (text[i] === ')') depth = Math.max(0, depth - 1);
        i += 1;
      }
    }
    if (url) urls.push(url);
  }
  return urls;
}

// CSS text with its comments removed and its escapes undone, so that no address hides in it.
export function plainCss(css) {
  return String(css ?? '')
    .replace(/\/\*[\s\S]*?(?:\*\/|$)/g, '')
    .replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?/g, (_, hex) => {
      const code = parseInt(hex, 16);
      return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? '\ufffd' : String.fromCodePoint(code);
    })
    .replace(/\\\r?\n/g, '')
    .replace(/\\(.)/g, '$1');
}

// The end of a CSS function's argument list that starts at `from` (just after its opening
// parenthesis), with strings and nested parentheses skipped.
function cssArgsEnd(css, from) {
  let depth = 1;
  let quote = null;
  for (let i = from; i < css.length; i += 1) {
    const c = css[i];
    if (quote) {
      if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '(') {
      depth += 1;
    } else if (c === ')') {
      depth -= 1;
      if (depth === 0) return i;
    }
  }
  return css.length;
}

const CSS_URL_FUNCTION = /(?:url|src|(?:-webkit-)?image-set|cross-fade|image)\(/gi;
const CSS_STRING = /"([^"]*)"|'([^']*)'/g;

// Applies the picture rule to CSS: every url(), src() and image-set() whose target is not allowed
// becomes `none`, and every @import goes. Answers { css, remote, changed }.
export function cleanCss(css, showImages) {
  const original = String(css ?? '');
  if (!/[\\(@]|\/\*/.test(original)) return { css: original, remote: false, changed: false };
  let text = plainCss(original);
  let remote = false;
  let changed = false;
  const targetsOf = (name, args) => {
    if (/^url\($/i.test(name)) {
      const inner = args.trim();
      const quoted = /^(["'])([\s\S]*)\1$/.exec(inner);
      return [quoted ? quoted[2] : inner];
    }
    return [...args.matchAll(CSS_STRING)].map((m) => m[1] ?? m[2]).concat(
      [...args.matchAll(/url\(\s*(["']?)([^"')]*)\1\s*\)/gi)].map((m) => m[2]));
  };
  let out = '';
  let last = 0;
  CSS_URL_FUNCTION.lastIndex = 0;
  for (let m = CSS_URL_FUNCTION.exec(text); m; m = CSS_URL_FUNCTION.exec(text)) {
    const start = m.index;
    const open = start + m[0].length;
    const end = cssArgsEnd(text, open);
    const targets = targetsOf(m[0], text.slice(open, end));
    let blocked = false;
    for (const target of targets) {
      if (target.trim().startsWith('#')) continue;
      const verdict = pictureVerdict(target, showImages);
      if (verdict === 'remote') remote = true;
      if (verdict !== 'ok') blocked = true;
    }
    if (blocked) {
      out += `${text.slice(last, start)}none`;
      last = end + 1;
      changed = true;
    } else if (targets.some((target) => webForm(target) !== target)) {
      // Shown scheme-relative addresses are written out as the https addresses they stand for.
      out += text.slice(last, open) + text.slice(open, end).replace(/(^|[\u0000-\u0020("',])(?=[\\/]{2})/g, '$1https:');
      last = end;
      changed = true;
    }
    CSS_URL_FUNCTION.lastIndex = Math.max(open, end);
  }
  text = out + text.slice(last);
  if (/@import/i.test(text)) {
    text = text.replace(/@import[^;]*(?:;|$)/gi, '');
    remote = true;
    changed = true;
  }
  return changed ? { css: text, remote, changed } : { css: original, remote, changed };
}

// Cleans a parsed message for its frame: no navigation elements, no handlers, no pings, downloads or
// targets on links, no link to a message part, and pictures by the rule above. `picture`(cid)
// answers the object URL of an inline part (or null). Answers { remote, cids }.
function cleanFrameDoc(doc, { showImages, picture }) {
  let remote = false;
  const cids = new Set();
  for (const node of doc.querySelectorAll(FRAME_DROPPED)) node.remove();
  const inline = (value) => {
    const m = /^\s*cid:(.*)$/is.exec(value);
    if (!m) return value;
    const cid = cidOf(m[1]);
    const url = picture(cid);
    if (url) cids.add(cid);
    return url ?? value;
  };
  const judge = (value) => {
    const verdict = pictureVerdict(value, showImages);
    if (verdict === 'remote') remote = true;
    return verdict === 'ok';
  };
  const css = (text) => {
    const cleaned = cleanCss(text, showImages);
    remote ||= cleaned.remote;
    return cleaned;
  };
  for (const node of doc.querySelectorAll('*')) {
    const svg = node.namespaceURI === SVG_NS;
    // Links, SVG's included, open by the frame's own target (its parent hands them on).
    const link = node.localName === 'a' || (node.localName === 'area' && !svg);
    // Every step below but the links' only changes attributes.
    if (!link && !node.hasAttributes()) continue;
    for (const attr of [...node.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on') || name === 'ping' || name === 'srcdoc' || name === 'is') {
        node.removeAttributeNode(attr);
      } else if (svg && name !== 'style' && attr.localName !== 'href' && /[(\\]/.test(attr.value) && css(attr.value).changed) {
        // Presentation attributes are CSS too: only references inside the document stay.
        node.removeAttributeNode(attr);
      }
    }
    if (link) {
      node.removeAttribute('download');
      node.removeAttribute('target');
      node.setAttribute('rel', 'noopener noreferrer');
      for (const attr of [...node.attributes]) {
        const isHref = attr.localName === 'href' && (attr.namespaceURI === null || attr.namespaceURI === XLINK_NS);
        const show = attr.localName === 'show' && attr.namespaceURI === XLINK_NS;
        if (show || (isHref && !LINK_SCHEMES.has(schemeOf(attr.value)))) node.removeAttributeNode(attr);
      }
    }
    for (const name of URL_ATTRIBUTES) {
      if (!node.hasAttribute(name)) continue;
      let value = node.getAttribute(name);
      if (name === 'src' || name === 'background') value = inline(value);
      value = webForm(value);
      if (judge(value)) node.setAttribute(name, value);
      else node.removeAttribute(name);
    }
    if (node.hasAttribute('srcset')) {
      let kept = node.getAttribute('srcset');
      for (const url of srcsetUrls(kept)) {
        const made = webForm(inline(url));
        if (!judge(made)) {
          kept = null;
          break;
        }
        if (made !== url) kept = kept.replace(url, made);
      }
      if (kept === null) node.removeAttribute('srcset');
      else node.setAttribute('srcset', kept);
    }
    if (svg && node.localName !== 'a') {
      for (const attr of [...node.attributes]) {
        const isHref = attr.localName === 'href' && (attr.namespaceURI === null || attr.namespaceURI === XLINK_NS);
        if (!isHref || attr.value.trim().startsWith('#')) continue;
        const value = webForm(attr.value);
        if (!judge(value)) node.removeAttributeNode(attr);
        else attr.value = value;
      }
    }
    if (node.hasAttribute('style')) {
      const cleaned = css(node.getAttribute('style'));
      if (cleaned.changed) node.setAttribute('style', cleaned.css);
    }
  }
  for (const style of doc.querySelectorAll('style')) {
    const cleaned = css(style.textContent);
    if (cleaned.changed) style.textContent = cleaned.css;
  }
  return { remote, cids };
}

function framePolicy(showImages) {
  return `default-src 'none'; img-src data: blob:${showImages ? ' https:' : ''}; style-src 'unsafe-inline'; `
    + "font-src data:; media-src 'none'; form-action 'none'";
}

// Puts the frame's own head first: character set, policy, link target and the base style.
function frameHead(doc, showImages) {
  const make = (name, attrs) => {
    const node = doc.createElement(name);
    for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, value);
    return node;
  };
  const style = doc.createElement('style');
  style.textContent = FRAME_STYLE;
  doc.head.prepend(
    make('meta', { charset: 'utf-8' }),
    make('meta', { 'http-equiv': 'Content-Security-Policy', content: framePolicy(showImages) }),
    make('base', { target: '_blank' }),
    style,
  );
}

const FRAME_PASSES = 3;
// A long body's frame document carries about this much of its text; the rest follows in steps.
const FIRST_TEXT = 32768;
// Elements whose content is never cut: style sheets, foreign content and fields stay whole.
const UNCUT = new Set(['style', 'svg', 'math', 'select', 'textarea', 'title', 'xmp', 'noframes', 'noembed', 'plaintext']);

// The child indices leading from `top` down to `node`.
function pathOf(node, top) {
  const path = [];
  for (let at = node; at !== top; at = at.parentNode) path.unshift(Array.prototype.indexOf.call(at.parentNode.childNodes, at));
  return path;
}

function nodeAt(top, path) {
  let at = top;
  for (const index of path) at = at?.childNodes[index];
  return at ?? null;
}

// Cuts a cleaned body after about `budget` characters of its text. Answers what came after the cut,
// taken out of the document: groups of nodes in document order, each with the element they belong
// to and its path from the body. Nothing when the body is shorter.
function cutBody(body, budget = FIRST_TEXT) {
  if (!body) return [];
  let container = body;
  let left = budget;
  let cut = null;
  while (!cut) {
    let inside = null;
    for (const child of container.childNodes) {
      const size = child.textContent.length;
      if (size <= left) {
        left -= size;
        continue;
      }
      if (child.nodeType === 1 && child.firstChild && !UNCUT.has(child.localName)) {
        inside = child;
      } else if (child.nodeType === 3 && left > 0) {
        // A long text is cut between two characters, never inside a surrogate pair.
        const at = /[\uD800-\uDBFF]/.test(child.data[left - 1]) ? left - 1 : left;
        cut = at > 0 ? (child.splitText(at), child) : child;
      } else {
        cut = child;
      }
      break;
    }
    if (!inside && !cut) return [];
    if (inside) container = inside;
  }
  const groups = [];
  for (let node = cut; node !== body; node = node.parentNode) {
    const nodes = [];
    for (let next = node.nextSibling; next; next = next.nextSibling) nodes.push(next);
    if (nodes.length > 0) groups.push({ parent: node.parentNode, path: pathOf(node.parentNode, body), nodes });
  }
  for (const group of groups) for (const node of group.nodes) node.remove();
  return groups;
}

// The complete frame document of a message body. The document is parsed again after cleaning until
// a fresh parse changes nothing (markup can parse differently the second time), so what the frame
// parses is exactly what was checked; a body that never settles is shown as text. A long body's
// document holds its start only, checked the same way: the rest are the cleaned nodes themselves,
// put into the frame by `mountFrame` (nothing of them is parsed again).
// Answers { doc, remote, cids, rest }.
export function frameDocument(html, { showImages = false, picture = () => null } = {}) {
  let text = String(html ?? '');
  let remote = false;
  const cids = new Set();
  const parser = new DOMParser();
  const clean = (doc) => {
    const found = cleanFrameDoc(doc, { showImages, picture });
    remote ||= found.remote;
    for (const cid of found.cids) cids.add(cid);
  };
  const serialize = (doc) => `<!DOCTYPE html>${doc.documentElement.outerHTML}`;
  const answer = (doc, rest = []) => {
    frameHead(doc, showImages);
    return { doc: `<!DOCTYPE html>${doc.documentElement.outerHTML}`, remote, cids, rest };
  };
  let doc = parser.parseFromString(text, 'text/html');
  clean(doc);
  doc.normalize();
  const groups = cutBody(doc.body);
  if (groups.length > 0) {
    const start = serialize(doc);
    const again = parser.parseFromString(start, 'text/html');
    clean(again);
    if (serialize(again) === start && groups.every((g) => nodeAt(again.body, g.path)?.localName === g.parent.localName)) {
      return answer(doc, groups.map(({ path, nodes }) => ({ path, nodes })));
    }
    for (const group of groups) group.parent.append(...group.nodes);
  }
  let made = serialize(doc);
  for (let pass = 1; pass <= FRAME_PASSES; pass += 1) {
    if (made === text) return answer(doc);
    if (pass === FRAME_PASSES) break;
    text = made;
    doc = parser.parseFromString(text, 'text/html');
    clean(doc);
    made = serialize(doc);
  }
  doc = parser.parseFromString('<!DOCTYPE html><html><head></head><body><pre></pre></body></html>', 'text/html');
  doc.querySelector('pre').textContent = parser.parseFromString(String(html ?? ''), 'text/html').body.textContent ?? '';
  frameHead(doc, false);
  return { doc: `<!DOCTYPE html>${doc.documentElement.outerHTML}`, remote, cids, rest: [] };
}

// A Content-ID as attachments carry it: without angle brackets, percent-escapes undone.
function cidOf(value) {
  let text = String(value ?? '').trim();
  try {
    text = decodeURIComponent(text);
  } catch {
    // Kept as written.
  }
  return text.replace(/^<|>$/g, '').toLowerCase();
}

// --- the reader ---

let openSeq = 0;
let detailsFor = null;
const frameWatch = new WeakMap();

// The frame document of a message: its body cleaned for the frame, inline pictures fetched as
// object URLs (collected in `urls`). Answers { doc, hasRemote, shownCids, rest } (`rest` for
// `mountFrame`).
export async function messageDoc(email, { showImages = false, urls = [], transform, client = state.jmap } = {}) {
  // `meta` and `base` never reach the frame (`frameDocument` drops them wherever they stand); a
  // transform is given the body without them.
  let html = bodyHtml(email);
  if (transform) html = transform(stripNavigation(html));
  const withCid = (email?.attachments ?? []).filter((a) => a.cid);
  const lower = withCid.length > 0 ? html.toLowerCase() : '';
  const inline = new Map();
  const wanted = withCid.filter((a) => lower.includes(`cid:${cidOf(a.cid)}`));
  await Promise.all(wanted.map(async (a) => {
    try {
      const url = await client.fetchBlob(a.blobId, a.name, a.type);
      urls.push(url);
      inline.set(cidOf(a.cid), url);
    } catch {
      // A picture that cannot be fetched stays a broken reference.
    }
  }));
  const made = frameDocument(html, { showImages, picture: (cid) => inline.get(cid) ?? null });
  return { doc: made.doc, hasRemote: made.remote, shownCids: made.cids, rest: made.rest };
}

function frameLink(event) {
  const link = event.target?.closest?.('a[href], area[href]');
  if (!link) return;
  event.preventDefault();
  if (event.type === 'auxclick' && event.button !== 1) return;
  const href = link.href;
  const scheme = (() => {
    try {
      return new URL(href).protocol;
    } catch {
      return '';
    }
  })();
  if (!LINK_SCHEMES.has(scheme)) return;
  if (scheme === 'mailto:' && typeof globalThis.__peloraMailto === 'function' && globalThis.__peloraMailto(href) === true) return;
  openExternal(href);
}

// A long body's rest is put into its frame this much text at a time, one step per frame drawn.
const STEP_TEXT = 131072;
const frameRuns = new WeakMap();
const framePause = new WeakMap();

function stopFrameSteps(frame) {
  frameRuns.set(frame, (frameRuns.get(frame) ?? 0) + 1);
  framePause.get(frame)?.disconnect();
  framePause.delete(frame);
}

// Empties a frame's document at once and stops its steps: another message is on its way.
function clearFrame(frame) {
  stopFrameSteps(frame);
  try {
    frame.contentDocument?.body?.replaceChildren();
  } catch {
    // A frame that cannot be reached is left as it is.
  }
}

// Resolves once the frame is drawn with a width again (a closed reader hides it).
function frameShown(frame) {
  if (frame.clientWidth > 0) return Promise.resolve();
  return new Promise((resolve) => {
    const observer = new ResizeObserver(() => {
      if (frame.clientWidth === 0) return;
      observer.disconnect();
      resolve();
    });
    framePause.set(frame, observer);
    observer.observe(frame);
  });
}

// Puts the rest of a long body into the frame's document after its start, step by step, each step
// after the frame has drawn the one before and only while the frame shows; stops when the frame
// is given another document.
async function appendRest(frame, inner, rest, run) {
  const drawn = () => new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
  for (const { path, nodes } of rest) {
    let from = 0;
    while (from < nodes.length) {
      let size = 0;
      let to = from;
      while (to < nodes.length && (to === from || size < STEP_TEXT)) size += nodes[to++].textContent.length;
      await drawn();
      await frameShown(frame);
      if (frameRuns.get(frame) !== run) return;
      const parent = nodeAt(inner.body, path);
      if (!parent) return;
      parent.append(...nodes.slice(from, to));
      from = to;
    }
  }
}

// Shows a frame document in a frame, as tall as its content up to a cap; `rest` (from
// `frameDocument`) follows the document's start in steps.
export function mountFrame(frame, doc, { onLoad, rest = [] } = {}) {
  frameWatch.get(frame)?.disconnect();
  frameWatch.delete(frame);
  stopFrameSteps(frame);
  const run = frameRuns.get(frame);
  frame.setAttribute('sandbox', FRAME_SANDBOX);
  frame.onload = () => {
    try {
      const inner = frame.contentDocument;
      if (!inner?.body) return;
      // The height of the document's own box, which follows its content and not the frame (its
      // scroll height never falls below the frame's height, so a short message would keep the
      // height of a tall one before it); more only when content reaches out of that box.
      const size = () => {
        const root = inner.documentElement;
        const content = Math.ceil(root.getBoundingClientRect().height);
        const overflow = root.scrollHeight > root.clientHeight ? root.scrollHeight : 0;
        frame.style.height = `${Math.min(Math.max(content, overflow) + 2, MAX_FRAME_PX)}px`;
      };
      size();
      const observer = new ResizeObserver(size);
      observer.observe(inner.body);
      frameWatch.set(frame, observer);
      inner.addEventListener('click', frameLink);
      inner.addEventListener('auxclick', frameLink);
      onLoad?.();
      if (rest.length > 0) appendRest(frame, inner, rest, run).catch(() => {});
    } catch {
      // A frame that cannot be reached keeps its default height.
    }
  };
  frame.srcdoc = doc;
}

function releaseUrls() {
  for (const url of state.objectUrls) URL.revokeObjectURL(url);
  state.objectUrls = [];
}

function inFolderOfRole(email, role) {
  const box = mailboxByRole(role);
  return Boolean(box && email?.mailboxIds?.[box.id]);
}

function detailRow(label, people) {
  if (!people?.length) return [];
  const items = people.map((p) => {
    const email = String(p.email ?? '');
    const name = String(p.name ?? '').trim();
    return el('li', { class: 'md-person' },
      name ? el('span', { class: 'md-name' }, name) : null,
      el('span', { class: 'md-addr' }, name ? `<${email}>` : email),
      el('button', {
        type: 'button', class: 'md-copy', 'aria-label': `Copy ${email}`,
        onclick: async () => {
          const copied = await copyText(email);
          toast(copied ? `Copied ${email}` : `Couldn't copy. The address is ${email}`);
        },
      }, 'Copy'));
  });
  return [el('dt', {}, label), el('dd', {}, el('ul', {}, ...items))];
}

function drawDetails(email) {
  const sentFolder = inFolderOfRole(email, 'sent');
  const own = myAddresses();
  const fromOwn = (email.from ?? []).some((p) => own.has(String(p.email ?? '').toLowerCase()));
  const date = email.sentAt || email.receivedAt;
  $('msg-details').replaceChildren(
    ...detailRow('From', email.from),
    ...detailRow('To', email.to),
    ...detailRow('Cc', email.cc),
    ...(sentFolder || fromOwn ? detailRow('Bcc', email.bcc) : []),
    ...(date ? [el('dt', {}, 'Date'), el('dd', {}, new Date(date).toLocaleString())] : []),
  );
}

function setDetails(open) {
  const button = $('msg-details-btn');
  $('msg-details').hidden = !open;
  button.setAttribute('aria-expanded', String(open));
  const label = open ? 'Hide details' : 'Show all recipients and details';
  button.title = label;
  button.setAttribute('aria-label', label);
}

function attachmentCard(attachment, all) {
  const name = attachment.name || 'attachment';
  const card = el('li', { class: 'att-card' },
    el('span', { class: 'att-type', 'aria-hidden': 'true' }, typeBadge(attachment)),
    el('span', { class: 'att-name' }, name),
    el('span', { class: 'att-size' }, sizeText(attachment.size) || '0 KB'),
    el('button', { type: 'button', class: 'att-btn', 'aria-label': `Download ${name}`, onclick: () => download(attachment) }, 'Download'));
  preview?.decorate?.(card, attachment, all);
  return card;
}

// Saves an attachment through the save dialog (or the browser's download without the shell).
export async function download(attachment) {
  await guarded(async () => {
    const client = state.jmap;
    if (!client) return;
    const blob = await client.getBlob(attachment.blobId, attachment.name, attachment.type);
    if (await saveBlob(blob, saveName(attachment.name))) toast('Saved');
  });
}

async function drawReader(email) {
  threads.close?.();
  releaseUrls();
  const seq = openSeq;
  // The body of the message shown before never shows under this header, nor is it laid out again.
  const frame = $('msg-frame');
  if (frame.dataset.message !== email.id) clearFrame(frame);
  $('reader-empty').hidden = true;
  $('reader-body').hidden = false;
  const subject = $('msg-subject');
  subject.textContent = email.subject || NO_SUBJECT;
  subject.classList.remove('cut', 'whole');
  subject.removeAttribute('title');
  $('msg-labels').replaceChildren(...(labels.chips?.(email.keywords) ?? []));
  const code = findCode(email.subject ?? '', bodyText(email));
  $('otp-bar').hidden = !code;
  $('otp-code').textContent = code ?? '';
  $('msg-from').textContent = addrText(email.from);
  const avatar = $('msg-avatar');
  const sender = who(email.from);
  showAvatar(avatar, null, sender);
  senderAvatar(email.from?.[0]?.email).then((url) => {
    if (url && state.open === email) showAvatar(avatar, url, sender);
  });
  const summary = recipientSummary(email, myAddresses());
  const count = summary.count;
  $('msg-to').textContent = summary.text;
  if (count) $('msg-to').title = `${count} recipient${count === 1 ? '' : 's'}`;
  else $('msg-to').removeAttribute('title');
  $('msg-details-btn').hidden = count === 0 && !(email.bcc?.length);
  drawDetails(email);
  setDetails(detailsFor === email.id && !$('msg-details').hidden);
  detailsFor = email.id;
  const date = $('msg-date');
  date.textContent = email.receivedAt ? new Date(email.receivedAt).toLocaleString() : '';
  if (email.receivedAt) date.setAttribute('datetime', email.receivedAt);
  else date.removeAttribute('datetime');
  const inJunk = inFolderOfRole(email, 'junk');
  $('junk-bar').hidden = !inJunk;
  $('spam-btn').hidden = inJunk || !mailboxByRole('junk');
  $('archive-btn').hidden = inFolderOfRole(email, 'archive') || (!mailboxByRole('archive') && Boolean(state.jmap?.external));
  preparePrintMenus(email);
  // A long body is cleaned after the header has been painted.
  if (bodyHtml(email).length > LONG_BODY) await new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); });
  if (seq !== openSeq || state.open !== email) return;
  const urls = [];
  const made = await messageDoc(email, { showImages: state.showImages, urls });
  if (seq !== openSeq || state.open !== email) {
    for (const url of urls) URL.revokeObjectURL(url);
    return;
  }
  state.objectUrls.push(...urls);
  $('images-bar').hidden = !(made.hasRemote && !state.showImages);
  delete frame.dataset.message;
  mountFrame(frame, made.doc, {
    rest: made.rest,
    onLoad: () => { frame.dataset.message = email.id; },
  });
  const shown = made.shownCids;
  const cards = (email.attachments ?? []).filter((a) => !(a.cid && shown.has(cidOf(a.cid))));
  $('msg-attachments').replaceChildren(...cards.map((a) => attachmentCard(a, cards)));
  recall.update?.(email);
}

export async function openEmail(id, { direct = false } = {}) {
  const seq = ++openSeq;
  const client = state.jmap;
  if (!client) return;
  if (!direct && threads.active?.()) {
    const row = state.emails.find((e) => e.id === id);
    if (row && threads.idsFor(row).length > 1) {
      threads.open(row);
      return;
    }
  }
  const got = await guarded(async () => ({ email: await client.getEmail(id) }));
  if (seq !== openSeq || state.jmap !== client || !got) return;
  const { email } = got;
  if (!email) {
    refresh();
    return;
  }
  if (email.keywords?.$draft && inFolderOfRole(email, 'drafts')) {
    await compose.openDraft(email);
    return;
  }
  state.open = email;
  state.showImages = false;
  await drawReader(email);
  $('app').classList.add('show-reader');
  for (const row of $('messages').querySelectorAll('li[data-id]')) row.classList.toggle('active', row.getAttribute('data-id') === id);
  hub.emit('reader-shown', email);
  if (!email.keywords?.$seen) {
    const marked = await guarded(() => client.setKeyword([id], '$seen', true).then(() => true));
    if (!marked || state.jmap !== client) return;
    email.keywords = { ...email.keywords, $seen: true };
    const row = state.emails.find((e) => e.id === id);
    if (row) row.keywords = { ...row.keywords, $seen: true };
    renderList();
    guarded(() => loadMailboxes());
  }
}

// --- pictures of people ---

const AVATAR_PX = 256;
const NOT_A_PICTURE = 'That file is not a picture we can use. Try a PNG or JPEG.';
let ownAvatar = null;
const published = new Map();

// Shows a person's picture in an element, or the initial of the text without one (or when the
// picture does not load).
export function showAvatar(element, url, text) {
  if (!element) return;
  element.classList.toggle('has-img', Boolean(url));
  if (!url) {
    element.textContent = initial(text);
    return;
  }
  const picture = el('img', { src: url, alt: '' });
  picture.addEventListener('error', () => showAvatar(element, null, text), { once: true });
  element.replaceChildren(picture);
}

async function sha256Hex(text) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

// The published picture of an address on the service's own domain: fetched once per page load.
async function publishedPicture(address) {
  try {
    const response = await fetch(`${SERVER}/avatars/${await sha256Hex(address)}.png`, { credentials: 'omit' });
    if (!response.ok) return null;
    const blob = await response.blob();
    if (!/^image\//.test(blob.type || response.headers.get('content-type') || '')) return null;
    return URL.createObjectURL(blob);
  } catch {
    return null;
  }
}

// A promise of the picture URL of a sender, or null.
export function senderAvatar(address) {
  const key = String(address ?? '').trim().toLowerCase();
  if (!key) return Promise.resolve(null);
  if (myAddresses().has(key)) return Promise.resolve(ownAvatar);
  if (!key.endsWith(`@${MAIL_DOMAIN}`)) return Promise.resolve(null);
  if (!published.has(key)) published.set(key, publishedPicture(key));
  return published.get(key);
}

export async function loadOwnAvatar() {
  const client = state.jmap;
  if (!client || client.external) return;
  const blobId = await client.avatar();
  if (state.jmap !== client) return;
  if (ownAvatar) URL.revokeObjectURL(ownAvatar);
  ownAvatar = null;
  if (blobId) ownAvatar = await client.fetchBlob(blobId, 'avatar.png', 'image/png');
  if (state.jmap !== client) return;
  showAvatar($('account-btn'), ownAvatar, client.username ?? '');
  $('avatar-remove-btn').hidden = !ownAvatar;
  if ($('profile-dialog').open) {
    showAvatar($('pf-avatar'), ownAvatar, client.username ?? '');
    $('pf-photo-remove').hidden = !ownAvatar;
  }
}

// The centred square of a picture, scaled to the stored size, as PNG.
export async function squarePicture(file) {
  try {
    const bitmap = await createImageBitmap(file);
    const side = Math.min(bitmap.width, bitmap.height);
    if (!side) throw new Error('empty');
    const canvas = document.createElement('canvas');
    canvas.width = AVATAR_PX;
    canvas.height = AVATAR_PX;
    canvas.getContext('2d').drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, AVATAR_PX, AVATAR_PX);
    bitmap.close?.();
    const blob = await new Promise((resolve) => { canvas.toBlob(resolve, 'image/png'); });
    if (!blob) throw new Error('not encoded');
    return blob;
  } catch {
    throw new Error(NOT_A_PICTURE);
  }
}

export async function setProfilePicture(file) {
  await guarded(async () => {
    if (!file) return;
    const picture = await squarePicture(file);
    await state.jmap.setAvatar(picture);
    await loadOwnAvatar();
    toast('Profile picture updated');
  });
}

async function removeProfilePicture() {
  await guarded(async () => {
    await state.jmap.setAvatar(null);
    await loadOwnAvatar();
    toast('Profile picture removed');
  });
}

// --- printing ---

const PICTURE_WAIT_MS = 4000;
const PRINT_STYLE = ':host{display:block;font:11pt/1.5 system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;color:#000;'
  + 'overflow-wrap:anywhere}img{max-width:100%;height:auto}table{max-width:100%}pre{white-space:pre-wrap;font:inherit}'
  + 'blockquote{margin:0 0 0 8px;padding-left:12px;border-left:3px solid #bbb;color:#333}';
let printCheck = 0;

function printItems() {
  return [...document.querySelectorAll('[data-print]')];
}

export function preparePrintMenus(email) {
  const wrap = $('print-btn').closest('.menu-wrap');
  if (!printSupported()) {
    wrap.hidden = true;
    for (const item of printItems()) item.hidden = true;
    return;
  }
  wrap.hidden = false;
  for (const item of printItems()) item.hidden = item.getAttribute('data-print') !== 'one';
  const check = ++printCheck;
  const client = state.jmap;
  if (!client || client.external || !email?.threadId) return;
  client.threadSize(email.threadId).then((size) => {
    if (check !== printCheck || state.open !== email) return;
    for (const item of printItems()) if (item.getAttribute('data-print') === 'thread') item.hidden = !(size >= 2);
  }, () => {});
}

// A body for the page's own document: the allow-list sanitiser, with the message's own inline
// pictures (already object URLs), its pictures from the web (https) only when `remote` is true, and
// links as text.
export function printBody(html, inline, { remote = false } = {}) {
  const doc = new DOMParser().parseFromString(stripNavigation(html), 'text/html');
  const kept = new Set();
  for (const img of doc.querySelectorAll('img')) {
    const src = img.getAttribute('src') ?? '';
    const m = /^\s*cid:(.*)$/is.exec(src);
    const web = webForm(src);
    const url = m ? inline.get(cidOf(m[1])) : (remote && schemeOf(web) === 'https:' ? new URL(web.trim()).href : null);
    if (url) {
      img.setAttribute('src', url);
      kept.add(url);
    } else {
      img.remove();
    }
  }
  return sanitizeHtml(doc.head.innerHTML + doc.body.innerHTML, { pictures: (src) => kept.has(src), links: false });
}

function printMeta(email) {
  const rows = [['From', addrText(email.from)], ['To', addrText(email.to)], ['Cc', addrText(email.cc)]];
  const date = email.sentAt || email.receivedAt;
  if (date) rows.push(['Date', new Date(date).toLocaleString()]);
  return el('dl', { class: 'pr-meta' }, ...rows.filter(([, v]) => v).flatMap(([k, v]) => [el('dt', {}, k), el('dd', {}, v)]));
}

async function printSection(email, client, { remote = false } = {}) {
  const html = bodyHtml(email);
  const lower = html.toLowerCase();
  const inline = new Map();
  const wanted = (email.attachments ?? []).filter((a) => a.cid && lower.includes(`cid:${cidOf(a.cid)}`));
  await Promise.all(wanted.map(async (a) => {
    try {
      const url = await client.fetchBlob(a.blobId, a.name, a.type);
      state.objectUrls.push(url);
      inline.set(cidOf(a.cid), url);
    } catch {
      // Left out of the printout.
    }
  }));
  const host = el('div', { class: 'pr-body' });
  const shadow = host.attachShadow({ mode: 'open' });
  const style = document.createElement('style');
  style.textContent = PRINT_STYLE;
  const body = new DOMParser().parseFromString(printBody(html, inline, { remote }), 'text/html').body;
  shadow.append(style, ...[...document.importNode(body, true).childNodes]);
  const shown = new Set([...inline.keys()]);
  const rest = (email.attachments ?? []).filter((a) => !(a.cid && shown.has(cidOf(a.cid))));
  const section = el('section', { class: 'pr-msg' }, printMeta(email), host);
  if (rest.length) {
    section.append(el('div', { class: 'pr-atts' },
      el('strong', {}, `Attachments (${rest.length})`),
      el('ul', {}, ...rest.map((a) => el('li', {}, `${a.name || 'attachment'} (${sizeText(a.size) || '0 KB'})`)))));
  }
  return { section, pictures: [...shadow.querySelectorAll('img')] };
}

function picturesSettled(pictures) {
  const each = pictures.map((img) => (img.complete ? Promise.resolve() : new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  })));
  return Promise.race([Promise.all(each), new Promise((resolve) => { setTimeout(resolve, PICTURE_WAIT_MS); })]);
}

export async function printEmails(emails) {
  const client = state.jmap;
  if (!client || emails.length === 0) return;
  const made = [];
  // Pictures from the web only for the message open in the reader, and only once it shows them.
  for (const email of emails) made.push(await printSection(email, client, { remote: email.id === state.open?.id && state.showImages }));
  const last = emails[emails.length - 1];
  const root = $('print-root');
  root.replaceChildren(
    el('div', { class: 'pr-brand' }, el('strong', {}, 'Pelora Mail'), ` ${client.username ?? ''}`),
    el('h1', {}, last.subject || NO_SUBJECT),
    ...(emails.length > 1 ? [el('p', { class: 'pr-count' }, `${emails.length} messages`)] : []),
    ...made.map((m) => m.section),
  );
  await picturesSettled(made.flatMap((m) => m.pictures));
  document.body.classList.add('printing');
  globalThis.addEventListener('afterprint', () => document.body.classList.remove('printing'), { once: true });
  await printPage();
}

async function printOpen(kind) {
  const email = state.open;
  const client = state.jmap;
  if (!email || !client) return;
  await guarded(async () => {
    if (kind !== 'thread' || !email.threadId) {
      await printEmails([email]);
      return;
    }
    const all = await client.threadEmails(email.threadId);
    const trash = mailboxByRole('trash');
    const openInTrash = Boolean(trash && email.mailboxIds?.[trash.id]);
    const chosen = all.filter((e) => e.id === email.id || openInTrash || !(trash && e.mailboxIds?.[trash.id]));
    if (state.open !== email) return;
    await printEmails(chosen.length ? chosen : [email]);
  });
}


// The open message left the view (moved, deleted, reported): its row goes, the reader closes.
function closeOpen() {
  openSeq += 1;
  const id = state.open?.id;
  if (id) state.emails = state.emails.filter((e) => e.id !== id);
  state.open = null;
  releaseUrls();
  $('reader-body').hidden = true;
  $('reader-empty').hidden = false;
  $('app').classList.remove('show-reader');
  renderList();
  guarded(() => loadMailboxes());
}

// "Report spam" (true) or "Not spam" (false) for the open message.
async function markJunk(spam) {
  const email = state.open;
  const client = state.jmap;
  if (!email || !client) return;
  const target = mailboxByRole(spam ? 'junk' : 'inbox');
  if (!target) throw new Error(`This account has no ${spam ? 'Junk Mail' : 'Inbox'} folder.`);
  const from = email.mailboxIds?.[state.current] ? state.current : Object.keys(email.mailboxIds ?? {})[0];
  await client.reportJunk([email.id], from, target.id, spam);
  closeOpen();
  toast(spam ? 'Moved to Junk Mail' : 'Moved to Inbox');
}

async function markUnread() {
  const email = state.open;
  const client = state.jmap;
  if (!email || !client) return;
  await client.setKeyword([email.id], '$seen', false);
  email.keywords = { ...email.keywords, $seen: false };
  const row = state.emails.find((e) => e.id === email.id);
  if (row) row.keywords = { ...row.keywords, $seen: false };
  renderList();
  await loadMailboxes();
  toast('Marked as unread');
}

// The reader's tool menus: one open at a time; Escape and a click elsewhere close them.
function toolMenus() {
  return [...document.querySelectorAll('#reader .tool-menu')];
}

function closeToolMenus() {
  let closed = false;
  for (const menu of toolMenus()) {
    if (!menu.hidden) closed = true;
    menu.hidden = true;
    document.querySelector(`[aria-controls="${menu.id}"]`)?.setAttribute('aria-expanded', 'false');
  }
  return closed;
}

function toggleToolMenu(button) {
  const menu = $(button.getAttribute('aria-controls'));
  const open = menu.hidden;
  closeToolMenus();
  if (!open) return;
  menu.hidden = false;
  button.setAttribute('aria-expanded', 'true');
  placeToolMenu(menu);
}

// A tool menu hangs from its button's right edge, turned to open rightwards near the reader's left
// edge (a wrapped tool row, a narrow reader column).
function placeToolMenu(menu) {
  menu.classList.toggle('open-right', keepMenuInside(menu, shownBox($('reader'))));
}

// The reader's heading shows at most a few lines of the subject. When it is cut, pointing at it
// shows the subject's start as a tooltip, and a click shows it whole (another click cuts it again).
const SUBJECT_TIP = 500;

function wireSubject() {
  const subject = $('msg-subject');
  const cut = () => !subject.classList.contains('whole') && subject.scrollHeight > subject.clientHeight + 1;
  subject.addEventListener('pointerenter', () => {
    const text = subject.textContent;
    subject.classList.toggle('cut', cut());
    if (subject.classList.contains('cut')) subject.title = text.length > SUBJECT_TIP ? `${text.slice(0, SUBJECT_TIP - 1)}…` : text;
    else subject.removeAttribute('title');
  });
  subject.addEventListener('click', () => {
    if (globalThis.getSelection?.()?.isCollapsed === false) return;
    if (subject.classList.contains('whole')) subject.classList.remove('whole');
    else if (cut()) subject.classList.add('whole');
    subject.classList.toggle('cut', cut());
  });
}

function wireReader() {
  wireSubject();
  $('images-btn').addEventListener('click', () => {
    if (!state.open) return;
    state.showImages = true;
    drawReader(state.open);
  });
  $('back-btn').addEventListener('click', () => $('app').classList.remove('show-reader'));
  $('unread-btn').addEventListener('click', () => guarded(markUnread));
  $('spam-btn').addEventListener('click', () => guarded(() => markJunk(true)));
  $('notspam-btn').addEventListener('click', () => guarded(() => markJunk(false)));
  $('msg-details-btn').addEventListener('click', () => setDetails($('msg-details').hidden));
  $('otp-copy').addEventListener('click', (event) => copyCode($('otp-code').textContent, event.currentTarget, toast));
  for (const button of [$('print-btn'), $('msg-more-btn')]) {
    button.addEventListener('click', () => toggleToolMenu(button));
  }
  // A chosen item (also one another feature added) closes its menu once it has acted.
  for (const menu of toolMenus()) {
    menu.addEventListener('click', (event) => {
      if (event.target.closest('[role="menuitem"]')) closeToolMenus();
    });
  }
  for (const item of document.querySelectorAll('[data-print]')) {
    item.addEventListener('click', () => {
      closeToolMenus();
      if (state.open) printOpen(item.getAttribute('data-print'));
    });
  }
  document.addEventListener('click', (event) => {
    if (!event.target.closest?.('#reader .menu-wrap')) closeToolMenus();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && closeToolMenus()) event.preventDefault();
  }, true);
  $('avatar-btn').addEventListener('click', () => {
    setMenu(false);
    $('avatar-input').click();
  });
  $('avatar-input').addEventListener('change', () => {
    const file = $('avatar-input').files?.[0];
    $('avatar-input').value = '';
    if (file) setProfilePicture(file);
  });
  $('avatar-remove-btn').addEventListener('click', () => {
    setMenu(false);
    removeProfilePicture();
  });
}

// --- refresh, polling, live changes and new mail ---

const POLL_MS = 30000;
const SLOW_POLL_MS = 300000;
const LIVE_DEBOUNCE_MS = 500;
const NOTIFY_KEY = 'pelora.notify';
const MAX_NOTICES = 3;

const live = { up: false, down: false, stop: null, timer: null, lastPoll: 0, polling: false, known: null };

// Reloads what the mail screens show, quietly unless `announce`.
export async function refresh(announce = false) {
  if (!state.jmap) return;
  const ok = await guarded(async () => {
    await loadMailboxes();
    return true;
  });
  if (!ok || !state.jmap) return;
  Promise.resolve().then(() => inboxTabs.refresh?.()).catch(() => {});
  allBoxes.nudge?.();
  await loadList(true, { keep: true });
  if (state.jmap) hub.emit('mail-changed');
  if (state.view === 'calendar') calendar.refresh?.();
  if (announce) toast('Up to date');
}

function focused() {
  return !document.hidden && (document.hasFocus?.() ?? true);
}

function startPolling() {
  if (live.polling) return;
  live.polling = true;
  setInterval(() => {
    if (!state.jmap || globalThis.navigator?.onLine === false || document.hidden || $('compose').open) return;
    if (live.up && Date.now() - live.lastPoll < SLOW_POLL_MS) return;
    live.lastPoll = Date.now();
    refresh();
  }, POLL_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    clearPushNotifications();
    if (state.jmap && globalThis.navigator?.onLine !== false) refresh();
  });
}

function startLive(own) {
  live.stop?.();
  live.up = false;
  live.down = false;
  const client = state.jmap;
  live.stop = client.watch({
    // A stream that comes back after being down brings what changed meanwhile at once (polls are
    // slow while it is up), and the refresh that works clears the connection banner.
    onStatus: (up) => {
      if (state.jmap !== client) return;
      live.up = up;
      if (!up) live.down = true;
      else if (live.down) {
        live.down = false;
        live.lastPoll = Date.now();
        checkNewMail();
      }
    },
    onChange: (types) => {
      clearTimeout(live.timer);
      live.timer = setTimeout(() => {
        if (state.jmap !== client) return;
        if (types.includes('CalendarEvent') && state.view === 'calendar') Promise.resolve().then(() => calendar.refresh?.()).catch(() => {});
        if (types.includes('Email') || types.includes('Mailbox')) checkNewMail();
      }, LIVE_DEBOUNCE_MS);
    },
  });
  own.onEnd(stopLive);
}

function stopLive() {
  live.stop?.();
  live.stop = null;
  clearTimeout(live.timer);
}

async function unreadInbox(client) {
  const inbox = mailboxByRole('inbox');
  if (!inbox) return null;
  try {
    return await client.unreadIds(inbox.id);
  } catch {
    return null;
  }
}

// The known unread Inbox ids start afresh at every sign-in.
async function learnUnread(client) {
  live.known = null;
  const ids = await unreadInbox(client);
  if (ids && state.jmap === client) live.known = new Set(ids);
}

function notifyOn() {
  return notifyGranted() && readKey('local', NOTIFY_KEY) !== 'off';
}

export async function checkNewMail() {
  const client = state.jmap;
  if (!client) return;
  await refresh();
  if (state.jmap !== client) return;
  const ids = await unreadInbox(client);
  if (!ids || state.jmap !== client) return;
  const fresh = live.known ? ids.filter((id) => !live.known.has(id)) : [];
  live.known = new Set(ids);
  if (fresh.length === 0 || client.external || !notifyOn() || focused()) return;
  try {
    const summaries = await client.summaries(fresh.slice(0, MAX_NOTICES));
    for (const message of summaries) {
      const sender = message.from?.[0];
      const title = !sender ? '(unknown)' : String(sender.name ?? '').trim() || String(sender.email ?? '').trim() || 'New message';
      showNotification(title, message.subject || '(no subject)', message.id, () => {
        openInbox()?.then(() => openEmail(message.id));
      });
    }
  } catch {
    // No notices for this burst.
  }
}

function renderNotifyBtn() {
  const button = $('notify-btn');
  button.hidden = !notifySupported();
  button.textContent = notifyOn() ? 'Turn off notifications' : 'Turn on notifications';
  $('notify-check-btn').hidden = true;
}

async function askNotifyOnce() {
  await initNotify();
  if (inApp && !notifyGranted() && readKey('local', NOTIFY_KEY) === null) {
    writeKey('local', NOTIFY_KEY, (await requestNotify()) ? 'on' : 'off');
  }
  if (notifyOn() && state.jmap && !state.jmap.external) enablePush(state.jmap, {}).catch(() => {});
  renderNotifyBtn();
}

async function toggleNotify() {
  if (notifyOn()) {
    writeKey('local', NOTIFY_KEY, 'off');
    for (const acct of accts.accounts().filter((a) => a.kind === 'pelora')) disablePush(null, acct).catch(() => {});
    toast('Notifications off');
  } else if (await requestNotify()) {
    writeKey('local', NOTIFY_KEY, 'on');
    if (state.jmap && !state.jmap.external) enablePush(state.jmap, {}).catch(() => {});
    toast('You will be notified of new mail');
  } else {
    toast(inApp ? 'Notifications are turned off for Pelora Mail in your device settings.'
      : 'Notifications are blocked in your browser settings for this site.');
  }
  renderNotifyBtn();
}

// Pull to refresh on touch screens, with the list scrolled to the top.
function setupPullToRefresh() {
  const list = $('messages');
  const ptr = $('ptr');
  ptr.replaceChildren(icon('refresh', 20));
  let start = null;
  let distance = 0;
  let busy = false;
  const place = () => {
    ptr.style.setProperty('opacity', String(distance < 8 ? 0 : Math.min(1, distance / 70)));
    ptr.style.setProperty('transform', `translateY(${Math.min(distance, 90) - 40}px) rotate(${distance * 3}deg)`);
    ptr.classList.toggle('ready', distance >= 70);
  };
  const reset = () => {
    start = null;
    distance = 0;
    ptr.classList.remove('ready');
    ptr.style.removeProperty('opacity');
    ptr.style.removeProperty('transform');
  };
  list.addEventListener('touchstart', (event) => {
    if (busy || event.touches.length !== 1 || list.scrollTop > 0) return;
    start = event.touches[0].clientY;
  }, { passive: true });
  list.addEventListener('touchmove', (event) => {
    if (start === null) return;
    distance = Math.max(0, (event.touches[0].clientY - start) / 2);
    place();
  }, { passive: true });
  list.addEventListener('scroll', () => {
    if (start !== null && list.scrollTop > 0) reset();
  }, { passive: true });
  list.addEventListener('touchend', () => {
    if (start === null) return;
    if (distance < 70) {
      reset();
      return;
    }
    busy = true;
    ptr.classList.add('spin');
    refresh(true).finally(() => {
      busy = false;
      ptr.classList.remove('spin');
      reset();
    });
  });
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
// The Back action (Escape) in the contacts and notes views: first a contacts selection is
// cleared, an open note closed.
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || event.defaultPrevented || document.querySelector('dialog[open]')) return;
  const handled = (state.view === 'people' && people.clearSelection())
    || (state.view === 'notes' && notes.back());
  if (handled) event.preventDefault();
});

for (const button of $('tabs').querySelectorAll('button[data-view]')) {
  button.addEventListener('click', () => showView(button.getAttribute('data-view')));
}
$('menu-btn').addEventListener('click', () => $('app').classList.toggle('show-folders'));
// While the narrow window's folder panel is open, a click outside it only closes it; a folder, label,
// compose or site link inside it closes it and goes on.
document.addEventListener('click', (event) => {
  const app = $('app');
  if (!app.classList.contains('show-folders')) return;
  const target = event.target;
  if (target.closest?.('#menu-btn')) return;
  if (target.closest?.('#folder-list button, #label-list button, #compose-btn, #site-cta')) {
    app.classList.remove('show-folders');
    return;
  }
  if (target.closest?.('#folders')) return;
  event.preventDefault();
  event.stopPropagation();
  app.classList.remove('show-folders');
}, true);
$('account-btn').addEventListener('click', () => {
  const opening = $('account-menu').hidden;
  setMenu(opening);
  if (!opening) return;
  accountsMenu.renderAccounts();
  accountsMenu.checkOtherAccounts().catch(() => {});
});
document.addEventListener('click', (event) => {
  if (!$('account-menu').hidden && !event.target.closest?.('.account')) setMenu(false);
});
menuItem('signout-btn', () => signOut());
menuItem('add-account-btn', () => accountsMenu.addAccount());
menuItem('password-btn', () => admin.changePassword());
$('search-form').addEventListener('submit', (event) => {
  event.preventDefault();
  state.virtual = null;
  search.submit($('search').value);
});
$('refresh-btn').addEventListener('click', () => refresh(true));
menuItem('notify-btn', () => toggleNotify());
$('label-btn').addEventListener('click', () => {
  if (state.open) labels.openPicker(state.open, $('label-btn'));
});
setupPullToRefresh();
$('more-btn').addEventListener('click', () => holdRefreshes(() => loadList(false)));
wireReader();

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
