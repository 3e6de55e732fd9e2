// The folder-dependent choices of the message list's actions, as pure functions: which folder role a
// view has, what a swipe does, which bulk buttons show, how moves are grouped and undone, and the
// texts the moves report.

const ROLES = ['inbox', 'drafts', 'sent', 'archive', 'junk', 'trash'];

// The role of the folder a view shows: null when the view is not one folder (label, search,
// Starred, All mail), `folder` for a folder without one of the known roles.
export function folderRole(current, mailboxes) {
  if (!current) return null;
  const role = (mailboxes ?? []).find((m) => m.id === current)?.role;
  return ROLES.includes(role) ? role : 'folder';
}

// What a swipe to the left and to the right does in a view of `role`, each null or
// { label, kind } with kind delete, restore, inbox, notspam or archive.
export function swipePlan(role, { trash = true, inbox = true, canArchive = false } = {}) {
  const left = { label: role === 'trash' || !trash ? 'Delete forever' : 'Delete', kind: 'delete' };
  let right = null;
  if (role === 'trash') right = inbox ? { label: 'Restore', kind: 'restore' } : null;
  else if (role === 'archive') right = inbox ? { label: 'Inbox', kind: 'inbox' } : null;
  else if (role === 'junk') right = inbox ? { label: 'Not spam', kind: 'notspam' } : null;
  else if (role !== 'sent' && role !== 'drafts') right = canArchive ? { label: 'Archive', kind: 'archive' } : null;
  return { left, right };
}

// The folder-dependent buttons of the bulk bar: `archive` and `label` show or not; `inbox` and
// `junk` are null (hidden) or the button's title.
export function bulkPlan(role, { archive = null, junk = null, inbox = null, external = false } = {}) {
  let toInbox = null;
  if (inbox && role === 'archive') toInbox = 'Move to Inbox';
  else if (inbox && role === 'trash') toInbox = 'Restore to Inbox';
  return {
    archive: role !== 'archive' && !(external && !archive),
    inbox: toInbox,
    junk: junk ? (role === 'junk' ? 'Not junk: move to Inbox' : 'Mark as junk') : null,
    label: !external,
  };
}

// The groups of a move to `target`: pairs { source, ids } in the order the sources were first met.
// A message's source is the folder being viewed when it lies there, else its first folder other than
// the target; messages without a source or already in the target are skipped.
export function moveGroups(messages, target, viewed = null) {
  const groups = new Map();
  for (const message of messages ?? []) {
    const folders = Object.keys(message.mailboxIds ?? {}).filter((id) => message.mailboxIds[id]);
    if (folders.includes(target)) continue;
    const source = viewed && folders.includes(viewed) ? viewed : folders[0];
    if (!source) continue;
    if (!groups.has(source)) groups.set(source, []);
    groups.get(source).push(message.id);
  }
  return [...groups].map(([source, ids]) => ({ source, ids }));
}

// The moves that undo a move to `target`: for each group with a source other than the target and
// some ids, those ids from the target back to the source.
export function undoMoves(groups, target) {
  return (groups ?? [])
    .filter((g) => g.source && g.source !== target && g.ids?.length > 0)
    .map((g) => ({ ids: g.ids, from: target, to: g.source }));
}

// "Archived" for one; "3 messages archived" or "3 conversations archived" for more.
export function movedMessage(count, verb, conversations = false) {
  if (count === 1) return verb.charAt(0).toUpperCase() + verb.slice(1);
  return `${count.toLocaleString()} ${conversations ? 'conversations' : 'messages'} ${verb}`;
}

// The toast after a delete of `rows` rows of which `trashed` messages went to Trash.
export function deletedMessage(rows, trashed, conversations = false) {
  if (trashed === 0) return 'Deleted';
  if (rows === 1) return 'Moved to Trash';
  return `${rows.toLocaleString()} ${conversations ? 'conversations' : 'messages'} deleted`;
}

