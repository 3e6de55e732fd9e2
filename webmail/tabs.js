// The Inbox tabs of a hosted account: Primary, Newsletters and Notifications above the Inbox list,
// their entries with unread counts in the sidebar, the reader's "Show mail from this sender in" bar,
// the settings dialog, and the sorting of Inbox mail into the tabs by keywords on the server (the
// server's X-Pelora-Tab label or the classifier's rules, the user's sender rules, the people the
// user knows). Once messages carry the keywords, listing and counting a tab are plain queries, and
// the counts ride along the page's folder request. The sender rules are an account document in the
// account's file storage; whether the tabs are on is a preference of the device. Accounts of other
// providers show the plain Inbox.
import { $, el } from './ui.js';
import { FOLDER_ICONS } from './foldericons.js';
import {
  HEADER_PROPS, TABBED, TABS, TAB_NAMES, addressParts, finalTab, headersOf, keywordPatch, ruleFor, tabConditions, tabFilter,
  tabOf,
} from './tabclass.js';

export const PREF_KEY = 'pelora.tabs';
export const SORT_BATCH = 200;
export const BACKFILL = 2000;
export const RESORT_MAX = 1000;
export const SENT_PEOPLE = 300;
export const RULES_PREFIX = 'pelora-tabs-';
export const MAX_RULES = 5000;
export const MAX_KEY = 320;
const MAX_DOCUMENT_BYTES = 2 * 1024 * 1024;
const IDS_PER_CALL = 500;
const FILES = 'urn:ietf:params:jmap:filenode';
const NEWEST_FIRST = [{ property: 'receivedAt', isAscending: false }];
const SAVE_FAILED = 'The server could not save your sender rules.';
const EMPTY_RULES = 'No rules yet. Open a message and choose where mail from its sender should show.';

// The five counts of a request: [tag, tab, unread only].
export const COUNT_TAGS = [
  ['c-pu', 'primary', true],
  ['c-nu', 'newsletter', true],
  ['c-nt', 'newsletter', false],
  ['c-ou', 'notification', true],
  ['c-ot', 'notification', false],
];

// --- pure parts ---

// A rule document's name: the time in milliseconds as 15 digits, so that names sort in time order.
export function rulesName(ms) {
  return `${RULES_PREFIX}${String(Math.max(0, Math.floor(ms))).padStart(15, '0')}.json`;
}

