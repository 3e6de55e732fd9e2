// The Contacts section: the cards of the account's address book, listed, searched, selected, edited,
// deleted and exported as vCard 3.0; and the automatic saving of the people the user writes to and,
// once per device, of the people of recent mail (the address book of the compose dialog supplies
// them and receives the saved cards).
import { $, el, icon, iconButton, toast } from './ui.js';
import { AUTOMATED, cardName } from './contacts.js';

export const IMPORTED_KEY = 'pelora.contacts.imported.';
export const BATCH = 200;
export const DESTROY_BATCH = 500;
const IMPORTED_KEEP = 5000;
const CONTACTS = 'urn:ietf:params:jmap:contacts';
const LONG_PRESS_MS = 450;
const CLICK_AFTER_PRESS_MS = 700;

// --- pure helpers ---

const firstOf = (map) => Object.values(map ?? {}).find((v) => v && typeof v === 'object') ?? null;
const firstKey = (map) => Object.keys(map ?? {}).find((k) => map[k] && typeof map[k] === 'object') ?? null;

export function cardAddress(card) {
  return String(firstOf(card?.emails)?.address ?? '');
}

export function displayName(card) {
  return cardName(card) || cardAddress(card);
}

// "Name <address>", the name without the characters that would break the address text.
export function mailAddressText(card) {
  const address = cardAddress(card);
  const name = cardName(card).replace(/["<>,]/g, '').trim();
  return name ? `${name} <${address}>` : address;
}

export function chunks(list, size) {
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

const fold = (text) => String(text ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

export function filterCards(cards, filter) {
  const q = String(filter ?? '').trim().toLowerCase();
  if (!q) return cards;
  return cards.filter((card) => {
    if (displayName(card).toLowerCase().includes(q) || cardAddress(card).toLowerCase().includes(q)) return true;
    if (Object.values(card.phones ?? {}).some((p) => String(p?.number ?? '').includes(q))) return true;
    return String(firstOf(card.organizations)?.name ?? '').toLowerCase().includes(q);
  });
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
export function sortCards(cards) {
  const key = (card) => fold(displayName(card));
  return [...cards].sort((a, b) => collator.compare(key(a), key(b)));
}

// The people worth a new card: an address with an at sign, not on a card, not automated, not the
// account's own, each once.
export function newPeople(candidates, known, own) {
  const taken = new Set([...known].map((a) => String(a).toLowerCase()));
  const mine = new Set([...(own ?? [])].map((a) => String(a).toLowerCase()));
  const out = [];
  for (const person of candidates ?? []) {
    const address = String(person?.email ?? '').trim().toLowerCase();
    if (!address.includes('@') || taken.has(address) || AUTOMATED.test(address) || mine.has(address)) continue;
    taken.add(address);
    out.push({ name: String(person?.name ?? '').trim(), email: String(person.email).trim() });
  }
  return out;
}

export function newCard(person, bookId) {
  const card = { addressBookIds: { [bookId]: true }, emails: { e1: { address: person.email } } };
  if (person.name) card.name = { full: person.name };
  return card;
}

export function validEmail(address) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address);
}

// One member of a card after an edit: the first entry's field replaced (other entries stay), the
// first entry removed when the field is empty, null when nothing remains.
function editMap(map, fallbackKey, field, value) {
  const out = { ...(map ?? {}) };
  const key = firstKey(out) ?? fallbackKey;
  if (value) out[key] = { ...(out[key] ?? {}), [field]: value };
  else delete out[key];
  return Object.keys(out).length ? out : null;
}

// The card members an edit writes, from the form's fields and the card as it was (or null).
export function cardPatch(card, form) {
  const name = String(form.name ?? '').trim();
  const email = String(form.email ?? '').trim();
  return {
    name: name ? { full: name } : null,
    emails: editMap(card?.emails, 'e1', 'address', email),
    phones: editMap(card?.phones, 'p1', 'number', String(form.phone ?? '').trim()),
    organizations: editMap(card?.organizations, 'o1', 'name', String(form.org ?? '').trim()),
    notes: editMap(card?.notes, 'n1', 'note', String(form.notes ?? '').trim()),
  };
}

// The editor's check of its fields; answers the error text or ''.
export function checkPerson(form, cards, editingId = null) {
  const name = String(form.name ?? '').trim();
  const email = String(form.email ?? '').trim();
  if (!name && !email) return 'Add a name or an email address.';
  if (email && !validEmail(email)) return "That email address doesn't look right.";
  if (email) {
    const other = cards.find((c) => c.id !== editingId
      && Object.values(c.emails ?? {}).some((e) => String(e?.address ?? '').toLowerCase() === email.toLowerCase()));
    if (other) return `${email} is already saved as ${displayName(other) || 'a contact'}.`;
  }
  return '';
}

// A vCard value: backslash, comma and semicolon escaped, every line break (CR LF, CR, LF) as \n,
// other control characters dropped, so no value can start a property of its own.
export function vcardEscape(value) {
  return String(value ?? '')
    .replace(/\\/g, '\\\\')
    .replace(/[,;]/g, (c) => `\\${c}`)
    .replace(/\r\n|\r|\n/g, '\\n')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f]/g, '');
}

export function toVCard(cards) {
  const out = [];
  for (const card of cards) {
    const name = cardName(card);
    out.push('BEGIN:VCARD', 'VERSION:3.0', `FN:${vcardEscape(name || cardAddress(card))}`);
    if (name) {
      const words = name.split(' ');
      const family = words.length >= 2 ? words.pop() : '';
      out.push(`N:${vcardEscape(family)};${vcardEscape(words.join(' '))};;;`);
    }
    for (const e of Object.values(card.emails ?? {})) if (e?.address) out.push(`EMAIL;TYPE=INTERNET:${vcardEscape(e.address)}`);
    for (const p of Object.values(card.phones ?? {})) if (p?.number) out.push(`TEL:${vcardEscape(p.number)}`);
    const org = firstOf(card.organizations)?.name;
    if (org) out.push(`ORG:${vcardEscape(org)}`);
    out.push('END:VCARD');
  }
  return out.length ? `${out.join('\r\n')}\r\n` : '';
}

export function exportName(cards) {
  if (cards.length !== 1) return `pelora-contacts-${cards.length}.vcf`;
  const base = (displayName(cards[0]) || 'contact').replace(/[^\p{L}\p{N}_ .-]/gu, '').trim();
  return `${base || 'contact'}.vcf`;
}

export const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// The storage key of a user's imported set. It carries the SHA-256 digest of the lower-cased user
// name rather than the name, so nothing left on the device after signing out names the account.
// Without the digest (no crypto in this page) there is no key, and nothing is remembered.
export async function importedKey(user) {
  try {
    const bytes = new TextEncoder().encode(String(user ?? '').toLowerCase());
    const digest = new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes));
    return IMPORTED_KEY + [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return null;
  }
}

