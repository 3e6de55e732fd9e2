// The Notes section: small personal notes kept as one document in the account's file storage, listed,
// searched and edited in place. Changes save by themselves 800 ms after typing stops; a failed save
// keeps the text, says so and is tried again 5 s later.
import { $, el, iconButton, toast } from './ui.js';

export const SAVE_DELAY = 800;
export const RETRY_DELAY = 5000;
const DAY = 86400000;

// --- pure helpers ---

// "n", the creation time in base 36 and up to four random base-36 characters.
export function newNoteId(now = Date.now(), random = Math.random) {
  return `n${now.toString(36)}${random().toString(36).slice(2, 6)}`;
}

export function newNote(now = Date.now(), random = Math.random) {
  return { id: newNoteId(now, random), text: '', created: now, updated: now };
}

export function noteTitle(note) {
  const first = String(note?.text ?? '').trim().split('\n')[0].trim();
  return first ? first.slice(0, 80) : 'New note';
}

export function notePreview(note) {
  const lines = String(note?.text ?? '').trim().split('\n').slice(1);
  return lines.map((line) => line.trim()).filter(Boolean).join(' ').trim().slice(0, 140);
}

export const isBlank = (note) => !String(note?.text ?? '').trim();

// The notes of a stored document that are note records; anything else is dropped.
export function readNotes(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  const seen = new Set();
  for (const n of list) {
    if (!n || typeof n !== 'object' || typeof n.id !== 'string' || typeof n.text !== 'string' || seen.has(n.id)) continue;
    seen.add(n.id);
    const created = Number.isFinite(n.created) ? n.created : 0;
    out.push({ id: n.id, text: n.text, created, updated: Number.isFinite(n.updated) ? n.updated : created });
  }
  return out;
}

// The notes whose text holds the search text (lower-cased, not trimmed), newest edit first.
export function listNotes(notes, filter = '') {
  const q = String(filter ?? '').toLowerCase();
  return notes.filter((n) => !q || n.text.toLowerCase().includes(q)).sort((a, b) => b.updated - a.updated);
}

// Today: the time; otherwise day and short month, with the year when it is not this year.
export function timeText(ms, now = Date.now(), locale = undefined) {
  const when = new Date(ms);
  const today = new Date(now);
  if (when.toDateString() === today.toDateString()) {
    return when.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  }
  const options = { day: 'numeric', month: 'short' };
  if (when.getFullYear() !== today.getFullYear()) options.year = 'numeric';
  return when.toLocaleDateString(locale, options);
}

// The saving of the notes: one save at a time, `delay` after the last change; a failure marks the
// notes unsaved again and tries once more `retry` later; changes made during a save are saved right
// after it. `save(list)` stores the list `snapshot()` answers; `status(text)` and `failed(error)`
// report. Timers come from `timers` so tests can drive them.
export class NoteSaver {
  constructor({ save, snapshot, status = () => {}, failed = () => {}, delay = SAVE_DELAY, retry = RETRY_DELAY, timers = globalThis }) {
    Object.assign(this, { save, snapshot, status, failed, delay, retry, timers });
    this.dirty = false;
    this.timer = null;
    this.running = null;
    this.generation = 0;
  }

  #arm(ms) {
    this.#stop();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.flush();
    }, ms);
  }

  #stop() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  schedule() {
    this.dirty = true;
    this.status('· Saving…');
    this.#arm(this.delay);
  }

  async flush() {
    this.#stop();
    const generation = this.generation;
    while (this.running) await this.running;
    if (!this.dirty || generation !== this.generation) return;
    this.dirty = false;
    const list = this.snapshot();
    let ok = true;
    this.running = (async () => {
      try {
        await this.save(list);
      } catch (error) {
        ok = false;
        if (generation !== this.generation) return;
        this.dirty = true;
        this.status('· Not saved yet');
        this.failed(error);
        this.#arm(this.retry);
      }
    })();
    await this.running;
    this.running = null;
    if (!ok || generation !== this.generation) return;
    if (this.dirty) await this.flush();
    else this.status('· Saved');
  }

  // Forgets unsaved changes and the timer; a save under way finishes but reports nothing.
  reset() {
    this.#stop();
    this.dirty = false;
    this.generation += 1;
  }
}

