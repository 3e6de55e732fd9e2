// Recipients: the pure address helpers (splitting and parsing typed lists, the address check, the
// user's own addresses, Reply all, the one-line summary), the To/Cc/Bcc chip fields of the compose
// dialog and the expandable recipients block of the reader.
import { attachSuggestions } from './contacts.js';

// --- pure helpers ---

// The raw pieces of a typed list; separators inside quotes or angle brackets don't split. The last
// piece is what is still being typed (possibly empty).
export function splitRaw(text) {
  const source = String(text ?? '');
  const pieces = [];
  let current = '';
  let quoted = false;
  let angled = false;
  for (let i = 0; i < source.length; i += 1) {
    const c = source[i];
    if (quoted && c === '\\' && i + 1 < source.length) {
      current += c + source[i + 1];
      i += 1;
    } else if (c === '"' && !angled) {
      quoted = !quoted;
      current += c;
    } else if (c === '<' && !quoted) {
      angled = true;
      current += c;
    } else if (c === '>' && !quoted) {
      angled = false;
      current += c;
    } else if (!quoted && !angled && (c === ',' || c === ';' || c === '\n' || c === '\r')) {
      pieces.push(current);
      current = '';
    } else {
      current += c;
    }
  }
  pieces.push(current);
  return pieces;
}

export function parseOne(piece) {
  const text = String(piece ?? '').trim();
  const bracketed = /^(.*)<([^<>]*)>$/s.exec(text);
  if (bracketed) {
    let name = bracketed[1].trim();
    if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).replace(/\\(.)/g, '$1');
    const address = { email: bracketed[2].trim() };
    return name ? { name, ...address } : address;
  }
  return { email: text.replace(/^mailto:/i, '') };
}

