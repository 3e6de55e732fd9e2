// Wires the settings features into the page: the Settings dialog host, the shared rules store
// `core` (one managed-script store per hosted account), keyboard shortcuts, the out-of-office
// reply, rules and blocked senders, and one-click unsubscribe. `start` runs after every sign-in,
// `onRender` whenever the reader shows a message (the hub's `reader-shown`).
import { SieveStore, emptyMeta } from './sieve.js';
import { setupSettings } from './settings.js';
import { setupShortcuts } from './shortcuts.js';
import { setupVacation } from './vacation.js';
import { setupRules } from './rules.js';
import { setupUnsubscribe } from './unsubscribe.js';
import { $ } from './ui.js';

// The rules store of the page: its SieveStore is replaced at every `start`.
export function makeCore({ state, contacts }) {
  let store = null;
  let loadedOnce = false;
  let loading = null;
  let labels = [];
  const listeners = new Set();

  const tell = () => {
    for (const listener of listeners) {
      try {
        listener();
      } catch (e) {
        globalThis.console?.error(e);
      }
    }
  };

  const core = {
    supported: () => Boolean(store?.supported),
    loaded: () => Boolean(store) && !loading && loadedOnce,
    meta: () => structuredClone(store?.meta ?? emptyMeta()),
    vacation: () => store?.vacation ?? null,
    paused: () => Boolean(store?.paused),
    mailboxes: () => state().mailboxes ?? [],
    labelList: () => labels,
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Switches to the active client: a store for a hosted account, none for others.
    use(client) {
      store = client && !client.external ? new SieveStore(client) : null;
      loadedOnce = false;
      loading = null;
      labels = [];
    },
    drop() {
      store = null;
      tell();
    },
    async reload() {
      if (!store || !store.supported) return;
      if (!loading) {
        const mine = store;
        const run = Promise.all([
          mine.load(),
          Promise.resolve().then(() => mine.client.labels?.()).then((list) => {
            if (Array.isArray(list)) labels = list;
          }).catch(() => {}),
        ]);
        loading = run.then(() => {
          if (store === mine) loadedOnce = true;
        }).finally(() => {
          if (store === mine) loading = null;
          tell();
        });
      }
      await loading;
    },
    async save(meta, vacation) {
      if (!store) throw new Error('Rules are not available for this account.');
      const mailboxes = core.mailboxes();
      const names = new Map(mailboxes.map((m) => [m.id, m.name]));
      const ctx = { junkId: mailboxes.find((m) => m.role === 'junk')?.id ?? null, mailboxName: (id) => names.get(id) };
      if (meta?.vacation?.on && meta.vacation.contactsOnly) ctx.contacts = await contacts(store.client).catch(() => []);
      await store.save(meta, ctx, vacation);
      loadedOnce = true;
      tell();
    },
  };
  return core;
}

// Every e-mail address of every contact card of the account.
async function contactAddresses(client) {
  const cards = await client.contacts();
  return cards.flatMap((card) => Object.values(card?.emails ?? {}).map((e) => e?.address).filter((a) => typeof a === 'string'));
}

// A button counts when it exists, shows and is not disabled; then it is clicked.
function press(button) {
  if (!button || button.hidden || button.disabled) return false;
  button.click();
  return true;
}

function pressIn(barId, selector) {
  const bar = $(barId);
  if (!bar || bar.hidden) return false;
  return press(bar.querySelector(selector));
}

