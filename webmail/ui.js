// Element helpers shared by every screen of the page: finding and making elements, the line icons,
// the one toast and the connection banner. The only state here is the two hide timers.

const SVG = 'http://www.w3.org/2000/svg';

// The line icons: outlines on a 24-unit grid, drawn with the current text colour.
const ICONS = {
  inbox: ['M3 13l3-8h12l3 8v6H3z', 'M3 13h5l1 3h6l1-3h5'],
  drafts: ['M6 3h9l4 4v14H6z', 'M15 3v4h4', 'M9 12h7', 'M9 16h7'],
  sent: ['M21 3L3 10l7 3 3 8z', 'M10 13L21 3'],
  check: ['M5 12.5l4.5 4.5L19 7'],
  copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
  archive: ['M3 4h18v4H3z', 'M5 8v12h14V8', 'M12 11v6', 'M9 14l3 3 3-3'],
  junk: ['M8 3h8l5 5v8l-5 5H8l-5-5V8z', 'M12 8v5', 'M12 16v.01'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'],
  folder: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'],
  attach: ['M20 11l-8.5 8.5a5 5 0 0 1-7-7L13 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L14 7'],
  mailopen: ['M3 10l9-6 9 6v10H3z', 'M3 10l9 6 9-6'],
  mail: ['M3 5h18v14H3z', 'M3 6l9 7 9-7'],
  calendar: ['M4 6h16v15H4z', 'M4 10h16', 'M8 3v5', 'M16 3v5'],
  contacts: ['M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M3 20a6 6 0 0 1 12 0', 'M16 5a3 3 0 0 1 0 6', 'M18 14.5a6 6 0 0 1 3 5.5'],
  plus: ['M12 5v14', 'M5 12h14'],
  left: ['M15 18l-6-6 6-6'],
  right: ['M9 18l6-6-6-6'],
  clock: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 7v5l3 2'],
  pin: ['M12 21s-7-6.5-7-12a7 7 0 0 1 14 0c0 5.5-7 12-7 12z', 'M12 11.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z'],
  task: ['M4 4h16v16H4z', 'M8 12l3 3 5-6'],
  repeat: ['M17 2l3 3-3 3', 'M4 11V9a4 4 0 0 1 4-4h12', 'M7 22l-3-3 3-3', 'M20 13v2a4 4 0 0 1-4 4H4'],
  offline: ['M2 8.5a15 15 0 0 1 20 0', 'M5 12a10 10 0 0 1 14 0', 'M8.5 15.5a5 5 0 0 1 7 0', 'M12 19h.01', 'M3 3l18 18'],
  wifi: ['M2 8.5a15 15 0 0 1 20 0', 'M5 12a10 10 0 0 1 14 0', 'M8.5 15.5a5 5 0 0 1 7 0', 'M12 19h.01'],
  star: ['M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2-5.6-2.9-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z'],
  allmail: ['M6 8h15v12H6z', 'M6 9l7.5 5.5L21 9', 'M3 5h14', 'M3 5v11'],
  move: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z', 'M9 13h7', 'M13 10l3 3-3 3'],
  print: ['M6 9V3h12v6', 'M6 18H4v-7h16v7h-2', 'M6 14h12v7H6z'],
  more: ['M5 12h.01', 'M12 12h.01', 'M19 12h.01'],
  label: ['M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z', 'M8 8h.01'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  refresh: ['M20 11a8 8 0 1 0-2.3 5.7', 'M20 4v7h-7'],
};

const NET_TEXTS = {
  offline: [
    "You're offline",
    "No worries, everything you've opened is still here. We'll reconnect and catch up as soon as your connection is back.",
  ],
  trouble: [
    'Having trouble connecting',
    "Your connection seems weak, so the mail server isn't answering. We'll keep trying in the background.",
  ],
  online: ["You're back online", 'Catching up on your mail now.'],
};

const TOAST_MS = 3500;
const ONLINE_BANNER_MS = 3500;

let toastTimer = null;
let bannerTimer = null;

// The element with that id, or nothing.
export function $(id) {
  return document.getElementById(id);
}

// An element of `tag`: `class` sets the class name, a key beginning with "on" adds a listener for the
// event named by the rest of the key, every other key becomes an attribute. Children are elements or
// texts (always inserted as text); null and absent children are skipped.
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) {
      // Never an inline handler attribute: the page's policy refuses those.
      if (typeof value === 'function') node.addEventListener(key.slice(2), value);
    } else node.setAttribute(key, String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

// A line drawing of `size` pixels on the 24-unit grid: one path a `d` text, drawn in the text colour
// with strokes `stroke` units wide.
export function lineDrawing(paths, { size = 20, stroke = 2 } = {}) {
  const svg = document.createElementNS(SVG, 'svg');
  const attrs = {
    viewBox: '0 0 24 24', width: size, height: size, fill: 'none', stroke: 'currentColor',
    'stroke-width': stroke, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
    focusable: 'false',
  };
  for (const [key, value] of Object.entries(attrs)) svg.setAttribute(key, String(value));
  for (const d of paths) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

// A line icon of `size` pixels; an unknown name draws the folder.
export function icon(name, size = 20) {
  return lineDrawing(ICONS[name] ?? ICONS.folder, { size });
}

// The modal dialog on top, if one is open: a toast shown meanwhile goes inside it, since the page
// behind a modal dialog cannot be seen.
function topDialog() {
  const open = [...document.querySelectorAll('dialog[open]')].filter((d) => d.matches(':modal'));
  return open[open.length - 1] ?? null;
}

function hideToast(box) {
  clearTimeout(toastTimer);
  toastTimer = null;
  box.hidden = true;
  if (box.parentElement !== document.body) document.body.append(box);
}

// Shows a short message in the page's one toast; a new toast replaces the one showing, with its own
// display time. Options: `action` (a button text), `onAction` (called when it is pressed), `ms`.
export function toast(message, { action, onAction, ms = TOAST_MS } = {}) {
  const box = $('toast');
  if (!box) return;
  box.replaceChildren(String(message ?? ''));
  if (action) {
    let pressed = false;
    const button = el('button', {
      type: 'button',
      class: 'toast-action',
      onclick: () => {
        if (pressed) return;
        pressed = true;
        hideToast(box);
        onAction?.();
      },
    }, action);
    box.append(' ', button);
  }
  const dialog = topDialog();
  if (dialog && box.parentElement !== dialog) {
    dialog.append(box);
    dialog.addEventListener('close', () => {
      if (box.parentElement === dialog) document.body.append(box);
    }, { once: true });
  } else if (!dialog && box.parentElement !== document.body) {
    document.body.append(box);
  }
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => hideToast(box), ms);
}

// Shows the connection banner of `kind` (offline, trouble or online), or hides it without one. The
// online notice hides itself; the others stay until replaced or hidden.
export function netBanner(kind) {
  const banner = $('net');
  if (!banner) return;
  clearTimeout(bannerTimer);
  bannerTimer = null;
  const texts = NET_TEXTS[kind];
  if (!texts) {
    banner.hidden = true;
    return;
  }
  banner.className = `net-banner ${kind}`;
  banner.replaceChildren(
    icon(kind === 'online' ? 'wifi' : 'offline', 20),
    el('div', {}, el('strong', {}, texts[0]), el('div', {}, texts[1])),
  );
  banner.hidden = false;
  if (kind === 'online') bannerTimer = setTimeout(() => netBanner(), ONLINE_BANNER_MS);
}

// After any request that worked: a stale offline or trouble notice goes; "back online" stays.
export function netRecovered() {
  const banner = $('net');
  if (banner && !banner.hidden && !banner.classList.contains('online')) netBanner();
}

// A head button of a section: its line icon before its text, the text in `btn-label` so narrow
// screens can show the icon alone (the button keeps the text as its name).
export function iconButton(button, name) {
  if (!button || button.querySelector('svg')) return;
  const text = button.textContent.trim();
  button.setAttribute('aria-label', text);
  button.replaceChildren(icon(name, 18), el('span', { class: 'btn-label' }, text));
}

// The left and right edges of what an element shows of its content within the window (its scroll
// bar and borders left out).
export function shownBox(element) {
  const box = element.getBoundingClientRect();
  const left = box.left + element.clientLeft;
  return { left: Math.max(left, 0), right: Math.min(left + element.clientWidth, globalThis.innerWidth) };
}

// A menu that hangs from the right edge of its button (positioned inside a relative wrapper) is kept
// inside `bounds` (a box with left and right edges: the reader's column, the window): one that would
// come within 8 px of the left edge opens rightwards instead, and is moved back left as far as it
// must to keep 8 px from the right edge too. Answers whether it was turned.
export function keepMenuInside(menu, bounds) {
  menu.style.removeProperty('left');
  menu.style.removeProperty('right');
  const low = bounds.left + 8;
  const high = bounds.right - 8;
  if (menu.getBoundingClientRect().left >= low) return false;
  menu.style.left = '0px';
  menu.style.right = 'auto';
  const box = menu.getBoundingClientRect();
  if (box.right > high) menu.style.left = `${Math.round(Math.max(low - box.left, high - box.right))}px`;
  return true;
}
