// Search: runs the query of the header's search box (or of the Filters panel) on the open account
// and, with account:all, on every account saved on this device; hands the message list pages of
// result rows, draws the results bar (count, chips, notes), marks the matched words in each row and
// opens another account's result in that account. Also the Filters panel, the last ten searches
// and smart folders (saved queries in the account's file storage, listed in the sidebar).
import { $, el, icon, toast } from './ui.js';
import * as accts from './accounts.js';
import { Jmap } from './client.js';
import { ExtMail, extSupported } from './ext.js';
import * as Q from './search-query.js';

const PAGE = 50;
const MAX_GET = 500;
const CHECK_PAGES = 8;
const MAX_FOLDERS = 25;
const SCAN_PAGES = 8;
const CLIENT_MS = 600000;
const BODY_BYTES = 16384;
const RECENT_MAX = 10;
const NAME_MAX = 40;
const NARROW_PANEL = 760;

const RECENT_KEY = 'pelora.recentSearches';
const SMART_KEY = 'pelora.smartFolders.';
const OPEN_KEY = 'pelora.openAfterSwitch';
const DOC_PREFIX = 'pelora-smartfolders-';
const FILES = 'urn:ietf:params:jmap:filenode';
const NEWEST_FIRST = [{ property: 'receivedAt', isAscending: false }];
const ROW_PROPERTIES = ['id', 'threadId', 'mailboxIds', 'keywords', 'from', 'to', 'subject', 'receivedAt', 'preview', 'hasAttachment', 'size'];
const PART_PROPERTIES = ['partId', 'blobId', 'name', 'type', 'size', 'disposition', 'cid'];
const FOLDER_RANK = ['inbox', 'sent', 'archive', 'drafts', 'junk', 'trash'];

export const TEXTS = Object.freeze({
  placeholder: 'Search mail (try from: has:attachment)',
  searching: 'Searching…',
  attachmentNote: 'Attachment names and types are checked on this device; “Load more” looks further back.',
  phraseNote: 'Exact phrases are checked on this device.',
  otherNote: 'Other providers: one term is searched on their server, the rest on this device.',
  panelNote: 'Attachment name and type are checked on this device, a few hundred messages at a time.',
  saveFailed: 'The server could not save your smart folders.',
  addFilter: 'Add a filter first.',
});

// --- pure helpers ---

function rankOf(mailbox) {
  const at = FOLDER_RANK.indexOf(mailbox?.role);
  return at < 0 ? FOLDER_RANK.length : at;
}

// Folders in this module's order: Inbox, Sent, Archive, Drafts, Junk, Deleted, then the rest; folders
// of one rank keep their listing order.
export function folderOrder(mailboxes) {
  return (Array.isArray(mailboxes) ? mailboxes : []).map((m, i) => [m, i])
    .sort((a, b) => rankOf(a[0]) - rankOf(b[0]) || a[1] - b[1]).map(([m]) => m);
}

// The display name of a row's first folder in that order; empty when none is known.
export function rowFolder(row, mailboxes) {
  const ids = row?.mailboxIds ?? {};
  const first = folderOrder(mailboxes).find((m) => Object.hasOwn(ids, m.id) && ids[m.id]);
  return first ? Q.folderName(first) : '';
}

// A user name cut right after its at sign.
export function accountShort(user) {
  const text = String(user ?? '');
  const at = text.indexOf('@');
  return at < 0 ? text : text.slice(0, at + 1);
}

const timeOf = (row) => {
  const t = Date.parse(row?.receivedAt ?? '');
  return Number.isNaN(t) ? null : t;
};

// Newest first; rows without a time last.
export function newestFirst(a, b) {
  const x = timeOf(a);
  const y = timeOf(b);
  if (x === y) return 0;
  if (x === null) return 1;
  if (y === null) return -1;
  return y - x;
}

// The rows a page hands out from what the sources have fetched: every row at or newer than the
// oldest fetched row of any source that still has more to read (a busy account's older rows wait
// for the next page, so the list stays newest first across pages); the rest is kept.
// `sources` is a list of {rows, more}.
export function handOut(sources) {
  const at = (row) => timeOf(row) ?? -Infinity;
  let cutoff = -Infinity;
  for (const { rows, more } of sources) {
    if (more && rows.length > 0) cutoff = Math.max(cutoff, Math.min(...rows.map(at)));
  }
  const out = [];
  const kept = sources.map(({ rows }) => rows.filter((row) => {
    if (at(row) >= cutoff) {
      out.push(row);
      return false;
    }
    return true;
  }));
  out.sort(newestFirst);
  return { out, kept };
}

