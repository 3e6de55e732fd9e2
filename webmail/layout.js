// The reading pane: "Off" (a message opens as a full page over the list) or "Right" (beside it), the
// reader's top bar with back and close, the one clean-up after every way of closing the reader, the
// history entry of an open message, Escape, stepping through the list with j and k, the "Layout"
// settings section and the phone header's search fold. One switch drives it all: the class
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

export function setupLayout({ state, threadsClose, settings }) {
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
  const rows = () => [...($('messages')?.querySelectorAll('li[data-id]') ?? [])];
  const rowOf = (id) => rows().find((r) => r.getAttribute('data-id') === id) ?? null;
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
    const ids = rows().map((r) => r.getAttribute('data-id'));
    const at = s.open ? ids.indexOf(s.open.id) : -1;
    pos.textContent = at < 0 ? '' : `${at + 1} of ${s.total || ids.length}`;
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
    const ids = rows().map((r) => r.getAttribute('data-id'));
    const focused = document.activeElement?.closest?.('#messages li[data-id]')?.getAttribute('data-id');
    const active = rows().find((r) => r.classList.contains('active'))?.getAttribute('data-id');
    const next = stepId(ids, focused ?? active ?? highlight, dir);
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
setupLayout.needs = ['state', 'threadsClose', 'settings'];
