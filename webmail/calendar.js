// The Calendar section: a month grid, the chosen day's agenda, the task list and one dialog for
// events and tasks, all stored as calendar events of the hosted account (a task is an event with the
// keyword `task`, and `done` once ticked off). Days and times are the device's local ones; all-day
// dates are read from the entry's own date so they land on the same cell in every time zone.
import { $, el, icon, iconButton, toast } from './ui.js';

export const DAY = 86400000;
export const TZ = (() => {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'Africa/Nairobi';
  } catch {
    return 'Africa/Nairobi';
  }
})();

export const REMINDERS = [
  ['', 'No reminder'],
  ['PT0S', 'At the time'],
  ['-PT5M', '5 minutes before'],
  ['-PT15M', '15 minutes before'],
  ['-PT30M', '30 minutes before'],
  ['-PT1H', '1 hour before'],
  ['-P1D', '1 day before'],
];

export const REPEATS = [
  ['', 'Does not repeat'],
  ['daily', 'Every day'],
  ['weekly', 'Every week'],
  ['monthly', 'Every month'],
  ['yearly', 'Every year'],
];

const NO_CALENDAR = 'This account has no calendar yet. Ask your administrator to enable calendars.';

// --- pure helpers: durations, local days and spans ---

export function durationMs(text) {
  const m = /^(-)?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/.exec(String(text ?? ''));
  if (!m || text === 'P' || /T$/.test(text)) return 0;
  const [, minus, w = 0, d = 0, h = 0, mi = 0, s = 0] = m;
  const ms = ((+w * 7 + +d) * 24 * 3600 + +h * 3600 + +mi * 60 + +s) * 1000;
  return minus ? -ms : ms;
}

export function durationText(ms) {
  if (ms % DAY === 0 && ms > 0) return `P${ms / DAY}D`;
  const minutes = Math.round(ms / 60000);
  return `PT${Math.floor(minutes / 60)}H${minutes % 60}M`;
}

const pad = (n) => String(n).padStart(2, '0');

export function localDate(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function localTime(ms) {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// Local midnight of a "YYYY-MM-DD" text (or of the day of a time), `days` later.
export function dayOf(value, days = 0) {
  if (typeof value === 'string') {
    const [y, m, d] = value.slice(0, 10).split('-').map(Number);
    return new Date(y, m - 1, d + days).getTime();
  }
  const d = new Date(value);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days).getTime();
}

// A local date-time text ("YYYY-MM-DDTHH:MM[:SS]") on this device's clock.
function readLocal(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(String(text ?? ''));
  if (!m) return NaN;
  return new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0)).getTime();
}

export const isTask = (e) => Boolean(e?.keywords?.task);
export const isDone = (e) => Boolean(e?.keywords?.done);
export const masterId = (e) => e.baseEventId || e.id;
export const repeats = (e) => Boolean(e.repeats || e.recurrenceRule);

// From and to (milliseconds) and whether the entry takes whole days.
export function spanOf(entry) {
  if (entry.showWithoutTime) {
    const from = dayOf(String(entry.start ?? ''));
    const days = Math.max(1, Math.round((entry.duration ? durationMs(entry.duration) : DAY) / DAY));
    return { from, to: dayOf(String(entry.start), days), allDay: true };
  }
  const from = entry.utcStart ? Date.parse(entry.utcStart) : readLocal(entry.start);
  const to = entry.utcEnd ? Date.parse(entry.utcEnd) : from + durationMs(entry.duration);
  return { from, to, allDay: false };
}

// Whether a span falls on the local day starting at `midnight`.
export function fallsOn(span, midnight) {
  const next = dayOf(midnight, 1);
  return span.from < next && (span.to > midnight || (span.to === span.from && span.from >= midnight));
}

// The Monday on or before the first of the month that `month` (any time in it) is in.
export function gridStart(month) {
  const d = new Date(month);
  const first = new Date(d.getFullYear(), d.getMonth(), 1);
  return new Date(first.getFullYear(), first.getMonth(), 1 - ((first.getDay() + 6) % 7)).getTime();
}

