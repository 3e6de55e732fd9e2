// The demo account's calendar, address book, notes and labels: a working week around `now` with a
// weekly stand-up, meetings, a trip and two tasks; the people the demo mail comes from; a few notes
// and labels kept as the front end keeps them (documents in the account's file storage).
const DAY = 24 * 3600000;

// A local date-time `days` from today's midnight (UTC) at hh:mm, as calendar events write it.
function at(now, days, hh, mm = 0) {
  const midnight = now - (now % DAY);
  return new Date(midnight + days * DAY + (hh * 60 + mm) * 60000).toISOString().slice(0, 19);
}

function documentName(prefix, ms) {
  return `${prefix}${String(ms).padStart(15, '0')}.json`;
}

export function seedPlanner(account, { now, people }) {
  const monday = ((new Date(now).getUTCDay() + 6) % 7) * -1;
  account.addEvent({ title: 'Team stand-up', start: at(now, monday - 14, 9, 30), duration: 'PT15M', recurrenceRule: { frequency: 'weekly', byDay: ['mo', 'tu', 'we', 'th', 'fr'].map((day) => ({ day })) }, locations: { room: { name: 'Video call' } } });
  account.addEvent({ title: 'Design review: new compose window', start: at(now, 1, 14), duration: 'PT1H', description: 'Mockups in the shared folder.', locations: { room: { name: 'Room 3' } } });
  account.addEvent({ title: 'Lunch with Sara', start: at(now, 2, 12, 30), duration: 'PT1H30M', locations: { place: { name: 'Harbour café' } } });
  account.addEvent({ title: 'Quarterly review', start: at(now, -2, 10), duration: 'PT2H' });
  account.addEvent({ title: 'DevSummit', start: at(now, 9, 0), duration: 'P2D', showWithoutTime: true });
  account.addEvent({ title: 'Send tax documents to Grace', start: at(now, 3, 0), duration: 'P1D', showWithoutTime: true, keywords: { task: true } });
  account.addEvent({ title: 'Book the boiler service', start: at(now, -1, 0), duration: 'P1D', showWithoutTime: true, keywords: { task: true, done: true } });

  for (const person of Object.values(people)) {
    account.addContact({ name: { full: person.name }, emails: { work: { address: person.email } } });
  }

  const notes = [
    { id: 'n1', text: 'Offsite: book the train, ask Tom about the workshop room', created: now - 3 * DAY, updated: now - DAY },
    { id: 'n2', text: 'Gift ideas for Mum: the harbour dinner, a photo book', created: now - 6 * DAY, updated: now - 6 * DAY },
  ];
  const labels = [
    { id: 'l1', name: 'Follow up', color: '#e0614a' },
    { id: 'l2', name: 'Family', color: '#2e9e6b' },
  ];
  account.addFile({ name: documentName('pelora-notes-', now - DAY), content: JSON.stringify({ version: 1, notes }), type: 'application/json' });
  account.addFile({ name: documentName('pelora-labels-', now - 7 * DAY), content: JSON.stringify({ version: 1, labels }), type: 'application/json' });
}