// The rows from `anchor` to `id` (both included) in list order, or only `id` when the anchor is not
// shown.
export function rangeIds(ids, anchor, id) {
  const from = ids.indexOf(anchor);
  const to = ids.indexOf(id);
  if (from < 0 || to < 0) return [id];
  return ids.slice(Math.min(from, to), Math.max(from, to) + 1);
}

// Where a menu goes: 6 px below the anchor, or above it (at least 8 px from the top) when it would
// pass the bottom; its right edge on the anchor's right edge, kept 8 px inside the window.
export function menuPlace(anchor, menu, view, { flip = true } = {}) {
  let top = anchor.bottom + 6;
  if (flip && top + menu.height > view.height) top = Math.max(8, anchor.top - 6 - menu.height);
  let left = anchor.right - menu.width;
  left = Math.min(left, view.width - 8 - menu.width);
  left = Math.max(8, left);
  return { top: Math.round(top), left: Math.round(left) };
}

// --- selection, bulk actions, moves with undo, the move menu and swipes (the page's part) ---

const PRESS_MS = 500;
const SWIPE_EDGE = 24;
const SWIPE_SHARE = 0.35;
const SWIPE_SETTLE_MS = 180;
const UNDO_MS = 6000;

// `setupListActions` receives the page's context: `state`, `guarded`, `renderList`, `loadList`,
// `loadMailboxes`, `sortedMailboxes`, `mailboxByRole`, `listArgs` (the arguments of the open view's
// query), `openEmail`, `closeReader`, `labels` (the label picker), `ask` (a yes/no question), `toast`,
// `el`, `icon` and `$`. It answers the selection and the actions shared by the bulk bar, the reader
// and the swipe.
export function setupListActions(ctx) {
  const { state, guarded, toast, el, icon, $ } = ctx;
  const client = () => state.jmap;
  const external = () => Boolean(state.jmap?.external);
  const role = () => folderRole(state.current, state.mailboxes);
  const conversations = () => Boolean(ctx.threads?.active?.());
  let anchor = null;

  const shownRows = () => state.emails;
  const isOther = (row) => Boolean(row?._search?.other);

  // --- selection ---

  function selecting() {
    return (state.selectAll?.length ?? state.selected.size) > 0;
  }

  function selectedEmails() {
    if (state.selectAll) return state.selectAll;
    return shownRows().filter((row) => state.selected.has(row.id));
  }

  function toggleSelect(id, range = false, force) {
    state.selectAll = null;
    const on = force ?? !state.selected.has(id);
    const ids = shownRows().map((r) => r.id);
    const affected = range && anchor ? rangeIds(ids, anchor, id) : [id];
    for (const each of affected) {
      if (on) state.selected.add(each);
      else state.selected.delete(each);
    }
    anchor = id;
    syncSelection();
  }

  function selectAllShown() {
    state.selectAll = null;
    for (const row of shownRows()) if (!isOther(row)) state.selected.add(row.id);
    syncSelection();
  }

  function clearSelection() {
    state.selected.clear();
    state.selectAll = null;
    syncSelection();
  }

  function selectWholeList() {
    return guarded(async () => {
      const jmap = client();
      if (!jmap) return;
      let rows;
      if (state.search) {
        // The pages load one after the other with refreshes held back: a refresh reloading the
        // results from the top meanwhile would cut the run short.
        const query = state.search;
        await ctx.holdRefreshes(async () => {
          for (let page = 0; page < 20 && state.emails.length < state.total; page += 1) {
            const before = state.emails.length;
            await ctx.loadList(false);
            if (state.emails.length === before || state.search !== query) break;
          }
        });
        if (state.search !== query) return;
        rows = state.emails.filter((row) => !isOther(row));
      } else if (conversations() && ctx.threads?.allRows) {
        rows = await ctx.threads.allRows(ctx.listArgs());
      } else {
        rows = await jmap.listAll(ctx.listArgs());
      }
      if (client() !== jmap) return;
      for (const row of shownRows()) if (!isOther(row)) state.selected.add(row.id);
      state.selectAll = rows;
      syncSelection();
    });
  }

  function syncSelection() {
    const shown = new Set(shownRows().map((r) => r.id));
    for (const id of [...state.selected]) if (!shown.has(id)) state.selected.delete(id);
    if (state.selectAll && state.selected.size === 0) state.selectAll = null;
    const list = $('messages');
    for (const li of list.querySelectorAll('li[data-id]')) {
      const on = state.selected.has(li.getAttribute('data-id'));
      // Only what changed is touched: an unchanged list stays untouched.
      if (li.classList.contains('selected') !== on) li.classList.toggle('selected', on);
      if (li.getAttribute('aria-selected') !== String(on)) li.setAttribute('aria-selected', String(on));
      const box = li.querySelector('.row-check');
      if (box && box.checked !== on) box.checked = on;
    }
    const n = state.selectAll ? state.selectAll.length : state.selected.size;
    if ($('bulk-bar').hidden !== (n === 0)) $('bulk-bar').hidden = n === 0;
    if (list.classList.contains('selecting') !== n > 0) list.classList.toggle('selecting', n > 0);
    document.body.classList.toggle('selecting', n > 0);
    if (n === 0) return;
    $('bulk-count').textContent = `${n.toLocaleString()} selected`;
    const selectable = shownRows().filter((r) => !isOther(r));
    const all = selectable.length > 0 && selectable.every((r) => state.selected.has(r.id));
    const box = $('bulk-all');
    box.checked = all;
    box.indeterminate = !all && state.selected.size > 0;
    const whole = $('bulk-all-list');
    whole.hidden = !(all && !state.selectAll && state.total > shownRows().length && !external());
    if (!whole.hidden) {
      whole.textContent = `Select all ${state.total.toLocaleString()}${conversations() ? ' conversations' : ''}${state.current ? ' in this folder' : ''}`;
    }
    const starred = selectedEmails().every((r) => r.keywords?.$flagged);
    const star = document.querySelector('#bulk-bar [data-bulk="star"]');
    const starText = starred ? 'Remove star' : 'Star';
    star.classList.toggle('on', starred);
    star.title = starText;
    star.setAttribute('aria-label', starText);
    const plan = bulkPlan(role(), {
      archive: ctx.mailboxByRole('archive')?.id ?? null,
      junk: ctx.mailboxByRole('junk')?.id ?? null,
      inbox: ctx.mailboxByRole('inbox')?.id ?? null,
      external: external(),
    });
    const button = (kind) => document.querySelector(`#bulk-bar [data-bulk="${kind}"]`);
    button('archive').hidden = !plan.archive;
    button('label').hidden = !plan.label;
    for (const kind of ['inbox', 'junk']) {
      button(kind).hidden = !plan[kind];
      if (plan[kind]) {
        button(kind).title = plan[kind];
        button(kind).setAttribute('aria-label', plan[kind]);
      }
    }
  }

  // --- rows to messages ---

  // The messages rows stand for: a conversation row its members (see the rules of each action),
  // a plain row itself; each message once.
  async function expand(rows, rule) {
    if (ctx.threads?.complete) await ctx.threads.complete(rows);
    const viewed = state.current;
    const trashId = ctx.mailboxByRole('trash')?.id;
    const ownIds = ['sent', 'drafts'].map((r) => ctx.mailboxByRole(r)?.id).filter(Boolean);
    const seen = new Map();
    for (const row of rows) {
      let members = row.thread?.emails ?? [row];
      if (row.thread && rule === 'delete' && role() === 'trash') members = members.filter((m) => m.mailboxIds?.[trashId]);
      else if (row.thread && rule === 'move' && viewed) members = members.filter((m) => m.mailboxIds?.[viewed]);
      else if (row.thread && rule === 'move') {
        members = members.filter((m) => Object.keys(m.mailboxIds ?? {}).some((id) => !ownIds.includes(id)));
      }
      for (const m of members) if (!seen.has(m.id)) seen.set(m.id, m);
    }
    return [...seen.values()];
  }

  // Every copy the page holds of these messages takes the change.
  function touchKeywords(ids, keyword, on) {
    const set = new Set(ids);
    const apply = (m) => {
      if (!m || !set.has(m.id)) return;
      m.keywords = { ...(m.keywords ?? {}) };
      if (on) m.keywords[keyword] = true;
      else delete m.keywords[keyword];
    };
    for (const row of state.emails) {
      apply(row);
      for (const m of row.thread?.emails ?? []) apply(m);
    }
    for (const m of state.selectAll ?? []) apply(m);
    apply(state.open);
  }

  function reloadFolders() {
    Promise.resolve().then(() => ctx.loadMailboxes()).catch(() => {});
  }

  async function setKeywordOf(rows, keyword, on) {
    const ids = (await expand(rows, 'keyword')).map((m) => m.id);
    if (ids.length === 0) return;
    await client().setKeyword(ids, keyword, on);
    touchKeywords(ids, keyword, on);
    ctx.renderList();
    if (keyword === '$flagged' && state.open && ids.includes(state.open.id)) showOpenStar(on);
    reloadFolders();
  }

  const setStar = (rows, on) => setKeywordOf(rows, '$flagged', on);
  const setSeen = (rows, on) => setKeywordOf(rows, '$seen', on);

  // After a move, a delete for good or a junk report.
  async function removal(rowIds, messageIds) {
    const gone = new Set([...rowIds, ...messageIds]);
    if (state.open && gone.has(state.open.id)) ctx.closeReader();
    for (const id of gone) state.selected.delete(id);
    if (role() === null) {
      await ctx.loadList(true, { keep: true });
    } else {
      const before = state.emails.length;
      state.emails = state.emails.filter((row) => !gone.has(row.id));
      state.total = Math.max(0, state.total - (before - state.emails.length));
      ctx.renderList();
    }
    reloadFolders();
  }

  async function moveMessages(messages, target, rowIds) {
    const groups = moveGroups(messages, target, state.current);
    const jmap = client();
    for (const group of groups) await jmap.move(group.ids, group.source, target);
    await removal(rowIds, messages.map((m) => m.id));
    return groups;
  }

  async function moveEmails(rows, target) {
    return moveMessages(await expand(rows, 'move'), target, rows.map((r) => r.id));
  }

  function offerUndo(groups, target, text) {
    const back = undoMoves(groups, target);
    if (back.length === 0) {
      toast(text);
      return;
    }
    const jmap = client();
    toast(text, {
      action: 'Undo',
      ms: UNDO_MS,
      onAction: () => guarded(async () => {
        for (const move of back) await jmap.move(move.ids, move.from, move.to);
        await ctx.loadList(true, { keep: true });
        await ctx.loadMailboxes();
      }),
    });
  }

  async function moveWithUndo(rows, target, text) {
    const groups = await moveEmails(rows, target);
    offerUndo(groups, target, text);
    return groups;
  }

  async function archiveFolder() {
    const found = ctx.mailboxByRole('archive');
    if (found) return found.id;
    if (external()) return null;
    const named = state.mailboxes.find((m) => !m.parentId && String(m.name).toLowerCase() === 'archive');
    if (named) return named.id;
    const id = await client().createMailbox('Archive', 'archive');
    await ctx.loadMailboxes();
    return id;
  }

  async function archiveEmails(rows) {
    const target = await archiveFolder();
    if (!target) throw new Error('This account has no Archive folder.');
    return moveWithUndo(rows, target, movedMessage(rows.length, 'archived', conversations()));
  }

  async function toInbox(rows, verb) {
    const inbox = ctx.mailboxByRole('inbox');
    if (!inbox) throw new Error('This account has no Inbox folder.');
    return moveWithUndo(rows, inbox.id, movedMessage(rows.length, verb, conversations()));
  }

  // Deletes: messages in Trash (or all, without Trash) for good after a question, the rest to Trash.
  // Answers false when the question was answered no.
  async function deleteEmails(rows) {
    const messages = await expand(rows, 'delete');
    const trash = ctx.mailboxByRole('trash');
    const forever = trash ? messages.filter((m) => m.mailboxIds?.[trash.id]) : messages;
    const toTrash = trash ? messages.filter((m) => !m.mailboxIds?.[trash.id]) : [];
    if (forever.length > 0) {
      const question = forever.length === 1 ? 'Delete this message forever?' : `Delete ${forever.length} messages forever?`;
      if (!(await ctx.ask(question))) return false;
    }
    const rowIds = rows.map((r) => r.id);
    const jmap = client();
    if (forever.length > 0) await jmap.destroy(forever.map((m) => m.id));
    const groups = toTrash.length > 0 ? await moveMessages(toTrash, trash.id, rowIds) : [];
    if (forever.length > 0) await removal(rowIds, forever.map((m) => m.id));
    const text = deletedMessage(rows.length, toTrash.length, conversations());
    if (forever.length > 0) toast(text);
    else offerUndo(groups, trash?.id, text);
    return true;
  }

  async function junkEmails(rows, spam) {
    const target = ctx.mailboxByRole(spam ? 'junk' : 'inbox');
    const where = spam ? 'Junk Mail' : 'Inbox';
    if (!target) throw new Error(`This account has no ${where} folder.`);
    const messages = await expand(rows, 'move');
    const jmap = client();
    for (const group of moveGroups(messages, target.id, state.current)) {
      await jmap.reportJunk(group.ids, group.source, target.id, spam);
    }
    await removal(rows.map((r) => r.id), messages.map((m) => m.id));
    toast(rows.length === 1 ? `Moved to ${where}` : `${rows.length.toLocaleString()} ${conversations() ? 'conversations' : 'messages'} moved to ${where}`);
  }

  // --- the move menu ---

  let moveFor = null;

  function closeMoveMenu() {
    moveFor = null;
    $('move-menu').hidden = true;
  }

  async function moveTo(rows, target, name) {
    await moveEmails(rows, target);
    clearSelection();
    toast(rows.length === 1 ? `Moved to ${name}` : `${rows.length.toLocaleString()} messages moved to ${name}`);
  }

  // `opener`: what was clicked to open it, when that is not the anchor (an item of a menu).
  function openMoveMenu(rows, anchorEl, opener = anchorEl) {
    if (moveFor) {
      closeMoveMenu();
      return;
    }
    if (!rows || rows.length === 0) return;
    moveFor = { rows, anchor: anchorEl, opener };
    const drafts = ctx.mailboxByRole('drafts')?.id;
    const held = (id) => rows.every((r) => (r.thread?.emails ?? [r]).every((m) => m.mailboxIds?.[id]));
    const options = ctx.sortedMailboxes().filter((m) => m.id !== drafts && !held(m.id)).map((m) => el('li', {},
      el('button', {
        type: 'button',
        class: m.depth > 0 ? 'move-opt sub' : 'move-opt',
        onclick: () => {
          const chosen = moveFor?.rows ?? rows;
          closeMoveMenu();
          guarded(() => moveTo(chosen, m.id, m.name));
        },
      }, icon(['inbox', 'drafts', 'sent', 'archive', 'junk', 'trash'].includes(m.role) ? m.role : 'folder', 18), el('span', {}, m.name))));
    $('move-list').replaceChildren(...options);
    $('move-new').value = '';
    $('move-new-form').hidden = external();
    const menu = $('move-menu');
    menu.hidden = false;
    const place = menuPlace(anchorEl.getBoundingClientRect(), menu.getBoundingClientRect(),
      { width: globalThis.innerWidth, height: globalThis.innerHeight });
    menu.style.setProperty('top', `${place.top}px`);
    menu.style.setProperty('left', `${place.left}px`);
  }

  $('move-new-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const name = Array.from($('move-new').value.trim()).slice(0, 60).join('').trim();
    if (!name || !moveFor) return;
    const { rows } = moveFor;
    closeMoveMenu();
    guarded(async () => {
      const existing = state.mailboxes.find((m) => !m.parentId && String(m.name).toLowerCase() === name.toLowerCase());
      let target = existing?.id;
      if (!target) {
        target = await client().createMailbox(name);
        await ctx.loadMailboxes();
      }
      await moveTo(rows, target, existing?.name ?? name);
    });
  });

  document.addEventListener('click', (event) => {
    if (!moveFor) return;
    if ($('move-menu').contains(event.target) || moveFor.anchor?.contains(event.target) || moveFor.opener?.contains(event.target)) return;
    closeMoveMenu();
  });

  // --- the bulk bar ---

  const BULK_ICONS = {
    read: 'mailopen', unread: 'mail', star: 'star', archive: 'archive', inbox: 'inbox', move: 'move',
    label: 'label', junk: 'junk', delete: 'trash', clear: 'close',
  };
  for (const button of document.querySelectorAll('#bulk-bar [data-bulk]')) {
    const name = BULK_ICONS[button.getAttribute('data-bulk')];
    if (name) button.replaceChildren(icon(name, 18));
  }

  $('bulk-all').addEventListener('change', () => {
    if ($('bulk-all').checked) selectAllShown();
    else clearSelection();
  });
  $('bulk-all-list').addEventListener('click', () => selectWholeList());
  $('bulk-bar').addEventListener('click', (event) => {
    const button = event.target.closest?.('[data-bulk]');
    if (!button) return;
    const kind = button.getAttribute('data-bulk');
    if (kind === 'clear') {
      clearSelection();
      return;
    }
    const rows = selectedEmails();
    if (rows.length === 0) return;
    if (kind === 'move') {
      openMoveMenu(rows, button);
      return;
    }
    if (kind === 'label') {
      guarded(async () => {
        const members = await expand(rows, 'keyword');
        const shared = {};
        for (const key of Object.keys(members[0]?.keywords ?? {})) {
          if (members.every((m) => m.keywords?.[key])) shared[key] = true;
        }
        ctx.labels.openPicker({ bulk: members.map((m) => m.id), keywords: shared }, button);
      });
      return;
    }
    guarded(async () => {
      if (kind === 'read') await setSeen(rows, true);
      else if (kind === 'unread') await setSeen(rows, false);
      else if (kind === 'star') await setStar(rows, !rows.every((r) => r.keywords?.$flagged));
      else if (kind === 'archive') await archiveEmails(rows);
      else if (kind === 'inbox') await toInbox(rows, role() === 'trash' ? 'restored to Inbox' : 'moved to Inbox');
      else if (kind === 'delete') await deleteEmails(rows);
      else if (kind === 'junk') await junkEmails(rows, role() !== 'junk');
      clearSelection();
    });
  });

  // --- rows: clicks, long press, context menu, keys and swipes ---

  let pressTimer = null;
  let pressStart = null;
  let pressFired = false;
  let swipeEnded = 0;

  const rowOf = (target) => target.closest?.('#messages li[data-id]');
  const rowData = (li) => state.emails.find((r) => r.id === li.getAttribute('data-id'));

  function cancelPress() {
    clearTimeout(pressTimer);
    pressTimer = null;
    pressStart = null;
    const list = $('messages');
    if (list.classList.contains('pressing')) list.classList.remove('pressing');
  }

  // A click on a row (its own controls stop their clicks).
  function rowClick(event, row) {
    if (pressFired) {
      pressFired = false;
      return;
    }
    if (Date.now() - swipeEnded < 500) return;
    if (selecting() || event.shiftKey || event.ctrlKey || event.metaKey) {
      if (!isOther(row)) toggleSelect(row.id, event.shiftKey);
      return;
    }
    ctx.openEmail(row.id);
  }

  function rowKey(event, row) {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      if (selecting()) toggleSelect(row.id);
      else ctx.openEmail(row.id);
    } else if (event.key === ' ' && selecting()) {
      event.preventDefault();
      toggleSelect(row.id);
    }
  }

  const list = $('messages');
  list.addEventListener('pointerdown', (event) => {
    const li = rowOf(event.target);
    if (!li || event.button !== 0 || !event.isPrimary || event.target.closest('button, input, a')) return;
    pressFired = false;
    pressStart = { x: event.clientX, y: event.clientY };
    list.classList.add('pressing');
    clearTimeout(pressTimer);
    pressTimer = setTimeout(() => {
      pressTimer = null;
      list.classList.remove('pressing');
      const row = rowData(li);
      if (!row || isOther(row)) return;
      pressFired = true;
      toggleSelect(row.id, false, true);
      globalThis.navigator?.vibrate?.(25);
    }, PRESS_MS);
  });
  list.addEventListener('pointermove', (event) => {
    if (pressStart && Math.hypot(event.clientX - pressStart.x, event.clientY - pressStart.y) > 8) cancelPress();
  });
  for (const name of ['pointerup', 'pointercancel', 'pointerleave']) list.addEventListener(name, () => {
    if (pressTimer) cancelPress();
  });
  list.addEventListener('scroll', () => cancelPress(), { passive: true });
  list.addEventListener('contextmenu', (event) => {
    const li = rowOf(event.target);
    if (pressTimer || pressFired || selecting()) event.preventDefault();
    if (!li || event.target.closest('a') || pressFired) return;
    if (event.pointerType && event.pointerType !== 'mouse') return;
    const row = rowData(li);
    if (!row || isOther(row)) return;
    event.preventDefault();
    toggleSelect(row.id, false, true);
  });

  function swipeActions() {
    return swipePlan(role(), {
      trash: Boolean(ctx.mailboxByRole('trash')),
      inbox: Boolean(ctx.mailboxByRole('inbox')),
      canArchive: Boolean(ctx.mailboxByRole('archive')) || !external(),
    });
  }

  function runSwipe(action, row) {
    const rows = [row];
    if (action.kind === 'delete') return deleteEmails(rows);
    if (action.kind === 'archive') return archiveEmails(rows);
    if (action.kind === 'restore') return toInbox(rows, 'restored to Inbox');
    if (action.kind === 'inbox') return toInbox(rows, 'moved to Inbox');
    return junkEmails(rows, false);
  }

  let swipe = null;
  list.addEventListener('touchstart', (event) => {
    const li = rowOf(event.target);
    if (!li || event.touches.length !== 1 || selecting()) return;
    const touch = event.touches[0];
    const row = rowData(li);
    if (!row || isOther(row) || touch.clientX < SWIPE_EDGE) return;
    swipe = { li, row, x: touch.clientX, y: touch.clientY, on: false, dx: 0, action: null };
  }, { passive: true });
  list.addEventListener('touchmove', (event) => {
    if (!swipe) return;
    const touch = event.touches[0];
    const dx = touch.clientX - swipe.x;
    const dy = touch.clientY - swipe.y;
    if (!swipe.on) {
      if (Math.abs(dy) > 10 && Math.abs(dy) > Math.abs(dx)) {
        swipe = null;
        return;
      }
      if (Math.abs(dx) < 12) return;
      swipe.on = true;
      cancelPress();
    }
    const plan = swipeActions();
    const action = dx < 0 ? plan.left : plan.right;
    const { li } = swipe;
    const ready = Boolean(action) && Math.abs(dx) > li.offsetWidth * SWIPE_SHARE;
    swipe.dx = dx;
    swipe.action = ready ? action : null;
    li.style.setProperty('--dx', String(action ? dx : dx * 0.15));
    li.classList.add('swiping', 'dragging');
    li.classList.toggle('swipe-left', dx < 0);
    li.classList.toggle('swipe-right', dx >= 0);
    li.classList.toggle('swipe-ready', ready);
    if (action) li.setAttribute('data-swipe', action.label);
    else li.removeAttribute('data-swipe');
  }, { passive: true });
  const endSwipe = (cancelled) => {
    if (!swipe) return;
    const { li, row, action, on, dx } = swipe;
    swipe = null;
    if (!on) return;
    swipeEnded = Date.now();
    li.classList.remove('dragging');
    const clear = () => {
      li.classList.remove('swiping', 'swipe-left', 'swipe-right', 'swipe-ready', 'swipe-go');
      li.style.removeProperty('--dx');
      li.removeAttribute('data-swipe');
    };
    if (!cancelled && action) {
      li.classList.add('swipe-go');
      li.style.setProperty('--dx', String(Math.sign(dx) * li.offsetWidth));
      setTimeout(() => guarded(() => runSwipe(action, row)).finally(clear), SWIPE_SETTLE_MS);
    } else {
      li.style.setProperty('--dx', '0');
      setTimeout(clear, SWIPE_SETTLE_MS);
    }
  };
  list.addEventListener('touchend', () => endSwipe(false));
  list.addEventListener('touchcancel', () => endSwipe(true));

  // Ctrl/Cmd+A selects the shown rows; Escape ends the selection.
  document.addEventListener('keydown', (event) => {
    if (state.view !== 'mail' || $('app').hidden || document.querySelector('dialog[open]')) return;
    const target = event.target;
    const typing = target?.closest?.('textarea, select, [contenteditable=""], [contenteditable="true"]')
      || (target?.tagName === 'INPUT' && target.type !== 'checkbox');
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'a') {
      if (typing || state.emails.length === 0) return;
      event.preventDefault();
      selectAllShown();
    } else if (event.key === 'Escape' && selecting() && !moveFor && !ctx.labels.pickerOpen?.()) {
      clearSelection();
    }
  });

  // The reader's buttons act on the open message.
  function showOpenStar(on) {
    const button = $('star-btn');
    if (!button) return;
    button.classList.toggle('on', on);
    button.setAttribute('aria-pressed', String(on));
    button.title = on ? 'Starred: remove star' : 'Star';
  }
  const openRows = () => (state.open ? [state.open] : []);
  const onOpen = (id, action) => $(id)?.addEventListener('click', (event) => {
    if (state.open) action(event.currentTarget);
  });
  onOpen('star-btn', () => guarded(() => setStar(openRows(), !state.open.keywords?.$flagged)));
  onOpen('archive-btn', () => guarded(() => archiveEmails(openRows())));
  onOpen('delete-btn', () => guarded(() => deleteEmails(openRows())));
  onOpen('move-btn', (button) => openMoveMenu(openRows(), button));
  onOpen('msg-more-move', (item) => openMoveMenu(openRows(), $('msg-more-btn'), item));

  return {
    showOpenStar,
    toggleSelect,
    selectAllShown,
    clearSelection,
    selectWholeList,
    syncSelection,
    selecting,
    selectedEmails,
    setStar,
    setSeen,
    moveEmails,
    moveWithUndo,
    archiveEmails,
    deleteEmails,
    junkEmails,
    toInbox,
    openMoveMenu,
    closeMoveMenu,
    archiveFolder,
    rowClick,
    rowKey,
    expand,
    touchKeywords,
  };
}

// What the set-up reads of the page context it receives.
setupListActions.needs = [
  'state', 'guarded', 'toast', 'ask', 'el', 'icon', '$', 'labels', 'threads', 'renderList', 'loadList',
  'holdRefreshes', 'loadMailboxes', 'sortedMailboxes', 'mailboxByRole', 'listArgs', 'openEmail', 'closeReader',
];
