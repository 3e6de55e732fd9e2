// The demo account: a realistic mailbox of a few hundred messages across folders, with
// conversations, newsletters, notifications, receipts with invoices, travel plans and invitations.
// The same seed always gives the same mail; dates are counted back from `now` so the mail looks fresh.
import { csv, docx, invitation, pdf, pdfPages, png } from './demo-files.mjs';
import { seedPlanner } from './demo-planner.mjs';
import { demoDelivery } from './trail.mjs';
import { buildScript } from '../../webmail/sieve.js';

export const DEMO_ADDRESS = 'demo@pelora.example';
export const DEMO_NAME = 'Alex Morgan';
// The service's own team writes from its mail domain; the service publishes its picture.
export const TEAM = { name: 'Pelora Team', email: 'team@pelora.example' };
export const TEAM_PICTURE = png(64, 64, [30, 42, 120], [224, 122, 95]);

const HOUR = 3600000;
const DAY = 24 * HOUR;

const ME = { name: DEMO_NAME, email: DEMO_ADDRESS };
const P = {
  maya: { name: 'Maya Chen', email: 'maya.chen@northwind.example' },
  jonas: { name: 'Jonas Weber', email: 'jonas.weber@northwind.example' },
  tom: { name: 'Tom Okafor', email: 'tom.okafor@northwind.example' },
  priya: { name: 'Priya Raman', email: 'priya@studio-lumen.example' },
  amara: { name: 'Amara Nwosu', email: 'amara@kestrel-labs.example' },
  sara: { name: 'Sara Lindqvist', email: 'sara.lindqvist@mailbox.example' },
  dan: { name: 'Daniel Costa', email: 'dan.costa@mailbox.example' },
  lucas: { name: 'Lucas Martin', email: 'lucas.martin@homes.example' },
  elena: { name: 'Elena Rossi', email: 'elena.rossi@talentbridge.example' },
  kenji: { name: 'Kenji Sato', email: 'kenji@devsummit.example' },
  grace: { name: 'Grace Mwangi', email: 'grace@mwangi-accounts.example' },
  noah: { name: 'Noah Fischer', email: 'noah.f@mailbox.example' },
};
const COLLEAGUES = [P.maya, P.jonas, P.tom, P.priya, P.amara];
const FRIENDS = [P.sara, P.dan, P.noah, P.lucas];

// A small deterministic random source (mulberry32).
function randomSource(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
  };
}

const WORK_TOPICS = [
  { subject: 'Q3 roadmap draft', body: 'I put together a first draft of the Q3 roadmap. The big items are the onboarding rework, the billing migration and the mobile beta. Could you look at the sequencing before Thursday? I am not sure we can do the migration and the beta in the same month.' },
  { subject: 'Release 4.2 checklist', body: 'Here is the checklist for the 4.2 release. Two items are still open: the translation review and the final load test. If nobody objects I would like to cut the release branch on Monday morning.' },
  { subject: 'Customer interview notes', body: 'Notes from this morning\'s interviews are below. The recurring theme was search: three of five people said they cannot find older conversations. One asked for keyboard shortcuts for everything.' },
  { subject: 'Budget review for the design sprint', body: 'Finance asked for a short justification of the design sprint budget. I estimated four days with the studio plus travel. Can you sanity-check the numbers in the sheet before I send it on?' },
  { subject: 'Incident follow-up: login delays', body: 'Summary of yesterday\'s incident: sign-ins were slow for about 40 minutes because a cache node ran out of memory. We added an alert and doubled the node size. The full write-up is in the shared folder.' },
  { subject: 'Hiring: frontend engineer shortlist', body: 'We have five candidates left for the frontend role. I would like each of us to take two interviews next week. Please reply with the slots that work for you.' },
  { subject: 'Accessibility audit results', body: 'The audit came back. Most issues are colour contrast in the settings screens and missing labels on icon buttons. Nothing blocking, but I would like to fix the contrast issues before the next release.' },
  { subject: 'Offsite agenda', body: 'Draft agenda for the offsite: day one is strategy and the roadmap, day two is workshops and a team dinner. Let me know if there is anything you want on the list.' },
  { subject: 'Contract renewal with Kestrel Labs', body: 'Kestrel Labs wants to renew for another year and asked about a volume discount. I think we can offer ten percent if they commit to the annual plan. Thoughts?' },
  { subject: 'API rate limits', body: 'Several integrators hit the new rate limits last week. I suggest we raise the burst limit and publish the numbers in the docs. Jonas has a patch ready.' },
  { subject: 'Design review: new compose window', body: 'The new compose window mockups are ready for review. The main change is a calmer toolbar and attachments shown as cards. Comments welcome in the file or by reply.' },
  { subject: 'Quarterly numbers', body: 'Attached are the quarterly numbers. Revenue is up eight percent, churn is flat. The board deck is due on the 15th, so any corrections should reach me before then.' },
  { subject: 'Migration weekend plan', body: 'For the database migration we need two people on call on Saturday and one on Sunday. I made a rota; please check that your name is where you expect it.' },
  { subject: 'Feedback on the pricing page', body: 'I read through the new pricing page. The comparison table is much clearer. I would drop the footnotes and move the FAQ higher up.' },
  { subject: 'Team lunch on Friday', body: 'We are doing a team lunch on Friday at the Italian place around the corner. Reply if you are in so I can book a table.' },
];

