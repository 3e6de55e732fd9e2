// Labels: coloured tags on messages of a hosted account. The names and colours live in one account
// document (`pelora-labels-…`), a labelled message carries the keyword `$pm_<label id>`. This module
// draws the sidebar's label list, the label picker (`label-menu`) and the labels dialog; what opening
// a label and putting one on or off do to the list and the reader is the page's (`onOpen`, `onApply`).
import { $, el, toast } from './ui.js';
import { folderBadge } from './foldericons.js';
import { menuPlace } from './listactions.js';

export const LABEL_COLORS = ['#2f6fde', '#2e9e6b', '#d9a21b', '#e0614a', '#8b5cf6', '#0ea5a4', '#db2777', '#64748b'];
export const MAX_NAME = 40;
const KEYWORD_PREFIX = '$pm_';

// The keyword a message carries for the label.
export function keywordOf(label) {
  return `${KEYWORD_PREFIX}${typeof label === 'string' ? label : label.id}`;
}

// A label name as the page keeps it: trimmed and cut to 40 characters.
export function cleanName(name) {
  return Array.from(String(name ?? '').trim()).slice(0, MAX_NAME).join('').trim();
}

// A fresh id: the time in base 36 and three random base-36 characters.
export function newLabelId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 3; i += 1) tail += Math.floor(random() * 36).toString(36);
  return `${now.toString(36)}${tail}`;
}

// The colour of a new label when none is chosen.
export function defaultColor(count) {
  return LABEL_COLORS[count % LABEL_COLORS.length];
}

// A colour read from the account document: a palette colour or a six-digit hex colour, else null.
export function safeColor(value) {
  const text = String(value ?? '').toLowerCase();
  return /^#[0-9a-f]{6}$/.test(text) ? text : null;
}

// The labels of a document as the page can use them: a known id shape (it becomes a keyword), a
// name, a safe colour (else the palette default); anything else is left out.
export function readLabels(list) {
  const out = [];
  const seen = new Set();
  for (const item of Array.isArray(list) ? list : []) {
    const id = String(item?.id ?? '');
    const name = cleanName(item?.name);
    if (!/^[a-z0-9]{1,40}$/.test(id) || !name || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, name, color: safeColor(item.color) ?? defaultColor(out.length) });
  }
  return out;
}

// Making a label: { label, list } where list is the new list to save, or null when nothing needs
// saving (an empty name gives no label; a name taken in any case gives that label).
export function makeLabel(labels, name, color, { now, random } = {}) {
  const clean = cleanName(name);
  if (!clean) return { label: null, list: null };
  const lower = clean.toLowerCase();
  const existing = labels.find((l) => l.name.toLowerCase() === lower);
  if (existing) return { label: existing, list: null };
  const label = { id: newLabelId(now, random), name: clean, color: safeColor(color) ?? defaultColor(labels.length) };
  return { label, list: [...labels, label] };
}

// Whether keywords carry the label.
export function carries(keywords, label) {
  return keywords?.[keywordOf(label)] === true;
}