export function setupBasics(ctx) {
  const { guarded, hub } = ctx;
  const state = () => ctx.state();
  const host = setupSettings();
  const core = makeCore({ state, contacts: contactAddresses });
  const reading = () => Boolean(state().open) && $('reader-body')?.hidden === false;

  async function archiveOpen() {
    const s = state();
    const email = s.open;
    if (!email) return;
    const archive = s.mailboxes.find((m) => m.role === 'archive');
    if (!archive) throw new Error('This account has no Archive folder.');
    if (email.mailboxIds?.[archive.id]) {
      ctx.toast('Already in Archive');
      return;
    }
    const from = email.mailboxIds?.[s.current] ? s.current : Object.keys(email.mailboxIds ?? {})[0];
    await s.jmap.move([email.id], from, archive.id);
    ctx.closeOpen();
    ctx.toast('Archived');
  }

  async function toggleStar() {
    const s = state();
    const email = s.open;
    if (!email) return;
    const on = !email.keywords?.$flagged;
    await s.jmap.setKeyword([email.id], '$flagged', on);
    email.keywords = { ...email.keywords, $flagged: on };
    const row = s.emails.find((e) => e.id === email.id);
    if (row) row.keywords = { ...row.keywords, $flagged: on };
    ctx.renderList();
    ctx.toast(on ? 'Starred' : 'Star removed');
  }

  function step(dir) {
    const s = state();
    if (!s.emails?.length) return;
    if (!s.open && ctx.listStep(dir)) return;
    const ids = s.emails.map((e) => e.id);
    const activeId = s.open?.id ?? $('messages')?.querySelector('li.active[data-id]')?.getAttribute('data-id');
    const at = Math.max(0, ids.indexOf(activeId));
    const next = ids[Math.min(ids.length - 1, Math.max(0, at + dir))];
    if (next === activeId) return;
    ctx.openEmail(next);
    (ctx.revealRow?.(next) ?? $('messages')?.querySelector(`li[data-id="${CSS.escape(next)}"]`))?.scrollIntoView({ block: 'nearest' });
  }

  function closeMessage() {
    $('app')?.classList.remove('show-reader');
    if (!reading()) return;
    state().open = null;
    $('reader-body').hidden = true;
    if ($('reader-empty')) $('reader-empty').hidden = false;
    for (const row of $('messages')?.querySelectorAll('li') ?? []) row.classList.remove('active');
  }

  setupShortcuts({
    ready: () => !$('app')?.hidden && document.body.classList.contains('signed-in') && (state().view ?? 'mail') === 'mail',
    settings: host,
    actions: {
      compose: () => press($('compose-btn')),
      reply: () => reading() && press($('reply-btn')),
      replyAll: () => reading() && press($('replyall-btn')),
      forward: () => reading() && press($('forward-btn')),
      archive: () => pressIn('bulk-bar', '[data-bulk="archive"]')
        || (reading() ? press($('archive-btn')) || guarded(archiveOpen) : pressIn('thread-body', '.th-tools [data-tool="archive"]')),
      delete: () => pressIn('bulk-bar', '[data-bulk="delete"]')
        || (reading() ? press($('delete-btn')) : pressIn('thread-body', '.th-tools [data-tool="trash"]')),
      next: () => step(1),
      prev: () => step(-1),
      search: () => {
        const box = $('search');
        box?.focus();
        box?.select?.();
      },
      star: () => reading() && (press($('star-btn')) || guarded(toggleStar)),
      unread: () => reading() && press($('unread-btn')),
      original: () => ctx.showOriginal(),
      close: closeMessage,
      canClose: () => reading() || Boolean($('app')?.classList.contains('show-reader')),
      openSettings: (id) => host.open(id),
    },
  });

  const vacation = setupVacation({ core, settings: host, guarded, toast: ctx.toast });
  const rules = setupRules({
    core,
    settings: host,
    guarded,
    toast: ctx.toast,
    ask: ctx.ask,
    junkMessage: async (email) => {
      if (state().open?.id !== email?.id) return;
      await ctx.markJunk(true);
    },
  });
  const unsubscribe = setupUnsubscribe({
    jmap: () => state().jmap,
    guarded,
    toast: ctx.toast,
    post: (emailId) => ctx.api('POST', '/unsubscribe', { emailId }),
    composeMailto: (href) => globalThis.__peloraMailto?.(href),
    openLink(url) {
      const link = document.createElement('a');
      link.href = url;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      document.body.append(link);
      link.click();
      link.remove();
    },
  });

  const menuEntry = $('settings-btn');
  menuEntry?.addEventListener('click', () => host.open());

  function own(address) {
    const s = state();
    const mine = [s.jmap?.username, ...(s.identities ?? []).map((i) => i?.email)]
      .filter(Boolean).map((a) => String(a).toLowerCase());
    return mine.includes(String(address ?? '').toLowerCase());
  }

  function onRender(email) {
    const junk = state().mailboxes?.find((m) => m.role === 'junk');
    rules.onRender(email, { own, inJunk: Boolean(junk && email?.mailboxIds?.[junk.id]) });
    unsubscribe.onRender(email);
  }
  hub?.on?.('reader-shown', onRender);

  return {
    start() {
      core.use(state().jmap);
      vacation.drawBanner();
      if (!core.supported()) {
        core.drop();
        return;
      }
      core.reload().catch(() => {});
    },
    onRender,
    openSettings: (id) => host.open(id),
    settings: { addSection: (section) => host.addSection(section), refresh: (id) => host.refresh(id) },
    core,
  };
}

// What the set-up reads of the page context it receives.
setupBasics.needs = ['state', 'guarded', 'openEmail', 'closeOpen', 'renderList', 'markJunk', 'listStep', 'revealRow', 'showOriginal', 'hub', 'toast', 'ask', 'api'];