export function gridDays(month) {
  const start = gridStart(month);
  return Array.from({ length: 42 }, (_, i) => dayOf(start, i));
}

// The entries on a day, all-day ones first, then by start.
export function entriesOn(entries, midnight) {
  return entries.map((e) => ({ e, s: spanOf(e) })).filter(({ s }) => fallsOn(s, midnight))
    .sort((a, b) => (b.s.allDay - a.s.allDay) || (a.s.from - b.s.from)).map(({ e }) => e);
}

// The tasks of the task source and the month, each series once (the first seen wins), open ones by
// start, then at most five done ones, newest first.
export function taskList(source, month) {
  const seen = new Set();
  const tasks = [];
  for (const e of [...source, ...month]) {
    if (!isTask(e) || seen.has(masterId(e))) continue;
    seen.add(masterId(e));
    tasks.push(e);
  }
  const from = (e) => spanOf(e).from;
  const open = tasks.filter((e) => !isDone(e)).sort((a, b) => from(a) - from(b));
  const done = tasks.filter(isDone).sort((a, b) => from(b) - from(a)).slice(0, 5);
  return [...open, ...done];
}

export function isOverdue(entry, now = Date.now()) {
  if (isDone(entry)) return false;
  const span = spanOf(entry);
  return span.allDay ? span.from < dayOf(now) : span.from < now;
}

const shortTime = (ms, locale) => new Date(ms).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });

// The time line of a row of the day's list.
export function whenText(entry, locale) {
  const span = spanOf(entry);
  if (span.allDay) return isTask(entry) ? 'Due today' : 'All day';
  if (isTask(entry)) return `Due ${shortTime(span.from, locale)}`;
  return `${shortTime(span.from, locale)} – ${shortTime(span.to, locale)}`;
}

// The due line of a row of the task list.
export function dueText(entry, now = Date.now(), locale = undefined) {
  const span = spanOf(entry);
  let text;
  if (dayOf(span.from) === dayOf(now)) text = span.allDay ? 'Today' : `Today ${shortTime(span.from, locale)}`;
  else {
    text = new Date(span.from).toLocaleDateString(locale, { weekday: 'short', day: 'numeric', month: 'short' });
    if (!span.allDay) text += ` ${shortTime(span.from, locale)}`;
  }
  return isOverdue(entry, now) ? `Overdue · ${text}` : text;
}

// --- pure helpers: the editor ---

// The editor's fields for a new entry.
export function newForm(kind = 'event', date, now = Date.now()) {
  const hour = (new Date(now).getHours() + 1) % 24;
  return {
    kind, title: '', allDay: kind === 'task', date, start: `${pad(hour)}:00`, end: `${pad((hour + 1) % 24)}:00`, length: 60,
    lastDay: date, location: '', notes: '', repeat: '', reminder: kind === 'task' ? '' : '-PT15M', done: false,
  };
}

// The editor's fields for an existing entry (the series for an occurrence).
export function formOf(entry) {
  const span = spanOf(entry);
  return {
    kind: isTask(entry) ? 'task' : 'event',
    title: String(entry.title ?? ''),
    allDay: span.allDay,
    date: localDate(span.from),
    start: localTime(span.from),
    end: localTime(span.to),
    length: Math.max(15, Math.round((span.to - span.from) / 60000)),
    lastDay: localDate(dayOf(span.to, -1)),
    location: String(Object.values(entry.locations ?? {})[0]?.name ?? ''),
    notes: String(entry.description ?? ''),
    repeat: entry.recurrenceRule?.frequency ?? '',
    reminder: Object.values(entry.alerts ?? {})[0]?.trigger?.offset ?? '',
    done: isDone(entry),
  };
}

