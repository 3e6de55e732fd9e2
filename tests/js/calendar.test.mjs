// Calendar: durations, the month grid and the days entries fall on under several time zones (one
// run of calendar.cases.mjs per zone, since a process reads its zone once), the task list, the due
// texts, the editor's fields and the properties a save writes (a new entry leaves nulls out, an
// update sends them to clear what was there).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chooseCalendar, createObject, dueText, durationMs, durationText, endAfter, eventProperties, formOf, gridStart,
  isOverdue, lengthAfter, localDate, newForm, taskList, whenText,
} from '../../webmail/calendar.js';

test('durations', () => {
  const cases = [
    ['PT1H30M', 5400000], ['P1D', 86400000], ['P1W', 7 * 86400000], ['P1DT2H', 93600000], ['-PT15M', -900000],
    ['PT0S', 0], ['PT45S', 45000], ['P', 0], ['PT', 0], ['1H', 0], ['PT1.5H', 0], ['', 0], [undefined, 0],
  ];
  for (const [text, ms] of cases) assert.equal(durationMs(text), ms, String(text));
  const back = [[90 * 60000, 'PT1H30M'], [30 * 60000, 'PT0H30M'], [86400000, 'P1D'], [3 * 86400000, 'P3D'], [24 * 60 * 60000 + 60000, 'PT24H1M'], [89.6 * 60000, 'PT1H30M']];
  for (const [ms, text] of back) assert.equal(durationText(ms), text);
});

const ZONES = {
  'UTC': { acrossTheChange: ['2026-03-08'], zeroLength: ['2026-03-10'] },
  'Africa/Nairobi': { acrossTheChange: ['2026-03-08'], zeroLength: ['2026-03-10'] },
  'America/Los_Angeles': { acrossTheChange: ['2026-03-08'], zeroLength: ['2026-03-09'] },
  'Pacific/Kiritimati': { acrossTheChange: ['2026-03-08', '2026-03-09'], zeroLength: ['2026-03-10'] },
  'Europe/London': { acrossTheChange: ['2026-03-08'], zeroLength: ['2026-03-10'] },
};

test('the grid and the days entries fall on, in five time zones', () => {
  const script = new URL('./calendar.cases.mjs', import.meta.url).pathname;
  for (const [zone, timed] of Object.entries(ZONES)) {
    const out = JSON.parse(execFileSync(process.execPath, [script], { env: { ...process.env, TZ: zone } }));
    assert.deepEqual(out.grid, ['2026-02-23', '2026-04-05', 42], `${zone}: a month starting on a Sunday starts its grid on the Monday before`);
    assert.deepEqual(out.falls, {
      allDayOnTheFirst: ['2026-03-01'],
      threeDays: ['2026-03-27', '2026-03-28', '2026-03-29'],
      allDayNoDuration: ['2026-03-31'],
      localOnly: ['2026-03-29'],
      ...timed,
    }, zone);
  }
});

test('grid starts', () => {
  const cases = [[2026, 5, '2026-06-01'], [2026, 2, '2026-02-23'], [2026, 1, '2026-01-26'], [2027, 1, '2027-02-01']];
  for (const [y, m, start] of cases) assert.equal(localDate(gridStart(new Date(y, m, 20).getTime())), start);
});

const NOW = new Date(2026, 5, 17, 10, 0).getTime();
const allDay = (date, extra = {}) => ({ start: `${date}T00:00:00`, duration: 'P1D', showWithoutTime: true, ...extra });
const timed = (date, hhmm, duration, extra = {}) => ({ start: `${date}T${hhmm}:00`, duration, showWithoutTime: false, ...extra });
const task = { task: true };
const done = { task: true, done: true };

test('the task list: each series once, open by start, at most five done ones, newest first', () => {
  const source = [
    { id: 's', title: 'Series', recurrenceRule: { frequency: 'weekly' }, keywords: task, ...allDay('2026-06-20') },
    { id: 'late', keywords: task, ...allDay('2026-06-18') },
    ...[1, 2, 3, 4, 5, 6].map((d) => ({ id: `d${d}`, keywords: done, ...allDay(`2026-06-0${d}`) })),
    { id: 'ev', ...allDay('2026-06-01') },
  ];
  const month = [
    { id: 's_1', baseEventId: 's', keywords: task, ...allDay('2026-06-27') },
    { id: 'early', keywords: task, ...timed('2026-06-16', '09:00', 'PT30M') },
  ];
  assert.deepEqual(taskList(source, month).map((e) => e.id), ['early', 'late', 's', 'd6', 'd5', 'd4', 'd3', 'd2']);
  assert.deepEqual(taskList([], month).map((e) => e.id), ['early', 's_1'], 'without the task source, the month\'s tasks');
});