// The imported set under a key: lower-cased addresses saved from this device's mail before.
export function readImported(storage, key) {
  try {
    if (!key) return new Set();
    const list = JSON.parse(storage?.getItem(key) ?? '[]');
    return new Set(Array.isArray(list) ? list.filter((a) => typeof a === 'string') : []);
  } catch {
    return new Set();
  }
}

export function writeImported(storage, key, set) {
  try {
    if (key) storage?.setItem(key, JSON.stringify([...set].slice(-IMPORTED_KEEP)));
  } catch {
    // Private mode: nothing is remembered.
  }
}

// --- the section ---

export function setupPeople({ jmap, guarded, ask, book, compose, saveFile, store }) {
  const view = { cards: [], bookId: null, bookFound: false, filter: '', loaded: false, selected: new Set(), pressedAt: 0 };
  const section = $('people');
  let editing = null;

  const offers = () => Boolean(jmap()?.has?.(CONTACTS));

  async function findBook() {
    if (!view.bookFound) {
      const books = await jmap().addressBooks();
      view.bookId = (books.find((b) => b.isDefault) ?? books[0])?.id ?? null;
      view.bookFound = true;
    }
    return view.bookId;
  }

  async function reload() {
    const cards = await jmap().contacts();
    view.cards = cards;
    book()?.loadCards(cards);
    view.loaded = true;
  }

  async function saveNew(people) {
    if (!offers()) return 0;
    const bookId = await findBook();
    if (!bookId) return 0;
    const known = view.cards.flatMap((c) => Object.values(c.emails ?? {}).map((e) => String(e?.address ?? '')));
    const kept = newPeople(people, known, book()?.own);
    for (const group of chunks(kept, BATCH)) {
      const create = Object.fromEntries(group.map((person, i) => [`c${i}`, newCard(person, bookId)]));
      await jmap().setContacts({ create });
    }
    if (kept.length) await reload();
    return kept.length;
  }

  const visible = () => !section.hidden;

  function shownCards() {
    return sortCards(filterCards(view.cards, view.filter));
  }

  function toggle(id) {
    if (view.selected.has(id)) view.selected.delete(id);
    else view.selected.add(id);
    draw();
  }

  function row(card) {
    const selecting = view.selected.size > 0;
    const selected = view.selected.has(card.id);
    const name = cardName(card);
    const address = cardAddress(card);
    const org = firstOf(card.organizations)?.name;
    const initial = (name || address || '?').charAt(0).toUpperCase() || '?';
    const props = { type: 'button', class: `person${selected ? ' selected' : ''}`, 'data-id': card.id };
    if (selecting) props['aria-pressed'] = String(selected);
    const button = el('button', props,
      selecting ? el('span', { class: 'seen-toggle sel-check', 'aria-hidden': 'true' }, selected ? icon('check', 16) : null) : null,
      el('span', { class: 'avatar small', 'aria-hidden': 'true' }, initial),
      el('span', { class: 'person-text' },
        el('strong', {}, name || address),
        el('span', {}, [name ? address : '', org ?? ''].filter(Boolean).join(' · '))));
    button.addEventListener('click', () => {
      if (Date.now() - view.pressedAt < CLICK_AFTER_PRESS_MS) return;
      if (view.selected.size > 0) toggle(card.id);
      else openEditor(card);
    });
    button.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      toggle(card.id);
    });
    longPress(button, card.id);
    const li = el('li', {}, button);
    if (!selecting && address) {
      const label = `Email ${name || address}`;
      li.append(el('button', {
        type: 'button', class: 'icon-btn', title: label, 'aria-label': label, onclick: () => compose(mailAddressText(card)),
      }, icon('mail', 18)));
    }
    return li;
  }

  function longPress(button, id) {
    let timer = 0;
    let origin = null;
    const stop = () => {
      clearTimeout(timer);
      timer = 0;
    };
    button.addEventListener('touchstart', (e) => {
      if (e.touches.length !== 1) return stop();
      origin = { x: e.touches[0].clientX, y: e.touches[0].clientY };
      timer = setTimeout(() => {
        timer = 0;
        view.pressedAt = Date.now();
        navigator.vibrate?.(15);
        if (!view.selected.has(id)) toggle(id);
      }, LONG_PRESS_MS);
    }, { passive: true });
    button.addEventListener('touchmove', (e) => {
      const t = e.touches[0];
      if (origin && t && Math.hypot(t.clientX - origin.x, t.clientY - origin.y) > 10) stop();
    }, { passive: true });
    button.addEventListener('touchend', stop);
    button.addEventListener('touchcancel', stop);
  }

  function draw() {
    const ids = new Set(view.cards.map((c) => c.id));
    for (const id of [...view.selected]) if (!ids.has(id)) view.selected.delete(id);
    const shown = shownCards();
    const items = [];
    let letter = null;
    for (const card of shown) {
      if (!view.filter.trim()) {
        const first = displayName(card).charAt(0).toUpperCase();
        if (first !== letter) {
          letter = first;
          items.push(el('li', { class: 'people-letter', 'aria-hidden': 'true' }, first));
        }
      }
      items.push(row(card));
    }
    $('people-list').replaceChildren(...items);
    $('people-count').textContent = view.cards.length ? plural(view.cards.length, 'contact') : '';
    const empty = $('people-empty');
    empty.hidden = shown.length > 0;
    empty.textContent = view.filter.trim()
      ? `No contacts match "${view.filter.trim()}".`
      : 'No contacts yet. People you email are saved here automatically.';
    drawSelection(shown);
  }

  function drawSelection(shown) {
    const n = view.selected.size;
    section.classList.toggle('selecting', n > 0);
    $('people-select-bar').hidden = n === 0;
    if (n === 0) return;
    $('ps-count').textContent = `${n} selected`;
    const all = shown.length > 0 && shown.every((c) => view.selected.has(c.id));
    $('ps-all').textContent = all ? 'Select none' : 'Select all';
    const mailable = selectedCards().some((c) => cardAddress(c));
    $('ps-email').disabled = !mailable;
    $('ps-bcc').disabled = !mailable;
  }

  const selectedCards = () => view.cards.filter((c) => view.selected.has(c.id));

  function clearSelection() {
    if (view.selected.size === 0) return false;
    view.selected.clear();
    draw();
    return true;
  }

  function mailSelected(bcc) {
    const text = selectedCards().filter((c) => cardAddress(c)).map(mailAddressText).join(', ');
    if (!text) return;
    clearSelection();
    compose(text, { bcc });
  }

  // --- the editor ---

  const dialog = $('person-dialog');
  const fields = { name: 'pc-name', email: 'pc-email', phone: 'pc-phone', org: 'pc-org', notes: 'pc-notes' };
  const formValues = () => Object.fromEntries(Object.entries(fields).map(([k, id]) => [k, $(id).value]));

  function showError(text) {
    $('pc-error').textContent = text;
    $('pc-error').hidden = !text;
  }

  function openEditor(card = null) {
    editing = card;
    $('pc-head').textContent = card ? 'Edit contact' : 'New contact';
    $('pc-name').value = card ? cardName(card) : '';
    $('pc-email').value = card ? cardAddress(card) : '';
    $('pc-phone').value = firstOf(card?.phones)?.number ?? '';
    $('pc-org').value = firstOf(card?.organizations)?.name ?? '';
    $('pc-notes').value = firstOf(card?.notes)?.note ?? '';
    $('pc-delete').hidden = !card;
    $('pc-email-btn').hidden = !(card && cardAddress(card));
    showError('');
    $('pc-save').disabled = false;
    if (!dialog.open) dialog.showModal();
    $('pc-name').focus();
  }

  async function saveEditor(e) {
    e.preventDefault();
    const form = formValues();
    const problem = checkPerson(form, view.cards, editing?.id ?? null);
    if (problem) return showError(problem);
    $('pc-save').disabled = true;
    try {
      const data = cardPatch(editing, form);
      if (editing) {
        await jmap().setContacts({ update: { [editing.id]: data } });
      } else {
        const bookId = await findBook();
        if (!bookId) throw new Error('This account has no address book.');
        const card = Object.fromEntries(Object.entries(data).filter(([, v]) => v !== null));
        await jmap().setContacts({ create: { c: { addressBookIds: { [bookId]: true }, ...card } } });
      }
      const was = editing;
      dialog.close();
      toast(was ? 'Contact saved' : 'Contact added');
      await guarded(async () => {
        await reload();
        draw();
      });
    } catch (error) {
      showError(error?.message || 'The address book did not save this.');
    } finally {
      $('pc-save').disabled = false;
    }
  }

  $('person-form').addEventListener('submit', saveEditor);
  for (const id of ['pc-close', 'pc-cancel']) $(id).addEventListener('click', () => dialog.close());
  $('pc-email-btn').addEventListener('click', () => {
    const name = $('pc-name').value.trim().replace(/["<>,]/g, '');
    const address = $('pc-email').value.trim();
    dialog.close();
    compose(name ? `${name} <${address}>` : address);
  });
  $('pc-delete').addEventListener('click', () => guarded(async () => {
    const card = editing;
    if (!card || !ask(`Delete ${displayName(card)} from your contacts?`)) return;
    await jmap().setContacts({ destroy: [card.id] });
    dialog.close();
    toast('Contact deleted');
    await reload();
    draw();
  }));

  // --- the head and the selection bar ---

  iconButton($('people-new'), 'plus');
  $('people-new').addEventListener('click', () => openEditor(null));
  $('people-search').addEventListener('input', () => {
    view.filter = $('people-search').value;
    draw();
  });
  $('ps-close').addEventListener('click', () => clearSelection());
  $('ps-all').addEventListener('click', () => {
    const shown = shownCards();
    if (shown.length && shown.every((c) => view.selected.has(c.id))) view.selected.clear();
    else for (const c of shown) view.selected.add(c.id);
    draw();
  });
  $('ps-email').addEventListener('click', () => mailSelected(false));
  $('ps-bcc').addEventListener('click', () => mailSelected(true));
  $('ps-export').addEventListener('click', () => guarded(async () => {
    const cards = selectedCards();
    if (!cards.length) return;
    const blob = new Blob([toVCard(cards)], { type: 'text/vcard' });
    if (await saveFile(blob, exportName(cards))) toast(`${cards.length} exported`);
  }));
  $('ps-delete').addEventListener('click', () => guarded(async () => {
    const cards = selectedCards();
    if (!cards.length) return;
    const what = cards.length === 1 ? displayName(cards[0]) : `${cards.length} contacts`;
    if (!ask(`Delete ${what} from your contacts?`)) return;
    for (const ids of chunks(cards.map((c) => c.id), DESTROY_BATCH)) await jmap().setContacts({ destroy: ids });
    view.selected.clear();
    toast(`${cards.length} deleted`);
    await reload();
    draw();
  }));
  for (const icn of [['ps-email', 'mail'], ['ps-bcc', 'contacts'], ['ps-export', 'copy'], ['ps-delete', 'trash']]) {
    const button = $(icn[0]);
    const label = button.textContent.trim();
    button.setAttribute('title', label);
    button.setAttribute('aria-label', label);
    button.replaceChildren(icon(icn[1], 20));
  }

  return {
    async sync() {
      if (!offers()) return;
      await reload();
      const client = jmap();
      const key = await importedKey(client.username);
      const storage = store('local');
      const imported = readImported(storage, key);
      const candidates = [...(book()?.people.values() ?? [])]
        .filter((p) => !p.cardId && !imported.has(String(p.email).toLowerCase()));
      await saveNew(candidates);
      for (const p of candidates) imported.add(String(p.email).toLowerCase());
      writeImported(storage, key, imported);
      if (visible()) draw();
    },
    async saveRecipients(addresses) {
      try {
        await saveNew(addresses);
        if (visible()) draw();
      } catch {
        // Saving contacts never stands in the way of sending.
      }
    },
    async show() {
      section.hidden = false;
      if (!view.loaded) await guarded(reload);
      draw();
    },
    clearSelection,
    reset() {
      Object.assign(view, { cards: [], bookId: null, bookFound: false, filter: '', loaded: false, pressedAt: 0 });
      view.selected.clear();
      $('people-search').value = '';
      section.classList.remove('selecting');
      $('people-select-bar').hidden = true;
    },
  };
}

// What the set-up reads of the page context it receives.
setupPeople.needs = ['jmap', 'guarded', 'ask', 'book', 'compose', 'saveFile', 'store'];