const minutesOf = (hhmm) => {
  const m = /^(\d{2}):(\d{2})/.exec(String(hhmm ?? ''));
  return m ? +m[1] * 60 + +m[2] : null;
};
const hhmm = (minutes) => `${pad(Math.floor((((minutes % 1440) + 1440) % 1440) / 60))}:${pad((((minutes % 1440) + 1440) % 1440) % 60)}`;

// A moved start time moves the end time by the remembered length.
export function endAfter(start, length) {
  const m = minutesOf(start);
  return m === null ? '' : hhmm(m + length);
}

// The remembered length after the end time changed, when it is later than the start.
export function lengthAfter(start, end, length) {
  const s = minutesOf(start);
  const e = minutesOf(end);
  return s !== null && e !== null && e > s ? e - s : length;
}

// The properties a save writes, or `error`. `editing` is the entry being edited (or null).
export function eventProperties(form, { editing = null, tz = TZ } = {}) {
  const task = form.kind === 'task';
  const title = String(form.title ?? '').trim();
  if (!title) return { error: task ? 'Give the task a name.' : 'Give the event a title.' };
  if (!form.date) return { error: 'Choose a date.' };
  const props = { title, description: String(form.notes ?? '').trim() || null };
  if (form.allDay) {
    const last = task ? form.date : (form.lastDay || form.date);
    const days = Math.round((dayOf(last) - dayOf(form.date)) / DAY) + 1;
    if (days < 1) return { error: 'The event ends before it starts.' };
    Object.assign(props, { start: `${form.date}T00:00:00`, duration: `P${days}D`, showWithoutTime: true, timeZone: null });
  } else {
    const start = minutesOf(form.start);
    if (start === null) return { error: 'Choose a start time.' };
    let length = 30;
    if (!task) {
      const end = minutesOf(form.end) ?? start;
      length = end - start;
      if (length <= 0) length += 24 * 60;
    }
    Object.assign(props, {
      start: `${form.date}T${hhmm(start)}:00`, duration: durationText(length * 60000), showWithoutTime: false, timeZone: tz,
    });
  }
  const location = String(form.location ?? '').trim();
  props.locations = !task && location ? { l1: { '@type': 'Location', name: location } } : null;
  props.recurrenceRule = !task && form.repeat ? { '@type': 'RecurrenceRule', frequency: form.repeat } : null;
  props.alerts = form.reminder
    ? { a1: { '@type': 'Alert', trigger: { '@type': 'OffsetTrigger', offset: form.reminder }, action: 'display' } }
    : null;
  if (task) props.keywords = form.done ? { task: true, done: true } : { task: true };
  else props.keywords = editing && !isTask(editing) ? (editing.keywords ?? null) : null;
  props.freeBusyStatus = task ? 'free' : 'busy';
  return { props };
}

// A new entry's object: the properties without nulls, in the chosen calendar.
export function createObject(props, calendarId) {
  const out = Object.fromEntries(Object.entries(props).filter(([, v]) => v !== null));
  return { ...out, calendarIds: { [calendarId]: true } };
}

export function chooseCalendar(calendars) {
  const writable = calendars.filter((c) => c?.myRights?.mayWriteAll !== false);
  const chosen = writable.find((c) => c.isDefault) ?? writable[0];
  if (!chosen) throw new Error(NO_CALENDAR);
  return chosen.id;
}

// --- the section ---

