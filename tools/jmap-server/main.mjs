#!/usr/bin/env node
// The local demo service: the test JMAP service on a loopback address with one seeded account.
//
//   node tools/jmap-server/main.mjs [--port N] [--host 127.0.0.1] [--password TEXT]
//                                   [--allow-origin ORIGIN]... [--empty] [--fault JSON]... [--extra N]
//
// --extra adds N more read messages to the Inbox (for timing long lists). While it runs, each line
// on standard input delivers a new unread message to the Inbox: a JSON object with any of `from`
// ({name, email}), `subject` and `text`, or any other text for a stock message. A line naming a
// `control` steers the service instead, for tests of the real program, and is answered with a line
// "control <name> done":
//   {"control": "down"}                  every connection cut, new ones refused (the data stays)
//   {"control": "up"}                    listening again on the same port
//   {"control": "fault", "rule": {...}}  one more failure (a rule of faults.mjs; `times` defaults to 1)
//   {"control": "clear-faults"}          no failures any more
//   {"control": "outbox"}                what went out: [{emailId, subject}], after "done "
//   {"control": "messages", "subject": "…"}  the demo account's messages of that subject:
//                                        [{id, folders: [role or name], keywords, text}], after
//                                        "done " (text: the plain-text parts)
//
// The port defaults to 0 (any free port); the password comes from --password or DEMO_PASSWORD and
// defaults to "pelora-demo". The service answers the desktop program's page origin and, with
// --allow-origin, others. It prints its address and the demo sign-in, then serves until stopped.
import { parseArgs } from 'node:util';
import { startJmapServer, SHELL_ORIGIN } from './server.mjs';
import { createInterface } from 'node:readline';
import {
  DEMO_ADDRESS, DEMO_NAME, HOME_ADDRESS, HOME_NAME, TEAM, TEAM_PICTURE, deliverNew, seedDemo, seedExtra, seedHome,
} from './demo.mjs';
import { STAFF_ADDRESS, seedCompany, seedStaff } from './demo-admin.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    password: { type: 'string', default: process.env.DEMO_PASSWORD || 'pelora-demo' },
    'allow-origin': { type: 'string', multiple: true, default: [] },
    empty: { type: 'boolean', default: false },
    extra: { type: 'string', default: '0' },
    // For tests of the real program: a failure the service keeps answering with (a rule of
    // faults.mjs as JSON, kept for every matching request), e.g. '{"route":"eventsource","status":204}'.
    fault: { type: 'string', multiple: true, default: [] },
  },
});

const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`demo service: not a port: ${values.port}`);
  process.exit(2);
}

let service;
try {
  service = await startJmapServer({
    host: values.host,
    port,
    allowedOrigins: [SHELL_ORIGIN, ...values['allow-origin']],
    onViolation: (text) => console.error(`demo service: a request broke a rule of the service: ${text}`),
  });
} catch (e) {
  console.error(`demo service: cannot listen on ${values.host}:${port}: ${e.message}`);
  process.exit(1);
}

for (const text of values.fault) service.inject({ times: Infinity, ...JSON.parse(text) });

const account = service.addUser({ email: DEMO_ADDRESS, password: values.password, name: DEMO_NAME });
let count = values.empty ? 0 : seedDemo(account);
const extra = Number(values.extra);
if (Number.isInteger(extra) && extra > 0) count += seedExtra(account, extra);
const home = service.addUser({ email: HOME_ADDRESS, password: values.password, name: HOME_NAME });
if (!values.empty) seedHome(home);
service.publishAvatar(TEAM.email, TEAM_PICTURE);
seedCompany(service, account);
seedStaff(service, values.password);
const folders = account.objects('Mailbox').size;
// Counted from the start of the process.
const ms = Math.round(performance.now());

console.log(`Pelora Mail demo service on ${service.origin} (${count} messages in ${folders} folders, ready in ${ms} ms)`);
console.log(`  sign in as ${DEMO_ADDRESS} with the password ${values.password}`);
console.log(`  the operator's staff console: ${STAFF_ADDRESS} with the same password`);
console.log(`  a second account to add for "All mailboxes": ${HOME_ADDRESS}, same password`);

const subjectOf = (raw) => /^Subject: (.*)$/m.exec(raw.toString('utf8'))?.[1] ?? '';
const folderName = (id) => {
  const folder = account.get('Mailbox', id);
  return folder?.role ?? folder?.name ?? id;
};
const CONTROLS = {
  down: () => service.goDown(),
  up: () => service.comeBack(),
  fault: (line) => { service.inject(line.rule ?? {}); },
  'clear-faults': () => service.clearFaults(),
  outbox: () => service.outbox.map((m) => ({ emailId: m.emailId, subject: subjectOf(m.raw) })),
  messages: (line) => [...account.objects('Email').values()].filter((e) => e.subject === line.subject)
    .map((e) => ({
      id: e.id, folders: Object.keys(e.mailboxIds).map(folderName), keywords: e.keywords,
      text: e.textBody.map((p) => p.content?.toString('utf8') ?? '').join('\n'),
    })),
};

createInterface({ input: process.stdin }).on('line', async (line) => {
  let spec = {};
  try {
    const parsed = JSON.parse(line);
    if (parsed && typeof parsed === 'object') spec = parsed;
  } catch {
    // A stock message.
  }
  if (typeof spec.control === 'string') {
    const control = CONTROLS[spec.control];
    if (!control) {
      console.error(`demo service: no control named ${spec.control}`);
      return;
    }
    const value = await control(spec);
    console.log(`control ${spec.control} done${value === undefined ? '' : ` ${JSON.stringify(value)}`}`);
    return;
  }
  const email = deliverNew(account, spec);
  console.log(`delivered ${email.id}`);
});

const stop = () => service.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