test('due and time texts', () => {
  const cases = [
    // entry, due text in the task list, time text in the day's list
    [{ keywords: task, ...allDay('2026-06-17') }, 'Today', 'Due today'],
    [{ keywords: task, ...timed('2026-06-17', '15:30', 'PT30M') }, 'Today 15:30', 'Due 15:30'],
    [{ keywords: task, ...timed('2026-06-17', '09:30', 'PT30M') }, 'Overdue · Today 9:30', 'Due 9:30'],
    [{ keywords: task, ...allDay('2026-06-16') }, 'Overdue · Tue 16 Jun', 'Due today'],
    [{ keywords: done, ...allDay('2026-06-16') }, 'Tue 16 Jun', 'Due today'],
    [{ keywords: task, ...timed('2026-06-19', '08:05', 'PT30M') }, 'Fri 19 Jun 8:05', 'Due 8:05'],
    [timed('2026-06-19', '23:00', 'PT2H'), 'Fri 19 Jun 23:00', '23:00 – 1:00'],
    [allDay('2026-06-19'), 'Fri 19 Jun', 'All day'],
  ];
  for (const [entry, due, when] of cases) {
    assert.equal(dueText(entry, NOW, 'en-GB'), due, JSON.stringify(entry));
    assert.equal(whenText(entry, 'en-GB'), when, JSON.stringify(entry));
  }
  assert.equal(isOverdue({ keywords: task, ...allDay('2026-06-17') }, NOW), false, 'a task due today is not overdue');
});

test('the editor\'s fields for new and existing entries, and the times that follow each other', () => {
  assert.deepEqual(newForm('event', '2026-06-20', NOW), {
    kind: 'event', title: '', allDay: false, date: '2026-06-20', start: '11:00', end: '12:00', length: 60, lastDay: '2026-06-20',
    location: '', notes: '', repeat: '', reminder: '-PT15M', done: false,
  });
  assert.deepEqual(newForm('task', '2026-06-20', new Date(2026, 5, 17, 23, 10).getTime()), {
    kind: 'task', title: '', allDay: true, date: '2026-06-20', start: '00:00', end: '01:00', length: 60, lastDay: '2026-06-20',
    location: '', notes: '', repeat: '', reminder: '', done: false,
  });
  const series = {
    id: 'v1', title: 'Stand-up', description: 'Daily', ...timed('2026-06-15', '09:30', 'PT10M'), recurrenceRule: { frequency: 'weekly' },
    locations: { x: { name: 'Room 3' } }, alerts: { a: { trigger: { offset: '-PT5M' } } },
  };
  assert.deepEqual(formOf(series), {
    kind: 'event', title: 'Stand-up', allDay: false, date: '2026-06-15', start: '09:30', end: '09:40', length: 15,
    lastDay: '2026-06-14', location: 'Room 3', notes: 'Daily', repeat: 'weekly', reminder: '-PT5M', done: false,
  });
  const trip = formOf({ title: 'Trip', start: '2026-06-19T00:00:00', duration: 'P3D', showWithoutTime: true, keywords: { x: true } });
  assert.equal(trip.lastDay, '2026-06-21');
  assert.equal(formOf({ keywords: done, ...allDay('2026-06-01') }).kind, 'task');
  assert.equal(endAfter('23:30', 60), '00:30', 'the end wraps past midnight');
  assert.equal(endAfter('', 60), '');
  assert.equal(lengthAfter('09:00', '10:45', 60), 105);
  assert.equal(lengthAfter('09:00', '08:00', 60), 60, 'an earlier end keeps the remembered length');
});

