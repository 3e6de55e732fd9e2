// Single-key shortcuts of the Mail view, the help sheet that lists them ("?") and the Settings
// section whose switch turns them off on this device. What each action does is handed in by the
// feature set-up; most press a button of the page, so a key does exactly what the click does.
import { el } from './ui.js';

export const STORE_KEY = 'pelora.shortcuts';

export const SHORTCUTS = [
  { key: 'c', action: 'compose', label: 'New email', shown: 'c' },
  { key: 'r', action: 'reply', label: 'Reply', shown: 'r' },
  { key: 'a', action: 'replyAll', label: 'Reply all', shown: 'a' },
  { key: 'f', action: 'forward', label: 'Forward', shown: 'f' },
  { key: 'e', action: 'archive', label: 'Archive', shown: 'e' },
  { key: '#', action: 'delete', label: 'Delete', shown: '#' },
  { key: 'j', action: 'next', label: 'Next message', shown: 'j' },
  { key: 'k', action: 'prev', label: 'Previous message', shown: 'k' },
  { key: '/', action: 'search', label: 'Search', shown: '/' },
  { key: 's', action: 'star', label: 'Star or unstar', shown: 's' },
  { key: 'u', action: 'unread', label: 'Mark as unread', shown: 'u' },
  { key: 'O', shift: true, action: 'original', label: 'Show original (technical details)', shown: 'Shift+O' },
  { key: 'Escape', action: 'close', label: 'Close the message', shown: 'Esc' },
  { key: '?', action: 'help', label: 'Show this list', shown: '?' },
];

const NOT_TYPING = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file']);

// Whether keys pressed on `target` type text. Works for elements of any document (the message frame).
export function isTypingTarget(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable) return true;
  if (target.closest?.('[contenteditable=""], [contenteditable="true" i]')) return true;
  const tag = String(target.tagName).toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return !NOT_TYPING.has(String(target.getAttribute('type') ?? target.type ?? 'text').toLowerCase());
  return false;
}

// The action a key press asks for, or null.
export function actionFor(event) {
  if (!event || event.defaultPrevented || event.isComposing) return null;
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  if (isTypingTarget(event.target)) return null;
  const key = event.key;
  if (!key) return null;
  if (/^[a-z]$/i.test(key)) {
    if (event.shiftKey) return SHORTCUTS.find((s) => s.shift && s.key === key.toUpperCase())?.action ?? null;
    if (key !== key.toLowerCase()) return null;
  }
  return SHORTCUTS.find((s) => !s.shift && s.key === key)?.action ?? null;
}

// The key press the page repeats for a key pressed inside the message frame, or null for keys the
// frame keeps: while typing there (`focused` is the frame's focused element), with Ctrl, Alt or
// Meta held (copy, select all), during a composition, and keys that type no character, except Escape.
export function frameKeyInit(key, focused) {
  if (!key || key.defaultPrevented || key.isComposing) return null;
  if (key.ctrlKey || key.metaKey || key.altKey) return null;
  if (isTypingTarget(focused)) return null;
  const name = typeof key.key === 'string' ? key.key : '';
  if (name !== 'Escape' && [...name].length !== 1) return null;
  return { key: name, shiftKey: Boolean(key.shiftKey), bubbles: true, cancelable: true };
}

// Keys pressed while the focus is inside the message frame reach the page as if pressed on it: the
// page presses them again on the frame element, so its shortcuts and its Escape (closing the
// reader) treat them as their own. The frame's document runs no script. Where the engine still
// calls the page's listener on it (Chromium), that listener hears the key; inside the program
// (WebKitGTK calls none there) the shell hands back each key the page left unused as `shell://key`,
// and one that arrives while the frame holds the focus counts.
export function forwardFrameKeys(frame, shell) {
  if (!frame) return;
  const inner = () => {
    try {
      return frame.contentDocument;
    } catch {
      return null;
    }
  };
  const repeat = (key) => {
    const init = frameKeyInit(key, inner()?.activeElement);
    if (!init) return false;
    const again = new KeyboardEvent('keydown', init);
    frame.dispatchEvent(again);
    return again.defaultPrevented;
  };

  // Each document of the frame is listened to once, when it has loaded. The page marks the frame
  // with its message once it has loaded (WebKitGTK does not always let a second load listener see
  // the new document), so both are watched.
  const heard = new WeakSet();
  const listen = () => {
    const doc = inner();
    if (!doc || heard.has(doc)) return;
    heard.add(doc);
    doc.addEventListener('keydown', (event) => {
      if (repeat(event)) event.preventDefault();
    });
  };
  frame.addEventListener('load', listen);
  if (typeof MutationObserver === 'function') {
    new MutationObserver(listen).observe(frame, { attributes: true, attributeFilter: ['data-message'] });
  }

  try {
    Promise.resolve(shell?.onWindowEvent?.('shell://key', ({ payload } = {}) => {
      if (frame.ownerDocument.activeElement === frame) repeat(payload);
    })).catch(() => {});
  } catch {
    // Without the shell's events only the listener above hears the frame's keys.
  }
}

