// "Show original": a full-window view of one message's technical trail (a summary of its identity,
// dates, addresses, SPF, DKIM and DMARC results and spam verdict; the delivery trail from its
// Received fields with per-hop delays; its raw source), with a download as an .eml file and a copy
// of the raw text. It opens from the reader's More menu, from a conversation card's menu, with
// Shift+O and from the deep link "#original/<id>"; Back and Escape close it.
//
// Hosted accounts only: the raw message is the email's blob. Everything shown comes from the
// message as text (`el` never parses markup; attributes are set as values), so a hostile header
// stays text. `headers.js` does the reading.
import { el, keepMenuInside, shownBox } from './ui.js';
import { saveBlob } from './native.js';
import * as H from './headers.js';

export const ROUTE_PREFIX = '#original/';
export const MAX_SHOW = 4194304;
const STATUS_MS = 4000;
const DEEP_LINK_MS = 250;
const DEEP_LINK_TRIES = 120;
const MAX_RULES = 60;
const MIN_SHARE = 0.04;
const MINUS = '\u2212';

const EXTERNAL_NOTE = 'Show original is available for Pelora Mail accounts. This account is read through another provider.';
const GONE = 'This message is no longer on the server.';
const NO_TRAIL = 'No Received headers: this message did not travel through a mail server (a draft, or a message saved here directly).';

export const RESULT_TEXT = {
  pass: 'PASS',
  fail: 'FAIL',
  softfail: 'SOFTFAIL',
  neutral: 'NEUTRAL',
  none: 'NONE',
  temperror: 'TEMPERROR',
  permerror: 'PERMERROR',
  policy: 'POLICY',
  unverified: 'NOT CHECKED',
};

export const FLAG_TEXT = {
  slow: 'Slow hop',
  'very-slow': 'Very slow hop',
  clock: 'Clocks disagree',
  'no-tls': 'Not encrypted (no TLS)',
  'no-date': 'No time',
};

const ICON = {
  back: ['M15 18l-6-6 6-6'],
  download: ['M12 3v12', 'M7 10l5 5 5-5', 'M5 21h14'],
  copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
  pass: ['M20 6L9 17l-5-5'],
  fail: ['M18 6L6 18', 'M6 6l12 12'],
  other: ['M12 9v4', 'M12 17h.01', 'M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z'],
  lock: ['M5 11h14v10H5z', 'M8 11V7a4 4 0 0 1 8 0v4'],
  unlock: ['M5 11h14v10H5z', 'M8 11V7a4 4 0 0 1 7.5-2'],
  more: ['M5 11.2a.8.8 0 1 0 0 1.6.8.8 0 1 0 0-1.6z', 'M12 11.2a.8.8 0 1 0 0 1.6.8.8 0 1 0 0-1.6z', 'M19 11.2a.8.8 0 1 0 0 1.6.8.8 0 1 0 0-1.6z'],
  code: ['M16 18l6-6-6-6', 'M8 6l-6 6 6 6'],
};

const SVG = 'http://www.w3.org/2000/svg';

function icon(name, size = 18) {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [key, value] of [['viewBox', '0 0 24 24'], ['width', size], ['height', size], ['fill', 'none'],
    ['stroke', 'currentColor'], ['stroke-width', 2], ['stroke-linecap', 'round'], ['stroke-linejoin', 'round'],
    ['aria-hidden', 'true'], ['focusable', 'false']]) svg.setAttribute(key, String(value));
  for (const d of ICON[name] ?? []) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

// The download name of a message: its subject without the characters file names cannot hold.
export function emlName(subject) {
  const name = String(subject ?? '')
    .replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 80);
  return `${name || 'message'}.eml`;
}

export function routeFor(id) {
  return `${ROUTE_PREFIX}${encodeURIComponent(String(id))}`;
}

// The email id of a location hash on the route, or null (also for a hash that does not decode).
export function routeId(hash) {
  const text = String(hash ?? '');
  if (!text.startsWith(ROUTE_PREFIX)) return null;
  try {
    return decodeURIComponent(text.slice(ROUTE_PREFIX.length)) || null;
  } catch {
    return null;
  }
}

const two = (n) => String(n).padStart(2, '0');

export function utcText(date) {
  return `${date.getUTCFullYear()}-${two(date.getUTCMonth() + 1)}-${two(date.getUTCDate())} `
    + `${two(date.getUTCHours())}:${two(date.getUTCMinutes())}:${two(date.getUTCSeconds())} UTC`;
}

