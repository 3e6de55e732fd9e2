#!/usr/bin/env node
// The local demo service: the test JMAP service on a loopback address with one seeded account.
//
//   node tools/jmap-server/main.mjs [--port N] [--host 127.0.0.1] [--password TEXT]
//                                   [--allow-origin ORIGIN]... [--empty]
//
// The port defaults to 0 (any free port); the password comes from --password or DEMO_PASSWORD and
// defaults to "pelora-demo". The service answers the desktop program's page origin and, with
// --allow-origin, others. It prints its address and the demo sign-in, then serves until stopped.
import { parseArgs } from 'node:util';
import { startJmapServer, SHELL_ORIGIN } from './server.mjs';
import { DEMO_ADDRESS, DEMO_NAME, TEAM, TEAM_PICTURE, seedDemo } from './demo.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    password: { type: 'string', default: process.env.DEMO_PASSWORD || 'pelora-demo' },
    'allow-origin': { type: 'string', multiple: true, default: [] },
    empty: { type: 'boolean', default: false },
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

const account = service.addUser({ email: DEMO_ADDRESS, password: values.password, name: DEMO_NAME });
const count = values.empty ? 0 : seedDemo(account);
service.publishAvatar(TEAM.email, TEAM_PICTURE);
const folders = account.objects('Mailbox').size;
// Counted from the start of the process.
const ms = Math.round(performance.now());

console.log(`Pelora Mail demo service on ${service.origin} (${count} messages in ${folders} folders, ready in ${ms} ms)`);
console.log(`  sign in as ${DEMO_ADDRESS} with the password ${values.password}`);

const stop = () => service.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