// The count of the results bar.
export function countText({ loading, exact, total, shown }) {
  if (loading) return TEXTS.searching;
  if (exact) return `${total.toLocaleString('en')} ${total === 1 ? 'result' : 'results'}`;
  const plus = shown < total ? '+' : '';
  return `${shown.toLocaleString('en')}${plus} ${shown === 1 ? 'result' : 'results'}`;
}

export function addRecent(list, query) {
  const text = String(query ?? '').trim();
  const old = (Array.isArray(list) ? list : []).filter((q) => typeof q === 'string' && q !== text);
  return text ? [text, ...old].slice(0, RECENT_MAX) : old.slice(0, RECENT_MAX);
}

// The name proposed for a query: without its `word:` keys and double quotes, at most 40 characters.
export function proposedName(query) {
  const text = String(query ?? '');
  const plain = text.replace(/(^|\s)(-?)[A-Za-z_]+:/g, '$1$2').replaceAll('"', '').replace(/\s+/g, ' ').trim();
  return Array.from(plain || text.trim()).slice(0, NAME_MAX).join('');
}

export const cutName = (name) => Array.from(String(name ?? '').trim()).slice(0, NAME_MAX).join('');

// Smart folders from storage or a document: foreign input, so only well-formed entries are kept,
// read through own properties only, names cut to 40 characters.
export function validSmartFolders(value) {
  if (!Array.isArray(value)) return null;
  const out = [];
  for (const entry of value) {
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) continue;
    const own = (key) => (Object.hasOwn(entry, key) ? entry[key] : undefined);
    const [id, name, query] = [own('id'), own('name'), own('query')];
    if (typeof id !== 'string' || typeof name !== 'string' || typeof query !== 'string') continue;
    const cut = cutName(name);
    if (!cut || !query.trim()) continue;
    out.push({ id, name: cut, query });
  }
  return out;
}

export function smartId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 3; i += 1) tail += Math.floor(random() * 36).toString(36);
  return `${now.toString(36)}${tail}`;
}

export function documentName(ms) {
  return `${DOC_PREFIX}${String(ms).padStart(15, '0')}.json`;
}

// Where the Filters panel goes: 6 px under the search form; on narrow windows 8 px from the left
// and the window's width less 16; else at the form's left (at least 8) and at most 720 wide, never
// closer than 16 px to the right edge.
export function panelPlace(form, width) {
  const top = Math.round(form.bottom + 6);
  if (width < NARROW_PANEL) return { top, left: 8, width: width - 16 };
  const left = Math.max(8, Math.round(form.left));
  return { top, left, width: Math.max(0, Math.min(720, width - 16 - left)) };
}

const SVG = 'http://www.w3.org/2000/svg';

// A line icon of 18 pixels drawn from path data, in the look of the page's other icons.
function lineIcon(paths) {
  const svg = icon('folder', 18);
  svg.replaceChildren(...paths.map((d) => {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    return path;
  }));
  return svg;
}

// --- storage: unreadable counts as empty, failed writes are ignored ---

function readJson(key) {
  try {
    return JSON.parse(globalThis.localStorage?.getItem(key) ?? 'null');
  } catch {
    return null;
  }
}

function writeJson(key, value) {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // Ignored.
  }
}

export function recentSearches() {
  const list = readJson(RECENT_KEY);
  return Array.isArray(list) ? list.filter((q) => typeof q === 'string').slice(0, RECENT_MAX) : [];
}

// --- the module ---

