// "All mailboxes": with two or more saved accounts, the top of the sidebar lists every account with
// its Inbox's unread count and the total across them, and heads the open account's folders with its
// name. Pressing another account's row switches to it; the open account's row shows its Inbox. The
// other accounts are checked every two minutes while the page is visible and the device online, when
// the page becomes visible again, and soon after a refresh of the open account: one JMAP request per
// other hosted account (its client kept for the page's life, never with a live-update stream), one
// folder listing per account of another provider.
import * as accts from './accounts.js';
import { Jmap } from './client.js';
import { ExtMail } from './ext.js';
import { tabFilter } from './tabclass.js';
import { $, el } from './ui.js';

export const CHECK_MS = 120000;
export const MIN_GAP_MS = 30000;
export const FIRST_MS = 3000;

const fmt = (n) => Number(n).toLocaleString();

// A row's detail: the Inbox unread count, then newsletters, notifications, Junk and Trash when above
// 0; null without counts.
export function detailText(counts) {
  if (!counts) return null;
  const parts = [`${fmt(counts.unread ?? 0)} unread in Inbox`];
  if (counts.newsletters > 0) parts.push(`${fmt(counts.newsletters)} newsletters`);
  if (counts.notifications > 0) parts.push(`${fmt(counts.notifications)} notifications`);
  if (counts.junk > 0) parts.push(`${fmt(counts.junk)} in Junk`);
  if (counts.trash > 0) parts.push(`${fmt(counts.trash)} deleted`);
  return parts.join(' · ');
}

// A row's accessible name.
export function rowLabel(name, open, counts) {
  return `${name}${open ? ' (open)' : ''}: ${detailText(counts) ?? 'no count yet'}`;
}

// The round initial of a user name.
export function initialOf(name) {
  const first = Array.from(String(name ?? '').trim())[0];
  return first ? first.toUpperCase() : '?';
}

// How long a nudge waits: until 30 s have passed since the last check (at once when they have).
export function nudgeDelay(now, last) {
  return Math.max(0, last + MIN_GAP_MS - now);
}

// The calls of one check of a hosted account: its folders and, once its Inbox is known, the unread
// counts of the Newsletters and Notifications tabs.
export function checkCalls(accountId, inboxId) {
  const calls = [['Mailbox/get', { accountId, ids: null, properties: ['role', 'totalEmails', 'unreadEmails'] }, 'm']];
  if (inboxId) {
    for (const [tag, tab] of [['n', 'newsletter'], ['o', 'notification']]) {
      calls.push(['Email/query', { accountId, filter: tabFilter(inboxId, tab, { notKeyword: '$seen' }), limit: 1, calculateTotal: true }, tag]);
    }
  }
  return calls;
}

// InboxCounts from the answers of a check, with the Inbox id to remember.
export function readCheck(answers) {
  const find = (tag) => (answers ?? []).find((r) => Array.isArray(r) && r[2] === tag)?.[1];
  const boxes = find('m')?.list ?? [];
  const box = (role) => boxes.find((m) => m?.role === role);
  const number = (n) => (Number.isSafeInteger(n) && n >= 0 ? n : 0);
  const counts = {
    unread: number(box('inbox')?.unreadEmails),
    junk: number(box('junk')?.totalEmails),
    trash: number(box('trash')?.totalEmails),
  };
  const newsletters = find('n');
  const notifications = find('o');
  if (newsletters) counts.newsletters = number(newsletters.total);
  if (notifications) counts.notifications = number(notifications.total);
  return { counts, inboxId: box('inbox')?.id ?? null };
}