const REPLIES = [
  'Thanks, this looks good to me. One small thing: can we move the review to Wednesday?',
  'Agreed. I will take the first two items and report back by the end of the week.',
  'Good summary. I added a few comments in the document; nothing major.',
  'That works for me. Let\'s go ahead as proposed.',
  'I am not sure about the timing. Could we talk it through tomorrow after the stand-up?',
  'Makes sense. I can join the call at 3.',
  'Thanks for pulling this together so quickly!',
  'Done. I updated the sheet and left a note next to the numbers that changed.',
  'Sounds fine. Please loop in Tom as well, he had questions about this last month.',
  'Short answer: yes. Longer answer in the doc.',
];

const PERSONAL = [
  { who: P.sara, subject: 'Hiking on Saturday?', body: 'The weather looks great for Saturday. Want to do the ridge trail again? I can drive; we would leave around 8.' },
  { who: P.dan, subject: 'Mum\'s birthday', body: 'Mum\'s birthday is in two weeks. I was thinking of a dinner at the place by the harbour. Can you check whether the 14th works for you?' },
  { who: P.noah, subject: 'Your parcel', body: 'Hi! The courier left a parcel for you with us this afternoon. Come by whenever suits you, we are home all evening.' },
  { who: P.lucas, subject: 'Boiler service next week', body: 'The boiler service is booked for Tuesday between 9 and 12. Please make sure someone can let the engineer in.' },
  { who: P.sara, subject: 'Photos from the lake', body: 'Here are a few photos from the weekend at the lake. The one with the boat is my favourite.' },
  { who: P.dan, subject: 'Book recommendation', body: 'I finally finished the book you lent me. Loved it. Do you have anything else by the same author?' },
  { who: P.elena, subject: 'An opportunity you might like', body: 'I am working with a company that is building tools for remote teams and looking for a product lead. Would you be open to a short call next week?' },
  { who: P.kenji, subject: 'Speaker confirmation: DevSummit', body: 'Thank you for agreeing to speak at DevSummit! Your talk is scheduled for the second day at 11:00. Please send us your slides a week before the event.' },
  { who: P.grace, subject: 'Tax documents for this year', body: 'Could you send me the remaining documents for this year\'s return: the bank statements for the last quarter and the receipts for the home office?' },
  { who: P.noah, subject: 'Street party planning', body: 'We are planning a street party for the end of the month. Would you be able to bring a table and a couple of chairs?' },
  { who: P.sara, subject: 'Dinner next week', body: 'It has been ages! Dinner next week? Tuesday or Thursday would work for me.' },
  { who: P.dan, subject: 'Car insurance renewal', body: 'Do you remember which insurer you switched to last year? Mine wants a lot more this time.' },
];

const NEWSLETTERS = [
  { from: { name: 'The Morning Brief', email: 'brief@morningbrief.example' }, title: 'The Morning Brief', every: 3,
    topics: ['Markets steady as rates hold', 'Five stories to start your day', 'What the new transit plan means for you', 'The week in science', 'Cities rethink their rooftops'] },
  { from: { name: 'Design Weekly', email: 'hello@designweekly.example' }, title: 'Design Weekly', every: 7,
    topics: ['Colour systems that scale', 'Typography on small screens', 'Designing for calm', 'Icons: less is more', 'Motion with meaning'] },
  { from: { name: 'Rust & Bytes', email: 'news@rustbytes.example' }, title: 'Rust & Bytes', every: 7,
    topics: ['Async patterns explained', 'Profiling without pain', 'The state of WebAssembly', 'Error handling done right', 'Ten crates worth knowing'] },
];

