// Times of calendar events (JSCalendar): local date-times in a time zone, durations and the
// occurrences of a recurrence rule. Local date-times are handled as milliseconds of a clock that
// has no time zone (as if they were UTC); time zones only come in when converting to UTC.

const LOCAL = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/;
const DURATION = /^P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/;
const DAY = 86400000;
const WEEKDAYS = ['su', 'mo', 'tu', 'we', 'th', 'fr', 'sa'];

export function parseLocal(text) {
  const m = LOCAL.exec(String(text));
  if (!m) return NaN;
  const [, y, mo, d, h, mi, s] = m.map(Number);
  const ms = Date.UTC(y, mo - 1, d, h, mi, s);
  return formatLocal(ms) === text ? ms : NaN;
}

export function formatLocal(ms) {
  return new Date(ms).toISOString().slice(0, 19);
}

export function utcText(ms) {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function validTimeZone(timeZone) {
  try {
    new Intl.DateTimeFormat('en-US', { timeZone });
    return true;
  } catch {
    return false;
  }
}

const formats = new Map();

// How far the zone's wall clock is ahead of UTC at the instant `utcMs`.
function offsetAt(utcMs, timeZone) {
  if (!formats.has(timeZone)) {
    formats.set(timeZone, new Intl.DateTimeFormat('en-US', {
      timeZone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
    }));
  }
  const parts = Object.fromEntries(formats.get(timeZone).formatToParts(new Date(utcMs)).map((p) => [p.type, p.value]));
  const wall = Date.UTC(Number(parts.year), Number(parts.month) - 1, Number(parts.day), Number(parts.hour), Number(parts.minute), Number(parts.second));
  return wall - Math.floor(utcMs / 1000) * 1000;
}

// The instant of a local date-time in a zone (floating times, without a zone, are read as UTC).
export function toUtc(localMs, timeZone) {
  if (!timeZone) return localMs;
  const first = localMs - offsetAt(localMs, timeZone);
  return localMs - offsetAt(first, timeZone);
}

export function parseDuration(text) {
  const m = DURATION.exec(String(text));
  if (!m || text === 'P' || text.endsWith('T')) return null;
  const [w, d, h, mi, s] = m.slice(1).map((x) => Number(x || 0));
  return (((w * 7 + d) * 24 + h) * 60 + mi) * 60000 + s * 1000;
}

export function validRule(rule) {
  if (!rule || typeof rule !== 'object') return false;
  if (!['daily', 'weekly', 'monthly', 'yearly'].includes(rule.frequency)) return false;
  if (rule.interval !== undefined && !(Number.isInteger(rule.interval) && rule.interval >= 1)) return false;
  if (rule.count !== undefined && rule.count !== null && !(Number.isInteger(rule.count) && rule.count >= 1)) return false;
  if (rule.until !== undefined && rule.until !== null && Number.isNaN(parseLocal(rule.until))) return false;
  if (rule.byDay !== undefined && !(Array.isArray(rule.byDay) && rule.byDay.every((d) => WEEKDAYS.includes(d?.day)))) return false;
  return true;
}

// Candidate starts of one period of the rule, in order (dates a month or year lacks are skipped).
function periodStarts(start, rule, n) {
  const interval = rule.interval || 1;
  const s = new Date(start);
  const time = start % DAY;
  switch (rule.frequency) {
    case 'daily': return [start + n * interval * DAY];
    case 'weekly': {
      if (!rule.byDay?.length) return [start + n * interval * 7 * DAY];
      const monday = start - time - ((s.getUTCDay() + 6) % 7) * DAY + n * interval * 7 * DAY;
      const days = rule.byDay.map((d) => (WEEKDAYS.indexOf(d.day) + 6) % 7).sort((a, b) => a - b);
      return [...new Set(days)].map((d) => monday + d * DAY + time).filter((t) => t >= start);
    }
    case 'monthly': {
      const month = s.getUTCMonth() + n * interval;
      const t = Date.UTC(s.getUTCFullYear(), month, s.getUTCDate()) + time;
      return new Date(t).getUTCDate() === s.getUTCDate() ? [t] : [];
    }
    default: {
      const t = Date.UTC(s.getUTCFullYear() + n * interval, s.getUTCMonth(), s.getUTCDate()) + time;
      return new Date(t).getUTCDate() === s.getUTCDate() ? [t] : [];
    }
  }
}

// Local starts of the occurrences of a rule from `start` until `endLocal` (inclusive bound of the
// window asked for), honouring the rule's count and until.
export function* occurrences(start, rule, endLocal, max = 5000) {
  const until = rule.until ? parseLocal(rule.until) : Infinity;
  let made = 0;
  for (let n = 0; n < 100000 && made < max; n++) {
    const starts = periodStarts(start, rule, n);
    for (const t of starts) {
      if (t > until || t > endLocal) return;
      if (rule.count && made >= rule.count) return;
      made += 1;
      yield t;
    }
  }
}
