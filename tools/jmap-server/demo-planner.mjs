// The demo account's calendar, address book, notes and labels: a working week around `now` with a
// weekly stand-up, meetings, a trip and tasks, and events in the months around it; the people the
// demo mail comes from and one more; a few notes and labels kept as the front end keeps them
// (documents in the account's file storage).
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
  // Further out, so that the months around this one have something to show.
  account.addEvent({ title: 'Renew the car insurance', start: at(now, -2, 0), duration: 'P1D', showWithoutTime: true, keywords: { task: true } });
  account.addEvent({ title: 'Call Lucas about the lease', start: at(now, 0, 16), duration: 'PT30M', keywords: { task: true } });
  account.addEvent({ title: 'Prepare the workshop slides', start: at(now, 12, 0), duration: 'P1D', showWithoutTime: true, keywords: { task: true } });
  account.addEvent({ title: 'Book club', start: at(now, -40, 19), duration: 'PT2H', recurrenceRule: { frequency: 'monthly' }, locations: { place: { name: 'Library, room B' } } });
  account.addEvent({ title: 'Dentist', start: at(now, -24, 8, 30), duration: 'PT45M', locations: { place: { name: 'Harbour Dental' } } });
  account.addEvent({ title: 'Team offsite', start: at(now, 30, 0), duration: 'P3D', showWithoutTime: true, description: 'Train tickets are in the shared folder.' });
  account.addEvent({ title: "Mum's birthday", start: at(now, 45, 0), duration: 'P1D', showWithoutTime: true, recurrenceRule: { frequency: 'yearly' } });
  account.addEvent({ title: 'Contract review with Elena', start: at(now, 36, 11), duration: 'PT1H', locations: { room: { name: 'Room 2' } } });

  const details = {
    'maya.chen@northwind.example': { phones: { p1: { number: '+44 20 7946 0311' } }, organizations: { o1: { name: 'Northwind' } } },
    'jonas.weber@northwind.example': { organizations: { o1: { name: 'Northwind' } } },
    'tom.okafor@northwind.example': { organizations: { o1: { name: 'Northwind' } } },
    'grace@mwangi-accounts.example': { phones: { p1: { number: '+254 20 555 0142' } }, organizations: { o1: { name: 'Mwangi Accounts' } } },
  };
  for (const person of Object.values(people)) {
    account.addContact({ name: { full: person.name }, emails: { work: { address: person.email } }, ...details[person.email] });
  }
  account.addContact({ name: { full: 'Olivia Bennett' }, phones: { p1: { number: '+44 7700 900123' } }, notes: { n1: { note: 'Plumber, recommended by Lucas.' } } });

  const notes = [
    { id: 'n1', text: 'Offsite: book the train, ask Tom about the workshop room', created: now - 3 * DAY, updated: now - DAY },
    { id: 'n2', text: 'Gift ideas for Mum: the harbour dinner, a photo book', created: now - 6 * DAY, updated: now - 6 * DAY },
    { id: 'n3', text: 'Workshop agenda\nWelcome and goals\nCompose window walkthrough\nOpen questions', created: now - 2 * DAY, updated: now - 2 * 3600000 },
    { id: 'n4', text: 'Wi-Fi at the offsite\nNetwork: Kestrel-Guest', created: now - 40 * DAY, updated: now - 40 * DAY },
  ];
  const labels = [
    { id: 'l1', name: 'Follow up', color: '#e0614a' },
    { id: 'l2', name: 'Family', color: '#2e9e6b' },
  ];
  account.addFile({ name: documentName('pelora-notes-', now - DAY), content: JSON.stringify({ version: 1, notes }), type: 'application/json' });
  account.addFile({ name: documentName('pelora-labels-', now - 7 * DAY), content: JSON.stringify({ version: 1, labels }), type: 'application/json' });
}