const CODEHUB = { name: 'CodeHub', email: 'notifications@codehub.example' };
const BANK = { name: 'Harbor Bank', email: 'alerts@harborbank.example' };
const SHOPS = [
  { from: { name: 'Orchard Market', email: 'orders@orchardmarket.example' }, items: [['Organic coffee beans 1kg', 18.5], ['Olive oil 750ml', 12.9], ['Sourdough loaf', 4.2], ['Seasonal vegetable box', 24.0]] },
  { from: { name: 'Pageturner Books', email: 'orders@pageturner.example' }, items: [['The Quiet Garden (hardback)', 22.0], ['Notes on Craft', 16.5], ['A Short History of Maps', 19.9]] },
];
const SPAM = [
  ['You have WON a luxury cruise!!!', 'Claim your prize now by confirming your bank details.'],
  ['Urgent: your account will be closed', 'Verify your password within 24 hours to avoid suspension.'],
  ['Cheap meds, no prescription', 'Best prices online, discreet shipping worldwide.'],
  ['Re: invoice overdue', 'Please open the attached file to see the outstanding amount.'],
  ['Make $5000 a week from home', 'Join thousands of people who quit their jobs.'],
];

const quote = (text, author, when) => `\n\nOn ${new Date(when).toUTCString().slice(0, 22)}, ${author.name} wrote:\n${text.split('\n').map((l) => `> ${l}`).join('\n')}`;
const signOff = (who) => `\n\nBest,\n${who.name.split(' ')[0]}`;
const escapeHtml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// Seeds `account` (made by the service with its standard folders) with the demo mailbox.
export function seedDemo(account, { now = Date.now(), seed = 20250301 } = {}) {
  const rnd = randomSource(seed);
  const role = (r) => account.role(r);
  const archive = account.addMailbox({ name: 'Archive', role: 'archive', sortOrder: 5 });
  const projects = account.addMailbox({ name: 'Projects', sortOrder: 10 });
  const website = account.addMailbox({ name: 'Website relaunch', parentId: projects.id, sortOrder: 11 });
  const receipts = account.addMailbox({ name: 'Receipts', sortOrder: 12 });
  const travel = account.addMailbox({ name: 'Travel', sortOrder: 13 });
  const inbox = role('inbox');
  const ago = (days, hourJitter = 8) => now - days * DAY - rnd.int(0, hourJitter * 60) * 60000;
  // Recent mail is mostly unread, older mail mostly read.
  const seenFor = (when) => (now - when < 2 * DAY ? rnd.chance(0.25) : !rnd.chance(0.06));
  const add = (spec) => account.addMessage(demoDelivery({
    ...spec,
    keywords: [...(spec.keywords || []), ...((spec.seen ?? seenFor(spec.receivedAt)) ? ['$seen'] : [])],
  }, DEMO_ADDRESS));

  // Conversations with colleagues: older ones are filed away, replies of the account go to Sent.
  for (let i = 0; i < 32; i++) {
    const topic = WORK_TOPICS[i % WORK_TOPICS.length];
    const starter = COLLEAGUES[(i * 3) % COLLEAGUES.length];
    const others = COLLEAGUES.filter((c) => c !== starter);
    const cc = rnd.chance(0.4) ? [rnd.pick(others)] : [];
    let when = ago(i * 3.7 + rnd.next() * 2);
    const folder = i < 12 ? inbox : i % 3 === 0 ? projects : i % 3 === 1 ? website : archive;
    const length = rnd.int(1, 6);
    let previous = null;
    let text = `Hi ${ME.name.split(' ')[0]},\n\n${topic.body}${signOff(starter)}`;
    const attach = i % 4 === 1 ? [{ name: `${topic.subject.replace(/[^A-Za-z0-9]+/g, '-')}.pdf`, type: 'application/pdf',
      content: pdf(topic.subject, [`Prepared by ${starter.name}`, '', ...topic.body.match(/.{1,80}(\s|$)/g)]) }] : [];
    if (i % 7 === 2) attach.push({ name: 'numbers.csv', type: 'text/csv', content: csv([['Item', 'Q1', 'Q2'], ['Licences', 12000, 14250], ['Travel', 3100, 2800], ['Studio', 8000, 8000]]) });
    for (let n = 0; n < length && when < now; n++) {
      const mine = n % 2 === 1;
      const from = mine ? ME : (n === 0 ? starter : rnd.pick([starter, ...cc, starter]));
      const to = mine ? [starter] : [ME];
      const subject = n === 0 ? topic.subject : `Re: ${topic.subject}`;
      const message = add({
        mailbox: mine ? role('sent') : folder,
        from: [from], to, cc,
        subject,
        text,
        attachments: n === 0 ? attach : [],
        receivedAt: when,
        inReplyTo: previous?.messageId,
        references: previous ? [...(previous.references || []), ...previous.messageId] : undefined,
        seen: mine ? true : undefined,
        keywords: !mine && rnd.chance(0.08) ? ['$flagged'] : [],
      });
      if (mine && previous) previous.keywords.$answered = true;
      previous = message;
      const author = from;
      when += rnd.int(1, 20) * HOUR;
      const reply = rnd.pick(REPLIES);
      text = `${reply}${signOff(mine ? starter : ME)}${quote(text, author, message.receivedAt)}`;
    }
  }

  // A message whose files open in the viewer: a PDF of several pages, a Word document with a picture
  // and a picture.
  add({
    mailbox: inbox, from: [COLLEAGUES[1]], to: [ME],
    subject: 'Project plan and contract draft',
    text: `Hi ${ME.name.split(' ')[0]},\n\nAttached are the project plan (PDF), the contract draft (Word) and the latest mock-up. Comments by Friday would be great.${signOff(COLLEAGUES[1])}`,
    attachments: [
      { name: 'Project-plan.pdf', type: 'application/pdf', content: pdfPages(['Overview', 'Milestones', 'Budget'].map((title, n) => ({ title: `Project plan: ${title}`, lines: [`Page ${n + 1} of 3`, '', 'Website relaunch, phase two.', 'Owner: the web team.'] }))) },
      { name: 'Contract-draft.docx', type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', content: docx({
        title: 'Contract draft', paragraphs: ['Between Northwind Studio and the client.', 'Scope: the relaunch of the web site, in two phases.', 'Payment: 30 days after each phase is accepted.'],
        picture: { width: 240, height: 120, bytes: png(240, 120, [30, 58, 138], [200, 85, 61]) },
      }) },
      { name: 'mock-up.png', type: 'image/png', content: png(320, 200, [26, 36, 112], [242, 184, 166]) },
    ],
    receivedAt: now - 3 * HOUR,
    seen: false,
  });

  // A stock list exported by a warehouse system: 20 KB that unpack to 200,000 paragraphs, more than a
  // preview draws. Its card keeps its icon, the viewer says it is too large to preview, and it can
  // still be saved.
  add({
    mailbox: inbox, from: [COLLEAGUES[2]], to: [ME],
    subject: 'Full stock list export',
    text: `Hi ${ME.name.split(' ')[0]},\n\nHere is the full stock list as the warehouse system exports it. It is long; search it for the items you need.${signOff(COLLEAGUES[2])}`,
    attachments: [{ name: 'Stock-list-export.docx', type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      content: docx({ title: 'Stock list', paragraphs: [{ xml: '<w:p><w:r><w:t>SKU 10442 · shelf B7 · 12 boxes</w:t></w:r></w:p>', times: 200000 }], deflate: true }) }],
    receivedAt: now - 26 * HOUR,
    seen: true,
  });

  // A long conversation of the team about the offsite: several people, answers quoting the message
  // before them, the account's own replies in Sent, an agenda and a photo; the newest is unread.
  const OFFSITE = [
    [P.maya, 'Shall we hold the team offsite in the week of the 14th? I found a lodge by the lake with a meeting room for twelve.'],
    [P.jonas, 'The 14th works for me. Is there a train, or do we need cars?'],
    [ME, 'Good idea. There is a direct train on Mondays; I can book the group tickets.'],
    [P.tom, 'Count me in. Could we keep one afternoon free for a walk?'],
    [P.priya, 'I will prepare the design workshop. Attached is a first agenda.', [{ name: 'Offsite-agenda.pdf', type: 'application/pdf', content: pdf('Team offsite agenda', ['Day 1: arrival, roadmap review', 'Day 2: design workshop, walk', 'Day 3: planning, train home']) }]],
    [P.maya, 'The agenda looks great. The lodge confirmed the dates.'],
    [ME, 'Tickets are booked for the 9:12 train. I will send the details.'],
    [P.jonas, 'Here is a photo of the meeting room they sent me.', [{ name: 'meeting-room.png', type: 'image/png', content: png(240, 150, [64, 96, 72], [236, 226, 200]) }]],
    [P.tom, 'Thanks all! One question: should we bring our laptops or keep it screen-free?'],
  ];
  let offsite = null;
  let offsiteHtml = '';
  const offsiteTeam = [P.maya, P.jonas, P.tom, P.priya];
  OFFSITE.forEach(([who, line, files = []], n) => {
    const when = now - (OFFSITE.length - n) * 7 * HOUR + 6 * HOUR;
    const mine = who === ME;
    const quoted = offsite ? `<div class="gmail_quote"><div>On ${escapeHtml(new Date(offsite.receivedAt).toUTCString().slice(0, 22))}, ${escapeHtml(offsite.from[0].name)} wrote:</div><blockquote style="margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex">${offsiteHtml}</blockquote></div>` : '';
    const html = `<div>${escapeHtml(line)}</div><div><br>${escapeHtml(who.name.split(' ')[0])}</div>`;
    const message = add({
      mailbox: mine ? role('sent') : inbox,
      from: [who],
      to: mine ? offsiteTeam : [ME, ...offsiteTeam.filter((p) => p !== who)],
      subject: n === 0 ? 'Team offsite in June' : 'Re: Team offsite in June',
      html: `${html}${quoted}`,
      attachments: files,
      receivedAt: when,
      inReplyTo: offsite?.messageId,
      references: offsite ? [...(offsite.references || []), ...offsite.messageId] : undefined,
      seen: n < OFFSITE.length - 1,
    });
    offsiteHtml = html;
    offsite = message;
  });

  // Friends, family and other people.
  PERSONAL.forEach((p, i) => {
    const when = ago(i * 6 + rnd.next() * 3);
    const photos = p.subject.startsWith('Photos') ? [
      { name: 'lake.png', type: 'image/png', content: png(160, 100, [40, 110, 160], [200, 220, 235]) },
      { name: 'boat.png', type: 'image/png', content: png(160, 100, [230, 160, 80], [60, 90, 140]) },
    ] : [];
    const first = add({ mailbox: inbox, from: [p.who], to: [ME], subject: p.subject, text: `Hi Alex,\n\n${p.body}\n\n${p.who.name.split(' ')[0]}`, attachments: photos, receivedAt: when });
    if (rnd.chance(0.6)) {
      const back = when + rnd.int(1, 10) * HOUR;
      if (back < now) {
        add({ mailbox: role('sent'), from: [ME], to: [p.who], subject: `Re: ${p.subject}`, text: `${rnd.pick(['Sounds great!', 'Thanks, I will.', 'Yes, count me in.', 'Let me check and get back to you.'])}\n\nAlex${quote(first.preview, p.who, when)}`, receivedAt: back, inReplyTo: first.messageId, references: first.messageId, seen: true });
        first.keywords.$answered = true;
      }
    }
  });

  // Newsletters, with the headers mailing lists carry.
  for (const letter of NEWSLETTERS) {
    for (let d = 0, n = 0; d < 120; d += letter.every, n++) {
      const topic = letter.topics[n % letter.topics.length];
      const when = ago(d + 0.3, 2);
      const list = letter.from.email.split('@')[1];
      add({
        mailbox: inbox,
        from: [letter.from], to: [ME],
        subject: `${letter.title}: ${topic}`,
        text: `${letter.title}\n\n${topic}\n\nThis week we look at ${topic.toLowerCase()} and what it means for you.\n\nRead online: https://${list}/issues/${n + 1}\n\nUnsubscribe: https://${list}/unsubscribe`,
        html: `<!doctype html><html><body style="font-family:sans-serif;max-width:600px;margin:auto"><h1 style="color:#2b5d8a">${escapeHtml(letter.title)}</h1><h2>${escapeHtml(topic)}</h2><p>This week we look at ${escapeHtml(topic.toLowerCase())} and what it means for you.</p><p><a href="https://${list}/issues/${n + 1}">Read online</a></p><p style="font-size:12px;color:#666"><a href="https://${list}/unsubscribe">Unsubscribe</a></p></body></html>`,
        headers: [
          { name: 'List-Id', value: `${letter.title} <news.${list}>` },
          { name: 'List-Unsubscribe', value: `<https://${list}/unsubscribe?u=demo>, <mailto:unsubscribe@${list}>` },
          { name: 'List-Unsubscribe-Post', value: 'List-Unsubscribe=One-Click' },
          { name: 'Precedence', value: 'bulk' },
        ],
        receivedAt: when,
        seen: d > 4 ? true : undefined,
      });
    }
  }

  // Notifications of services.
  const repos = ['northwind/web', 'northwind/api', 'northwind/mobile'];
  for (let i = 0; i < 40; i++) {
    const repo = repos[i % repos.length];
    const number = 1200 + i * 7;
    const kind = rnd.pick(['review requested', 'commented', 'approved', 'merged']);
    const who = rnd.pick(COLLEAGUES);
    add({
      mailbox: inbox,
      from: [CODEHUB], to: [ME],
      subject: `[${repo}] ${rnd.pick(['Fix', 'Add', 'Update', 'Remove'])} ${rnd.pick(['search index', 'login flow', 'cache headers', 'settings page', 'release notes', 'dark theme'])} (#${number})`,
      text: `${who.name} ${kind} on pull request #${number} in ${repo}.\n\nView it on CodeHub: https://codehub.example/${repo}/pull/${number}\n\nYou are receiving this because you were mentioned.`,
      headers: [{ name: 'Auto-Submitted', value: 'auto-generated' }, { name: 'List-Id', value: `${repo} <${repo.replace('/', '.')}.codehub.example>` }],
      receivedAt: ago(i * 2.6 + rnd.next(), 10),
    });
  }
  for (let i = 0; i < 14; i++) {
    const amount = (rnd.int(500, 250000) / 100).toFixed(2);
    add({
      mailbox: inbox,
      from: [BANK], to: [ME],
      subject: i % 4 === 0 ? 'Your monthly statement is ready' : `Card payment of EUR ${amount}`,
      text: i % 4 === 0
        ? 'Your statement for last month is ready. Sign in to online banking to view it.\n\nHarbor Bank will never ask for your password by e-mail.'
        : `A payment of EUR ${amount} was made with your card ending 4821.\n\nIf you do not recognise this payment, call us at once.`,
      headers: [{ name: 'Auto-Submitted', value: 'auto-generated' }],
      receivedAt: ago(i * 8.5 + rnd.next() * 3),
    });
  }

  // Orders with invoices.
  for (let i = 0; i < 20; i++) {
    const shop = SHOPS[i % SHOPS.length];
    const order = `${shop === SHOPS[0] ? 'OM' : 'PT'}-${48210 + i * 13}`;
    const items = shop.items.filter(() => rnd.chance(0.6));
    if (items.length === 0) items.push(shop.items[0]);
    const total = items.reduce((s, [, price]) => s + price, 0).toFixed(2);
    add({
      mailbox: receipts,
      from: [shop.from], to: [ME],
      subject: `Your order ${order}`,
      text: `Thank you for your order!\n\n${items.map(([name, price]) => `${name}  EUR ${price.toFixed(2)}`).join('\n')}\n\nTotal: EUR ${total}\n\nYour invoice is attached.`,
      attachments: [{ name: `Invoice-${order}.pdf`, type: 'application/pdf', content: pdf(`Invoice ${order}`, [shop.from.name, '', ...items.map(([name, price]) => `${name}    EUR ${price.toFixed(2)}`), '', `Total EUR ${total}`]) }],
      receivedAt: ago(i * 5.5 + 1),
      seen: true,
    });
  }

  // Travel plans.
  const trips = [['Lisbon', 24], ['Berlin', 58], ['Copenhagen', 95]];
  for (const [city, days] of trips) {
    const code = `SK${rnd.int(100, 999)}`;
    const flight = ago(days);
    add({ mailbox: travel, from: [{ name: 'Skyline Air', email: 'bookings@skylineair.example' }], to: [ME], subject: `Booking confirmed: ${city}, flight ${code}`, text: `Your flight ${code} to ${city} is confirmed.\n\nBooking reference: ${code}QX\n\nYour boarding pass is attached.`, attachments: [{ name: `Boarding-pass-${code}.pdf`, type: 'application/pdf', content: pdf(`Boarding pass ${code}`, [`Passenger: ${ME.name}`, `Destination: ${city}`, 'Seat 14C', 'Gate closes 30 minutes before departure']) }], receivedAt: flight - 10 * DAY, seen: true });
    add({ mailbox: travel, from: [{ name: 'Lakeside Hotel', email: 'reservations@lakeside-hotel.example' }], to: [ME], subject: `Your stay in ${city}`, text: `Dear ${ME.name},\n\nWe look forward to welcoming you. Check-in is from 15:00.\n\nLakeside Hotel ${city}`, receivedAt: flight - 9 * DAY, seen: true });
    add({ mailbox: travel, from: [{ name: 'Skyline Air', email: 'bookings@skylineair.example' }], to: [ME], subject: `Check-in is open for ${code}`, text: `Check-in for your flight ${code} to ${city} is now open.`, receivedAt: flight - DAY, seen: true });
  }

  // Meeting invitations.
  for (let i = 0; i < 8; i++) {
    const organizer = COLLEAGUES[i % COLLEAGUES.length];
    const start = now + (i - 3) * 2 * DAY + 10 * HOUR;
    const summary = ['Sprint planning', 'Design critique', 'One-to-one', 'Quarterly review'][i % 4];
    add({
      mailbox: inbox,
      from: [organizer], to: [ME],
      subject: `Invitation: ${summary} @ ${new Date(start).toUTCString().slice(0, 16)}`,
      text: `${organizer.name} has invited you to ${summary}.\n\nWhen: ${new Date(start).toUTCString()}\nWhere: Room 3 / video call`,
      attachments: [{ name: 'invite.ics', type: 'text/calendar', content: invitation({ uid: `demo-${i}@northwind.example`, summary, start, organizer, attendee: ME, location: 'Room 3' }) }],
      receivedAt: ago(12 - i * 1.4, 4),
    });
  }

  // Junk, deleted mail and unfinished drafts.
  SPAM.forEach(([subject, text], i) => {
    add({ mailbox: role('junk'), from: [{ name: 'Prize Centre', email: `no-reply${i}@win-big.example` }], to: [ME], subject, text, receivedAt: ago(i * 4 + 1), keywords: ['$junk'] });
    add({ mailbox: role('junk'), from: [{ name: 'Support', email: `support${i}@secure-login.example` }], to: [ME], subject: `${subject} (${i + 2})`, text, receivedAt: ago(i * 5 + 2), keywords: ['$junk'] });
  });
  for (let i = 0; i < 8; i++) {
    add({ mailbox: role('trash'), from: [rnd.pick([...FRIENDS, ...COLLEAGUES])], to: [ME], subject: rnd.pick(['Old meeting notes', 'Fwd: parking', 'Lost and found', 'Out of office', 'Re: lunch?']), text: 'Nothing important here.', receivedAt: ago(10 + i * 6), seen: true });
  }
  const drafts = [
    [P.maya, 'Re: Q3 roadmap draft', 'Hi Maya,\n\nI think the migration should go first, then the beta. Reasons:\n\n1. '],
    [P.sara, 'Trip in June', 'Hey Sara,\n\nWhat do you think about going to the coast in June? I found a'],
    [P.grace, 'Documents', 'Hi Grace,\n\nPlease find attached the statements you asked for.'],
  ];
  drafts.forEach(([to, subject, text], i) => {
    add({ mailbox: role('drafts'), from: [ME], to: [to], subject, text, receivedAt: ago(i * 3 + 0.2, 2), keywords: ['$draft'], seen: true });
  });

  // A designed message: a picture inside it, pictures from the web (held back until asked for),
  // links, and a file to download.
  add({
    mailbox: inbox,
    from: [TEAM], to: [ME],
    subject: 'Your week in pictures',
    text: 'Your week in pictures\n\nThree photo walks this week. Open the message to see them.',
    html: '<!doctype html><html><head><style>.card{border:1px solid #d6dae6;border-radius:12px;padding:16px;margin:12px 0}'
      + '.hero{background:url(https://images.pelora-photos.example/hero.jpg) center/cover;height:120px;border-radius:12px}</style></head>'
      + '<body><h1 style="color:#1e2a78">Your week in pictures</h1><div class="hero"></div>'
      + '<div class="card"><img src="cid:lake@pelora.example" alt="The lake at dawn" width="320"><p>The lake at dawn, from Tuesday\'s walk.</p></div>'
      + '<div class="card"><img src="https://images.pelora-photos.example/harbour.jpg" alt="The harbour" width="320">'
      + '<p>The harbour in the evening. <a href="https://pelora-photos.example/walks/harbour">See the whole walk</a>.</p></div>'
      + '<p>Questions about a walk? <a href="mailto:walks@pelora.example?subject=Photo%20walks">Write to the walk leaders</a>.</p>'
      + '<p style="font-size:12px;color:#4a5068">The route map is attached.</p></body></html>',
    attachments: [
      { name: 'lake.png', type: 'image/png', cid: 'lake@pelora.example', disposition: 'inline', content: png(320, 180, [40, 110, 160], [230, 200, 150]) },
      { name: 'Route map.pdf', type: 'application/pdf', content: pdf('Route map', ['Lake loop, 6 km', 'Harbour walk, 4 km']) },
    ],
    receivedAt: now - 20 * 60000,
    seen: false,
  });

  // One-time codes that arrived a moment ago.
  add({ mailbox: inbox, from: [BANK], to: [ME], subject: 'Your Harbor Bank verification code', text: 'Your verification code is 482 913. It expires in 10 minutes.\n\nHarbor Bank will never ask you for this code by phone.', receivedAt: now - 4 * 60000, seen: false });
  add({ mailbox: inbox, from: [CODEHUB], to: [ME], subject: 'Your CodeHub sign-in code', text: 'Use the code K7Q2M9 to finish signing in. If this was not you, change your password.', receivedAt: now - 95 * 60000, seen: true });

  // Labels (the documents come with the planner): friends' mail is "Family", some work mail "Follow up".
  for (const email of account.objects('Email').values()) {
    if (!email.mailboxIds[inbox.id]) continue;
    const sender = email.from?.[0]?.email;
    if (FRIENDS.some((f) => f.email === sender)) email.keywords.$pm_l2 = true;
    else if (COLLEAGUES.some((c) => c.email === sender) && rnd.chance(0.3)) email.keywords.$pm_l1 = true;
  }

  seedPlanner(account, { now, people: P });
  // Two saved searches, listed under "Smart folders" in the sidebar.
  account.addFile({
    name: `pelora-smartfolders-${String(now).padStart(15, '0')}.json`,
    type: 'application/json',
    content: JSON.stringify({ version: 1, smartFolders: [
      { id: 'demo1', name: 'Unread this week', query: 'is:unread newer_than:7d' },
      { id: 'demo2', name: 'Files from Receipts', query: 'in:receipts has:attachment' },
    ] }),
  });

  // Rules and a blocked sender, kept on the server in the managed Sieve script as the page writes it:
  // new mail from shops goes to Receipts, roadmap mail gets "Follow up", the prize draw goes to Junk.
  const junk = role('junk');
  add({ mailbox: junk, from: [{ name: 'Prize Draw', email: 'winner@prize-draw.example' }], to: [ME], subject: 'You have won a cruise!', text: 'Claim your prize today.', receivedAt: ago(1.2), keywords: ['$junk'], seen: false });
  const names = new Map([...account.objects('Mailbox').values()].map((m) => [m.id, m.name]));
  const rules = {
    v: 1,
    rules: [
      { id: 'demorule1', enabled: true, field: 'from', value: 'orders@', action: 'move', target: receipts.id },
      { id: 'demorule2', enabled: true, field: 'subject', value: 'roadmap', action: 'label', target: 'l1' },
    ],
    blocked: ['@prize-draw.example'],
    vacation: { on: false, contactsOnly: false },
    userScript: null,
  };
  account.addScript({ name: 'pelora', text: buildScript(rules, { junkId: junk.id, mailboxName: (id) => names.get(id) }), active: true });
  return account.objects('Email').size;
}

