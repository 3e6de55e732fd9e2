// The coloured badges of the sidebar's rows: one kind per folder, view or label, each with its colour
// and drawing (outlines on a 24-unit grid, filled faintly and stroked in the current colour).

const SVG = 'http://www.w3.org/2000/svg';

export const FOLDER_ICONS = {
  inbox: { color: '#1a2470', paths: ['M3 13l3-8h12l3 8v6H3z', 'M3 13h5l1 3h6l1-3h5'] },
  starred: { color: '#b07d00', paths: ['M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2-5.6-2.9-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z'] },
  drafts: { color: '#5a6078', paths: ['M4 20l1-5L16 4l4 4L9 19z', 'M14 6l4 4'] },
  sent: { color: '#1d7a46', paths: ['M21 3L3 10l7 3 3 8z', 'M10 13L21 3'] },
  scheduled: { color: '#6a3fb5', paths: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 7v5l3 2'] },
  newsletter: { color: '#0f6e8c', paths: ['M4 5h13v14H6a2 2 0 0 1-2-2z', 'M17 9h3v8a2 2 0 0 1-2 2h-1', 'M7 9h7', 'M7 13h7', 'M7 16h4'] },
  notification: { color: '#0f6e8c', paths: ['M6 16V11a6 6 0 0 1 12 0v5l2 2H4z', 'M10 20a2 2 0 0 0 4 0'] },
  all: { color: '#353b55', paths: ['M6 8h15v12H6z', 'M6 9l7.5 5.5L21 9', 'M3 5h14', 'M3 5v11'] },
  archive: { color: '#353b55', paths: ['M3 4h18v4H3z', 'M5 8v12h14V8', 'M10 12h4'] },
  junk: { color: '#c25e00', paths: ['M12 3l8 3v6c0 4.5-3.4 8.3-8 9-4.6-.7-8-4.5-8-9V6z', 'M12 8v5', 'M12 16v.01'] },
  trash: { color: '#b3261e', paths: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'] },
  folder: { color: '#353b55', paths: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'] },
  label: { color: '#353b55', paths: ['M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z', 'M8 8h.01'] },
};

const ROLE_KINDS = ['inbox', 'drafts', 'sent', 'archive', 'junk', 'trash'];
const SCHEDULED_NAMES = ['scheduled', 'send later'];

// The badge kind of a sidebar row from its folder role, view, inbox tab and name.
export function folderKind(role, view, tab, name) {
  if (tab === 'newsletter' || tab === 'notification') return tab;
  if (view === 'starred') return 'starred';
  if (view === 'all') return 'all';
  if (ROLE_KINDS.includes(role)) return role;
  if (role === 'scheduled' || SCHEDULED_NAMES.includes(String(name ?? '').trim().toLowerCase())) return 'scheduled';
  return 'folder';
}

// A badge of `kind` in `color` (else the kind's own colour); an unknown kind draws a folder.
export function folderBadge(kind, color) {
  const entry = FOLDER_ICONS[kind] ?? FOLDER_ICONS.folder;
  const name = FOLDER_ICONS[kind] ? kind : 'folder';
  const badge = document.createElement('span');
  badge.className = `fi fi-${name}`;
  badge.setAttribute('aria-hidden', 'true');
  badge.style.setProperty('--fi-bg', color || entry.color);
  const svg = document.createElementNS(SVG, 'svg');
  const attrs = {
    viewBox: '0 0 24 24', width: 18, height: 18, fill: 'currentColor', 'fill-opacity': 0.35,
    stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    focusable: 'false', 'aria-hidden': 'true',
  };
  for (const [key, value] of Object.entries(attrs)) svg.setAttribute(key, String(value));
  for (const d of entry.paths) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  badge.append(svg);
  return badge;
}

// Puts a badge on every row of the list that names a folder, a view or a tab and has none yet, in
// place of its button's line icon (or in front when it has none).
export function decorateFolderIcons(list) {
  for (const row of list?.children ?? []) {
    const button = [...row.children].find((c) => c.tagName === 'BUTTON');
    if (!button || button.querySelector(':scope > .fi')) continue;
    const hasRole = row.hasAttribute('data-role');
    const view = row.getAttribute('data-view');
    const tab = row.getAttribute('data-tab');
    if (!hasRole && view === null && tab === null) continue;
    const name = button.querySelector(':scope > span')?.textContent ?? '';
    const badge = folderBadge(folderKind(row.getAttribute('data-role') || null, view, tab, name));
    const line = button.querySelector(':scope > svg');
    if (line) line.replaceWith(badge);
    else button.prepend(badge);
  }
}
