// Run by calendar.test.mjs once per time zone (TZ set in the environment): prints where the table's
// entries fall on the grid of March 2026 as local dates, and the grid's first and last day.
import { fallsOn, gridDays, localDate, spanOf } from '../../webmail/calendar.js';

export const ENTRIES = {
  allDayOnTheFirst: { start: '2026-03-01T00:00:00', duration: 'P1D', showWithoutTime: true, utcStart: '2026-03-01T00:00:00Z', utcEnd: '2026-03-02T00:00:00Z' },
  threeDays: { start: '2026-03-27T00:00:00', duration: 'P3D', showWithoutTime: true },
  allDayNoDuration: { start: '2026-03-31T00:00:00', showWithoutTime: true },
  acrossTheChange: { start: '2026-03-08T01:30:00', timeZone: 'America/Los_Angeles', utcStart: '2026-03-08T09:30:00Z', utcEnd: '2026-03-08T10:30:00Z' },
  zeroLength: { start: '2026-03-10T00:00:00', timeZone: 'Etc/UTC', utcStart: '2026-03-10T00:00:00Z', utcEnd: '2026-03-10T00:00:00Z' },
  localOnly: { start: '2026-03-29T01:30:00', duration: 'PT1H' },
};

const days = gridDays(new Date(2026, 2, 15).getTime());
const out = { grid: [localDate(days[0]), localDate(days[41]), new Set(days.map(localDate)).size], falls: {} };
for (const [name, entry] of Object.entries(ENTRIES)) {
  out.falls[name] = days.filter((d) => fallsOn(spanOf(entry), d)).map(localDate);
}
process.stdout.write(JSON.stringify(out));
