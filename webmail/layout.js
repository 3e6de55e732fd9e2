// The reading pane: "Off" (a message opens as a full page over the list) or "Right" (beside it), the
// reader's top bar with back and close, the one clean-up after every way of closing the reader, the
// history entry of an open message, Escape, stepping through the list with j and k, the "Layout"
// settings section, the phone header's search fold, and the long list's drawing of the rows near
// the view. One switch drives it all: the class
// `show-reader` on `app`.
import { $, el, icon } from './ui.js';

export const PANE_KEY = 'pelora.readingPane';
export const PANES = [
  { value: 'off', label: 'Off (full width, default)', hint: 'The list uses the whole width. A message opens as a full page.' },
  { value: 'right', label: 'Right of the list', hint: 'The message opens beside the list. Close it to give the list the full width again.' },
];
const NARROW = '(max-width: 800px)';
const HISTORY_KEY = 'peloraReader';
const MAX_BACK_LABEL = 24;

export function paneFrom(value) {
  return value === 'right' ? 'right' : 'off';
}

export function readPane(storage) {
  try {
    return paneFrom(storage?.getItem(PANE_KEY));
  } catch {
    return 'off';
  }
}

export function savePane(value, storage) {
  try {
    if (!storage) return false;
    storage.setItem(PANE_KEY, paneFrom(value));
    return true;
  } catch {
    return false;
  }
}

// The row a step lands on: from the focused, else the active, else the highlighted row; without a
// start, forward gives the first row and back the last; the ends hold.
export function stepId(ids, from, dir) {
  if (!ids?.length) return null;
  const at = from === null || from === undefined ? -1 : ids.indexOf(from);
  if (at < 0) return dir > 0 ? ids[0] : ids[ids.length - 1];
  return ids[Math.min(ids.length - 1, Math.max(0, at + (dir > 0 ? 1 : -1)))];
}

export function backLabel(title) {
  const text = String(title ?? '').trim().replace(/\s+/g, ' ');
  if (!text) return 'Inbox';
  return text.length > MAX_BACK_LABEL ? `${text.slice(0, MAX_BACK_LABEL - 1)}…` : text;
}

// Whether Escape closes the reader.
export function escClosesReader({ open, dialog, menu, typing, selection }) {
  return Boolean(open) && !dialog && !menu && !typing && !selection;
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function typingIn(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable) return true;
  if (target.localName === 'textarea' || target.localName === 'select') return true;
  if (target.localName !== 'input') return false;
  return !['checkbox', 'radio', 'button', 'submit', 'reset'].includes(target.type);
}

function menuOpen() {
  const open = (id) => {
    const node = $(id);
    return Boolean(node && !node.hidden);
  };
  if (open('label-menu') || open('account-menu') || open('move-menu')) return true;
  return [...document.querySelectorAll('.tool-menu, .search-panel')].some((m) => !m.hidden);
}

// --- the long message list: only the rows near the view are drawn ---
//
// The rows above and below stand as empty space of their measured height (or, never drawn yet, the
// average of those drawn). A short list is drawn whole. Memory then stays that of a screenful of rows
// however many are loaded.

// Lists of up to this many rows are drawn whole.
export const WHOLE_ROWS = 500;

// --- pure: where the items lie and which to draw ---

// The offset of each item's top from the list's top, and of the end (length n + 1).
export function offsetsOf(heights) {
  const out = new Array(heights.length + 1);
  out[0] = 0;
  for (let i = 0; i < heights.length; i += 1) out[i + 1] = out[i] + heights[i];
  return out;
}