export function zoneText(offset) {
  if (offset === null || offset === undefined) return 'no time zone given';
  const sign = offset < 0 ? MINUS : '+';
  const minutes = Math.abs(offset);
  return `sender's zone ${sign}${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

function localText(date) {
  return date.toLocaleString(undefined, {
    weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
  });
}

export function resultText(result) {
  const key = String(result ?? '');
  return Object.hasOwn(RESULT_TEXT, key) ? RESULT_TEXT[key] : key.toUpperCase();
}

// --- building blocks ---

const muted = (text) => el('span', { class: 'orig-muted' }, text);
const mono = (text) => el('span', { class: 'orig-mono' }, text);

function pill(kind, label, result) {
  const props = { class: `orig-pill orig-${kind}` };
  if (result) props['data-result'] = result;
  return el('span', props, icon(kind, 15), label);
}

function section(id, title, ...content) {
  return el('section', { class: 'orig-card', 'aria-labelledby': id }, el('h2', { id }, title), ...content);
}

function textOrDash(value, className = 'orig-wrap') {
  return value ? el('span', { class: className }, value) : muted('—');
}

function authCell(entry, isDmarc) {
  const parts = [pill(H.verdictKind(entry.result), resultText(entry.result), entry.result)];
  const add = (label, value) => {
    if (value) parts.push(' ', label, mono(value));
  };
  add('with domain ', entry.domain);
  add('selector ', entry.selector);
  add('IP ', entry.ip);
  if (isDmarc) add('policy ', entry.policy);
  let detail = 'not in the headers';
  if (entry.source) detail = `from ${entry.source}`;
  else if (entry.result === 'unverified') detail = 'signed, but no result recorded by a receiving server';
  parts.push(' ', muted(detail));
  return el('div', { class: 'orig-auth' }, ...parts);
}

function spamCell(spam) {
  const kind = spam.verdict === 'spam' ? 'fail' : spam.verdict === 'ham' ? 'pass' : 'other';
  const label = spam.verdict === 'spam' ? 'SPAM' : spam.verdict === 'ham' ? 'NOT SPAM' : 'UNKNOWN';
  const parts = [pill(kind, label, spam.verdict ?? '')];
  if (spam.score !== null) {
    parts.push(' score ', mono(String(spam.score)));
    if (spam.required !== null) parts.push(' of ', mono(String(spam.required)));
  }
  if (spam.source) parts.push(' ', muted(`from ${spam.source}`));
  const cell = [el('div', { class: 'orig-auth' }, ...parts)];
  if (spam.tests.length) {
    const count = spam.tests.length;
    cell.push(el('details', { class: 'orig-details' },
      el('summary', {}, `${count.toLocaleString()} ${count === 1 ? 'rule' : 'rules'}`),
      el('ul', { class: 'orig-tests' }, ...spam.tests.slice(0, MAX_RULES).map((t) => el('li', {},
        mono(t.name), t.score !== null ? muted(` ${t.score}`) : null)))));
  }
  return cell;
}

function dateCell(value) {
  if (!value) return [muted('no Date header')];
  const parsed = H.parseDate(value);
  if (!parsed) return [mono(value), muted(' (could not be read)')];
  return [
    el('div', {}, localText(parsed.date), muted(' (your time)')),
    el('div', { class: 'orig-small' }, mono(utcText(parsed.date)), muted(' · '), zoneText(parsed.offset)),
  ];
}

function summary(fields) {
  const value = (name) => H.header(fields, name);
  const decoded = (name) => H.decodeWords(value(name)).trim();
  const auth = H.authSummary(fields);
  const spam = H.spamSummary(fields);
  const rows = [
    ['Message ID', [value('Message-ID') ? mono(value('Message-ID')) : muted('—')]],
    ['Created at', dateCell(value('Date'))],
    ['From', [textOrDash(decoded('From'))]],
    ['To', [textOrDash(decoded('To'))]],
  ];
  if (decoded('Cc')) rows.push(['Cc', [textOrDash(decoded('Cc'))]]);
  rows.push(['Subject', [textOrDash(decoded('Subject'))]]);
  rows.push(['Return-Path', [value('Return-Path') ? mono(value('Return-Path')) : muted('—')]]);
  rows.push(['SPF', [authCell(auth.spf, false)]], ['DKIM', [authCell(auth.dkim, false)]], ['DMARC', [authCell(auth.dmarc, true)]]);
  if (spam) rows.push(['Spam check', spamCell(spam)]);
  return section('orig-sum-h', 'Summary', el('table', { class: 'orig-sum' },
    el('tbody', {}, ...rows.map(([name, cell]) => el('tr', {}, el('th', { scope: 'row' }, name), el('td', {}, ...cell))))));
}

function segClass(hop) {
  if (hop.flags.includes('very-slow') || hop.flags.includes('clock')) return 'orig-seg-bad';
  if (hop.flags.includes('slow')) return 'orig-seg-warn';
  return 'orig-seg-ok';
}

function timeline(hops) {
  const later = hops.slice(1);
  const delays = later.map((h) => Math.max(0, h.delay ?? 0));
  const sum = delays.reduce((a, b) => a + b, 0);
  const label = later.map((h, i) => `hop ${i + 2} ${H.formatDelay(h.delay)}`).join(', ');
  const segments = later.map((hop, i) => {
    const share = sum > 0 ? delays[i] / sum : 1 / later.length;
    const seg = el('span', { class: `orig-seg ${segClass(hop)}`, title: `Hop ${i + 2}: ${H.formatDelay(hop.delay)}` }, String(i + 2));
    seg.style.flexGrow = String(Math.max(share, MIN_SHARE));
    return seg;
  });
  return [
    el('div', { class: 'orig-timeline', role: 'img', 'aria-label': `Timeline: ${label}` }, ...segments),
    el('div', { class: 'orig-tl-axis', 'aria-hidden': 'true' }, el('span', {}, 'sent'), el('span', {}, 'delivered')),
  ];
}

function hostCell(host, ip, detail) {
  const parts = [host ? mono(host) : muted('—')];
  if (ip && !host.includes(ip)) parts.push(' ', muted(ip));
  if (detail) parts.push(el('div', { class: 'orig-small orig-muted orig-wrap' }, detail));
  return parts;
}

function hopRow(hop, index) {
  const shownFlags = hop.flags.filter((f) => f !== 'no-date' || !hop.rawDate);
  const protoIcon = hop.secure ? 'lock' : hop.local ? 'code' : 'unlock';
  const protocol = [el('span', { class: hop.secure ? 'orig-proto secure' : 'orig-proto' }, icon(protoIcon, 14), hop.protocol || '—')];
  if (hop.local && !hop.secure) protocol.push(' ', muted('inside one server'));
  let time;
  if (hop.date) time = [el('div', {}, localText(hop.date)), el('div', { class: 'orig-muted orig-small' }, utcText(hop.date))];
  else if (hop.rawDate) time = [mono(hop.rawDate), muted(' (unreadable)')];
  else time = [muted('no time')];
  const delayClass = hop.flags.includes('very-slow') || hop.flags.includes('clock') ? 'orig-delay bad'
    : hop.flags.includes('slow') ? 'orig-delay warn' : 'orig-delay';
  const delay = [el('span', { class: delayClass }, index === 0 ? '—' : H.formatDelay(hop.delay))];
  if (shownFlags.length) {
    delay.push(el('div', { class: 'orig-flags' }, ...shownFlags.map((flag) => el('span', { class: `orig-flag orig-flag-${flag}` },
      icon(flag === 'no-tls' ? 'unlock' : 'other', 13), FLAG_TEXT[flag]))));
  }
  const cell = (label, ...content) => el('td', { 'data-label': label }, el('div', {}, ...content));
  return el('tr', shownFlags.length ? { class: 'flagged' } : {},
    cell('Hop', el('strong', {}, String(index + 1))),
    cell('From', ...hostCell(hop.from, hop.fromIp, hop.fromDetail)),
    cell('By', ...hostCell(hop.by, '', hop.byDetail)),
    cell('Protocol', ...protocol),
    cell('Time', ...time),
    cell('Delay', ...delay));
}

function trail(fields) {
  const hops = H.receivedTrail(fields);
  if (hops.length === 0) return section('orig-trail-h', 'Delivery trail', el('p', { class: 'orig-muted' }, NO_TRAIL));
  const total = H.trailTotal(hops);
  const needLook = hops.filter((h) => h.flags.some((f) => f !== 'no-date')).length;
  const lead = el('p', { class: 'orig-lead' }, `${hops.length} ${hops.length === 1 ? 'hop' : 'hops'}, oldest first.`);
  if (total !== null) lead.append(' Total time ', el('strong', {}, H.formatDelay(total)), '.');
  if (needLook > 0) {
    lead.append(el('span', { class: 'orig-warn-text' }, needLook === 1 ? ' 1 hop needs a look.' : ` ${needLook} hops need a look.`));
  }
  const head = el('thead', {}, el('tr', {}, ...['Hop', 'From', 'By', 'Protocol', 'Time', 'Delay'].map((n) => el('th', { scope: 'col' }, n))));
  return section('orig-trail-h', 'Delivery trail', lead,
    ...(hops.length >= 2 ? timeline(hops) : []),
    el('div', { class: 'orig-scroll' }, el('table', { class: 'orig-hops' }, head, el('tbody', {}, ...hops.map(hopRow)))));
}

function rawSource(raw) {
  const pre = el('pre', { class: 'orig-raw', tabindex: '0', 'aria-label': 'Raw source of the message' });
  const text = raw.slice(0, MAX_SHOW).replace(/\r\n/g, '\n');
  for (const segment of H.rawSegments(text)) {
    if (segment.type === 'text') {
      pre.append(`${segment.text}\n`);
      continue;
    }
    const label = `Show ${segment.lines.toLocaleString()} more lines (base64)`;
    const folded = el('span', { class: 'orig-folded', hidden: '' }, `${segment.rest}\n`);
    const button = el('button', { type: 'button', class: 'orig-more', 'aria-expanded': 'false' }, label);
    button.addEventListener('click', () => {
      const open = folded.hidden;
      folded.hidden = !open;
      button.setAttribute('aria-expanded', String(open));
      button.textContent = open ? 'Show less' : label;
    });
    pre.append(button, folded);
  }
  return section('orig-raw-h', 'Raw source',
    el('p', { class: 'orig-muted' }, 'Exactly as the server stored it. Long encoded parts (attachments) are folded.'),
    raw.length > MAX_SHOW ? el('p', { class: 'orig-muted orig-big-note' }, 'Only the first 4 MB are shown here. Download original has the whole message.') : null,
    pre);
}

// The view's sections for one raw message.
export function renderOriginal(raw) {
  const { head } = H.splitMessage(raw);
  const fields = H.parseHeaders(head);
  return [summary(fields), trail(fields), rawSource(raw)];
}

// --- the view ---

let styleLoaded = false;

function loadStyles() {
  if (styleLoaded) return;
  styleLoaded = true;
  document.head.append(el('link', { rel: 'stylesheet', href: '/original.css' }));
}

export function setupOriginal(ctx) {
  loadStyles();
  let shown = null;
  let pushed = false;
  let ignorePop = 0;
  let returnFocus = null;
  let seq = 0;
  let statusTimer = null;
  let cardMenu = null;

  const button = (classes, name, text, label, tip) => el('button', {
    type: 'button', class: `orig-btn ${classes}`, 'aria-label': label, title: tip,
  }, icon(name), el('span', {}, text));
  const backBtn = button('orig-ghost', 'back', 'Back', 'Back to the message', 'Back (Esc)');
  const copyBtn = button('orig-ghost', 'copy', 'Copy to clipboard', 'Copy to clipboard', 'Copy the raw source');
  const downloadBtn = button('orig-primary', 'download', 'Download original', 'Download original (.eml)', 'Download original (.eml)');
  const title = el('h1', { id: 'orig-title', class: 'orig-title', tabindex: '-1' }, 'Original message');
  const status = el('span', { class: 'orig-status', role: 'status', 'aria-live': 'polite' });
  const main = el('div', { class: 'orig-main' });
  const dialog = el('dialog', { id: 'original-view', class: 'orig', 'aria-labelledby': 'orig-title' },
    el('header', { class: 'orig-bar' }, backBtn, title, el('span', { class: 'orig-spacer' }), status, copyBtn, downloadBtn),
    main);
  document.body.append(dialog);

  const setEnabled = (on) => {
    copyBtn.disabled = !on;
    downloadBtn.disabled = !on;
  };
  setEnabled(false);

  function say(text) {
    status.textContent = text;
    clearTimeout(statusTimer);
    statusTimer = setTimeout(() => {
      status.textContent = '';
    }, STATUS_MS);
  }

  function setRoute(id, push) {
    const hash = routeFor(id);
    if (globalThis.location.hash === hash) return;
    try {
      const url = `${globalThis.location.pathname}${globalThis.location.search}${hash}`;
      const current = globalThis.history.state;
      if (push && !pushed) {
        const base = current !== null && typeof current === 'object' ? current : {};
        globalThis.history.pushState({ ...base, peloraOriginal: id }, '', url);
        pushed = true;
      } else {
        globalThis.history.replaceState(current, '', url);
      }
    } catch {
      // A web view that refuses history changes still shows the view.
    }
  }

  function clearRoute() {
    if (pushed) {
      pushed = false;
      ignorePop += 1;
      try {
        globalThis.history.back();
      } catch {
        ignorePop -= 1;
      }
      return;
    }
    if (!globalThis.location.hash.startsWith(ROUTE_PREFIX)) return;
    try {
      globalThis.history.replaceState(globalThis.history.state, '', `${globalThis.location.pathname}${globalThis.location.search}`);
    } catch {
      // As above.
    }
  }

  async function open(email, { push = true } = {}) {
    const raw = email !== null && typeof email === 'object' ? email.id : email;
    if (raw === null || raw === undefined || raw === '') return;
    const id = String(raw);
    loadStyles();
    if (!dialog.open) {
      returnFocus = document.activeElement;
      closeCardMenu(false);
      try {
        dialog.showModal();
      } catch {
        dialog.setAttribute('open', '');
      }
    }
    setRoute(id, push);
    const mine = ++seq;
    shown = null;
    setEnabled(false);
    clearTimeout(statusTimer);
    status.textContent = '';
    main.replaceChildren(el('p', { class: 'orig-loading' }, 'Loading the original message…'));
    title.focus({ preventScroll: true });
    const client = ctx.jmap();
    if (!client || client.external || typeof client.one !== 'function') {
      main.replaceChildren(el('p', { class: 'orig-note' }, EXTERNAL_NOTE));
      return;
    }
    try {
      const answer = await client.one('Email/get', { ids: [id], properties: ['id', 'blobId', 'subject', 'size'] });
      const found = answer?.list?.[0];
      if (!found?.blobId) throw new Error(GONE);
      const blob = await client.getBlob(found.blobId, emlName(found.subject), 'message/rfc822');
      const text = await blob.text();
      if (mine !== seq) return;
      shown = { id, raw: text, blob, subject: found.subject ?? '' };
      main.replaceChildren(...renderOriginal(text));
      setEnabled(true);
    } catch (error) {
      if (mine !== seq) return;
      main.replaceChildren(el('p', { class: 'orig-note orig-error', role: 'alert' },
        `The original could not be loaded. ${error?.message ?? ''}`.trim()));
    }
  }

  function finish() {
    seq += 1;
    shown = null;
    setEnabled(false);
    main.replaceChildren();
    clearTimeout(statusTimer);
    status.textContent = '';
    clearRoute();
    const target = returnFocus;
    returnFocus = null;
    if (target && target.isConnected && typeof target.focus === 'function') target.focus({ preventScroll: true });
  }

  function close() {
    if (dialog.open) dialog.close();
    else finish();
  }

  dialog.addEventListener('close', finish);
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    close();
  });
  // Escape is this view's own: the page's Escape handlers (the reading pane's) never see it.
  dialog.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !dialog.open) return;
    event.preventDefault();
    event.stopPropagation();
    close();
  });
  backBtn.addEventListener('click', () => close());
  downloadBtn.addEventListener('click', () => {
    const message = shown;
    if (!message) return;
    ctx.guarded(async () => {
      if (await saveBlob(message.blob, emlName(message.subject))) say('Downloaded');
    });
  });
  copyBtn.addEventListener('click', async () => {
    const message = shown;
    if (!message) return;
    const copied = await ctx.copyText(message.raw);
    say(copied ? 'Copied to clipboard' : 'Copy failed. Select the text and copy it instead.');
  });

  // Back closes only this view; the page's own Back handlers (which listen after this one) never
  // see the steps this view takes itself.
  globalThis.addEventListener('popstate', (event) => {
    if (ignorePop > 0) {
      ignorePop -= 1;
      event.stopImmediatePropagation();
      return;
    }
    if (dialog.open && pushed) {
      pushed = false;
      event.stopImmediatePropagation();
      close();
    }
  }, true);

  function openCurrent() {
    const email = ctx.current();
    if (!email) return false;
    open(email);
    return true;
  }

  // The reader's More menu.
  const readerMenu = document.getElementById('msg-more-menu');
  if (readerMenu) {
    const item = el('button', {
      id: 'msg-more-original', type: 'button', role: 'menuitem', title: 'Show original (Shift+O)', 'aria-keyshortcuts': 'Shift+O',
    }, 'Show original', el('span', { class: 'orig-key', 'aria-hidden': 'true' }, 'Shift+O'));
    readerMenu.append(item);
    document.getElementById('msg-more-btn')?.addEventListener('click', () => {
      item.hidden = Boolean(ctx.jmap()?.external);
    });
    item.addEventListener('click', () => {
      const moreBtn = document.getElementById('msg-more-btn');
      readerMenu.hidden = true;
      moreBtn?.setAttribute('aria-expanded', 'false');
      // The menu is gone: focus returns to its button when the view closes.
      moreBtn?.focus({ preventScroll: true });
      openCurrent();
    });
  }

  // --- the conversation cards' menu ---

  function closeCardMenu(focusButton) {
    if (!cardMenu) return null;
    const { menu, owner, onPointer, onKey } = cardMenu;
    cardMenu = null;
    menu.remove();
    document.removeEventListener('pointerdown', onPointer, true);
    document.removeEventListener('keydown', onKey, true);
    owner.setAttribute('aria-expanded', 'false');
    if (focusButton) owner.focus();
    return owner;
  }

  function cardMoreButton(email, extra) {
    const more = el('button', {
      type: 'button', class: 'btn th-btn th-icon orig-card-more', 'aria-label': 'More actions for this message', title: 'More',
      'aria-haspopup': 'menu', 'aria-expanded': 'false',
    }, icon('more'));
    const wrap = el('span', { class: 'orig-more-wrap' }, more);
    more.addEventListener('click', (event) => {
      event.stopPropagation();
      const owner = closeCardMenu(false);
      for (const b of document.querySelectorAll('.orig-card-more')) b.setAttribute('aria-expanded', 'false');
      if (owner === more) return;
      const closeMenu = () => closeCardMenu(false);
      const show = el('button', { type: 'button', role: 'menuitem', 'aria-keyshortcuts': 'Shift+O' },
        icon('code', 16), el('span', {}, 'Show original'), el('span', { class: 'orig-key', 'aria-hidden': 'true' }, 'Shift+O'));
      show.addEventListener('click', () => {
        closeMenu();
        open(email);
      });
      let extras = [];
      try {
        extras = [].concat(extra?.(email, closeMenu) ?? []).filter(Boolean);
      } catch {
        extras = [];
      }
      const menu = el('div', { class: 'menu orig-menu', role: 'menu', 'aria-label': 'More actions for this message' }, show, ...extras);
      menu.addEventListener('click', (e) => e.stopPropagation());
      const onPointer = (e) => {
        if (!menu.contains(e.target) && !more.contains(e.target)) closeCardMenu(false);
      };
      const onKey = (e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        closeCardMenu(true);
      };
      wrap.append(menu);
      const column = wrap.closest('.reader');
      if (column) keepMenuInside(menu, shownBox(column));
      more.setAttribute('aria-expanded', 'true');
      cardMenu = { menu, owner: more, onPointer, onKey };
      document.addEventListener('pointerdown', onPointer, true);
      document.addEventListener('keydown', onKey, true);
      show.focus();
    });
    return wrap;
  }

  // The deep link: wait for the account, then open without a new history entry.
  const linked = routeId(globalThis.location.hash);
  if (linked !== null) {
    let tries = 0;
    const timer = setInterval(() => {
      tries += 1;
      const client = ctx.jmap();
      if (client && (client.accountId || client.external)) {
        clearInterval(timer);
        open(linked, { push: false });
      } else if (tries >= DEEP_LINK_TRIES) clearInterval(timer);
    }, DEEP_LINK_MS);
  }

  return {
    open,
    close,
    isOpen: () => dialog.open,
    openCurrent,
    cardMoreButton,
  };
}

// What the set-up reads of the page context it receives.
setupOriginal.needs = ['jmap', 'guarded', 'current', 'copyText'];