export function setupAllBoxes({ current, onCounts, onOpen, scope, reload = () => globalThis.location.reload() }) {
  const own = {
    counts: new Map(),
    clients: new Map(),
    last: 0,
    inFlight: null,
    nudgeTimer: null,
    stopTimer: null,
    started: false,
  };

  const others = () => {
    const open = accts.active();
    return accts.accounts().filter((a) => a.id !== open?.id);
  };
  const several = () => accts.accounts().length >= 2;
  const usable = () => !document.hidden && globalThis.navigator?.onLine !== false;

  function later(ms, fn) {
    const s = scope?.();
    if (s?.after) return s.after(ms, fn);
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  }

  function every(ms, fn) {
    const s = scope?.();
    if (s?.every) return s.every(ms, fn);
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  }

  async function hostedCounts(acct) {
    let entry = own.clients.get(acct.id);
    if (!entry) {
      const header = accts.headerOf(acct);
      if (!header) throw new Error('No sign-in for this account.');
      entry = { client: new Jmap(header), inboxId: null, connected: null };
      own.clients.set(acct.id, entry);
    }
    if (!entry.client.accountId) {
      entry.connected ??= entry.client.connect().finally(() => { entry.connected = null; });
      await entry.connected;
    }
    const answers = await entry.client.call(checkCalls(entry.client.accountId, entry.inboxId));
    const { counts, inboxId } = readCheck(answers);
    if (inboxId) entry.inboxId = inboxId;
    return counts;
  }

  async function externalCounts(acct) {
    const boxes = await new ExtMail(acct.config).mailboxes();
    return { unread: boxes.find((m) => m.role === 'inbox')?.unreadEmails ?? 0 };
  }

  function poll() {
    if (own.inFlight) return own.inFlight;
    own.last = Date.now();
    const run = (async () => {
      await Promise.all(others().map(async (acct) => {
        try {
          const counts = acct.kind === 'imap' ? await externalCounts(acct) : await hostedCounts(acct);
          own.counts.set(acct.id, counts);
        } catch {
          // The account keeps its last counts.
        }
      }));
      const unread = {};
      for (const [id, counts] of own.counts) unread[id] = counts.unread;
      onCounts(unread);
      render();
    })();
    own.inFlight = run;
    return run.finally(() => {
      if (own.inFlight === run) own.inFlight = null;
    });
  }

  function start() {
    own.counts.clear();
    own.clients.clear();
    own.stopTimer?.();
    own.stopTimer = null;
    own.started = true;
    render();
    if (!several()) return;
    own.stopTimer = every(CHECK_MS, () => {
      if (usable()) poll();
    });
    later(FIRST_MS, () => poll());
  }

  function nudge() {
    render();
    if (!own.started || !several() || own.nudgeTimer) return;
    own.nudgeTimer = later(nudgeDelay(Date.now(), own.last), () => {
      own.nudgeTimer = null;
      if (usable()) poll();
    });
  }

  document.addEventListener('visibilitychange', () => {
    if (own.started && several() && !document.hidden && Date.now() - own.last > MIN_GAP_MS) poll();
  });

  // --- drawing ---

  let skeleton = null;

  function build(section) {
    const total = el('div', { class: 'ab-total', 'aria-live': 'polite' });
    const list = el('ul', { class: 'ab-list' });
    section.replaceChildren(el('h2', { class: 'sb-head' }, 'All mailboxes'), total, list);
    return { total, list };
  }

  function render() {
    const saved = accts.accounts();
    const open = accts.active();
    const head = $('acct-head');
    if (head) {
      head.textContent = open?.user ?? '';
      head.hidden = saved.length < 2;
    }
    const section = $('allboxes');
    if (!section) return;
    section.hidden = saved.length < 2;
    if (saved.length < 2) return;
    if (!skeleton || !section.contains(skeleton.total)) skeleton = build(section);
    const countsOf = (acct) => (acct.id === open?.id ? current() : own.counts.get(acct.id)) ?? null;
    let total = 0;
    const rows = saved.map((acct) => {
      const mine = acct.id === open?.id;
      const counts = countsOf(acct);
      const unread = counts?.unread ?? 0;
      total += unread;
      const name = String(acct.user ?? '');
      const button = el('button', {
        type: 'button',
        class: mine ? 'ab-row current' : 'ab-row',
        title: detailText(counts) ?? name,
        'aria-label': rowLabel(name, mine, counts),
        onclick: () => {
          if (mine) onOpen();
          else {
            accts.setActive(acct.id);
            reload();
          }
        },
      }, el('span', { class: 'ab-avatar', 'aria-hidden': 'true' }, initialOf(name)), el('span', { class: 'ab-name' }, name));
      if (mine) button.setAttribute('aria-current', 'true');
      if (unread > 0) button.append(el('span', { class: 'ab-count', 'aria-hidden': 'true' }, fmt(unread)));
      return el('li', {}, button);
    });
    const n = saved.length;
    const line = [el('span', {}, `All inboxes (${n})`)];
    if (total > 0) line.push(el('span', { class: 'ab-count', title: `${fmt(total)} unread across ${n} accounts` }, `${fmt(total)} new`));
    skeleton.total.replaceChildren(...line);
    skeleton.list.replaceChildren(...rows);
  }

  return { start, nudge, poll, render };
}

// What the set-up reads of the page context it receives.
setupAllBoxes.needs = ['current', 'onCounts', 'onOpen', 'scope'];
