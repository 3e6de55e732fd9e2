// Calendars and their events (JMAP Calendars, capability urn:ietf:params:jmap:calendars; events are
// JSCalendar objects). Every account has a default calendar. A recurring event is stored once; a
// query with expandRecurrences answers one id per occurrence in the window ("{eventId}_{start}"),
// and an occurrence read by that id carries only its own fields (its start, the series' title,
// duration and time zone) with the series' id as baseEventId.
import { MethodError } from '../errors.mjs';
import {
  formatLocal, occurrences, parseDuration, parseLocal, toUtc, utcText, validRule, validTimeZone,
} from '../calendar-time.mjs';
import { applyPatch, refuse, resolveId, standardGet, standardSet } from '../standard.mjs';

export const CALENDARS = 'urn:ietf:params:jmap:calendars';

const CALENDAR_PROPERTIES = [
  'id', 'name', 'description', 'color', 'sortOrder', 'isSubscribed', 'isVisible', 'isDefault', 'includeInAvailability', 'timeZone', 'myRights',
];
const EVENT_PROPERTIES = [
  '@type', 'id', 'baseEventId', 'calendarIds', 'uid', 'title', 'description', 'locations', 'start', 'duration', 'timeZone',
  'showWithoutTime', 'utcStart', 'utcEnd', 'recurrenceRule', 'recurrenceId', 'keywords', 'alerts', 'status', 'privacy',
  'freeBusyStatus', 'participants', 'color', 'priority', 'created', 'updated', 'sequence',
];
const SETTABLE = [
  'calendarIds', 'uid', 'title', 'description', 'locations', 'start', 'duration', 'timeZone', 'showWithoutTime',
  'recurrenceRule', 'keywords', 'alerts', 'status', 'privacy', 'freeBusyStatus', 'participants', 'color', 'priority', '@type',
];
const STATUSES = ['confirmed', 'tentative', 'cancelled'];
const RIGHTS = {
  mayReadFreeBusy: true, mayReadItems: true, mayWriteAll: true, mayWriteOwn: true, mayUpdatePrivate: true, mayRSVP: true,
  mayAdmin: true, mayDelete: true,
};
const OCCURRENCE = /^(.+)_(\d{8}T\d{6})$/;
// Wall clocks are at most this far from UTC, so a window in UTC covers these local times.
const ZONE_SPAN = 14 * 3600000;

export function addCalendar(account, { name, color = '#3b82f6', isDefault = false, sortOrder = 0 }) {
  if (!isDefault) calendarsOf(account);
  const calendar = {
    id: account.store.id('C'), name, description: null, color, sortOrder, isSubscribed: true, isVisible: true, isDefault,
    includeInAvailability: 'all', timeZone: null,
  };
  account.objects('Calendar').set(calendar.id, calendar);
  account.changed('Calendar');
  return calendar;
}

function calendarsOf(account) {
  const all = account.objects('Calendar');
  if (all.size === 0) addCalendar(account, { name: 'Calendar', isDefault: true });
  return all;
}

export function defaultCalendar(account) {
  const all = [...calendarsOf(account).values()];
  return all.find((c) => c.isDefault) || all[0];
}

const compact = (local) => local.replace(/[-:]/g, '');
const expand = (text) => `${text.slice(0, 4)}-${text.slice(4, 6)}-${text.slice(6, 11)}:${text.slice(11, 13)}:${text.slice(13, 15)}`;

// Start and end of an event (or occurrence starting at `localStart`) in UTC milliseconds.
function span(event, localStart = parseLocal(event.start)) {
  const start = toUtc(localStart, event.timeZone);
  return { start, end: start + (parseDuration(event.duration || 'PT0S') ?? 0) };
}

function eventView(event) {
  const { start, end } = span(event);
  return { '@type': 'Event', ...event, baseEventId: null, recurrenceId: null, utcStart: utcText(start), utcEnd: utcText(end) };
}

// One occurrence of a recurring event, with the fields an occurrence has of its own.
function occurrenceView(event, localStart) {
  const local = formatLocal(localStart);
  const { start, end } = span(event, localStart);
  return {
    '@type': 'Event', id: `${event.id}_${compact(local)}`, baseEventId: event.id, calendarIds: structuredClone(event.calendarIds),
    uid: event.uid, title: event.title, start: local, duration: event.duration, timeZone: event.timeZone,
    recurrenceId: local, utcStart: utcText(start), utcEnd: utcText(end), status: event.status,
  };
}

