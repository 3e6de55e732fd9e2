// The page's bridge to the desktop program: links opened by the system, files saved through the
// native save dialog, the launcher badge, desktop notifications, printing, quitting and the check for
// a newer version. It reaches the shell only through the page global `__SHELL__`; without one (the
// hosted web mail, phone apps) it falls back to what the browser offers.

// The public web site's origin. The program's build rewrites this one literal to the configured
// origin before it digests the scripts, so it must stay written out whole.
const SITE = 'https://www.pelora.example';
const FEED_URL = `${SITE}/downloads/latest.json`;
const DOWNLOAD_PAGE = `${SITE}/download/`;

const UPDATE_KEY = 'pelora.updateCheck';
const DAY = 24 * 60 * 60 * 1000;
const LATER_LASTS = 7 * DAY;
const DESKTOP_VIEWPORT = 'width=device-width, initial-scale=1, maximum-scale=1, viewport-fit=cover';
const SYSTEM_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

const shell = globalThis.__SHELL__ || null;

// Inside the desktop program.
export const inApp = Boolean(shell);

const nav = globalThis.navigator;
const userAgent = String(nav?.userAgent ?? '');
const platform = String(nav?.platform ?? '');
// Phones: the iPhone family by the user agent, or a touch screen that reports a Mac; Android by the
// user agent. Inside the desktop program on Linux these are false.
const onIPhoneFamily = /iPhone|iPad|iPod/.test(userAgent) || (/^Mac/.test(platform) && Number(nav?.maxTouchPoints) > 1);
const onPhone = onIPhoneFamily || /Android/i.test(userAgent);
// A macOS build of the program, whose web view has no print handler for the page's own print.
const macBuild = inApp && !onIPhoneFamily && /^Mac/.test(platform);

// Whether this is an app-store build (which shows no links to the public web site).
export const storeBuild = !inApp
  ? Promise.resolve(false)
  : onIPhoneFamily
    ? Promise.resolve(true)
    : Promise.resolve()
      .then(() => shell.invokeCommand('store_build'))
      .then((answer) => answer === true, () => false);

// Subscribes to the shell's window events ({event name: handler}); without the shell, or when its
// interface fails, nothing is heard.
export function onShellEvents(handlers) {
  for (const [name, handler] of Object.entries(handlers)) {
    try {
      Promise.resolve(shell?.onWindowEvent?.(name, handler)).catch(() => {});
    } catch {
      // Not heard.
    }
  }
}

function byId(id) {
  return globalThis.document?.getElementById(id) ?? null;
}

// --- links ---

// Follows a link's address by the page's rules: a mail link opens the compose dialog when the page
// can (`__peloraMailto`); inside the desktop program web, mail and telephone links open in the
// system's handlers. Anything else is not followed. Answers whether the address was taken.
export function followLink(href) {
  let scheme;
  try {
    scheme = new URL(href).protocol.toLowerCase();
  } catch {
    return false;
  }
  if (scheme === 'mailto:' && typeof globalThis.__peloraMailto === 'function') {
    let composed = false;
    try {
      composed = globalThis.__peloraMailto(href) === true;
    } catch {
      composed = false;
    }
    if (composed) return true;
  }
  if (!inApp || !SYSTEM_SCHEMES.has(scheme)) return false;
  openExternal(href);
  return true;
}

function routeClick(event) {
  const target = event.target;
  const link = typeof target?.closest === 'function' ? target.closest('a[href], area[href]') : null;
  if (!link || link.hasAttribute('download')) return;
  if (followLink(link.href)) event.preventDefault();
}

// Routes the link clicks of a document (the page, and every message frame): mail links to the
// compose dialog, and inside the desktop program web, mail and telephone links to the system.
export function captureLinks(doc) {
  if (!doc) return;
  doc.addEventListener('click', routeClick);
}

// Inside the desktop program the shell hands over every web, mail and telephone address the window
// is asked to show: links followed where no listener of the page hears the click (a message
// frame's document runs no script, so its clicks go by the frame's own link target).
if (inApp) {
  Promise.resolve()
    .then(() => shell.onWindowEvent('shell://link', (event) => followLink(String(event?.payload?.url ?? ''))))
    .catch(() => {});
}

// Opens an address in the system's handler; without a shell in a new browser window that has no
// access back to the page.
export function openExternal(url) {
  if (inApp) {
    Promise.resolve()
      .then(() => shell.openWithSystem(url))
      .catch(() => {});
    return;
  }
  globalThis.open?.(url, '_blank', 'noopener,noreferrer');
}

// --- files ---

// Saves a blob under a suggested name. Answers true when saved, false when the user cancelled the
// dialog; a failure to write passes on to the caller.
export async function saveBlob(blob, name) {
  if (inApp) {
    const path = await shell.chooseSavePath(name);
    if (path === null || path === undefined || path === '') return false;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    await shell.writeChosenFile(path, bytes);
    return true;
  }
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30000);
  return true;
}

// --- launcher badge ---