function localStore() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Whether shortcuts are on: "0" turns them off; anything else, or storage that fails, means on.
export function shortcutsEnabled(storage = localStore()) {
  try {
    return storage?.getItem(STORE_KEY) !== '0';
  } catch {
    return true;
  }
}

export function setupShortcuts({ actions = {}, ready = () => false, settings } = {}) {
  // The switch's choice when storage cannot keep it (this page load only).
  let memory = null;
  const enabled = () => memory ?? shortcutsEnabled();

  function setEnabled(on) {
    try {
      const storage = localStore();
      if (!storage) throw new Error('no storage');
      storage.setItem(STORE_KEY, on ? '1' : '0');
      memory = null;
    } catch {
      memory = on;
    }
  }

  const list = () => el('dl', { class: 'kb-list' }, ...SHORTCUTS.flatMap((s) => [el('dt', {}, el('kbd', {}, s.shown)), el('dd', {}, s.label)]));

  const state = el('p', { id: 'kb-state', class: 'hint' });
  const toSettings = el('button', { type: 'button', class: 'btn btn-ghost' }, 'Shortcut settings');
  const close = el('button', { type: 'button', class: 'btn btn-primary' }, 'Close');
  const sheet = el('dialog', { id: 'shortcuts-dialog', class: 'compose adm-dialog kb-dialog', 'aria-labelledby': 'kb-title' },
    el('h2', { id: 'kb-title' }, 'Keyboard shortcuts'), state, list(), el('div', { class: 'compose-foot' }, toSettings, close));
  document.body.append(sheet);
  close.addEventListener('click', () => sheet.close());
  toSettings.addEventListener('click', () => {
    sheet.close();
    actions.openSettings?.('shortcuts');
  });

  function openHelp() {
    state.textContent = enabled()
      ? 'Press a key anywhere in Mail, as long as you are not typing.'
      : 'Shortcuts are turned off. Turn them on in Settings to use them.';
    if (!sheet.open) sheet.showModal();
  }

  function menuShowing() {
    if (document.getElementById('label-menu')?.hidden === false) return true;
    if (document.getElementById('account-menu')?.hidden === false) return true;
    return [...document.querySelectorAll('[data-menu]')].some((m) => !m.hidden && m.getClientRects().length > 0);
  }

  function onKey(event) {
    if (!enabled() || !ready()) return;
    if (document.querySelector('dialog[open]')) return;
    const action = actionFor(event);
    if (!action) return;
    const run = action === 'help' ? openHelp : actions[action];
    if (typeof run !== 'function') return;
    if (action === 'close' && (!actions.canClose?.() || menuShowing())) return;
    event.preventDefault();
    event.stopImmediatePropagation?.();
    run();
  }

  // Capture on the window, so that Escape is handled before the reading pane's own listener.
  globalThis.addEventListener?.('keydown', onKey, true);
  forwardFrameKeys(document.getElementById('msg-frame'), globalThis.__SHELL__);

  settings?.addSection?.({
    id: 'shortcuts',
    title: 'Shortcuts',
    render(panel) {
      const on = enabled();
      const note = el('span', { class: 'hint', 'aria-live': 'polite' });
      const sw = el('input', { type: 'checkbox', role: 'switch', id: 'kb-switch', class: 'set-switch' });
      sw.checked = on;
      const say = () => {
        note.textContent = sw.checked ? 'On. Press ? in Mail to see them.' : 'Off. Keys type normally everywhere.';
      };
      say();
      sw.addEventListener('change', () => {
        setEnabled(sw.checked);
        say();
      });
      panel.append(
        el('label', { class: 'set-row', for: 'kb-switch' },
          el('span', { class: 'set-row-text' }, el('strong', {}, 'Use keyboard shortcuts'), note), sw),
        el('p', { class: 'hint' }, "They never fire while you're typing in a field or writing an email. This setting is kept on this device."),
        list(),
      );
    },
  });

  return { openHelp, enabled };
}

// What the set-up reads of the context the feature set-up gives it.
setupShortcuts.needs = ['actions', 'ready', 'settings'];