// `setupLabels` receives `jmap` (getter of the client), `guarded`, `current` (getter of the open
// label's id), `onOpen(label, changed, deletedId)`, `onApply(message, keyword, on)` and `ask(text)`
// (a yes/no question answering a promise of a boolean).
export function setupLabels({ jmap, guarded, current, onOpen, onApply, ask }) {
  let labels = [];
  let picker = null;

  const question = (text) => (ask ? ask(text) : Promise.resolve(globalThis.confirm?.(text) ?? false));

  async function save(list) {
    await jmap().saveLabels(list);
    labels = list;
    render();
  }

  async function create(name, color) {
    const made = makeLabel(labels, name, color);
    if (made.list) await save(made.list);
    return made.label;
  }

  function render() {
    $('labels-head').hidden = false;
    const open = current?.();
    $('label-list').replaceChildren(...labels.map((label) => {
      const button = el('button', {
        type: 'button',
        class: label.id === open ? 'active' : '',
        onclick: () => onOpen(label, false),
      }, folderBadge('label', label.color), el('span', {}, label.name));
      return el('li', { 'data-label': label.id }, button);
    }));
  }

  function chips(keywords) {
    return labels.filter((label) => carries(keywords, label)).map((label) => {
      const chip = el('span', { class: 'label-chip', title: label.name }, label.name);
      chip.style.setProperty('--c', label.color);
      return chip;
    });
  }

  // --- the picker ---

  function fillOptions() {
    if (!picker) return;
    const { message } = picker;
    $('label-none').hidden = labels.length > 0;
    $('label-options').replaceChildren(...labels.map((label) => {
      const box = el('input', { type: 'checkbox' });
      box.checked = carries(message.keywords, label);
      box.addEventListener('change', () => {
        const on = box.checked;
        guarded(async () => {
          await onApply(message, keywordOf(label), on);
        }).then(fillOptions);
      });
      const dot = el('span', { class: 'label-dot' });
      dot.style.setProperty('background', label.color);
      return el('li', {}, el('label', { class: 'label-opt' }, box, dot, el('span', {}, label.name)));
    }));
  }

  function closePicker() {
    picker = null;
    $('label-menu').hidden = true;
  }

  function openPicker(message, anchor) {
    if (picker) {
      closePicker();
      return;
    }
    picker = { message, anchor };
    $('label-new').value = '';
    fillOptions();
    const menu = $('label-menu');
    menu.hidden = false;
    const place = menuPlace(anchor.getBoundingClientRect(), menu.getBoundingClientRect(),
      { width: globalThis.innerWidth, height: globalThis.innerHeight }, { flip: false });
    menu.style.setProperty('top', `${place.top}px`);
    menu.style.setProperty('left', `${place.left}px`);
  }

  $('label-new-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const name = $('label-new').value;
    if (!name.trim() || !picker) return;
    const { message } = picker;
    guarded(async () => {
      const label = await create(name);
      if (!label) return;
      await onApply(message, keywordOf(label), true);
      $('label-new').value = '';
      if (picker) fillOptions();
      toast(`Labelled "${label.name}"`);
    });
  });

  document.addEventListener('click', (event) => {
    if (!picker) return;
    const target = event.target;
    if ($('label-menu').contains(target) || $('label-btn')?.contains(target) || picker.anchor?.contains(target)) return;
    closePicker();
  });
  document.addEventListener('keydown', (event) => {
    if (picker && event.key === 'Escape') closePicker();
  });

  // --- the dialog ---

  function changed(deletedId) {
    onOpen(null, true, deletedId);
  }

  function fillDialog() {
    $('labels-manage-empty').hidden = labels.length > 0;
    $('labels-manage-list').replaceChildren(...labels.map((label) => {
      const field = el('input', { type: 'text', maxlength: MAX_NAME, 'aria-label': 'Label name' });
      field.value = label.name;
      field.addEventListener('change', () => guarded(async () => {
        const name = cleanName(field.value);
        if (!name) {
          field.value = label.name;
          return;
        }
        await save(labels.map((l) => (l.id === label.id ? { ...l, name } : l)));
        changed();
      }));
      const swatches = LABEL_COLORS.map((color) => {
        const button = el('button', {
          type: 'button',
          class: color === label.color ? 'label-swatch on' : 'label-swatch',
          'aria-label': `Colour ${color}`,
          'aria-pressed': String(color === label.color),
          title: `Colour ${color}`,
          onclick: () => guarded(async () => {
            await save(labels.map((l) => (l.id === label.id ? { ...l, color } : l)));
            fillDialog();
            changed();
          }),
        });
        button.style.setProperty('--c', color);
        return button;
      });
      const remove = el('button', {
        type: 'button',
        class: 'btn btn-ghost danger',
        onclick: () => guarded(async () => {
          if (!(await question(`Delete the label "${label.name}"? Messages keep their place; only the label comes off.`))) return;
          await jmap().clearKeyword(keywordOf(label));
          await save(labels.filter((l) => l.id !== label.id));
          fillDialog();
          changed(label.id);
          toast('Label deleted');
        }),
      }, 'Delete');
      return el('li', { class: 'label-row' }, field, el('span', { class: 'label-swatches' }, ...swatches), remove);
    }));
  }

  $('labels-manage').addEventListener('click', () => {
    fillDialog();
    $('labels-add').value = '';
    $('labels-dialog').showModal();
  });
  $('labels-add-form').addEventListener('submit', (event) => {
    event.preventDefault();
    guarded(async () => {
      const label = await create($('labels-add').value);
      if (!label) return;
      $('labels-add').value = '';
      fillDialog();
    });
  });
  $('labels-dialog-close').addEventListener('click', () => $('labels-dialog').close());

  return {
    async load() {
      try {
        labels = readLabels(await jmap().labels());
      } catch {
        labels = [];
      }
      render();
    },
    render,
    chips,
    byId: (id) => labels.find((l) => l.id === id),
    all: () => labels.slice(),
    create,
    openPicker,
    closePicker,
    pickerOpen: () => picker !== null,
    reset() {
      labels = [];
      closePicker();
      $('label-list').replaceChildren();
    },
  };
}

// What the set-up reads of the page context it receives.
setupLabels.needs = ['jmap', 'guarded', 'current', 'onOpen', 'onApply', 'ask'];
