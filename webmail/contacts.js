// The address book of one sign-in: the people of the account from its saved contacts and recent
// mail, ranked for the suggestions under the To, Cc and Bcc boxes (saved contacts first, then people
// the user writes to, then people who wrote), and the drop-down list that shows them.

export const AUTOMATED = /^(no-?reply|do-?not-?reply|mailer-daemon|postmaster|bounces?|notifications?|alerts?)([+.-][^@]*)?@/i;

const WEIGHT_CARD = 10;
const WEIGHT_SENT = 3;
const WEIGHT_FROM = 1;

function timeOf(value) {
  const ms = Date.parse(value ?? '');
  return Number.isFinite(ms) ? ms : 0;
}

export class AddressBook {
  constructor() {
    this.people = new Map();
    this.own = new Set();
  }

  learn(emails, sentId, own, junkId) {
    for (const address of own ?? []) {
      const key = String(address ?? '').trim().toLowerCase();
      const at = key.lastIndexOf('@');
      if (!key || at < 0) continue;
      const local = key.slice(0, at);
      const domain = key.slice(at + 1);
      this.own.add(key);
      this.own.add(domain.startsWith('mail.') ? `${local}@${domain.slice(5)}` : `${local}@mail.${domain}`);
    }
    for (const email of emails ?? []) {
      const boxes = email.mailboxIds ?? {};
      if (junkId && boxes[junkId]) continue;
      const when = timeOf(email.receivedAt);
      if (sentId && boxes[sentId]) {
        for (const a of [...(email.to ?? []), ...(email.cc ?? []), ...(email.bcc ?? [])]) this.add(a, WEIGHT_SENT, when);
      } else {
        for (const a of email.from ?? []) this.add(a, WEIGHT_FROM, when);
      }
    }
  }

  // `address`: an address text or { name, email }. Answers the entry, or nothing when not taken.
  add(address, weight = WEIGHT_SENT, when = Date.now()) {
    const email = String((typeof address === 'string' ? address : address?.email) ?? '').trim();
    const name = typeof address === 'string' ? '' : String(address?.name ?? '').trim();
    const key = email.toLowerCase();
    if (!key.includes('@') || this.own.has(key) || AUTOMATED.test(key)) return undefined;
    const entry = this.people.get(key) ?? { name: '', email, score: 0, last: 0 };
    if (!entry.name && name) entry.name = name;
    entry.score += weight;
    entry.last = Math.max(entry.last, when);
    this.people.set(key, entry);
    return entry;
  }

  loadCards(cards) {
    for (const entry of this.people.values()) delete entry.cardId;
    for (const card of cards ?? []) {
      const name = cardName(card);
      for (const value of Object.values(card?.emails ?? {})) {
        const entry = this.add({ name, email: value?.address }, WEIGHT_CARD, 0);
        if (!entry) continue;
        entry.cardId = card.id;
        if (name) entry.name = name;
      }
    }
  }

  suggest(query, exclude = new Set(), max = 6) {
    const q = String(query ?? '').trim().toLowerCase();
    if (!q) return [];
    const matches = [];
    for (const [key, entry] of this.people) {
      if (exclude?.has(key)) continue;
      const name = entry.name.toLowerCase();
      if (key.startsWith(q) || name.startsWith(q) || name.split(/[\s.,'-]+/).some((w) => w && w.startsWith(q))) {
        matches.push(entry);
      }
    }
    return matches.sort((a, b) => b.score - a.score || b.last - a.last).slice(0, max);
  }
}

export function cardName(card) {
  const name = card?.name;
  if (name?.full) return name.full;
  const parts = (name?.components ?? []).map((c) => c?.value).filter(Boolean);
  return parts.join(' ');
}

// The addresses already written before the token being typed, lower-cased.
function headAddresses(head) {
  return head.split(/[,;]/).map((piece) => {
    const angled = /<([^<>]*)>/.exec(piece);
    return (angled ? angled[1] : piece).trim().toLowerCase();
  }).filter(Boolean);
}

// The drop-down list of suggestions under an address box. `book` is anything with
// suggest(query, exclude); `onChoose` takes a chosen entry instead of the box.
export function attachSuggestions(input, book, { onChoose } = {}) {
  const list = document.createElement('ul');
  list.className = 'suggest';
  list.setAttribute('role', 'listbox');
  list.hidden = true;
  input.after(list);
  input.setAttribute('role', 'combobox');
  input.setAttribute('aria-autocomplete', 'list');
  input.setAttribute('aria-expanded', 'false');
  input.parentElement?.classList.add('has-suggest');

  let entries = [];
  let highlighted = -1;
  let leaveTimer = 0;

  const split = () => {
    const text = input.value;
    const cut = Math.max(text.lastIndexOf(','), text.lastIndexOf(';'));
    return { head: text.slice(0, cut + 1), token: text.slice(cut + 1) };
  };

  function close() {
    list.hidden = true;
    list.replaceChildren();
    entries = [];
    highlighted = -1;
    input.setAttribute('aria-expanded', 'false');
  }

  function highlight(index) {
    highlighted = index;
    [...list.children].forEach((item, i) => item.setAttribute('aria-selected', String(i === index)));
  }

  function choose(entry) {
    if (onChoose) {
      close();
      onChoose(entry);
      input.focus();
      return;
    }
    const { head } = split();
    const name = entry.name.replace(/[",<>]/g, '').trim();
    const written = name ? `${name} <${entry.email}>` : entry.email;
    input.value = `${head ? `${head.replace(/\s+$/, '')} ` : ''}${written}, `;
    close();
    input.focus();
  }

  function show() {
    const { head, token } = split();
    entries = book?.suggest?.(token, new Set(headAddresses(head))) ?? [];
    if (!entries.length) {
      close();
      return;
    }
    list.replaceChildren(...entries.map((entry, index) => {
      const item = document.createElement('li');
      item.setAttribute('role', 'option');
      const title = document.createElement('b');
      title.textContent = entry.name || entry.email;
      item.append(title);
      if (entry.name) {
        const address = document.createElement('span');
        address.textContent = entry.email;
        item.append(address);
      }
      item.addEventListener('mousedown', (e) => {
        e.preventDefault();
        choose(entry);
      });
      item.addEventListener('mousemove', () => highlight(index));
      return item;
    }));
    list.hidden = false;
    input.setAttribute('aria-expanded', 'true');
    highlight(0);
  }

  input.addEventListener('input', show);
  input.addEventListener('keydown', (e) => {
    if (list.hidden || !entries.length) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      const step = e.key === 'ArrowDown' ? 1 : -1;
      highlight((highlighted + step + entries.length) % entries.length);
    } else if ((e.key === 'Enter' || e.key === 'Tab') && highlighted >= 0) {
      choose(entries[highlighted]);
    } else if (e.key === 'Escape') {
      close();
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  });
  input.addEventListener('focus', () => clearTimeout(leaveTimer));
  input.addEventListener('blur', () => {
    clearTimeout(leaveTimer);
    leaveTimer = setTimeout(close, 100);
  });
  return { close };
}