export function splitAddressList(text) {
  const out = [];
  for (const raw of splitRaw(text)) {
    const piece = raw.trim();
    if (!piece) continue;
    const words = piece.split(/\s+/);
    if (words.length > 1 && !/[<>"]/.test(piece) && words.every((w) => w.includes('@'))) out.push(...words);
    else out.push(piece);
  }
  return out;
}

export function parseAddresses(text) {
  return splitAddressList(text).map(parseOne);
}

const LABEL = /^[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?$/u;

export function isValidEmail(address) {
  const text = String(address ?? '').trim();
  if (text.length > 254 || /\s/.test(text)) return false;
  const at = text.lastIndexOf('@');
  if (at < 0) return false;
  const local = text.slice(0, at);
  const labels = text.slice(at + 1).split('.');
  if (local.length < 1 || local.length > 64 || /[@<>()[\]\\,;:"]/.test(local)) return false;
  if (local.startsWith('.') || local.endsWith('.') || local.includes('..')) return false;
  if (labels.length < 2 || !labels.every((l) => l.length >= 1 && l.length <= 63 && LABEL.test(l))) return false;
  const last = labels[labels.length - 1];
  return /^\p{L}{2,}$/u.test(last) || /^xn--[a-z0-9-]+$/i.test(last);
}

export function formatAddress(address) {
  const email = address?.email ?? '';
  const name = address?.name ?? '';
  if (!name) return email;
  const shown = /[,;"<>]/.test(name) ? `"${name.replace(/["\\]/g, '\\$&')}"` : name;
  return `${shown} <${email}>`;
}

export function isCompleteToken(text) {
  const t = String(text ?? '').trim();
  if (/^[^\s<>"]+$/.test(t) && /.@./.test(t)) return true;
  return /<[^<>]+>$/.test(t) && ((t.match(/"/g) ?? []).length % 2 === 0);
}

function hostAlias(local, domain) {
  return domain.startsWith('mail.') ? `${local}@${domain.slice(5)}` : `${local}@mail.${domain}`;
}

export function ownAddressSet(addresses) {
  const own = new Set();
  for (const address of addresses ?? []) {
    const text = String(address ?? '').trim().toLowerCase();
    if (!text) continue;
    const at = text.lastIndexOf('@');
    own.add(text);
    if (at >= 0) own.add(hostAlias(text.slice(0, at), text.slice(at + 1)));
  }
  return own;
}

export function ownSet(addresses) {
  return new Set((addresses ?? []).map((a) => String(a ?? '').trim().toLowerCase()).filter(Boolean));
}

const keyOf = (address) => String(address?.email ?? '').trim().toLowerCase();

export function replyAllRecipients(email, own) {
  const mine = (a) => own.has(keyOf(a));
  let to = (email.replyTo?.length ? email.replyTo : email.from ?? []).filter((a) => keyOf(a));
  let cc = [...(email.to ?? []), ...(email.cc ?? [])];
  if (to.length && to.every(mine)) {
    to = (email.to ?? []).filter((a) => !mine(a));
    cc = email.cc ?? [];
  }
  const taken = new Set();
  const keepNew = (a) => {
    const key = keyOf(a);
    if (!key || own.has(key) || taken.has(key)) return false;
    taken.add(key);
    return true;
  };
  return { to: to.filter(keepNew), cc: cc.filter(keepNew) };
}

export function shortName(address, own) {
  const email = String(address?.email ?? '').trim();
  if (own?.has(email.toLowerCase())) return 'me';
  const name = String(address?.name ?? '').replace(/^["'\s]+|["'\s]+$/g, '');
  if (name && !name.includes('@')) {
    let part = name;
    const comma = name.indexOf(',');
    if (comma >= 0) part = name.slice(comma + 1).trim() || name.slice(0, comma).trim();
    const word = part.split(/\s+/).find(Boolean);
    if (word) return word;
  }
  const local = email.split('@')[0];
  return local || '(unknown)';
}

export function fullAddress(address, own, meLabel = false) {
  const email = String(address?.email ?? '').trim();
  const name = meLabel && own?.has(email.toLowerCase()) ? 'me' : String(address?.name ?? '').trim();
  return name ? `${name} <${email}>` : email;
}

export function showsBcc(email, own) {
  return Boolean(email.bcc?.length) && (email.from ?? []).some((a) => own?.has(keyOf(a)));
}

function distinctRecipients(email, own) {
  const lists = [email.to ?? [], email.cc ?? [], showsBcc(email, own) ? email.bcc ?? [] : []];
  const taken = new Set();
  const all = lists.flat().filter((a) => {
    const key = keyOf(a);
    if (!key || taken.has(key)) return false;
    taken.add(key);
    return true;
  });
  return [...all.filter((a) => own?.has(keyOf(a))), ...all.filter((a) => !own?.has(keyOf(a)))];
}

export function recipientSummary(email, own, max = 3, { empty = '' } = {}) {
  const people = distinctRecipients(email, own);
  const names = people.slice(0, max).map((a) => shortName(a, own));
  const more = Math.max(0, people.length - max);
  const text = people.length ? `to ${names.join(', ')}${more > 0 ? ` +${more}` : ''}` : empty;
  return { text, names, more, total: people.length, count: people.length };
}

export function recipientRows(email, own, dateText = '') {
  const rows = [];
  const row = (label, list, meLabel) => {
    if (list?.length) rows.push({ label, lines: list.map((a) => fullAddress(a, own, meLabel)) });
  };
  row('From', email.from, false);
  row('To', email.to, true);
  row('Cc', email.cc, true);
  if (showsBcc(email, own)) row('Bcc', email.bcc, true);
  const from = new Set((email.from ?? []).map(keyOf));
  if ((email.replyTo ?? []).some((a) => !from.has(keyOf(a)))) row('Reply to', email.replyTo, true);
  if (dateText) rows.push({ label: 'Date', lines: [dateText] });
  return rows;
}

// --- with the document ---

let panelCounter = 0;

export function recipientsBlock(email, { own = new Set(), date = null, max = 3 } = {}) {
  panelCounter += 1;
  const summary = recipientSummary(email, own, max);
  const dateText = date ? new Date(date).toLocaleString(undefined, {
    weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit',
  }) : '';
  const block = document.createElement('div');
  block.className = 'rcp';
  const line = document.createElement('div');
  line.className = 'rcp-line';
  const text = document.createElement('span');
  text.className = 'rcp-text';
  text.textContent = summary.count ? summary.text : 'to (no recipients)';
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'rcp-toggle';
  const panel = document.createElement('dl');
  panel.className = 'rcp-panel';
  panel.id = `rcp-panel-${panelCounter}`;
  panel.hidden = true;
  for (const { label, lines } of recipientRows(email, own, dateText)) {
    const term = document.createElement('dt');
    term.textContent = label;
    const description = document.createElement('dd');
    for (const value of lines) {
      const span = document.createElement('span');
      span.className = 'rcp-addr';
      span.textContent = value;
      description.append(span);
    }
    panel.append(term, description);
  }
  const show = (open) => {
    const label = open ? 'Hide recipients' : 'Show all recipients';
    toggle.textContent = open ? '▴' : '▾';
    toggle.setAttribute('aria-expanded', String(open));
    toggle.setAttribute('aria-label', label);
    toggle.title = label;
    panel.hidden = !open;
  };
  toggle.setAttribute('aria-controls', panel.id);
  show(false);
  toggle.addEventListener('click', (e) => {
    e.stopPropagation();
    show(panel.hidden);
  });
  line.append(text, toggle);
  block.append(line, panel);
  return block;
}

function chipTitle(address) {
  if (!isValidEmail(address.email)) return `Check this address: ${address.email || '(empty)'}. Click to edit.`;
  return `${address.name ? `${address.name} <${address.email}>` : address.email}. Click to edit.`;
}

// Turns an address box into a box of chips with suggestions: typing, pasting and the keys finish
// addresses into chips; an address that fails the check is a red chip that `invalid` names.
export function setupRecipientField(input, { suggest = () => [], onChange = () => {} } = {}) {
  const box = document.createElement('div');
  box.className = 'chips';
  input.replaceWith(box);
  box.append(input);
  input.classList.add('chip-input');
  input.removeAttribute('required');
  // An e-mail box trims its own text and keeps no caret position, which typing into chips needs.
  input.type = 'text';
  input.inputMode = 'email';
  input.setAttribute('autocapitalize', 'off');
  input.spellcheck = false;

  let chips = [];
  let armed = null;
  let leaveTimer = 0;

  const announce = () => {
    onChange();
    input.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const disarm = () => {
    armed?.node.classList.remove('armed');
    armed = null;
  };
  const keepFocus = (button) => button.addEventListener('mousedown', (e) => e.preventDefault());

  function removeChip(chip) {
    chip.node.remove();
    chips = chips.filter((c) => c !== chip);
    if (armed === chip) armed = null;
  }

  function makeChip(address) {
    const chip = { ...(address.name ? { name: address.name } : {}), email: address.email ?? '' };
    const node = document.createElement('span');
    node.className = isValidEmail(chip.email) ? 'chip' : 'chip bad';
    const label = document.createElement('button');
    label.type = 'button';
    label.className = 'chip-text';
    label.textContent = chip.name || chip.email;
    label.title = chipTitle(chip);
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'chip-x';
    remove.textContent = '×';
    remove.setAttribute('aria-label', `Remove ${chip.name || chip.email}`);
    keepFocus(label);
    keepFocus(remove);
    label.addEventListener('click', () => {
      commit();
      removeChip(chip);
      input.value = formatAddress(chip);
      input.focus();
      input.select();
      announce();
    });
    remove.addEventListener('click', () => {
      removeChip(chip);
      input.focus();
      announce();
    });
    node.append(label, remove);
    chip.node = node;
    return chip;
  }

  // Adds chips (before the text box, in order); answers how many were made.
  function addChips(addresses) {
    let made = 0;
    for (const address of addresses) {
      if (!address.email && !address.name) continue;
      const chip = makeChip(address);
      chips.push(chip);
      box.insertBefore(chip.node, input);
      made += 1;
    }
    if (made) disarm();
    return made;
  }

  function commit() {
    const text = input.value;
    if (!text.trim()) return false;
    input.value = '';
    const made = addChips(parseAddresses(text));
    if (made) announce();
    return made > 0;
  }

  input.addEventListener('input', () => {
    const pieces = splitRaw(input.value);
    let rest = pieces.pop();
    const finished = pieces.flatMap((p) => splitAddressList(p));
    if (/\s$/.test(rest) && isCompleteToken(rest)) {
      finished.push(...splitAddressList(rest));
      rest = '';
    }
    if (!finished.length) return;
    input.value = rest.replace(/^\s+/, '');
    if (addChips(finished.map(parseOne))) announce();
  });

  const suggestions = attachSuggestions(input, {
    suggest: (query, exclude) => suggest(query, new Set([...(exclude ?? []), ...chips.map((c) => c.email.toLowerCase())]), 6),
  }, {
    onChoose: (entry) => {
      input.value = '';
      if (addChips([{ name: entry.name, email: entry.email }])) announce();
    },
  });

  input.addEventListener('paste', (e) => {
    const pasted = e.clipboardData?.getData('text/plain') ?? '';
    if (!/[,;\n\r\s]/.test(pasted.trim())) return;
    e.preventDefault();
    const pieces = splitAddressList(`${input.value} ${pasted}`);
    let rest = '';
    if (pieces.length && !isCompleteToken(pieces[pieces.length - 1])) rest = pieces.pop();
    input.value = rest;
    if (addChips(pieces.map(parseOne))) announce();
  });

  input.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      commit();
      return;
    }
    if (e.key === 'Tab' && input.value.trim()) {
      commit();
      return;
    }
    if (e.key === 'Backspace') {
      if (input.value === '' && input.selectionStart === 0 && chips.length) {
        e.preventDefault();
        const last = chips[chips.length - 1];
        if (armed === last) {
          removeChip(last);
          announce();
        } else {
          disarm();
          armed = last;
          last.node.classList.add('armed');
        }
      }
      return;
    }
    disarm();
  });

  input.addEventListener('blur', () => {
    clearTimeout(leaveTimer);
    leaveTimer = setTimeout(() => {
      if (document.activeElement === input) return;
      if (input.value.trim()) commit();
      else disarm();
    }, 150);
  });

  box.addEventListener('mousedown', (e) => {
    if (e.target === box) {
      e.preventDefault();
      input.focus();
    }
  });

  const addresses = () => [...chips.map((c) => (c.name ? { name: c.name, email: c.email } : { email: c.email })),
    ...parseAddresses(input.value)];

  return {
    box,
    input,
    suggestions,
    addresses,
    invalid: () => addresses().filter((a) => !isValidEmail(a.email)).map((a) => a.email || a.name || '(empty)'),
    text: () => addresses().map(formatAddress).join(', '),
    set(value) {
      for (const chip of [...chips]) removeChip(chip);
      armed = null;
      input.value = '';
      addChips(Array.isArray(value) ? value : parseAddresses(value));
    },
    commit,
    focus: () => input.focus(),
  };
}

// What the set-up reads of the page context it receives.
setupRecipientField.needs = ['suggest', 'onChange'];