export function setupCalendar({ jmap, guarded, ask }) {
  const today = () => dayOf(Date.now());
  const view = { month: dayOf(new Date(new Date().getFullYear(), new Date().getMonth(), 1).getTime()), day: today(), entries: [], tasks: [], loaded: false, calendarId: null };
  const section = $('calendar');
  const dialog = $('event-dialog');
  let form = null;
  let editing = null;
  let loads = 0;

  const monthOf = (ms) => new Date(new Date(ms).getFullYear(), new Date(ms).getMonth(), 1).getTime();

  async function calendarId() {
    if (!view.calendarId) view.calendarId = chooseCalendar(await jmap().calendars());
    return view.calendarId;
  }

  async function load() {
    const ticket = ++loads;
    await guarded(async () => {
      await calendarId();
      const start = gridStart(view.month);
      const client = jmap();
      const [entries, source] = await Promise.all([
        client.events(dayOf(start, -1), dayOf(start, 43)),
        client.events(dayOf(Date.now(), -120), dayOf(Date.now(), 360), { expand: false }).catch(() => []),
      ]);
      if (ticket !== loads) return;
      view.entries = entries;
      view.tasks = taskList(source, entries);
      view.loaded = true;
      render();
    });
  }

  const label = (ms, options) => new Date(ms).toLocaleDateString(undefined, options);

  function render() {
    $('cal-title').textContent = label(view.month, { month: 'long', year: 'numeric' });
    const grid = $('cal-grid');
    const heads = gridDays(view.month).slice(0, 7).map((d) => el('div', { class: 'cal-dow', 'aria-hidden': 'true' }, label(d, { weekday: 'short' })));
    const month = new Date(view.month).getMonth();
    const cells = gridDays(view.month).map((day) => {
      const items = entriesOn(view.entries, day);
      const classes = ['cal-cell'];
      if (new Date(day).getMonth() !== month) classes.push('other');
      if (day === today()) classes.push('today');
      if (day === view.day) classes.push('selected');
      let name = label(day, { weekday: 'long', day: 'numeric', month: 'long' });
      if (items.length) name += `, ${items.length} item${items.length === 1 ? '' : 's'}`;
      const chips = items.slice(0, 3).map((e) => el('span', {
        class: `cal-chip${isTask(e) ? ' task' : ''}${isDone(e) ? ' done' : ''}`,
      }, e.title || '(no title)'));
      if (items.length > 3) chips.push(el('span', { class: 'cal-more' }, `+${items.length - 3}`));
      const dots = items.slice(0, 4).map((e) => el('i', isTask(e) ? { class: 'task' } : {}));
      return el('button', {
        type: 'button', class: classes.join(' '), 'data-date': localDate(day), 'aria-label': name,
        onclick: () => chooseDay(day),
        ondblclick: () => openNew('event', localDate(day)),
      }, el('span', { class: 'cal-num' }, String(new Date(day).getDate())),
      el('span', { class: 'cal-chips', 'aria-hidden': 'true' }, ...chips),
      el('span', { class: 'cal-dots', 'aria-hidden': 'true' }, ...dots));
    });
    grid.replaceChildren(...heads, ...cells);

    $('cal-day-title').textContent = view.day === today()
      ? `Today, ${label(view.day, { day: 'numeric', month: 'long' })}`
      : label(view.day, { weekday: 'long', day: 'numeric', month: 'long' });
    const dayItems = entriesOn(view.entries, view.day);
    $('cal-day-list').replaceChildren(...dayItems.map((e) => row(e, whenText(e))));
    $('cal-day-empty').hidden = dayItems.length > 0;
    $('cal-task-list').replaceChildren(...view.tasks.map((e) => row(e, dueText(e), true)));
    $('cal-task-empty').hidden = view.tasks.length > 0;
  }

  function row(entry, when, inTaskList = false) {
    const task = isTask(entry);
    const done = isDone(entry);
    const overdue = inTaskList && isOverdue(entry);
    const title = entry.title || '(no title)';
    const classes = ['cal-item'];
    if (task) classes.push('task');
    if (done) classes.push('done');
    if (overdue) classes.push('overdue');
    let lead;
    if (task) {
      lead = el('input', { type: 'checkbox', class: 'cal-check', 'aria-label': `Mark "${title}" ${done ? 'not done' : 'done'}` });
      lead.checked = done;
      lead.addEventListener('change', () => tick(entry, lead.checked));
    } else lead = el('span', { class: 'cal-bar', 'aria-hidden': 'true' });
    const location = Object.values(entry.locations ?? {})[0]?.name;
    return el('li', { class: classes.join(' ') }, lead,
      el('button', { type: 'button', class: 'cal-item-body', onclick: () => openEntry(entry) },
        el('strong', {}, title),
        el('span', { class: 'cal-when' }, icon('clock', 14), el('span', {}, when), repeats(entry) ? icon('repeat', 14) : null),
        location ? el('span', { class: 'cal-where' }, icon('pin', 14), el('span', {}, location)) : null));
  }

  function chooseDay(day) {
    view.day = day;
    if (monthOf(day) !== view.month) {
      view.month = monthOf(day);
      load();
    } else render();
  }

  function showMonth(month, day) {
    view.month = month;
    view.day = day;
    return load();
  }

  async function tick(entry, done) {
    await guarded(async () => {
      await jmap().saveEvent(masterId(entry), { 'keywords/done': done ? true : null });
      toast(done ? 'Task done. Nice work!' : 'Task reopened');
    });
    await load();
  }

  // --- the editor ---

  const kindButtons = [...dialog.querySelectorAll('[data-kind-btn]')];
  $('ev-repeat').replaceChildren(...REPEATS.map(([value, text]) => el('option', { value }, text)));
  $('ev-reminder').replaceChildren(...REMINDERS.map(([value, text]) => el('option', { value }, text)));

  function fill(f) {
    form = { ...f };
    $('ev-title').value = f.title;
    $('ev-allday').checked = f.allDay;
    $('ev-date').value = f.date;
    $('ev-start').value = f.start;
    $('ev-end').value = f.end;
    $('ev-end-date').value = f.lastDay;
    $('ev-location').value = f.location;
    $('ev-notes').value = f.notes;
    $('ev-repeat').value = f.repeat;
    $('ev-reminder').value = REMINDERS.some(([v]) => v === f.reminder) ? f.reminder : '';
    $('ev-done').checked = f.done;
    setKind(f.kind);
  }

  function setKind(kind) {
    form.kind = kind;
    dialog.setAttribute('data-kind', kind);
    for (const b of kindButtons) b.setAttribute('aria-pressed', String(b.getAttribute('data-kind-btn') === kind));
    $('ev-title').placeholder = kind === 'task' ? 'What needs doing?' : 'Event title';
    $('ev-date-label').textContent = kind === 'task' ? 'Due' : 'Date';
    layout();
  }

  function layout() {
    const task = form.kind === 'task';
    const allDay = $('ev-allday').checked;
    $('ev-start').hidden = allDay;
    $('ev-end-row').hidden = task || allDay;
    $('ev-end-date-row').hidden = task || !allDay;
    $('ev-delete').hidden = !editing;
    $('ev-done-row').hidden = !editing || !task;
  }

  function openDialog(f, heading) {
    $('ev-error').hidden = true;
    $('ev-save').disabled = false;
    fill(f);
    $('ev-title-head').textContent = heading;
    if (!dialog.open) dialog.showModal();
    $('ev-title').focus();
  }

  function openNew(kind = 'event', date = localDate(view.day)) {
    editing = null;
    openDialog(newForm(kind, date), kind === 'task' ? 'New task' : 'New event');
  }

  async function openEntry(entry) {
    let target = entry;
    if (entry.baseEventId) {
      target = null;
      await guarded(async () => {
        target = await jmap().getEvent(entry.baseEventId);
      });
      if (!target) return;
    }
    editing = target;
    const f = formOf(target);
    openDialog(f, f.kind === 'task' ? 'Edit task' : 'Edit event');
  }

  function values() {
    return {
      ...form,
      title: $('ev-title').value,
      allDay: $('ev-allday').checked,
      date: $('ev-date').value,
      start: $('ev-start').value,
      end: $('ev-end').value,
      lastDay: $('ev-end-date').value,
      location: $('ev-location').value,
      notes: $('ev-notes').value,
      repeat: $('ev-repeat').value,
      reminder: $('ev-reminder').value,
      done: $('ev-done').checked,
    };
  }

  function showError(text) {
    $('ev-error').textContent = text;
    $('ev-error').hidden = false;
  }

  for (const b of kindButtons) b.addEventListener('click', () => setKind(b.getAttribute('data-kind-btn')));
  $('ev-allday').addEventListener('change', layout);
  $('ev-start').addEventListener('change', () => {
    $('ev-end').value = endAfter($('ev-start').value, form.length);
  });
  $('ev-end').addEventListener('change', () => {
    form.length = lengthAfter($('ev-start').value, $('ev-end').value, form.length);
  });
  for (const id of ['ev-close', 'ev-cancel']) $(id).addEventListener('click', () => dialog.close());

  $('event-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const f = values();
    const { error, props } = eventProperties(f, { editing });
    if (error) return showError(error);
    $('ev-save').disabled = true;
    try {
      const wasEditing = Boolean(editing);
      if (editing) await jmap().saveEvent(editing.id, props);
      else await jmap().saveEvent(null, createObject(props, await calendarId()));
      dialog.close();
      toast(wasEditing ? 'Saved' : f.kind === 'task' ? 'Task added' : 'Event added');
      const day = dayOf(f.date);
      await showMonth(monthOf(day), day);
    } catch (err) {
      showError(err?.message || 'The calendar did not save this.');
    } finally {
      $('ev-save').disabled = false;
    }
  });

  $('ev-delete').addEventListener('click', async () => {
    const entry = editing;
    if (!entry) return;
    const noun = isTask(entry) ? 'task' : 'event';
    const question = entry.recurrenceRule ? `Delete every occurrence of this ${noun}?` : `Delete this ${noun}?`;
    if (!ask(question)) return;
    await guarded(async () => {
      await jmap().deleteEvent(entry.id);
      dialog.close();
      toast(noun === 'task' ? 'Task deleted' : 'Event deleted');
      await load();
    });
  });

  // --- navigation ---

  const step = (months) => {
    const d = new Date(view.month);
    const month = new Date(d.getFullYear(), d.getMonth() + months, 1).getTime();
    return showMonth(month, month);
  };
  iconButton($('cal-new-task'), 'task');
  iconButton($('cal-new-event'), 'plus');
  $('cal-prev').addEventListener('click', () => step(-1));
  $('cal-next').addEventListener('click', () => step(1));
  $('cal-today').addEventListener('click', () => showMonth(monthOf(Date.now()), today()));
  $('cal-new-event').addEventListener('click', () => openNew('event'));
  $('cal-new-task').addEventListener('click', () => openNew('task', localDate(today())));
  $('cal-empty-add').addEventListener('click', () => openNew('event', localDate(view.day)));
  $('cal-empty-task').addEventListener('click', () => openNew('task', localDate(view.day)));
  let touch = null;
  $('cal-grid').addEventListener('touchstart', (e) => {
    touch = e.touches.length === 1 ? { x: e.touches[0].clientX, y: e.touches[0].clientY } : null;
  }, { passive: true });
  $('cal-grid').addEventListener('touchend', (e) => {
    const t = e.changedTouches[0];
    if (!touch || !t) return;
    const dx = t.clientX - touch.x;
    const dy = t.clientY - touch.y;
    touch = null;
    if (Math.abs(dx) > 60 && Math.abs(dx) > Math.abs(dy)) step(dx < 0 ? 1 : -1);
  });

  return {
    async show() {
      section.hidden = false;
      await load();
    },
    refresh() {
      if (view.loaded && !section.hidden) return load();
      return undefined;
    },
    reset() {
      loads += 1;
      Object.assign(view, { entries: [], tasks: [], loaded: false, calendarId: null });
    },
    newEvent: (kind, date) => openNew(kind, date),
  };
}

// What the set-up reads of the page context it receives.
setupCalendar.needs = ['jmap', 'guarded', 'ask'];