let lastBadge = -1;

// Shows the unread count on the launcher icon (0 clears it). The count is remembered before the shell
// confirms it, so repeated calls with the same count send nothing. Failures are ignored: the desktop
// may have no launcher that shows counts.
export function setUnreadBadge(n) {
  const count = Math.max(0, Math.trunc(Number(n)) || 0);
  if (count === lastBadge) return;
  lastBadge = count;
  const ignore = () => {};
  try {
    if (inApp) {
      Promise.resolve(shell.setLauncherBadge(count > 0 ? count : undefined)).catch(ignore);
    } else if (count > 0 && typeof nav?.setAppBadge === 'function') {
      Promise.resolve(nav.setAppBadge(count)).catch(ignore);
    } else if (count === 0 && typeof nav?.clearAppBadge === 'function') {
      Promise.resolve(nav.clearAppBadge()).catch(ignore);
    }
  } catch {
    // Ignored, as above.
  }
}

// --- notifications ---

let notifyPermission = false;
let permissionRead = null;

const browserNotification = () => (typeof globalThis.Notification === 'function' ? globalThis.Notification : null);

export function notifySupported() {
  if (inApp) return typeof shell.showNotification === 'function';
  return browserNotification() !== null;
}

// Reads the permission; inside the desktop program once per page load. Answers whether it is granted.
export function initNotify() {
  if (!inApp) return Promise.resolve(browserNotification()?.permission === 'granted');
  permissionRead ??= Promise.resolve()
    .then(() => shell.notificationsAllowed())
    .then((allowed) => allowed === true, () => false)
    .then((granted) => {
      notifyPermission = granted;
      return granted;
    });
  return permissionRead;
}

export function notifyGranted() {
  if (inApp) return notifyPermission;
  return browserNotification()?.permission === 'granted';
}

