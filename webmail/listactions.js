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