// The occurrence an id names, or undefined.
function occurrenceById(account, id) {
  const m = OCCURRENCE.exec(String(id));
  if (!m) return undefined;
  const event = account.get('CalendarEvent', m[1]);
  const wanted = parseLocal(expand(m[2]));
  if (!event?.recurrenceRule || Number.isNaN(wanted)) return undefined;
  for (const t of occurrences(parseLocal(event.start), event.recurrenceRule, wanted)) {
    if (t === wanted) return occurrenceView(event, t);
  }
  return undefined;
}

// Every instance of an event (itself, or each occurrence) that overlaps the window.
function instancesIn(event, after, before) {
  if (!event.recurrenceRule) {
    const { start, end } = span(event);
    return (after === null || end > after) && (before === null || start < before) ? [eventView(event)] : [];
  }
  const out = [];
  const endLocal = before === null ? parseLocal(event.start) + 3660 * 86400000 : before + ZONE_SPAN;
  for (const t of occurrences(parseLocal(event.start), event.recurrenceRule, endLocal)) {
    const { start, end } = span(event, t);
    if ((after === null || end > after) && (before === null || start < before)) out.push(occurrenceView(event, t));
  }
  return out;
}

function instant(value, name) {
  const ms = Date.parse(value);
  if (typeof value !== 'string' || !/Z$/.test(value) || Number.isNaN(ms)) {
    throw new MethodError('invalidArguments', `${name} must be a UTC date-time.`);
  }
  return ms;
}

function query(args, ctx) {
  const { account } = ctx;
  const filter = args.filter || {};
  const known = ['inCalendars', 'after', 'before', 'text', 'title', 'uid'];
  const unknown = Object.keys(filter).filter((k) => !known.includes(k));
  if (unknown.length) throw new MethodError('unsupportedFilter', `Unsupported filter condition: ${unknown.join(', ')}`);
  const after = filter.after != null ? instant(filter.after, 'after') : null;
  const before = filter.before != null ? instant(filter.before, 'before') : null;
  if (args.expandRecurrences && (after === null || before === null)) {
    throw new MethodError('invalidArguments', 'Expanding recurrences needs both after and before.');
  }
  const sort = args.sort || [];
  if (sort.some((s) => s?.property !== 'start')) throw new MethodError('unsupportedSort', 'Events sort by start only.');
  const sign = sort[0]?.isAscending === false ? -1 : 1;
  const text = (e) => `${e.title || ''} ${e.description || ''}`.toLowerCase();
  let found = [];
  for (const event of account.objects('CalendarEvent').values()) {
    if (filter.inCalendars && !filter.inCalendars.some((c) => event.calendarIds[c])) continue;
    if (filter.uid && event.uid !== filter.uid) continue;
    if (filter.title && !String(event.title || '').toLowerCase().includes(String(filter.title).toLowerCase())) continue;
    if (filter.text && !text(event).includes(String(filter.text).toLowerCase())) continue;
    const instances = instancesIn(event, after, before);
    if (args.expandRecurrences) found.push(...instances);
    else if (instances.length) found.push({ ...instances[0], id: event.id });
  }
  found = found.sort((a, b) => sign * (a.utcStart < b.utcStart ? -1 : a.utcStart > b.utcStart ? 1 : a.id < b.id ? -1 : 1));
  const position = args.position ?? 0;
  const limit = args.limit ?? null;
  const ids = found.slice(position, limit === null ? undefined : position + limit).map((e) => e.id);
  const out = { accountId: account.id, queryState: account.state('CalendarEvent'), canCalculateChanges: false, position, ids };
  if (args.calculateTotal) out.total = found.length;
  return out;
}

function validEvent(account, event) {
  const bad = [];
  const calendars = calendarsOf(account);
  const ids = Object.entries(event.calendarIds || {});
  if (ids.length === 0 || ids.some(([c, v]) => v !== true || !calendars.has(c))) bad.push('calendarIds');
  if (Number.isNaN(parseLocal(event.start))) bad.push('start');
  if (parseDuration(event.duration) === null) bad.push('duration');
  if (event.timeZone !== null && !validTimeZone(event.timeZone)) bad.push('timeZone');
  if (typeof event.title !== 'string') bad.push('title');
  if (event.description !== null && typeof event.description !== 'string') bad.push('description');
  if (typeof event.showWithoutTime !== 'boolean') bad.push('showWithoutTime');
  if (event.recurrenceRule !== null && !validRule(event.recurrenceRule)) bad.push('recurrenceRule');
  if (event.keywords !== null && (typeof event.keywords !== 'object' || Object.values(event.keywords).some((v) => v !== true))) bad.push('keywords');
  if (!STATUSES.includes(event.status)) bad.push('status');
  if (bad.length) refuse('invalidProperties', `Invalid ${bad.join(', ')}.`, { properties: bad });
}