// A rule key: the address (or "@" and a domain) trimmed and lower-cased; null when it cannot be one.
export function ruleKey(text) {
  if (typeof text !== 'string') return null;
  const key = text.trim().toLowerCase();
  if (key === '' || key.length > MAX_KEY || /[\s"<>]/.test(key)) return null;
  return key;
}

// The rules of a document, read as foreign input: an object whose `rules` is a plain object of
// keys to tab names; anything else gives no rules, and entries that are not a key and a known tab are
// skipped. Answers a Map, so that no key can reach an object's built-in members.
export function rulesFromDocument(document) {
  const rules = new Map();
  if (document === null || typeof document !== 'object' || Array.isArray(document)) return rules;
  const body = Object.hasOwn(document, 'rules') ? document.rules : null;
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return rules;
  for (const [raw, tab] of Object.entries(body)) {
    if (rules.size >= MAX_RULES) break;
    const key = ruleKey(raw);
    if (key !== null && typeof tab === 'string' && TABS.includes(tab)) rules.set(key, tab);
  }
  return rules;
}

// The document of a set of rules, keys in order.
export function rulesDocument(rules) {
  const out = Object.create(null);
  for (const key of [...rules.keys()].sort()) out[key] = rules.get(key);
  return { version: 1, rules: { ...out } };
}

// Whether a From address falls under a rule key: a domain key ("@example.com") takes every address
// of that domain, as new mail is matched; an address key only that address (any case).
export function senderMatches(key, address) {
  const { address: full, domain } = addressParts(String(address ?? '').trim());
  if (key.startsWith('@')) return domain !== '' && `@${domain}` === key;
  return full === key;
}

// The Email/query filter of the Inbox messages a rule key may cover.
export function senderFilter(inboxId, key) {
  return { operator: 'AND', conditions: [{ inMailbox: inboxId }, { from: key }] };
}

// The filter of the Inbox messages not sorted yet.
export function unsortedFilter(inboxId) {
  return { operator: 'AND', conditions: [{ inMailbox: inboxId }, { notKeyword: TABBED }] };
}

// The five count queries of a request.
export function countCalls(accountId, inboxId) {
  return COUNT_TAGS.map(([tag, tab, unread]) => ['Email/query', {
    accountId,
    filter: tabFilter(inboxId, tab, unread ? { notKeyword: '$seen' } : undefined),
    limit: 1,
    calculateTotal: true,
  }, tag]);
}

// TabCounts from the answers of a request (a missing answer counts 0).
export function readCounts(responses) {
  const total = (tag) => {
    const answer = (responses ?? []).find((r) => Array.isArray(r) && r[2] === tag && r[0] === 'Email/query');
    const n = answer?.[1]?.total;
    return Number.isSafeInteger(n) && n >= 0 ? n : 0;
  };
  return {
    primary: { unread: total('c-pu') },
    newsletter: { unread: total('c-nu'), total: total('c-nt') },
    notification: { unread: total('c-ou'), total: total('c-ot') },
  };
}

// The known people: every address of the contact cards and every recipient of recent sent mail,
// lower-cased.
export function knownPeople(cards, sent) {
  const people = new Set();
  const add = (value) => {
    if (typeof value === 'string' && value.includes('@')) people.add(value.trim().toLowerCase());
  };
  for (const card of Array.isArray(cards) ? cards : []) {
    const emails = card?.emails;
    if (emails && typeof emails === 'object') for (const entry of Object.values(emails)) add(entry?.address);
  }
  for (const email of Array.isArray(sent) ? sent : []) {
    for (const field of ['to', 'cc', 'bcc']) for (const person of Array.isArray(email?.[field]) ? email[field] : []) add(person?.email);
  }
  return people;
}

// Where the Newsletters and Notifications entries go among the sidebar's rows: before All mail,
// else before the first Archive, Junk or Trash folder, else at the end (null).
export function entryAnchor(rows) {
  const list = [...rows];
  return list.find((row) => row.getAttribute('data-view') === 'all')
    ?? list.find((row) => ['archive', 'junk', 'trash'].includes(row.getAttribute('data-role')))
    ?? null;
}

function chunks(list, size) {
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

const SVG = 'http://www.w3.org/2000/svg';
const SLIDERS = ['M4 6h10', 'M18 6h2', 'M4 12h4', 'M12 12h8', 'M4 18h12', 'M20 18h0', 'M16 4v4', 'M10 10v4', 'M18 16v4'];
const TAB_ICON = { primary: 'inbox', newsletter: 'newsletter', notification: 'notification' };

function lineIcon(paths, size = 18) {
  const svg = document.createElementNS(SVG, 'svg');
  const attrs = {
    viewBox: '0 0 24 24', width: size, height: size, fill: 'none', stroke: 'currentColor', 'stroke-width': 2,
    'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false',
  };
  for (const [key, value] of Object.entries(attrs)) svg.setAttribute(key, String(value));
  for (const d of paths) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

const tabIcon = (tab, size) => lineIcon(FOLDER_ICONS[TAB_ICON[tab]].paths, size);

// --- the feature ---

export function setupTabs({ jmap, guarded, inboxId, sentId, inboxOpen, openInbox, onCounts, store, toast, hub }) {
  const own = {
    on: readPreference(),
    selected: 'primary',
    rules: new Map(),
    people: new Set(),
    counts: null,
    ready: false,
    sorting: null,
    generation: 0,
    fresh: false,
    shown: null,
  };

  function readPreference() {
    try {
      return store('local')?.getItem(PREF_KEY) !== 'off';
    } catch {
      return true;
    }
  }

  function writePreference(on) {
    try {
      store('local')?.setItem(PREF_KEY, on ? 'on' : 'off');
    } catch {
      // Kept in memory until the page reloads.
    }
  }

  function client() {
    const c = jmap();
    return c && !c.external && typeof c.call === 'function' && c.accountId ? c : null;
  }

  const usable = () => Boolean(client() && inboxId());
  const showing = () => own.on && usable();

  // --- rules and known people ---

  async function ruleFiles(c) {
    const [[, answer]] = await c.call([['FileNode/get', { accountId: c.accountId, ids: null, properties: ['name', 'blobId'] }, 'f']], [FILES]);
    const files = (answer?.list ?? []).filter((n) => typeof n?.name === 'string' && n.name.startsWith(RULES_PREFIX));
    return files.sort((a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0));
  }

  async function loadRules(c) {
    const [newest] = await ruleFiles(c);
    if (!newest?.blobId) return new Map();
    const blob = await c.getBlob(newest.blobId, newest.name, 'application/json');
    if (blob.size > MAX_DOCUMENT_BYTES) return new Map();
    try {
      return rulesFromDocument(JSON.parse(await blob.text()));
    } catch {
      return new Map();
    }
  }

  async function saveRules(c, rules) {
    const name = rulesName(Date.now());
    const file = new File([JSON.stringify(rulesDocument(rules))], name, { type: 'application/json' });
    const uploaded = await c.upload(file);
    const older = await ruleFiles(c);
    const [[, answer]] = await c.call([['FileNode/set', {
      accountId: c.accountId,
      create: { r: { name, blobId: uploaded.blobId, type: 'application/json', parentId: null } },
    }, 's']], [FILES]);
    if (!answer?.created?.r?.id) throw new Error(SAVE_FAILED);
    if (older.length > 0) {
      try {
        await c.call([['FileNode/set', { accountId: c.accountId, destroy: older.map((n) => n.id) }, 'd']], [FILES]);
      } catch {
        // The next save removes them; the newest wins anyway.
      }
    }
  }

  async function loadPeople(c) {
    const cards = typeof c.contacts === 'function' ? c.contacts().catch(() => []) : Promise.resolve([]);
    const sent = sentId();
    const recent = sent ? c.call([
      ['Email/query', { accountId: c.accountId, filter: { inMailbox: sent }, sort: NEWEST_FIRST, limit: SENT_PEOPLE }, 'q'],
      ['Email/get', { accountId: c.accountId, '#ids': { resultOf: 'q', name: 'Email/query', path: '/ids' }, properties: ['to', 'cc', 'bcc'] }, 'g'],
    ]).then((r) => r[1]?.[1]?.list ?? []).catch(() => []) : Promise.resolve([]);
    const [a, b] = await Promise.all([cards, recent]);
    return knownPeople(a, b);
  }

  // --- sorting and counting ---

  const isContact = (address) => own.people.has(address);

  // Sorts at most `max` unsorted Inbox messages, 200 to a round; answers whether any keyword changed.
  async function sort(max) {
    const c = client();
    const inbox = inboxId();
    if (!c || !inbox) return false;
    const generation = own.generation;
    const { accountId } = c;
    let done = 0;
    for (;;) {
      const answers = await c.call([
        ['Email/query', { accountId, filter: unsortedFilter(inbox), sort: NEWEST_FIRST, limit: SORT_BATCH }, 'q'],
        ['Email/get', { accountId, '#ids': { resultOf: 'q', name: 'Email/query', path: '/ids' }, properties: HEADER_PROPS }, 'g'],
        ...countCalls(accountId, inbox),
      ]);
      if (generation !== own.generation) return false;
      const emails = answers.find((r) => r[2] === 'g')?.[1]?.list ?? [];
      if (emails.length === 0) {
        own.counts = readCounts(answers);
        own.fresh = false;
        return done > 0;
      }
      const update = {};
      for (const email of emails) {
        update[email.id] = keywordPatch(finalTab(headersOf(email), { rules: own.rules, isContact }));
      }
      const after = await c.call([['Email/set', { accountId, update }, 'u'], ...countCalls(accountId, inbox)]);
      if (generation !== own.generation) return false;
      own.counts = readCounts(after);
      done += emails.length;
      if (emails.length < SORT_BATCH || done >= max) return true;
    }
  }

  async function refresh() {
    if (!showing()) {
      own.counts = null;
      renderBar();
      return false;
    }
    if (own.fresh && own.ready) {
      own.fresh = false;
      renderBar();
      onCounts();
      return false;
    }
    if (own.sorting) return own.sorting;
    const generation = own.generation;
    const run = (async () => {
      let changed = false;
      try {
        const c = client();
        let max = SORT_BATCH;
        if (!own.ready) {
          const [rules, people] = await Promise.all([
            loadRules(c).catch(() => new Map()),
            loadPeople(c).catch(() => new Set()),
          ]);
          if (generation !== own.generation) return false;
          own.rules = rules;
          own.people = people;
          own.ready = true;
          max = BACKFILL;
        }
        changed = await sort(max);
      } catch {
        changed = false;
      }
      if (generation !== own.generation) return false;
      renderBar();
      onCounts();
      return changed;
    })();
    own.sorting = run;
    try {
      return await run;
    } finally {
      if (own.sorting === run) own.sorting = null;
    }
  }

  // A refresh that shows newly sorted mail in the Inbox list.
  async function refreshAndShow() {
    const changed = await refresh();
    if (changed && inboxOpen()) await openInbox({ keepReader: true });
    return changed;
  }

  function batchCalls() {
    const c = client();
    const inbox = inboxId();
    if (!showing() || !own.ready || !c || !inbox) return [];
    return [
      ['Email/query', { accountId: c.accountId, filter: unsortedFilter(inbox), sort: NEWEST_FIRST, limit: 1 }, 'tq'],
      ...countCalls(c.accountId, inbox),
    ];
  }

  function takeBatch(answers) {
    if (!showing() || !own.ready || !Array.isArray(answers)) return;
    const unsorted = answers.find((r) => Array.isArray(r) && r[2] === 'tq');
    if (!unsorted || unsorted[0] !== 'Email/query') return;
    own.counts = readCounts(answers);
    own.fresh = (unsorted[1]?.ids ?? []).length === 0;
    renderBar();
  }

  // --- the tab bar ---

  function select(tab) {
    own.selected = TABS.includes(tab) ? tab : 'primary';
    renderBar();
    return openInbox();
  }

  function countOf(tab) {
    return own.counts?.[tab] ?? null;
  }

  function renderSettingsButton() {
    const button = $('tabs-settings-btn');
    if (button) button.hidden = !(usable() && inboxOpen());
  }

  function renderBar() {
    renderSettingsButton();
    const bar = $('inbox-tabs');
    if (!bar) return;
    const show = showing() && inboxOpen();
    document.body.classList.toggle('inbox-tabs-on', show);
    bar.hidden = !show;
    if (!show) {
      bar.replaceChildren();
      return;
    }
    const focused = bar.contains(document.activeElement);
    bar.replaceChildren(...TABS.map((tab) => {
      const on = tab === own.selected;
      const count = countOf(tab);
      const unread = count?.unread ?? 0;
      const button = el('button', {
        type: 'button',
        role: 'tab',
        id: `tab-${tab}`,
        class: on ? 'itab on' : 'itab',
        'aria-selected': on ? 'true' : 'false',
        'aria-controls': 'messages',
        tabindex: on ? '0' : '-1',
        onclick: () => select(tab),
      }, tabIcon(tab, 18), el('span', { class: 'itab-name' }, TAB_NAMES[tab]));
      if (count) {
        const n = unread.toLocaleString();
        button.title = tab === 'primary' ? `${n} unread` : `${n} unread of ${count.total.toLocaleString()}`;
      }
      if (unread > 0) {
        const badge = el('span', { class: 'itab-count', 'aria-label': `${unread.toLocaleString()} unread` }, unread.toLocaleString());
        if (tab === 'primary') badge.append(el('span', { class: 'itab-new', 'aria-hidden': 'true' }, ' new'));
        button.append(badge);
      }
      return button;
    }));
    if (focused) $(`tab-${own.selected}`)?.focus();
  }

  function barKey(event) {
    const at = TABS.indexOf(own.selected);
    let next = null;
    if (event.key === 'ArrowRight') next = TABS[(at + 1) % TABS.length];
    else if (event.key === 'ArrowLeft') next = TABS[(at + TABS.length - 1) % TABS.length];
    else if (event.key === 'Home') next = TABS[0];
    else if (event.key === 'End') next = TABS[TABS.length - 1];
    if (next === null) return;
    event.preventDefault();
    guarded(() => select(next));
    $(`tab-${next}`)?.focus();
  }

  $('inbox-tabs')?.addEventListener('keydown', barKey);

  // --- the sidebar ---

  function decorateFolders(list) {
    renderBar();
    if (!list) return;
    for (const row of list.querySelectorAll(':scope > li[data-tab]')) row.remove();
    if (!showing()) return;
    const open = inboxOpen();
    const inboxRow = list.querySelector(':scope > li[data-role="inbox"]');
    const inboxButton = inboxRow?.querySelector(':scope > button');
    if (inboxButton) {
      if (open && own.selected !== 'primary') inboxButton.classList.remove('active');
      // Until the first count the folder's own count stays.
      const primary = countOf('primary');
      if (primary) {
        inboxButton.querySelector(':scope > .count')?.remove();
        if (primary.unread > 0) {
          const n = primary.unread.toLocaleString();
          inboxButton.append(el('span', { class: 'count', title: `${n} unread in Primary` }, n));
        }
      }
      inboxRow.addEventListener('click', () => {
        own.selected = 'primary';
      }, true);
    }
    const anchor = entryAnchor(list.children);
    for (const tab of ['newsletter', 'notification']) {
      const count = countOf(tab);
      const name = TAB_NAMES[tab];
      const button = el('button', {
        type: 'button',
        class: open && own.selected === tab ? 'active' : '',
        onclick: () => guarded(() => select(tab)),
      }, tabIcon(tab, 18), el('span', {}, name));
      if (count) button.title = `${name}: ${count.unread.toLocaleString()} unread · ${count.total.toLocaleString()} in all`;
      if (count?.unread > 0) button.append(el('span', { class: 'count' }, count.unread.toLocaleString()));
      const row = el('li', { 'data-tab': tab }, button);
      list.insertBefore(row, anchor);
    }
  }

  // --- the reader bar ---

  function inInbox(message) {
    const inbox = inboxId();
    return Boolean(inbox && message?.mailboxIds?.[inbox]);
  }

  function readerBar(message) {
    const bar = $('tab-move');
    if (!bar) return;
    own.shown = message ?? null;
    const address = typeof message?.from?.[0]?.email === 'string' ? message.from[0].email.trim() : '';
    if (!showing() || !address || !inInbox(message)) {
      bar.hidden = true;
      bar.replaceChildren();
      return;
    }
    const key = ruleKey(address);
    const current = tabOf(message.keywords);
    const group = el('div', { class: 'tab-move-group', role: 'group', 'aria-label': `Tab for mail from ${address}` },
      ...TABS.map((tab) => el('button', {
        type: 'button',
        class: tab === current ? 'tab-move-btn on' : 'tab-move-btn',
        'aria-pressed': tab === current ? 'true' : 'false',
        title: `Always show in ${TAB_NAMES[tab]}`,
        onclick: () => guarded(() => setRule(address, tab)),
      }, tabIcon(tab, 16), el('span', {}, TAB_NAMES[tab]))));
    const parts = [el('span', { class: 'tab-move-text' }, 'Show mail from this sender in'), group];
    if (key !== null && own.rules.has(key)) {
      parts.push(el('button', { type: 'button', class: 'link-btn', onclick: () => guarded(() => setRule(address, null)) }, 'Undo rule'));
    }
    bar.replaceChildren(...parts);
    bar.hidden = false;
  }

  // Marks the sender's Inbox mail unsorted again, so the next sort applies the new rules.
  async function unsortSender(c, key) {
    const inbox = inboxId();
    if (!inbox) return;
    const { accountId } = c;
    const [[, query]] = await c.call([['Email/query', { accountId, filter: senderFilter(inbox, key), sort: NEWEST_FIRST, limit: RESORT_MAX }, 'q']]);
    const ids = query?.ids ?? [];
    const matching = [];
    for (const part of chunks(ids, IDS_PER_CALL)) {
      const [[, got]] = await c.call([['Email/get', { accountId, ids: part, properties: ['id', 'from'] }, 'g']]);
      for (const email of got?.list ?? []) {
        if (senderMatches(key, email?.from?.[0]?.email)) matching.push(email.id);
      }
    }
    const shown = own.shown;
    if (shown?.id && inInbox(shown) && senderMatches(key, shown.from?.[0]?.email) && !matching.includes(shown.id)) matching.push(shown.id);
    for (const part of chunks(matching, IDS_PER_CALL)) {
      const update = Object.fromEntries(part.map((id) => [id, { [`keywords/${TABBED}`]: null }]));
      await c.call([['Email/set', { accountId, update }, 's']]);
    }
  }

  // Sets (tab) or removes (null) the rule for an address or "@domain", then sorts the sender's mail again.
  async function setRule(address, tab) {
    const c = client();
    const key = ruleKey(address);
    if (!c || key === null) return;
    const generation = own.generation;
    const rules = new Map(own.rules);
    if (tab) rules.set(key, tab);
    else rules.delete(key);
    await saveRules(c, rules);
    if (generation !== own.generation) return;
    own.rules = rules;
    await unsortSender(c, key);
    if (generation !== own.generation) return;
    const shown = own.shown;
    if (shown && tab && senderMatches(key, shown.from?.[0]?.email)) {
      const next = finalTab(headersOf(shown), { rules, isContact });
      const keywords = { ...(shown.keywords ?? {}) };
      for (const [name, value] of Object.entries(keywordPatch(next))) {
        const keyword = name.slice('keywords/'.length);
        if (value) keywords[keyword] = true;
        else delete keywords[keyword];
      }
      shown.keywords = keywords;
    }
    own.fresh = false;
    await refresh();
    if (generation !== own.generation) return;
    if (shown) readerBar(shown);
    renderDialog();
    toast(tab ? `Mail from ${key} now shows in ${TAB_NAMES[tab]}.` : `Rule for ${key} removed.`);
    if (inboxOpen()) await openInbox({ keepReader: true });
  }

  // --- the settings dialog ---

  function renderDialog() {
    const dialog = $('tabs-dialog');
    if (!dialog) return;
    $('tabs-on').checked = own.on;
    const keys = [...own.rules.keys()].sort();
    $('tabs-rules').replaceChildren(...keys.map((key) => el('li', {},
      el('span', { class: 'tabs-rule-address' }, key),
      el('span', { class: 'tabs-rule-tab' }, TAB_NAMES[own.rules.get(key)]),
      el('button', {
        type: 'button', class: 'btn btn-ghost', 'aria-label': `Remove the rule for ${key}`,
        onclick: () => guarded(() => setRule(key, null)),
      }, 'Remove'))));
    $('tabs-rules').hidden = keys.length === 0;
    $('tabs-rules-empty').textContent = EMPTY_RULES;
    $('tabs-rules-empty').hidden = keys.length > 0;
  }

  function openDialog() {
    const dialog = $('tabs-dialog');
    if (!dialog) return;
    renderDialog();
    if (!dialog.open) dialog.showModal?.();
  }

  async function turn(on) {
    own.on = on;
    writePreference(on);
    own.selected = 'primary';
    own.fresh = false;
    if (on) await refresh();
    else own.counts = null;
    await openInbox();
  }

  $('tabs-settings-btn')?.addEventListener('click', () => openDialog());
  $('tabs-dialog-close')?.addEventListener('click', () => $('tabs-dialog')?.close());
  $('tabs-on')?.addEventListener('change', () => guarded(() => turn($('tabs-on').checked)));
  hub?.on?.('reader-shown', (message) => readerBar(message));

  return {
    reset() {
      own.generation += 1;
      own.rules = new Map();
      own.people = new Set();
      own.counts = null;
      own.ready = false;
      own.fresh = false;
      own.sorting = null;
      own.shown = null;
      own.selected = 'primary';
    },
    async start() {
      const generation = own.generation;
      const changed = await refresh();
      if (changed && generation === own.generation && inboxOpen()) await openInbox({ keepReader: true });
    },
    refresh: refreshAndShow,
    batchCalls,
    takeBatch,
    renderBar,
    decorateFolders,
    readerBar,
    counts: () => (showing() ? own.counts : null),
    current: () => (showing() && inboxOpen() ? own.selected : null),
    listFilter: () => (showing() && inboxOpen() ? { operator: 'AND', conditions: tabConditions(own.selected) } : null),
    rules: () => new Map(own.rules),
  };
}

// What the set-up reads of the page context it receives.
setupTabs.needs = ['jmap', 'guarded', 'inboxId', 'sentId', 'inboxOpen', 'openInbox', 'onCounts', 'store', 'toast', 'hub'];