test('the properties a save writes', () => {
  const base = newForm('event', '2026-06-20', NOW);
  const alert15 = { a1: { '@type': 'Alert', trigger: { '@type': 'OffsetTrigger', offset: '-PT15M' }, action: 'display' } };
  const cases = [
    ['a timed event', { ...base, title: '  Review ', location: ' Room 3 ', notes: ' ', repeat: 'weekly' }, null, {
      title: 'Review', description: null, start: '2026-06-20T11:00:00', duration: 'PT1H0M', showWithoutTime: false,
      timeZone: 'Europe/Oslo', locations: { l1: { '@type': 'Location', name: 'Room 3' } },
      recurrenceRule: { '@type': 'RecurrenceRule', frequency: 'weekly' }, alerts: alert15, keywords: null, freeBusyStatus: 'busy',
    }],
    ['an end before the start runs past midnight', { ...base, title: 'Night', start: '22:00', end: '01:30' }, null, { duration: 'PT3H30M' }],
    ['equal start and end make a day', { ...base, title: 'Day', start: '09:00', end: '09:00' }, null, { duration: 'P1D' }],
    ['an empty end counts as the start', { ...base, title: 'Day', end: '' }, null, { duration: 'P1D' }],
    ['an all-day event over three days', { ...base, title: 'Trip', allDay: true, lastDay: '2026-06-22' }, null, {
      start: '2026-06-20T00:00:00', duration: 'P3D', showWithoutTime: true, timeZone: null,
    }],
    ['an all-day event without a last day', { ...base, title: 'Trip', allDay: true, lastDay: '' }, null, { duration: 'P1D' }],
    ['a task drops location and repeat, and lasts 30 minutes', {
      ...newForm('task', '2026-06-20', NOW), title: 'Call', allDay: false, start: '10:00', location: 'x', repeat: 'daily', done: true,
    }, null, {
      duration: 'PT0H30M', locations: null, recurrenceRule: null, alerts: null, keywords: { task: true, done: true }, freeBusyStatus: 'free',
    }],
    ['an all-day task ignores the last day', { ...newForm('task', '2026-06-20', NOW), title: 'Pay', lastDay: '2026-06-01' }, null, {
      duration: 'P1D', keywords: { task: true },
    }],
    ['an edited event keeps its other keywords', { ...base, title: 'Kept' }, { keywords: { work: true } }, { keywords: { work: true } }],
    ['a task turned into an event drops its keywords', { ...base, title: 'Now an event' }, { keywords: done }, { keywords: null }],
  ];
  for (const [name, form, editing, expected] of cases) {
    const { props, error } = eventProperties(form, { editing, tz: 'Europe/Oslo' });
    assert.equal(error, undefined, name);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(props[key], value, `${name}: ${key}`);
  }
  const errors = [
    [{ ...base, title: ' ' }, 'Give the event a title.'],
    [{ ...newForm('task', '2026-06-20', NOW), title: '' }, 'Give the task a name.'],
    [{ ...base, title: 'x', date: '' }, 'Choose a date.'],
    [{ ...base, title: 'x', start: '' }, 'Choose a start time.'],
    [{ ...base, title: 'x', allDay: true, lastDay: '2026-06-19' }, 'The event ends before it starts.'],
  ];
  for (const [form, error] of errors) assert.equal(eventProperties(form).error, error);

  const { props } = eventProperties({ ...base, title: 'New', reminder: '' }, { tz: 'UTC' });
  const update = props;
  assert.equal(update.locations, null, 'an update carries nulls to clear');
  assert.deepEqual(createObject(props, 'C1'), {
    title: 'New', start: '2026-06-20T11:00:00', duration: 'PT1H0M', showWithoutTime: false, timeZone: 'UTC', freeBusyStatus: 'busy',
    calendarIds: { C1: true },
  }, 'a new entry leaves every null out');
});

test('choosing the calendar', () => {
  const rights = (mayWriteAll) => ({ myRights: { mayWriteAll } });
  assert.equal(chooseCalendar([{ id: 'a', ...rights(true) }, { id: 'b', isDefault: true, ...rights(true) }]), 'b');
  assert.equal(chooseCalendar([{ id: 'a', isDefault: true, ...rights(false) }, { id: 'b' }]), 'b');
  assert.throws(() => chooseCalendar([{ id: 'a', ...rights(false) }]), /This account has no calendar yet\. Ask your administrator to enable calendars\./);
  assert.throws(() => chooseCalendar([]), /no calendar yet/);
});
