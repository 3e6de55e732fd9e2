// The one Settings dialog: a row of tabs, one per section, and a panel in which the chosen section
// draws itself. It knows nothing about any section: feature modules add theirs with `addSection`
// ({id, title, hidden?(), render(panel)}), and sections are drawn afresh every time they show.
import { $, el } from './ui.js';

// The next tab for a key on the tab list (wrapping), or null for keys the list leaves alone.
export function tabStep(key, at, count) {
  if (count <= 0) return null;
  if (key === 'ArrowRight') return (at + 1) % count;
  if (key === 'ArrowLeft') return (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

export function setupSettings() {
  const sections = [];
  let current = null;

  const tabs = el('div', { class: 'set-tabs', role: 'tablist', 'aria-label': 'Settings sections' });
  const panel = el('div', { class: 'set-panel', role: 'tabpanel', tabindex: '-1' });
  const done = el('button', { type: 'button', class: 'btn btn-ghost' }, 'Done');
  const dialog = el('dialog', { id: 'settings-dialog', class: 'compose adm-dialog set-dialog', 'aria-labelledby': 'set-title' },
    el('h2', { id: 'set-title' }, 'Settings'),
    tabs,
    panel,
    el('div', { class: 'compose-foot' }, done));
  document.body.append(dialog);
  done.addEventListener('click', () => dialog.close());

  const hidden = (s) => {
    try {
      return Boolean(s.hidden?.());
    } catch {
      return false;
    }
  };
  const offered = () => sections.filter((s) => !hidden(s));

  function drawTabs() {
    tabs.replaceChildren(...offered().map((s) => {
      const selected = s.id === current;
      const tab = el('button', {
        type: 'button', id: `set-tab-${s.id}`, class: selected ? 'set-tab on' : 'set-tab', role: 'tab',
        'aria-selected': String(selected), 'aria-controls': 'settings-panel', tabindex: selected ? '0' : '-1',
      }, s.title);
      tab.addEventListener('click', () => show(s.id));
      return tab;
    }));
  }

  function show(id) {
    const list = offered();
    const section = list.find((s) => s.id === id) ?? list[0];
    if (!section) return;
    current = section.id;
    drawTabs();
    panel.replaceChildren();
    panel.id = 'settings-panel';
    panel.setAttribute('aria-labelledby', `set-tab-${section.id}`);
    try {
      section.render(panel);
    } catch (e) {
      globalThis.console?.error(e);
    }
  }

  tabs.addEventListener('keydown', (event) => {
    const list = [...tabs.querySelectorAll('.set-tab')];
    const at = list.indexOf(document.activeElement);
    if (at < 0) return;
    const next = tabStep(event.key, at, list.length);
    if (next === null) return;
    event.preventDefault();
    list[next].click();
    tabs.querySelector('.set-tab[aria-selected="true"]')?.focus();
  });

  return {
    dialog,
    open(id) {
      const menu = $('account-menu');
      if (menu) menu.hidden = true;
      show(id ?? current);
      if (!dialog.open) dialog.showModal();
    },
    addSection(section) {
      if (section && typeof section.id === 'string' && typeof section.render === 'function') sections.push(section);
    },
    refresh(id) {
      if (dialog.open && id === current) show(id);
    },
    isOpen: () => dialog.open,
  };
}

// The dialog host reads nothing of the page context.
setupSettings.needs = [];