// Asks for the permission unless it is already granted. Answers whether it is granted.
export async function requestNotify() {
  if (inApp) {
    if (notifyPermission) return true;
    try {
      notifyPermission = (await shell.askNotificationPermission()) === 'granted';
    } catch {
      notifyPermission = false;
    }
    return notifyPermission;
  }
  const N = browserNotification();
  if (!N) return false;
  if (N.permission === 'granted') return true;
  try {
    return (await N.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

// Shows a new-mail notification. Inside the desktop program the notice is the desktop's own (a click
// on it brings the program forward through the desktop), so `tag` and `onClick` are not used there.
export function showNotification(title, body, tag, onClick) {
  try {
    if (inApp) {
      Promise.resolve(shell.showNotification({ title, body, group: 'new-mail' })).catch(() => {});
      return;
    }
    const N = browserNotification();
    if (!N) return;
    const notice = new N(title, { body, tag, icon: 'brand/app-icon-192.png' });
    notice.onclick = () => {
      globalThis.focus?.();
      onClick?.();
      notice.close();
    };
  } catch {
    // Notification failures are ignored.
  }
}

// --- printing ---

export function printSupported() {
  return !onPhone && typeof globalThis.print === 'function';
}

export async function printPage() {
  if (macBuild) {
    try {
      await shell.invokeCommand('print_page');
      return;
    } catch {
      // Fall back to the page's own print.
    }
  }
  globalThis.print();
}

// --- the update check ---

// Whether version `a` is newer than `b`: the first three dot-separated parts compared as numbers (a
// missing or non-numeric part counts as 0); parts beyond the third are ignored.
export function newerVersion(a, b) {
  const parts = (v) => {
    const split = String(v ?? '').split('.');
    return [0, 1, 2].map((i) => {
      const text = (split[i] ?? '').trim();
      return /^\d+$/.test(text) ? Number(text) : 0;
    });
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i += 1) {
    if (x[i] !== y[i]) return x[i] > y[i];
  }
  return false;
}

function readUpdateMemory() {
  try {
    const value = JSON.parse(globalThis.localStorage.getItem(UPDATE_KEY));
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) return value;
  } catch {
    // Unreadable counts as empty.
  }
  return {};
}

function writeUpdateMemory(value) {
  try {
    globalThis.localStorage.setItem(UPDATE_KEY, JSON.stringify(value));
  } catch {
    // The check simply runs again at the next start.
  }
}

// The address the "Download" button opens: the feed's own page when it is an https address,
// else the site's download page.
function downloadAddress(url) {
  try {
    if (typeof url === 'string' && new URL(url).protocol === 'https:') return url;
  } catch {
    // Not an address.
  }
  return DOWNLOAD_PAGE;
}

function showUpdateBar(version, current, url) {
  const bar = byId('update-bar');
  if (!bar) return;
  const text = byId('update-text');
  if (text) text.textContent = `Pelora Mail ${version} is available. You have ${current}.`;
  const get = byId('update-get');
  if (get) {
    get.onclick = () => {
      openExternal(downloadAddress(url));
      bar.hidden = true;
    };
  }
  const later = byId('update-later');
  if (later) {
    later.onclick = (event) => {
      event?.preventDefault?.();
      bar.hidden = true;
      writeUpdateMemory({ at: Date.now(), latest: null, later: { [version]: Date.now() } });
    };
  }
  bar.hidden = false;
}

// The daily check for a newer version of the desktop program, run after each sign-in. The feed is
// asked at most once a day while the program is up to date, and at every start while a newer version
// is known. It never reports an error: any failure ends it silently, to be tried at the next start.
export async function checkForUpdate() {
  if (!inApp || onPhone) return;
  try {
    if (await storeBuild) return;
    const memory = readUpdateMemory();
    const started = Date.now();
    const lastAt = Number(memory.at);
    if (Number.isFinite(lastAt) && started - lastAt < DAY && started >= lastAt && memory.latest == null) return;

    let feed;
    try {
      const response = await fetch(FEED_URL, { cache: 'no-store', credentials: 'omit' });
      if (!response.ok) return;
      feed = JSON.parse(await response.text());
    } catch {
      return;
    }
    const current = String(await shell.programVersion());
    const version = feed !== null && typeof feed === 'object' && typeof feed.version === 'string' && feed.version !== ''
      ? feed.version : null;
    const newer = version !== null && newerVersion(version, current);
    const later = memory.later !== null && typeof memory.later === 'object' ? memory.later : {};
    writeUpdateMemory({ at: Date.now(), latest: newer ? version : null, later });
    if (!newer) return;
    const laterAt = Number(later[version]);
    if (Number.isFinite(laterAt) && Date.now() - laterAt < LATER_LASTS) return;
    showUpdateBar(version, current, feed.url);
  } catch {
    // Silent by design.
  }
}

// --- the website card's shine ---

const SHINE_EVERY = 5000;
const SHINE_UNFOCUSED_FOR = 60 * 1000;

// A pass of the shine over the website card every 5 s while someone may be looking: the card in
// view, the page visible, the window shown and in the foreground (or out of it for less than a
// minute). Otherwise no timer runs. A pass is skipped behind an open dialog and for a user who asks
// for reduced motion.
function keepShining(card) {
  const doc = card.ownerDocument;
  let inView = false;
  let seen = true;
  let focused = true;
  let blurTimer = null;
  let timer = null;
  const pass = () => {
    timer = setTimeout(pass, SHINE_EVERY);
    if (card.classList.contains('shine')) card.classList.remove('shine');
    else if (!doc.querySelector('dialog[open]') && !globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches) {
      card.classList.add('shine');
    }
  };
  const sync = () => {
    if (inView && seen && focused && !doc.hidden) {
      timer ??= setTimeout(pass, SHINE_EVERY);
      return;
    }
    clearTimeout(timer);
    timer = null;
    card.classList.remove('shine');
  };
  const done = () => card.classList.remove('shine');
  card.addEventListener('animationend', done);
  card.addEventListener('animationcancel', done);
  if (typeof globalThis.IntersectionObserver === 'function') {
    new globalThis.IntersectionObserver((entries) => {
      inView = entries[entries.length - 1].isIntersecting;
      sync();
    }).observe(card);
  }
  doc.addEventListener('visibilitychange', sync);
  onShellEvents({
    'shell://hide': () => {
      seen = false;
      sync();
    },
    'shell://show': () => {
      seen = true;
      sync();
    },
    'shell://blur': () => {
      clearTimeout(blurTimer);
      blurTimer = setTimeout(() => {
        focused = false;
        sync();
      }, SHINE_UNFOCUSED_FOR);
    },
    'shell://focus': () => {
      clearTimeout(blurTimer);
      focused = true;
      sync();
    },
  });
}

// --- effects at load, inside the desktop program ---

function setUpDesktopPage() {
  const doc = globalThis.document;
  if (!doc) return;
  // The window is no web page: it cannot be pinch-zoomed or scrolled sideways.
  let viewport = doc.querySelector('meta[name="viewport"]');
  if (!viewport && doc.head) {
    viewport = doc.createElement('meta');
    viewport.name = 'viewport';
    doc.head.appendChild(viewport);
  }
  viewport?.setAttribute('content', DESKTOP_VIEWPORT);

  const quit = byId('quit-btn');
  if (quit && !onPhone) {
    quit.hidden = false;
    quit.addEventListener('click', () => {
      Promise.resolve()
        .then(() => shell.invokeCommand('quit_app'))
        .catch(() => {});
    });
  }

  storeBuild.then((store) => {
    if (store) return;
    const site = new URL(SITE);
    const link = byId('site-link');
    if (link) {
      link.href = `${SITE}/?utm_source=app&utm_medium=menu`;
      link.textContent = `Visit ${site.host}`;
      link.hidden = false;
    }
    const card = byId('site-cta');
    if (card) {
      if (card.tagName === 'A') card.href = `${SITE}/?utm_source=app&utm_medium=sidebar`;
      card.hidden = false;
      keepShining(card);
    }
  });
}

if (inApp) {
  setUpDesktopPage();
  initNotify();
}