// Stores a new event made of a create object (refusing what is not valid).
function newEvent(account, input, at) {
  const unknown = Object.keys(input).filter((k) => !SETTABLE.includes(k));
  if (unknown.length) refuse('invalidProperties', `Cannot set ${unknown.join(', ')}.`, { properties: unknown });
  const id = account.store.id('V');
  const stamp = utcText(at);
  const event = {
    id, uid: input.uid ?? `${id.toLowerCase()}-${at}@pelora.example`, calendarIds: input.calendarIds,
    title: input.title ?? '', description: input.description ?? null, locations: input.locations ?? null,
    start: input.start, duration: input.duration ?? 'PT0S', timeZone: input.timeZone ?? null,
    showWithoutTime: input.showWithoutTime ?? false, recurrenceRule: input.recurrenceRule ?? null,
    keywords: input.keywords ?? null, alerts: input.alerts ?? null, status: input.status ?? 'confirmed',
    privacy: input.privacy ?? 'public', freeBusyStatus: input.freeBusyStatus ?? 'busy', participants: input.participants ?? null,
    color: input.color ?? null, priority: input.priority ?? 0, created: stamp, updated: stamp, sequence: 0,
  };
  validEvent(account, event);
  account.objects('CalendarEvent').set(id, event);
  return event;
}

// An event made without a client (seeding); the default calendar unless `calendarIds` is given.
export function addEvent(account, spec, at = Date.now()) {
  const event = newEvent(account, { calendarIds: { [defaultCalendar(account).id]: true }, ...spec }, at);
  account.changed('CalendarEvent');
  return eventView(event);
}

function set(args, ctx) {
  const { account, clock } = ctx;
  const all = account.objects('CalendarEvent');
  const now = () => utcText(clock.now());
  return standardSet(ctx, args, {
    type: 'CalendarEvent',
    create(input) {
      const event = newEvent(account, input, clock.now());
      const view = eventView(event);
      return { id: event.id, uid: event.uid, utcStart: view.utcStart, utcEnd: view.utcEnd, created: event.created, updated: event.updated };
    },
    update(id, patch) {
      const current = all.get(id);
      if (!current) refuse('notFound', occurrenceById(account, id) ? 'Occurrences are changed through their series.' : undefined);
      const touched = [...new Set(Object.keys(patch).map((k) => k.split('/')[0]))];
      const fixed = touched.filter((k) => !SETTABLE.includes(k) || k === 'uid' || k === '@type');
      if (fixed.length) refuse('invalidProperties', `Cannot change ${fixed.join(', ')}.`, { properties: fixed });
      const next = applyPatch(current, patch);
      validEvent(account, next);
      next.updated = now();
      next.sequence = current.sequence + 1;
      all.set(id, next);
      const view = eventView(next);
      return { utcStart: view.utcStart, utcEnd: view.utcEnd, updated: next.updated };
    },
    destroy(id) {
      if (!all.has(id)) refuse('notFound');
      all.delete(id);
    },
  });
}

export default {
  capability: CALENDARS,
  session: () => ({}),
  account: () => ({
    maxCalendarsPerEvent: 10, minDateTime: '1970-01-01T00:00:00Z', maxDateTime: '2200-01-01T00:00:00Z',
    maxExpandedQueryDuration: 'P400D', maxParticipantsPerEvent: 100, mayCreateCalendar: false,
  }),
  methods: {
    'Calendar/get': (args, ctx) => standardGet(ctx, args, {
      type: 'Calendar',
      objects: calendarsOf(ctx.account),
      properties: CALENDAR_PROPERTIES,
      view: (c, properties) => Object.fromEntries(properties.map((p) => [p, p === 'myRights' ? { ...RIGHTS } : structuredClone(c[p] ?? null)])),
    }),
    'CalendarEvent/get': (args, ctx) => {
      const stored = ctx.account.objects('CalendarEvent');
      // Ids of occurrences are read as well as those of stored events.
      const objects = {
        get size() { return stored.size; },
        keys: () => stored.keys(),
        get: (id) => (stored.has(id) ? eventView(stored.get(id)) : occurrenceById(ctx.account, resolveId(ctx, id))),
      };
      return standardGet(ctx, args, {
        type: 'CalendarEvent',
        objects,
        properties: EVENT_PROPERTIES,
        view: (e, properties) => Object.fromEntries(properties.map((p) => [p, structuredClone(e[p] ?? null)])),
      });
    },
    'CalendarEvent/query': query,
    'CalendarEvent/set': set,
  },
};