// --- the section ---

export function setupNotes({ jmap, guarded, ask }) {
  const view = { notes: [], loaded: false, openId: null, filter: '' };
  const section = $('notes');
  const saver = new NoteSaver({
    save: (list) => jmap().saveNotes(list),
    snapshot: () => view.notes.filter((n) => !isBlank(n)).map((n) => ({ ...n })),
    status: (text) => {
      $('note-status').textContent = text;
    },
    failed: (error) => toast(error?.message || 'Your note could not be saved. It will retry.'),
  });

  const openNote = () => view.notes.find((n) => n.id === view.openId) ?? null;

  function draw() {
    const shown = listNotes(view.notes, view.filter);
    $('notes-count').textContent = view.notes.length ? String(view.notes.length) : '';
    $('notes-list').replaceChildren(...shown.map((note) => {
      const preview = notePreview(note);
      return el('li', {},
        el('button', { type: 'button', class: 'note-item', 'data-id': note.id, onclick: () => open(note.id) },
          el('strong', {}, noteTitle(note)),
          el('span', { class: 'note-sub' }, el('time', {}, timeText(note.updated)), preview ? ` ${preview}` : null)));
    }));
    const empty = $('notes-empty');
    empty.hidden = shown.length > 0;
    empty.textContent = view.filter ? 'No notes match your search.' : 'No notes yet. Tap New note to write one. Only you can see your notes.';
  }

  function open(id) {
    const note = view.notes.find((n) => n.id === id);
    if (!note) return;
    view.openId = id;
    $('note-text').value = note.text;
    $('note-meta').textContent = `Edited ${timeText(note.updated)}`;
    $('note-status').textContent = '';
    section.classList.add('editing');
    $('note-text').focus();
  }

  function close() {
    const note = openNote();
    if (!note) return false;
    view.openId = null;
    section.classList.remove('editing');
    if (isBlank(note)) {
      view.notes = view.notes.filter((n) => n !== note);
      saver.schedule();
    }
    saver.flush();
    draw();
    return true;
  }

  iconButton($('notes-new'), 'plus');
  iconButton($('note-back'), 'left');
  iconButton($('note-delete'), 'trash');
  $('notes-new').addEventListener('click', () => {
    const note = newNote();
    view.notes.push(note);
    open(note.id);
  });
  $('notes-search').addEventListener('input', () => {
    view.filter = $('notes-search').value;
    draw();
  });
  $('note-text').addEventListener('input', () => {
    const note = openNote();
    if (!note) return;
    note.text = $('note-text').value;
    note.updated = Date.now();
    $('note-meta').textContent = `Edited ${timeText(note.updated)}`;
    saver.schedule();
  });
  $('note-back').addEventListener('click', () => close());
  $('note-delete').addEventListener('click', () => {
    const note = openNote();
    if (!note || !ask('Delete this note?')) return;
    view.notes = view.notes.filter((n) => n !== note);
    view.openId = null;
    section.classList.remove('editing');
    saver.schedule();
    draw();
    toast('Note deleted');
  });
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && saver.dirty) saver.flush();
  });

  return {
    async show() {
      if (!view.loaded) {
        await guarded(async () => {
          const notes = readNotes(await jmap().notes());
          // A note made while the first load ran stays.
          const known = new Set(notes.map((n) => n.id));
          view.notes = [...notes, ...view.notes.filter((n) => !known.has(n.id))];
          view.loaded = true;
        });
      }
      draw();
    },
    back: () => close(),
    reset() {
      saver.reset();
      Object.assign(view, { notes: [], loaded: false, openId: null, filter: '' });
      section.classList.remove('editing');
      $('notes-search').value = '';
      $('note-status').textContent = '';
    },
    // For tests and the shell: whether changes wait to be saved.
    pending: () => saver.dirty || Boolean(saver.running),
  };
}

// What the set-up reads of the page context it receives.
setupNotes.needs = ['jmap', 'guarded', 'ask'];