// The first item whose bottom lies below `y`.
function itemAt(offsets, y) {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The items [first, last) that meet the band from `top - margin` to `top + view + margin`.
export function rangeFor(offsets, top, view, margin) {
  const n = offsets.length - 1;
  if (n <= 0) return { first: 0, last: 0 };
  const first = Math.min(n - 1, itemAt(offsets, Math.max(0, top - margin)));
  const end = top + view + margin;
  const below = itemAt(offsets, end);
  const last = Math.max(first + 1, Math.min(n, offsets[below] >= end ? below : below + 1));
  return { first, last };
}

// What the list holds, in order: `{ index }` for an item drawn, `{ space }` (px) for those left out.
// Drawn are the items of `range` and the `pinned` ones (a day heading above, the focused row).
export function planOf(offsets, range, pinned = []) {
  const n = offsets.length - 1;
  const drawn = new Set(pinned.filter((i) => i >= 0 && i < n));
  for (let i = range.first; i < range.last; i += 1) drawn.add(i);
  const plan = [];
  let next = 0;
  for (const index of [...drawn].sort((a, b) => a - b)) {
    if (index > next) plan.push({ space: offsets[index] - offsets[next] });
    plan.push({ index });
    next = index + 1;
  }
  if (next < n) plan.push({ space: offsets[n] - offsets[next] });
  return plan;
}

// --- the list's own part ---

// `list`: the scrolling list; `draw(item)`: the element of an item `{ key, head }` (a day heading) or
// `{ key, row }`; `whole`: the most rows drawn whole.
export function makeListWindow({ list, draw, whole = WHOLE_ROWS }) {
  let items = [];
  let indexOf = new Map();
  let nodes = new Map();
  let windowed = false;
  let offsets = [0];
  let drawnRange = null;
  const heights = new Map();
  const estimate = { row: 80, head: 30 };
  const measured = { sum: 0, count: 0 };
  let width = 0;
  let rows = 0;
  let headStarts = [];

  const heightOf = (item) => heights.get(item.key) ?? (item.head ? estimate.head : estimate.row);
  const viewHeight = () => list.clientHeight || globalThis.innerHeight || 800;
  const focusedKey = () => document.activeElement?.closest?.('li[data-id]')?.parentElement === list
    ? document.activeElement.closest('li[data-id]').getAttribute('data-id') : null;

  // The `n`th space of the list, `px` tall (the same elements each time).
  const gaps = [];
  function spacer(n, px) {
    if (!gaps[n]) {
      gaps[n] = document.createElement('li');
      gaps[n].className = 'list-gap';
      gaps[n].setAttribute('role', 'presentation');
      gaps[n].setAttribute('aria-hidden', 'true');
    }
    gaps[n].style.setProperty('height', `${px}px`);
    return gaps[n];
  }

  // Puts `wanted` in the list in that order, moving no element that stays (a focused row keeps focus).
  function place(wanted) {
    if (!wanted.some((node) => node.parentElement === list)) {
      list.replaceChildren(...wanted);
      return;
    }
    const keep = new Set(wanted);
    for (const child of [...list.children]) if (!keep.has(child)) child.remove();
    let cursor = list.firstElementChild;
    for (const node of wanted) {
      if (node === cursor) cursor = cursor.nextElementSibling;
      else list.insertBefore(node, cursor);
    }
  }

  // Heights of the items drawn; answers whether any differs from what was assumed.
  function measure(drawnItems) {
    let changed = false;
    const gap = {};
    for (const item of drawnItems) {
      const node = nodes.get(item.key);
      const kind = item.head ? 'head' : 'row';
      if (gap[kind] === undefined) {
        const style = getComputedStyle(node);
        gap[kind] = (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
      }
      const height = node.offsetHeight + gap[kind];
      if (height <= 0) continue;
      if (heightOf(item) !== height) changed = true;
      if (kind === 'row') {
        const before = heights.get(item.key);
        measured.sum += height - (before ?? 0);
        measured.count += before === undefined ? 1 : 0;
      } else estimate.head = height;
      heights.set(item.key, height);
    }
    // Rows never drawn are taken to be as tall as the average of all rows measured so far.
    if (measured.count > 0) estimate.row = measured.sum / measured.count;
    return changed;
  }

  // The first drawn element that reaches below the list's top edge, and where it is: kept in place
  // when the space above it changes.
  function anchor() {
    const top = list.getBoundingClientRect().top;
    for (const node of list.children) {
      if (node.classList.contains('list-gap')) continue;
      const rect = node.getBoundingClientRect();
      if (rect.bottom > top) return { node, top: rect.top };
    }
    return null;
  }

  function update(force = false) {
    const n = items.length;
    if (!windowed) {
      if (!force) return;
      drawnRange = { first: 0, last: n };
      place(items.map((item) => nodes.get(item.key) ?? nodes.set(item.key, draw(item)).get(item.key)));
      return;
    }
    const view = viewHeight();
    const top = list.scrollTop;
    const need = rangeFor(offsets, top, view, view / 4);
    if (!force && drawnRange && drawnRange.first <= need.first && drawnRange.last >= need.last) return;
    const range = rangeFor(offsets, top, view, view);
    // The day heading of the first row drawn stays drawn, so that it stays stuck at the top.
    const pinned = [];
    for (let i = range.first; i >= 0; i -= 1) {
      if (items[i].head) {
        pinned.push(i);
        break;
      }
    }
    const focused = indexOf.get(focusedKey());
    if (focused !== undefined) pinned.push(focused);
    const held = anchor();
    const plan = planOf(offsets, range, pinned);
    const next = new Map();
    const drawnItems = [];
    let spaces = 0;
    const wanted = plan.map((part) => {
      if (part.space !== undefined) return spacer(spaces++, part.space);
      const item = items[part.index];
      const node = nodes.get(item.key) ?? draw(item);
      next.set(item.key, node);
      drawnItems.push(item);
      if (item.row) {
        node.setAttribute('aria-posinset', String(part.index + 1 - headsBefore(part.index)));
        node.setAttribute('aria-setsize', String(rows));
      }
      return node;
    });
    nodes = next;
    drawnRange = range;
    place(wanted);
    let keep = top;
    if (measure(drawnItems)) {
      offsets = offsetsOf(items.map(heightOf));
      planOf(offsets, range, pinned).filter((part) => part.space !== undefined).forEach((part, i) => spacer(i, part.space));
      // The held row's place in the content moved by what the space above it changed.
      if (held?.node.isConnected) keep += held.node.getBoundingClientRect().top + list.scrollTop - (held.top + top);
    }
    // WebKit may lose a position set by a script just before when the list's content changes.
    if (Math.abs(list.scrollTop - keep) >= 1) list.scrollTop = keep;
  }

  function headsBefore(index) {
    let count = 0;
    for (const start of headStarts) if (start <= index) count += 1;
    return count;
  }

  // Shows `next` items; `fresh`: the items drawn so far show something else now (else only items
  // were added below them).
  function set(next, { fresh = true } = {}) {
    const focusKey = focusedKey();
    items = next;
    indexOf = new Map(items.map((item, i) => [item.key, i]));
    rows = items.filter((item) => item.row).length;
    headStarts = items.flatMap((item, i) => (item.head ? [i] : []));
    if (fresh) nodes = new Map();
    const wasWindowed = windowed;
    windowed = rows > whole;
    // The browser's own keeping of the view in place would fight the spaces' changes.
    list.classList.toggle('windowed', windowed);
    if (!windowed && wasWindowed) nodes = new Map();
    offsets = windowed ? offsetsOf(items.map(heightOf)) : [0];
    update(true);
    if (focusKey && !focusedKey()) nodes.get(focusKey)?.focus({ preventScroll: true });
  }

  // The element of the item `key`, drawn (the list scrolled just enough to show it) when it was not.
  function reveal(key) {
    if (nodes.has(key) || !windowed) return nodes.get(key) ?? null;
    const index = indexOf.get(key);
    if (index === undefined) return null;
    const top = list.scrollTop;
    const view = viewHeight();
    if (offsets[index] < top) list.scrollTop = offsets[index];
    else if (offsets[index + 1] > top + view) list.scrollTop = offsets[index + 1] - view;
    update(true);
    return nodes.get(key) ?? null;
  }

  list.addEventListener('scroll', () => update(), { passive: true });
  // Another width gives the rows other heights: those measured no longer hold.
  const resized = () => {
    if (list.clientWidth === 0 || list.clientWidth === width) {
      update();
      return;
    }
    width = list.clientWidth;
    if (!windowed) return;
    heights.clear();
    Object.assign(measured, { sum: 0, count: 0 });
    offsets = offsetsOf(items.map(heightOf));
    update(true);
  };
  if (globalThis.ResizeObserver) new ResizeObserver(resized).observe(list);

  return { set, reveal };
}

export function setupLayout({ state, threadsClose, settings, rowIds, revealRow }) {
  const app = $('app');
  const reader = $('reader');
  let pane = readPane(storage());
  let highlight = null;
  let scrollOffset = 0;
  let wasOpen = false;
  let fromBack = false;
  let ignoreBack = 0;
  app?.setAttribute('data-pane', pane);

  // The list's own scrolling box (the column around it does not scroll).
  const scroller = () => $('messages');
  // The rows drawn (a long list draws those near the view), and the ids of all in list order.
  const rows = () => [...($('messages')?.querySelectorAll('li[data-id]') ?? [])];
  const ids = () => rowIds?.() ?? rows().map((r) => r.getAttribute('data-id'));
  const rowOf = (id) => revealRow?.(id) ?? rows().find((r) => r.getAttribute('data-id') === id) ?? null;
  const isOpen = () => app?.classList.contains('show-reader') ?? false;

  // The top bar: back (naming the list), position, close.
  const name = el('span', { class: 'rn-name' });
  const back = el('button', { id: 'reader-back', type: 'button', class: 'reader-back rn-back', title: 'Back to the list (Esc)' },
    icon('left', 18), name);
  const pos = el('span', { id: 'reader-pos', class: 'reader-pos rn-pos', 'aria-live': 'polite' });
  const close = el('button', {
    id: 'reader-close', type: 'button', class: 'reader-close rn-close', 'aria-label': 'Close the message', title: 'Close (Esc)',
  }, icon('close', 18));
  const nav = el('div', { id: 'reader-nav', class: 'reader-nav', role: 'toolbar', 'aria-label': 'Message view' },
    back, pos, el('span', { class: 'rn-spacer' }), close);
  reader?.prepend(nav);
  const closeReader = () => app?.classList.remove('show-reader');
  back.addEventListener('click', closeReader);
  close.addEventListener('click', closeReader);

  function updateBar() {
    const label = backLabel($('list-title')?.textContent);
    name.textContent = label;
    back.setAttribute('aria-label', `Back to ${label}`);
    const s = state();
    const all = ids();
    const at = s.open ? all.indexOf(s.open.id) : -1;
    pos.textContent = at < 0 ? '' : `${at + 1} of ${s.total || all.length}`;
  }

  function opened() {
    const list = scroller();
    if (list && list.clientHeight > 0) scrollOffset = list.scrollTop;
    highlight = state().open?.id ?? highlight;
    updateBar();
    try {
      if (!globalThis.history.state?.[HISTORY_KEY]) {
        globalThis.history.pushState({ ...(globalThis.history.state ?? {}), [HISTORY_KEY]: true }, '');
      }
    } catch {
      // A refused history entry changes nothing else.
    }
  }

  function closed() {
    const s = state();
    const activeRow = rows().find((r) => r.classList.contains('active'));
    highlight = activeRow?.getAttribute('data-id') ?? s.open?.id ?? highlight;
    s.open = null;
    threadsClose?.();
    if ($('reader-body')) $('reader-body').hidden = true;
    if ($('reader-empty')) $('reader-empty').hidden = false;
    pos.textContent = '';
    for (const row of rows()) row.classList.toggle('active', row.getAttribute('data-id') === highlight);
    const narrow = globalThis.matchMedia?.(NARROW).matches ?? false;
    requestAnimationFrame(() => {
      const list = scroller();
      // The engine keeps the offset of a list it hid. The one read from scroll events may lag behind
      // the list (a scroll whose event had not come when the message opened), so it is put back only
      // where the list lost its place.
      if (list && (pane === 'off' || narrow) && list.scrollTop === 0) list.scrollTop = scrollOffset;
      const row = highlight ? rowOf(highlight) : null;
      if (row) {
        row.scrollIntoView({ block: 'nearest' });
        const focus = document.activeElement;
        const dialogOpen = Boolean(document.querySelector('dialog[open]'));
        const outside = !focus || focus === document.body || !app?.contains(focus) || nav.contains(focus) || reader?.contains(focus);
        if (!dialogOpen && outside) row.focus({ preventScroll: true });
      }
    });
    if (!fromBack && globalThis.history.state?.[HISTORY_KEY]) {
      ignoreBack += 1;
      globalThis.history.back();
    }
    fromBack = false;
  }

  if (app) {
    new MutationObserver(() => {
      const now = isOpen();
      if (now === wasOpen) return;
      wasOpen = now;
      if (now) opened();
      else closed();
    }).observe(app, { attributes: true, attributeFilter: ['class'] });
  }
  const messages = $('messages');
  // The offset is kept while the list shows: with the pane off, the list is already hidden when the
  // reader's opening is observed.
  messages?.addEventListener('scroll', () => {
    if (messages.clientHeight > 0) scrollOffset = messages.scrollTop;
  }, { passive: true });
  if (messages) {
    new MutationObserver(() => {
      if (isOpen()) updateBar();
    }).observe(messages, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  }

  globalThis.addEventListener('popstate', () => {
    if (ignoreBack > 0) {
      ignoreBack -= 1;
      return;
    }
    if (isOpen()) {
      fromBack = true;
      closeReader();
    }
  });

  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const bulk = $('bulk-bar');
    const close = escClosesReader({
      open: isOpen(),
      dialog: Boolean(document.querySelector('dialog[open]')),
      menu: menuOpen(),
      typing: typingIn(event.target),
      selection: Boolean(bulk && !bulk.hidden),
    });
    if (!close) return;
    event.preventDefault();
    closeReader();
  });

  function listStep(dir) {
    if (state().open) return false;
    const focused = document.activeElement?.closest?.('#messages li[data-id]')?.getAttribute('data-id');
    const active = rows().find((r) => r.classList.contains('active'))?.getAttribute('data-id');
    const next = stepId(ids(), focused ?? active ?? highlight, dir);
    if (next === null) return true;
    highlight = next;
    for (const row of rows()) row.classList.toggle('active', row.getAttribute('data-id') === next);
    const row = rowOf(next);
    row?.focus({ preventScroll: true });
    row?.scrollIntoView({ block: 'nearest' });
    return true;
  }

  function setPane(value) {
    pane = paneFrom(value);
    savePane(pane, storage());
    app?.setAttribute('data-pane', pane);
  }

  settings?.addSection?.({
    id: 'layout',
    title: 'Layout',
    render(panel) {
      const choices = PANES.map((p) => {
        const input = el('input', { type: 'radio', id: `rp-${p.value}`, name: 'reading-pane', value: p.value });
        input.checked = p.value === pane;
        input.addEventListener('change', () => setPane(p.value));
        return el('label', { for: `rp-${p.value}` }, input, el('span', {}, el('strong', {}, p.label), el('span', {}, p.hint)));
      });
      panel.replaceChildren(
        el('h3', { id: 'rp-title', class: 'set-h' }, 'Reading pane'),
        el('div', { class: 'set-radios', role: 'radiogroup', 'aria-labelledby': 'rp-title' }, ...choices),
        el('p', { class: 'set-hint' }, 'Esc, × or the back button closes a message. This setting is kept on this device.'),
      );
    },
  });

  setupSearchFold();

  return {
    highlighted: (id) => !isOpen() && id === highlight,
    listStep,
    close: closeReader,
    get pane() {
      return pane;
    },
    setPane,
  };
}

// On phones the header's search box takes the whole bar while it has focus.
function setupSearchFold() {
  const form = $('search-form');
  const bar = form?.closest('.topbar') ?? form?.parentElement;
  if (!form || !bar) return;
  const input = $('search');
  const fold = el('button', { id: 'search-fold', type: 'button', class: 'icon-btn search-fold', 'aria-label': 'Close search', title: 'Close search' }, icon('close', 18));
  form.after(fold);
  const narrow = () => globalThis.matchMedia?.(NARROW).matches ?? false;
  form.addEventListener('focusin', () => {
    if (narrow()) bar.classList.add('search-open');
  });
  fold.addEventListener('click', () => {
    bar.classList.remove('search-open');
    input?.blur();
  });
  form.addEventListener('focusout', () => {
    setTimeout(() => {
      const focus = document.activeElement;
      if (form.contains(focus) || focus === fold) return;
      if (document.querySelector('.search-panel:not([hidden])')) return;
      if (!input?.value) bar.classList.remove('search-open');
    }, 0);
  });
  globalThis.addEventListener('resize', () => {
    if (!narrow()) bar.classList.remove('search-open');
  });
}

// What the set-up reads of the page context it receives.
setupLayout.needs = ['state', 'threadsClose', 'settings', 'rowIds', 'revealRow'];