// `count` more read messages in the Inbox, older than the seeded mail, for timing long lists.
export function seedExtra(account, count, { now = Date.now() } = {}) {
  const inbox = account.role('inbox');
  const senders = [...COLLEAGUES, ...FRIENDS];
  for (let i = 0; i < count; i++) {
    const topic = WORK_TOPICS[i % WORK_TOPICS.length];
    account.addMessage({
      mailbox: inbox,
      from: [senders[i % senders.length]], to: [ME],
      subject: `${topic.subject} (${i + 1})`,
      text: topic.body,
      receivedAt: now - 120 * DAY - i * 3600000,
      keywords: ['$seen'],
    });
  }
  return count;
}

// The demo's second account, for trying "All mailboxes" and switching: added through "Add another
// account" with the same password. A small Inbox with mail for each Inbox tab.
export const HOME_ADDRESS = 'alex.home@pelora.example';
export const HOME_NAME = 'Alex Morgan (home)';

export function seedHome(account, { now = Date.now() } = {}) {
  const me = { name: HOME_NAME, email: HOME_ADDRESS };
  const inbox = account.role('inbox');
  const mail = [
    [P.sara, 'Picnic on Sunday?', 'Shall we take the bikes to the lake on Sunday? I can bring lunch.', [], false],
    [P.lucas, 'Keys for the flat', 'I left the spare keys with your neighbour on the second floor.', [], true],
    [NEWSLETTERS[0].from, 'The Morning Brief: Weekend edition', 'Five stories for a slow Saturday.', [
      { name: 'List-Id', value: `The Morning Brief <news.morningbrief.example>` },
      { name: 'List-Unsubscribe', value: '<https://morningbrief.example/unsubscribe?u=home>' },
    ], false],
    [{ name: 'Green Grocer', email: 'hello@greengrocer.example' }, 'This week in the box: pumpkins', 'Your vegetable box this week brings pumpkins and kale.', [
      { name: 'List-Unsubscribe', value: '<https://greengrocer.example/u>' },
    ], true],
    [BANK, 'Card payment of EUR 42.10', 'A payment of EUR 42.10 was made with your card ending 1177.', [{ name: 'Auto-Submitted', value: 'auto-generated' }], false],
    [{ name: 'Parcel Service', email: 'no-reply@parcels.example' }, 'Your parcel is on its way', 'Your parcel will arrive tomorrow between 9:00 and 13:00.', [], false],
  ];
  mail.forEach(([from, subject, text, headers, seen], i) => {
    account.addMessage(demoDelivery({
      mailbox: inbox, from: [from], to: [me], subject, text, headers,
      receivedAt: now - (i * 5 + 2) * HOUR, keywords: seen ? ['$seen'] : [],
    }, HOME_ADDRESS));
  });
  return mail.length;
}

// A new unread message, received now: into the Inbox and through the account's rules.
export function deliverNew(account, { from, subject, text } = {}) {
  const sender = from && typeof from.email === 'string' ? { name: String(from.name ?? ''), email: from.email } : P.sara;
  return account.deliver({
    from: [sender], to: [ME],
    subject: typeof subject === 'string' ? subject : 'Are you free this weekend?',
    text: typeof text === 'string' ? text : 'We are heading to the coast on Saturday. Want to come along?',
    receivedAt: Date.now(),
  });
}