export function setupSearch(h) {
  const { state } = h;
  let built = false;
  let run = null;
  let generation = 0;
  let loading = false;
  let smart = [];
  const cache = new Map();
  const ui = {};

  const client = () => state.jmap;
  const savedOf = (jmap) => {
    const active = accts.active();
    const user = String(jmap?.username ?? '').toLowerCase();
    return active && String(active.user ?? '').toLowerCase() === user ? active : null;
  };
  const smartKey = () => `${SMART_KEY}${String(client()?.username ?? '').toLowerCase()}`;

  // --- sources ---

  async function labelsOf(jmap, query) {
    if (jmap.external || !/(^|\s)-?label:/i.test(query)) return [];
    try {
      const list = await jmap.labels();
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  async function otherAccount(acct) {
    const hit = cache.get(acct.id);
    if (hit && Date.now() - hit.made < CLIENT_MS) return hit;
    const jmap = acct.kind === 'imap' ? new ExtMail(acct.config) : new Jmap(accts.headerOf(acct));
    await jmap.connect();
    const mailboxes = await jmap.mailboxes();
    const entry = { client: jmap, mailboxes, made: Date.now() };
    cache.set(acct.id, entry);
    return entry;
  }

  async function prepare(query) {
    const gen = generation;
    const jmap = client();
    const acct = savedOf(jmap);
    const now = new Date();
    const first = {
      key: acct?.id ?? 'current', acct, user: jmap.username, client: jmap, mailboxes: state.mailboxes,
      current: true, external: Boolean(jmap.external),
    };
    first.parsed = Q.parseQuery(query, { mailboxes: first.mailboxes, labels: await labelsOf(jmap, query), now });
    const sources = [first];
    const failedConnect = [];
    if (first.parsed.allAccounts) {
      const others = accts.accounts().filter((a) => a.id !== acct?.id
        && String(a.user ?? '').toLowerCase() !== jmap.username.toLowerCase()
        && (a.kind !== 'imap' || extSupported()));
      const made = await Promise.all(others.map(async (a) => {
        try {
          const { client: other, mailboxes } = await otherAccount(a);
          const parsed = Q.parseQuery(query, { mailboxes, labels: await labelsOf(other, query), now });
          // A folder or label the account lacks: nothing there can match.
          if (parsed.problems.length > first.parsed.problems.length) return null;
          return {
            key: a.id, acct: a, user: other.username || a.user, client: other, mailboxes, current: false,
            external: Boolean(other.external), parsed,
          };
        } catch {
          failedConnect.push(a.user);
          return null;
        }
      }));
      sources.push(...made.filter(Boolean));
    }
    if (gen !== generation) return null;
    sources.forEach(restart);
    run = { query, sources, failedConnect, failed: [...failedConnect], shown: 0, total: 0, exact: true, gen };
    return run;
  }

  function restart(source) {
    Object.assign(source, { position: 0, total: 0, done: false, exact: true, folders: null, pending: [] });
  }

  // --- fetching ---

  const annotate = (source, rows) => rows.map((row) => {
    const files = source.parsed.needs.attachments
      ? Q.matchingAttachments(row, source.parsed.post).map((a) => a?.name).filter(Boolean)
      : [];
    return {
      ...row,
      _search: {
        src: source.key, other: !source.current, folder: rowFolder(row, source.mailboxes),
        account: accountShort(source.user), files,
      },
    };
  });

  async function fetchHosted(source, wanted) {
    const jmap = source.client;
    const { parsed } = source;
    const checks = parsed.needs.attachments || parsed.needs.body;
    const properties = [...ROW_PROPERTIES];
    const extra = {};
    if (parsed.needs.attachments) {
      properties.push('attachments');
      extra.bodyProperties = PART_PROPERTIES;
    }
    if (parsed.needs.body) {
      properties.push('cc', 'textBody', 'bodyValues');
      Object.assign(extra, { fetchTextBodyValues: true, maxBodyValueBytes: BODY_BYTES });
    }
    const found = [];
    let pages = 0;
    do {
      const limit = checks ? PAGE : Math.min(wanted, MAX_GET);
      const responses = await jmap.call([
        ['Email/query', {
          accountId: jmap.accountId, filter: parsed.filter, sort: NEWEST_FIRST, position: source.position, limit, calculateTotal: true,
        }, 'q'],
        ['Email/get', {
          accountId: jmap.accountId, '#ids': { resultOf: 'q', name: 'Email/query', path: '/ids' }, properties, ...extra,
        }, 'g'],
      ]);
      const query = responses[0]?.[1] ?? {};
      const ids = Array.isArray(query.ids) ? query.ids : [];
      const byId = new Map((responses[1]?.[1]?.list ?? []).map((e) => [e.id, e]));
      const rows = ids.map((id) => byId.get(id)).filter(Boolean);
      source.position += ids.length;
      source.total = typeof query.total === 'number' ? query.total : source.position;
      source.done = ids.length === 0 || source.position >= source.total;
      pages += 1;
      if (checks) {
        source.exact = false;
        for (const row of rows) {
          if (!Q.passesPost(row, parsed)) continue;
          const { bodyValues, textBody, ...kept } = row;
          found.push(kept);
        }
      } else found.push(...rows);
    } while (checks && !source.done && found.length < wanted && pages < CHECK_PAGES);
    return found;
  }

  function chooseFolders(source) {
    const { parsed, mailboxes } = source;
    let chosen;
    if (parsed.scope.folders) {
      chosen = parsed.scope.folders.map((id) => mailboxes.find((m) => m.id === id)).filter(Boolean);
    } else {
      const candidates = folderOrder(mailboxes.filter((m) => !parsed.scope.exclude.includes(m.id)));
      const allMail = candidates.find((m) => /(^|[/.])all mail$/i.test(String(m.id))
        || String(m.name ?? '').toLowerCase() === 'all mail');
      if (allMail) {
        chosen = [allMail];
        if (parsed.anywhere) chosen.push(...mailboxes.filter((m) => m.role === 'junk' || m.role === 'trash'));
      } else chosen = candidates.slice(0, MAX_FOLDERS);
    }
    return chosen.map((m) => ({ id: m.id, position: 0, done: false, scanned: 0 }));
  }

  async function fetchExternal(source, now) {
    source.exact = false;
    if (!source.folders) source.folders = chooseFolders(source);
    const term = Q.imapServerTerm(source.parsed);
    const found = [];
    for (const folder of source.folders) {
      if (folder.done) continue;
      try {
        const page = await source.client.listEmails({ mailboxId: folder.id, text: term ?? undefined, position: folder.position, limit: PAGE });
        const rows = page?.emails ?? [];
        folder.position += rows.length;
        folder.scanned += 1;
        folder.done = rows.length === 0 || folder.position >= (page?.total ?? 0) || (!term && folder.scanned >= SCAN_PAGES);
        found.push(...rows.filter((row) => Q.passesLocal(row, source.parsed, now)));
      } catch {
        folder.done = true;
      }
    }
    source.done = source.folders.every((f) => f.done);
    return found;
  }

  async function fetchSource(source, wanted, now) {
    const rows = source.external ? await fetchExternal(source, now) : await fetchHosted(source, wanted);
    return annotate(source, rows);
  }

  // A page of results for the message list: {emails, total}.
  async function page({ reset = true, keep = false, count = 0 } = {}) {
    if (!run || run.query !== state.search) {
      generation += 1;
      const prepared = await prepare(state.search);
      if (!prepared) return { emails: reset ? state.emails : [], total: state.total };
    }
    const current = run;
    const gen = current.gen;
    const wanted = keep ? Math.max(PAGE, count) : PAGE;
    if (reset) {
      current.sources.forEach(restart);
      current.shown = 0;
      current.failed = [...current.failedConnect];
      if (!keep) {
        loading = true;
        drawBar();
      }
    }
    const now = new Date();
    try {
      await Promise.all(current.sources.map(async (source) => {
        if (source.done) return;
        try {
          source.pending.push(...await fetchSource(source, wanted, now));
        } catch (error) {
          if (source.current) throw error;
          source.done = true;
          if (!current.failed.includes(source.user)) current.failed.push(source.user);
        }
      }));
    } finally {
      if (gen === generation) loading = false;
    }
    if (gen !== generation || run !== current) return { emails: reset ? state.emails : [], total: state.total };
    const { out, kept } = handOut(current.sources.map((s) => ({ rows: s.pending, more: !s.done })));
    current.sources.forEach((s, i) => {
      s.pending = kept[i];
    });
    current.shown += out.length;
    const more = current.sources.some((s) => !s.done || s.pending.length > 0);
    if (current.sources.every((s) => s.exact)) {
      current.total = current.sources.reduce((sum, s) => sum + s.total, 0);
      current.exact = true;
    } else {
      current.exact = !more;
      current.total = current.shown + (more ? 1 : 0);
    }
    drawBar();
    return { emails: out, total: current.total };
  }

  // --- submitting ---

  function submit(text) {
    const query = String(text ?? ui.box?.value ?? '').trim();
    togglePanel(false);
    if (!query) {
      generation += 1;
      run = null;
      const target = state.current ?? h.mailboxByRole('inbox')?.id;
      if (target) h.openMailbox(target);
      return;
    }
    build();
    $('search').value = query;
    writeJson(RECENT_KEY, addRecent(recentSearches(), query));
    fillRecent();
    generation += 1;
    run = null;
    state.search = query;
    state.current = null;
    state.label = null;
    state.selected?.clear?.();
    state.selectAll = null;
    h.renderLabels?.();
    h.renderFolders?.();
    $('list-title').textContent = `Search: ${query}`;
    $('app').classList.remove('show-folders', 'show-reader');
    renderSmart();
    loading = true;
    drawBar();
    h.loadList(true);
  }

  // --- the results bar ---

  function chip(text, { title, bad, scope, removeLabel, onRemove }) {
    return el('li', { class: ['search-chip', bad ? 'bad' : '', scope ? 'scope' : ''].filter(Boolean).join(' '), title },
      el('span', { class: 'search-chip-text' }, text),
      el('button', { type: 'button', class: 'search-chip-x', 'aria-label': removeLabel, title: removeLabel, onclick: onRemove }, '×'));
  }

  function drawBar() {
    if (!built) return;
    const bar = ui.bar;
    if (!state.search) {
      bar.hidden = true;
      return;
    }
    bar.hidden = false;
    const query = state.search;
    const source = run?.query === query ? run.sources[0] : null;
    const parsed = source?.parsed ?? Q.parseQuery(query, { mailboxes: state.mailboxes, now: new Date() });
    const shown = run?.shown ?? 0;
    const busy = loading || !run;
    ui.count.textContent = countText({ loading: busy, exact: run?.exact ?? false, total: run?.total ?? 0, shown });
    ui.forWord.hidden = parsed.terms.length === 0;
    const accountCount = run?.sources.length ?? 1;
    const chips = parsed.terms.map((term, index) => {
      const text = Q.chipLabel(term, { mailboxes: state.mailboxes, accountCount });
      return chip(text, {
        title: term.invalid || term.raw,
        bad: Boolean(term.invalid),
        removeLabel: `Remove filter: ${text}`,
        onRemove: () => submit(Q.removeTerm(query, index)),
      });
    });
    if (!parsed.anywhere && !parsed.scope.folders) {
      chips.push(chip('not Junk or Deleted', {
        title: 'Junk and Deleted are left out',
        scope: true,
        removeLabel: 'Include Junk and Deleted',
        onRemove: () => submit(`${query} in:anywhere`),
      }));
    }
    ui.chips.replaceChildren(...chips);
    const saved = smart.find((s) => s.query === query);
    ui.save.textContent = saved ? `Saved as “${saved.name}”` : 'Save as smart folder';
    ui.save.disabled = Boolean(saved);
    const notes = [];
    if (!busy && parsed.needs.attachments) notes.push(TEXTS.attachmentNote);
    if (!busy && parsed.post.phrases.length > 0) notes.push(TEXTS.phraseNote);
    if (!busy && run?.sources.some((s) => s.external)) notes.push(TEXTS.otherNote);
    if (run?.failed.length) notes.push(`Couldn't search ${run.failed.join(', ')}.`);
    notes.push(...parsed.problems);
    ui.notes.replaceChildren(...notes.map((n) => el('p', {}, n)));
    ui.notes.hidden = notes.length === 0;
  }

  // --- rows ---

  function markCell(cell, words) {
    if (!cell || words.length === 0) return;
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (node.parentElement?.closest('svg, mark') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    const nodes = [];
    while (walker.nextNode()) nodes.push(walker.currentNode);
    for (const node of nodes) {
      const pieces = Q.highlight(node.nodeValue, words);
      if (!pieces.some((p) => p.hit)) continue;
      const parts = pieces.map((p) => (p.hit ? el('mark', { class: 'search-hit' }, p.text) : document.createTextNode(p.text)));
      node.replaceWith(...parts);
    }
  }

  function openOther(row) {
    const source = run?.sources.find((s) => s.key === row._search.src);
    if (!source?.acct) return;
    if (source.external) toast(`Opening ${source.user}. Search there to open this message.`);
    else {
      try {
        globalThis.sessionStorage?.setItem(OPEN_KEY, JSON.stringify({ account: source.user, message: row.id }));
      } catch {
        // The account still opens, without the message.
      }
    }
    accts.setActive(source.acct.id);
    globalThis.location.reload();
  }

  function decorate(li, row) {
    if (!state.search || !row?._search) return;
    const info = row._search;
    const words = run?.sources[0]?.parsed.highlight ?? Q.parseQuery(state.search, { mailboxes: state.mailboxes }).highlight;
    markCell(li.querySelector('.from'), [...words.from, ...words.to, ...words.text]);
    markCell(li.querySelector('.subject'), [...words.subject, ...words.text]);
    markCell(li.querySelector('.preview'), words.text);
    li.classList.add('search-result');
    const where = el('span', { class: 'search-where' });
    for (const name of info.files.slice(0, 2)) where.append(el('span', { class: 'search-file', title: name }, name));
    const place = [info.folder, info.account].filter(Boolean).join(' · ');
    if (place) {
      where.append(el('span', {
        class: 'search-folder', title: `${info.folder} in ${info.account}`,
      }, place));
    }
    li.append(where);
    if (!info.other) return;
    li.classList.add('other-account');
    li.title = `In ${info.account}: opens that account`;
    const take = (event) => {
      if (event.type === 'keydown' && event.key !== 'Enter') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      openOther(row);
    };
    li.addEventListener('click', take, { capture: true });
    li.addEventListener('keydown', take, { capture: true });
  }

  // --- the interface, built once ---

  function fillRecent() {
    if (!ui.recent) return;
    ui.recent.replaceChildren(...recentSearches().map((q) => el('option', { value: q })));
  }

  function field(label, control, wide = false) {
    return el('label', { class: wide ? 'sp-field sp-wide' : 'sp-field' }, el('span', { class: 'sp-caption' }, label), control);
  }

  function select(id, options) {
    const node = el('select', { id });
    for (const [value, text] of options) node.append(el('option', { value }, text));
    return node;
  }

  function buildPanel() {
    const input = (id, placeholder, type = 'text') => el('input', { id, type, placeholder, autocomplete: 'off' });
    const tick = (id, text) => el('label', { class: 'sp-tick', id: `${id}-row` }, el('input', { id, type: 'checkbox' }), text);
    ui.fields = {
      from: input('sp-from', 'name or address'),
      recipient: input('sp-to', 'name or address'),
      subject: input('sp-subject', 'words in the subject'),
      words: input('sp-words', 'e.g. invoice "exact phrase" -draft'),
      attachment: select('sp-attachment', [['', 'Any message'], ['any', 'Has any attachment'], ['pdf', 'PDF'],
        ['sheet', 'Spreadsheet'], ['image', 'Image'], ['doc', 'Document']]),
      filename: input('sp-filename', 'e.g. settlement'),
      date: select('sp-date', [['', 'Any time'], ['7d', 'Last 7 days'], ['30d', 'Last 30 days'], ['year', 'This year'],
        ['1y', 'Last 12 months'], ['custom', 'Custom range…']]),
      scope: el('select', { id: 'sp-scope' }),
      after: input('sp-after', '', 'date'),
      before: input('sp-before', '', 'date'),
    };
    const f = ui.fields;
    ui.range = el('div', { class: 'sp-range sp-wide', hidden: '' }, field('From date', f.after), field('Before date', f.before));
    ui.ticks = {
      unread: tick('sp-unread', 'Unread only'),
      starred: tick('sp-starred', 'Starred'),
      larger: tick('sp-larger', 'Larger than 5 MB'),
      allAccounts: tick('sp-all', 'All my accounts'),
    };
    f.date.addEventListener('change', () => {
      ui.range.hidden = f.date.value !== 'custom';
    });
    const panel = el('form', { id: 'search-panel', class: 'search-panel', role: 'dialog', 'aria-label': 'Filters', hidden: '' },
      field('From', f.from), field('To / Cc', f.recipient), field('Subject', f.subject), field('Has the words', f.words),
      field('Attachment', f.attachment), field('Attachment name', f.filename), field('Date', f.date), field('Search in', f.scope),
      ui.range,
      el('div', { class: 'sp-ticks sp-wide' }, ...Object.values(ui.ticks)),
      el('p', { class: 'sp-note sp-wide' }, TEXTS.panelNote),
      el('div', { class: 'sp-buttons sp-wide' },
        el('button', { type: 'button', class: 'btn btn-ghost', id: 'sp-clear', onclick: () => clearPanel() }, 'Clear'),
        el('button', { type: 'button', class: 'btn btn-ghost', id: 'sp-save', onclick: () => askName(panelQuery()) }, 'Save as smart folder'),
        el('button', { type: 'submit', class: 'btn btn-primary', id: 'sp-search' }, 'Search')));
    panel.addEventListener('submit', (event) => {
      event.preventDefault();
      const query = panelQuery();
      ui.box.value = query;
      submit(query);
    });
    panel.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        togglePanel(false);
        ui.filters.focus();
      }
    });
    return panel;
  }

  function panelForm() {
    const f = ui.fields;
    return {
      words: f.words.value, from: f.from.value, recipient: f.recipient.value, subject: f.subject.value,
      attachment: f.attachment.value, filename: f.filename.value, date: f.date.value, after: f.after.value,
      before: f.before.value, scope: f.scope.value,
      unread: ui.ticks.unread.firstChild.checked, starred: ui.ticks.starred.firstChild.checked,
      larger: ui.ticks.larger.firstChild.checked,
      allAccounts: accts.accounts().length >= 2 && ui.ticks.allAccounts.firstChild.checked,
    };
  }

  const panelQuery = () => Q.queryFromForm(panelForm(), new Date());

  function fillScope(scope) {
    const options = [['', 'All mail (not Junk or Deleted)'], ['anywhere', 'All mail incl. Junk + Deleted']];
    const folders = folderOrder(state.mailboxes).map((m, i) => [m, i])
      .sort((a, b) => rankOf(a[0]) - rankOf(b[0]) || String(a[0].name).localeCompare(String(b[0].name)) || a[1] - b[1])
      .map(([m]) => m);
    for (const m of folders) options.push([String(m.name), Q.folderName(m)]);
    ui.fields.scope.replaceChildren(...options.map(([value, text]) => el('option', { value }, text)));
    const wanted = String(scope ?? '').toLowerCase();
    let pick = options.find(([value]) => value.toLowerCase() === wanted && wanted !== '');
    if (!pick && wanted && wanted !== 'anywhere') {
      const byRole = folders.find((m) => m.role === wanted);
      if (byRole) pick = [String(byRole.name)];
    }
    ui.fields.scope.value = pick ? pick[0] : '';
  }

  function fillPanel(form) {
    const f = ui.fields;
    for (const key of ['words', 'from', 'recipient', 'subject', 'attachment', 'filename', 'date', 'after', 'before']) {
      f[key].value = form[key] ?? '';
    }
    fillScope(form.scope);
    for (const key of ['unread', 'starred', 'larger', 'allAccounts']) ui.ticks[key].firstChild.checked = Boolean(form[key]);
    ui.ticks.allAccounts.hidden = accts.accounts().length < 2;
    ui.range.hidden = f.date.value !== 'custom';
  }

  function clearPanel() {
    fillPanel(Q.EMPTY_FORM);
  }

  function placePanel() {
    if (!ui.panel || ui.panel.hidden) return;
    const place = panelPlace(ui.form.getBoundingClientRect(), globalThis.innerWidth);
    ui.panel.style.top = `${place.top}px`;
    ui.panel.style.left = `${place.left}px`;
    ui.panel.style.width = `${place.width}px`;
  }

  function togglePanel(open) {
    if (!built) {
      if (open === false) return;
      build();
    }
    const show = open === undefined ? ui.panel.hidden : Boolean(open);
    if (show === !ui.panel.hidden) return;
    ui.panel.hidden = !show;
    ui.filters.setAttribute('aria-expanded', String(show));
    ui.filters.classList.toggle('open', show);
    if (show) {
      fillPanel(Q.formFromQuery(ui.box.value));
      placePanel();
      ui.fields.from.focus();
    }
  }

  function buildDialog() {
    ui.nameInput = el('input', { id: 'smart-name', type: 'text', maxlength: String(NAME_MAX), autocomplete: 'off' });
    ui.dialogQuery = el('p', { class: 'smart-query' });
    ui.dialogSave = el('button', { type: 'submit', class: 'btn btn-primary', id: 'smart-save' }, 'Save');
    const form = el('form', { method: 'dialog' },
      el('h2', { id: 'smart-title' }, 'Save as smart folder'),
      ui.dialogQuery,
      el('label', { class: 'sp-field' }, el('span', { class: 'sp-caption' }, 'Name'), ui.nameInput),
      el('div', { class: 'compose-foot' },
        ui.dialogSave,
        el('button', { type: 'button', class: 'btn btn-ghost', onclick: () => ui.dialog.close() }, 'Cancel')));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      saveNamed();
    });
    ui.dialog = el('dialog', { id: 'smart-dialog', class: 'compose adm-dialog smart-dialog', 'aria-labelledby': 'smart-title' }, form);
    return ui.dialog;
  }

  function askName(query) {
    const text = String(query ?? '').trim();
    if (!text) {
      toast(TEXTS.addFilter);
      return;
    }
    togglePanel(false);
    ui.pendingQuery = text;
    ui.dialogQuery.textContent = text;
    ui.nameInput.value = proposedName(text);
    ui.dialogSave.disabled = false;
    if (!ui.dialog.open) ui.dialog.showModal();
    ui.nameInput.focus();
  }

  async function saveNamed() {
    const name = cutName(ui.nameInput.value);
    if (!name) {
      ui.nameInput.focus();
      return;
    }
    const query = ui.pendingQuery;
    ui.dialogSave.disabled = true;
    const next = [...smart.filter((s) => s.query !== query), { id: smartId(), name, query }];
    const done = await h.guarded(async () => {
      await saveSmart(next);
      return true;
    });
    ui.dialogSave.disabled = false;
    if (!done) return;
    ui.dialog.close();
    toast(`Saved “${name}” in Smart folders`);
  }

  function build() {
    if (built) return;
    built = true;
    ui.box = $('search');
    ui.form = $('search-form');
    ui.box.placeholder = TEXTS.placeholder;
    ui.box.setAttribute('autocomplete', 'off');
    ui.box.setAttribute('list', 'search-recent');
    ui.recent = el('datalist', { id: 'search-recent' });
    ui.form.classList.add('search-v2');
    ui.filters = el('button', {
      type: 'button', id: 'search-filters', class: 'search-filters', 'aria-expanded': 'false', 'aria-controls': 'search-panel',
      title: 'Filters', onclick: () => togglePanel(),
    }, lineIcon(['M3 5h18l-7 8v6l-4 2v-8z']), el('span', { class: 'search-filters-label' }, 'Filters'));
    ui.form.append(ui.recent, ui.filters);
    ui.panel = buildPanel();
    document.body.append(ui.panel, buildDialog());

    ui.count = el('span', { class: 'search-count', role: 'status' });
    ui.forWord = el('span', { class: 'search-for' }, 'for');
    ui.chips = el('ul', { class: 'search-chips' });
    ui.save = el('button', { type: 'button', class: 'btn btn-ghost search-save', onclick: () => askName(state.search) }, 'Save as smart folder');
    ui.notes = el('div', { class: 'search-notes' });
    ui.bar = el('div', { id: 'search-bar', class: 'search-bar', hidden: '' },
      el('div', { class: 'search-bar-row' }, ui.count, ui.forWord, ui.chips, ui.save), ui.notes);
    document.querySelector('#list .list-head')?.after(ui.bar);

    ui.smartHead = el('h2', { id: 'smart-head', class: 'smart-head', hidden: '' }, 'Smart folders');
    ui.smartList = el('ul', { id: 'smart-list', class: 'smart-list' });
    $('label-list')?.after(ui.smartHead, ui.smartList);
    fillRecent();

    document.addEventListener('pointerdown', (event) => {
      if (ui.panel.hidden) return;
      if (ui.panel.contains(event.target) || ui.filters.contains(event.target)) return;
      togglePanel(false);
    });
    globalThis.addEventListener('resize', () => placePanel());
  }

  // --- smart folders ---

  function renderSmart() {
    if (!built) return;
    ui.smartHead.hidden = smart.length === 0;
    ui.smartList.replaceChildren(...smart.map((s) => el('li', { class: 'smart-row' },
      el('button', {
        type: 'button', class: state.search && state.search === s.query ? 'smart-open active' : 'smart-open', title: s.query,
        onclick: () => submit(s.query),
      }, lineIcon(['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M20 20l-4-4']), el('span', { class: 'smart-name' }, s.name)),
      el('button', {
        type: 'button', class: 'smart-remove', title: 'Remove', 'aria-label': `Remove smart folder ${s.name}`,
        onclick: () => h.guarded(async () => {
          await saveSmart(smart.filter((x) => x.id !== s.id));
          toast(`Removed “${s.name}”`);
        }),
      }, '×'))));
  }

  const filesOn = (jmap) => !jmap.external && typeof jmap.has === 'function' && jmap.has(FILES);

  async function documents(jmap) {
    const responses = await jmap.call([['FileNode/get', { accountId: jmap.accountId, ids: null, properties: ['name', 'blobId'] }, 'f']], [FILES]);
    const list = responses[0]?.[1]?.list ?? [];
    return list.filter((n) => typeof n?.name === 'string' && n.name.startsWith(DOC_PREFIX))
      .sort((a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0));
  }

  async function loadSmart() {
    build();
    const jmap = client();
    if (!jmap) return;
    smart = validSmartFolders(readJson(smartKey())) ?? [];
    renderSmart();
    if (!filesOn(jmap) || h.scope?.()?.alive?.() === false) return;
    try {
      const [newest] = await documents(jmap);
      if (!newest || client() !== jmap) return;
      const file = await jmap.getBlob(newest.blobId, newest.name, 'application/json');
      const doc = JSON.parse(await file.text());
      const list = doc !== null && typeof doc === 'object' && Object.hasOwn(doc, 'smartFolders')
        ? validSmartFolders(doc.smartFolders) : null;
      if (!list || client() !== jmap) return;
      smart = list;
      writeJson(smartKey(), smart);
      renderSmart();
      drawBar();
    } catch {
      // The device copy stays.
    }
  }

  async function saveSmart(list) {
    const jmap = client();
    writeJson(smartKey(), list);
    if (jmap && filesOn(jmap)) {
      const older = await documents(jmap);
      const name = documentName(Date.now());
      const content = JSON.stringify({ version: 1, smartFolders: list });
      const uploaded = await jmap.upload(new File([content], name, { type: 'application/json' }));
      const responses = await jmap.call([['FileNode/set', {
        accountId: jmap.accountId,
        create: { doc: { name, blobId: uploaded.blobId, type: 'application/json', parentId: null } },
      }, 's']], [FILES]);
      if (!responses[0]?.[1]?.created?.doc?.id) throw new Error(TEXTS.saveFailed);
      // Every older copy goes, whatever its name: a device with a fast clock cannot keep winning.
      const stale = older.map((n) => n.id).filter(Boolean);
      if (stale.length > 0) {
        try {
          await jmap.call([['FileNode/set', { accountId: jmap.accountId, destroy: stale }, 'd']], [FILES]);
        } catch {
          // Readers take the newest; the next save tries again.
        }
      }
    }
    smart = list;
    renderSmart();
    if (state.search) drawBar();
  }

  // --- the list's hooks ---

  function sync() {
    if (!built && !state.search) return;
    build();
    drawBar();
    $('messages')?.classList.toggle('search-cards', Boolean(state.search));
    for (const button of ui.smartList.querySelectorAll('.smart-open')) {
      button.classList.toggle('active', Boolean(state.search) && button.title === state.search);
    }
  }

  function reset() {
    generation += 1;
    run = null;
    loading = false;
    cache.clear();
    smart = [];
    renderSmart();
  }

  return { submit, page, decorate, sync, loadSmart, togglePanel, reset };
}

// What the set-up reads of the page context it receives.
setupSearch.needs = [
  'state', 'guarded', 'loadList', 'openMailbox', 'renderFolders', 'renderLabels', 'mailboxByRole',
];
