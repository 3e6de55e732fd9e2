// A JMAP mail service for tests and the local demo: RFC 8620 (core) and RFC 8621 (mail) over HTTP on
// a loopback address, with the habits of the hosted service's server that the front end relies on.
//
//   const service = await startJmapServer({ allowedOrigins: ['pelora://localhost', pageOrigin] });
//   const alice = service.addUser({ email: 'alice@example.com', password: 'secret' });
//   alice.addMessage({ role: 'inbox', from: [...], subject: 'Hello', text: '...' });
//   ... service.log, service.calls('Email/set'), service.inject({...}), service.assertClean()
//   alice.addFile / addEvent / addContact ...; service.clock.set(ms) / advance(ms) holds messages
//   until moved; service.outbox (what went out); service.nextStream() / service.streams.
//
// Structure: core.mjs handles the request envelope and dispatch; every data type or capability is a
// module under capabilities/ that registers its methods (and its session and account capability
// objects); audit.mjs keeps the request log and the violations of the client's rules; faults.mjs
// makes requests fail on purpose. A new data type is one more module in CAPABILITY_MODULES. The
// administration API (/admin-api) lives under admin/, with its own route modules.
import { createHash } from 'node:crypto';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { Audit } from './audit.mjs';
import { AdminApi } from './admin/api.mjs';
import appPasswords from './capabilities/apppasswords.mjs';
import { authenticate, basicCredentials } from './auth.mjs';
import { Blobs, handleDownload, handleUpload } from './blobs.mjs';
import { Clock } from './clock.mjs';
import { JmapCore } from './core.mjs';
import { RequestError } from './errors.mjs';
import { EventStreams } from './eventsource.mjs';
import { Faults, htmlErrorPage } from './faults.mjs';
import { sessionOf } from './session.mjs';
import { staticFile } from './static.mjs';
import { Store } from './store.mjs';
import coreCapability from './capabilities/core.mjs';
import mailboxes, { addMailbox, mailboxByRole } from './capabilities/mailbox.mjs';
import emails, { addEmail } from './capabilities/email.mjs';
import threads from './capabilities/thread.mjs';
import identities, { addIdentity, defaultIdentities } from './capabilities/identity.mjs';
import submissions from './capabilities/submission.mjs';
import fileNodes, { addFile } from './capabilities/filenode.mjs';
import quotas from './capabilities/quota.mjs';
import calendars, { addCalendar, addEvent } from './capabilities/calendars.mjs';
import contacts, { addAddressBook, addContact } from './capabilities/contacts.mjs';
import { labelInbound } from './tab-label.mjs';
import { addScript, deliveryFolders, filterDelivered, sieveModule, vacationModule } from './capabilities/sieve.mjs';

const CAPABILITY_MODULES = [
  coreCapability, mailboxes, emails, threads, identities, submissions, fileNodes, quotas, calendars, contacts,
  sieveModule, vacationModule,
];

// The shell's page origin: the desktop program's requests come from it.
export const SHELL_ORIGIN = 'pelora://localhost';

// Cross-origin requests may use these methods and name these headers (Authorization must be named:
// a wildcard does not cover it).
const CORS_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';
const CORS_HEADERS = 'Authorization, Content-Type, Accept, X-Pelora-Admin';

const LOOPBACK = new Set(['127.0.0.1', '::1', 'localhost']);
const JMAP_ROUTES = new Set(['session', 'api', 'upload', 'download', 'eventsource']);

// The folders a new account of the hosted service's server starts with.
const DEFAULT_MAILBOXES = [
  { name: 'Inbox', role: 'inbox', sortOrder: 0 },
  { name: 'Drafts', role: 'drafts', sortOrder: 1 },
  { name: 'Sent Items', role: 'sent', sortOrder: 2 },
  { name: 'Junk Mail', role: 'junk', sortOrder: 3 },
  { name: 'Deleted Items', role: 'trash', sortOrder: 4 },
];

// The background photos (written by tools/bg/render-photos.mjs).
const PHOTO_ROOT = fileURLToPath(new URL('./bg/', import.meta.url));

function routeOf(path) {
  if (path === '/.well-known/jmap') return { name: 'well-known' };
  if (path === '/jmap/session') return { name: 'session' };
  if (path === '/jmap/' || path === '/jmap') return { name: 'api' };
  let m = /^\/jmap\/upload\/([^/]+)\/?$/.exec(path);
  if (m) return { name: 'upload', accountId: safeDecode(m[1]) };
  m = /^\/jmap\/download\/([^/]+)\/([^/]+)\/([^/]*)$/.exec(path);
  if (m) return { name: 'download', accountId: safeDecode(m[1]), blobId: safeDecode(m[2]), fileName: safeDecode(m[3]) };
  if (path.startsWith('/jmap/eventsource')) return { name: 'eventsource' };
  if (path.startsWith('/admin-api/')) return { name: 'admin', path: path.slice('/admin-api'.length) };
  m = /^\/avatars\/([0-9a-f]{64})\.png$/.exec(path);
  if (m) return { name: 'avatar', digest: m[1] };
  m = /^\/bg\/([a-z0-9-]+\.[0-9a-f]{10}\.[0-9]+\.webp)$/.exec(path);
  if (m) return { name: 'bg', file: m[1] };
  return { name: 'other' };
}

function safeDecode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function startJmapServer(options = {}) {
  const {
    host = '127.0.0.1',
    port = 0,
    allowedOrigins = [SHELL_ORIGIN],
    publicOrigin = null,
    maxSizeUpload = 50000000,
    announceMaxSizeUpload = true,
    // The limits the session announces and the service holds clients to.
    maxCallsInRequest = 16,
    maxObjectsInGet = 500,
    maxObjectsInSet = 500,
    maxConcurrentRequests = 4,
    staticRoot = null,
    // The folder of the background photos served under /bg/ (null: none).
    photoRoot = PHOTO_ROOT,
    onViolation,
  } = options;
  if (!LOOPBACK.has(host)) throw new Error(`the JMAP service listens on loopback addresses only, not ${host}`);

  const limits = {
    maxSizeUpload, announceMaxSizeUpload, maxSizeRequest: 10000000,
    maxCallsInRequest, maxObjectsInGet, maxObjectsInSet, maxConcurrentRequests,
  };
  const origins = new Set(allowedOrigins);
  const audit = new Audit({ onViolation });
  const faults = new Faults();
  const store = new Store();
  const blobs = new Blobs(store);
  const clock = new Clock();
  const outbox = [];
  const events = new EventStreams(store);
  const core = new JmapCore({ limits, audit, faults });
  for (const module of CAPABILITY_MODULES) core.register(module);
  core.register(appPasswords);
  const admin = new AdminApi({ store, audit, clock, blobs });
  // Users the console creates get their folders like any other.
  admin.console.addUser = (spec) => addUser(spec);
  let inFlight = 0;
  const inFlightOf = new Map();
  let origin;

  function corsHeaders(requestOrigin) {
    if (!requestOrigin || !origins.has(requestOrigin)) return {};
    return { 'Access-Control-Allow-Origin': requestOrigin, Vary: 'Origin' };
  }

  // Writes an answer; a stallBody fault sends the headers and half the body, the rest when released;
  // a lateMs fault waits that long first; a lose fault cuts the connection instead (the work is done).
  async function send(res, status, headers, body, fault) {
    const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body ?? '');
    if (fault?.lateMs) {
      let timer;
      await Promise.race([new Promise((resolve) => { timer = setTimeout(resolve, fault.lateMs); }), fault.released]);
      clearTimeout(timer);
    }
    if (fault?.lose) {
      res.socket?.destroy();
      return;
    }
    res.writeHead(status, { ...headers, 'Content-Length': bytes.length });
    if (fault?.stallBody) {
      const half = Math.floor(bytes.length / 2);
      res.write(bytes.subarray(0, half));
      await fault.bodyReleased;
      res.end(bytes.subarray(half));
      return;
    }
    res.end(bytes);
  }

  const json = (value) => JSON.stringify(value);
  const problem = (status, type, detail, extra = {}) => json({ type, status, detail, ...extra });

  async function handle(req, res) {
    const url = new URL(req.url, 'http://service.invalid');
    const cors = corsHeaders(req.headers.origin);
    const route = routeOf(url.pathname);

    if (req.method === 'OPTIONS') {
      audit.request({ method: 'OPTIONS', path: req.url, route: 'preflight', origin: req.headers.origin ?? null, status: cors['Access-Control-Allow-Origin'] ? 204 : 403 });
      if (!cors['Access-Control-Allow-Origin']) {
        res.writeHead(403, { 'Content-Length': 0 });
        res.end();
        return;
      }
      res.writeHead(204, {
        ...cors,
        'Access-Control-Allow-Methods': CORS_METHODS,
        'Access-Control-Allow-Headers': CORS_HEADERS,
        'Access-Control-Max-Age': '600',
        'Content-Length': 0,
      });
      res.end();
      return;
    }

    const body = await readBody(req);
    const credentials = basicCredentials(req.headers.authorization);
    const entry = audit.request({
      method: req.method,
      path: req.url,
      route: route.name,
      origin: req.headers.origin ?? null,
      authorization: Boolean(req.headers.authorization),
      cookie: Boolean(req.headers.cookie),
      user: credentials?.user ?? null,
      contentType: req.headers['content-type'] ?? null,
      status: null,
    });
    if (route.name === 'api') {
      // In flight in all, and of this sign-in: the server's concurrency limit is per user.
      const user = credentials?.user ?? '';
      inFlight += 1;
      inFlightOf.set(user, (inFlightOf.get(user) ?? 0) + 1);
      entry.concurrent = inFlight;
      entry.concurrentOfUser = inFlightOf.get(user);
      if (entry.concurrentOfUser > limits.maxConcurrentRequests) {
        audit.violation(`${entry.concurrentOfUser} API requests of ${user} at once (at most ${limits.maxConcurrentRequests})`);
      }
      let done = false;
      const finished = () => {
        if (!done) {
          inFlight -= 1;
          inFlightOf.set(user, inFlightOf.get(user) - 1);
        }
        done = true;
      };
      res.on('finish', finished);
      res.on('close', finished);
      try {
        entry.body = JSON.parse(body.toString('utf8'));
      } catch {
        entry.body = null;
      }
    }
    const answer = async (status, headers, content, fault) => {
      entry.status = fault?.lose ? 'lost' : status;
      await send(res, status, { ...cors, ...headers }, content, fault);
    };

    if (JMAP_ROUTES.has(route.name)) {
      if (req.headers.cookie) audit.violation(`a cookie was sent with ${req.method} ${url.pathname}`);
      if (!req.headers.authorization) audit.violation(`${req.method} ${url.pathname} without Authorization`);
    }

    const calls = Array.isArray(entry.body?.methodCalls) ? entry.body.methodCalls : [];
    const fault = faults.forRequest(route.name, calls.map((c) => (Array.isArray(c) ? c[0] : null)), entry.body ?? null, url.pathname);
    if (fault?.stall) await fault.released;
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.drop) {
      entry.status = 'dropped';
      req.socket.destroy();
      return;
    }
    if (fault?.status) {
      const isHtml = fault.html;
      const content = fault.status === 204 ? ''
        : fault.body ?? (isHtml ? htmlErrorPage(fault.status) : problem(fault.status, 'about:blank', 'Injected failure'));
      const type = fault.contentType ?? (isHtml ? 'text/html' : 'application/problem+json');
      await answer(fault.status, { 'Content-Type': type }, content);
      return;
    }

    if (route.name === 'admin') {
      const r = await admin.handle({ method: req.method, path: route.path, search: url.search, headers: req.headers, body, entry });
      return answer(r.status, r.headers, r.body);
    }

    // The pictures the service publishes for addresses of its own domain, by the SHA-256 digest of
    // the lower-cased address; asked without credentials.
    if (route.name === 'avatar') {
      if (req.headers.authorization || req.headers.cookie) audit.violation(`credentials sent with ${url.pathname}`);
      const picture = req.method === 'GET' ? avatars.get(route.digest) : null;
      if (picture) await answer(200, { 'Content-Type': 'image/png' }, picture);
      else await answer(404, { 'Content-Type': 'application/problem+json' }, problem(404, 'about:blank', 'Not found'));
      return;
    }

    // The photos of the background, asked without credentials; their names change with their
    // content, so they are cached for good.
    if (route.name === 'bg') {
      if (req.headers.authorization || req.headers.cookie) audit.violation(`credentials sent with ${url.pathname}`);
      const file = req.method === 'GET' && photoRoot ? staticFile(photoRoot, route.file) : null;
      if (file) await answer(200, { 'Content-Type': 'image/webp', 'Cache-Control': 'public, max-age=31536000, immutable' }, file.bytes);
      else await answer(404, { 'Content-Type': 'application/problem+json' }, problem(404, 'about:blank', 'Not found'));
      return;
    }

    if (route.name === 'other' || route.name === 'well-known') {
      if (route.name === 'well-known') {
        await answer(307, { Location: '/jmap/session' }, '');
        return;
      }
      const file = req.method === 'GET' && staticRoot ? staticFile(staticRoot, url.pathname) : null;
      if (file) await answer(200, { 'Content-Type': file.type }, file.bytes);
      else await answer(404, { 'Content-Type': 'application/problem+json' }, problem(404, 'about:blank', 'Not found'));
      return;
    }

    const account = authenticate(store, credentials);
    if (!account) {
      await answer(401, {
        'Content-Type': 'application/problem+json',
        'WWW-Authenticate': 'Basic realm="Pelora Mail"',
      }, problem(401, 'about:blank', 'You have to authenticate first.', { title: 'Unauthorized' }));
      return;
    }
    entry.account = account.id;
    const jsonHeaders = { 'Content-Type': 'application/json; charset=utf-8' };

    switch (route.name) {
      case 'session':
        if (req.method !== 'GET') return answer(405, {}, '');
        return answer(200, jsonHeaders, json(sessionOf(core, account, publicOrigin ?? origin)), fault);
      case 'api': {
        if (req.method !== 'POST') return answer(405, {}, '');
        if (body.length > limits.maxSizeRequest) {
          return answer(400, { 'Content-Type': 'application/problem+json' },
            problem(400, 'urn:ietf:params:jmap:error:limit', 'The request is too large.', { limit: 'maxSizeRequest' }));
        }
        try {
          const result = await core.process(body.toString('utf8'), { account, requestSeq: entry.seq, services: { store, blobs, clock, outbox, footers: (account, message) => admin.console.applyFooter(account, message) } });
          entry.calls = result.methodResponses.map((r) => r[0]);
          return answer(200, jsonHeaders, json(result), fault);
        } catch (e) {
          if (!(e instanceof RequestError)) throw e;
          return answer(e.status, { 'Content-Type': 'application/problem+json' }, json(e.problem));
        }
      }
      case 'upload': {
        if (req.method !== 'POST') return answer(405, {}, '');
        const r = await handleUpload({ account, accountId: route.accountId, body, contentType: req.headers['content-type'], blobs, limits });
        if (r.json) return answer(r.status, jsonHeaders, json(r.json), fault);
        return answer(r.status, { 'Content-Type': 'application/problem+json' }, problem(r.status, 'about:blank', r.problem));
      }
      case 'download': {
        if (req.method !== 'GET') return answer(405, {}, '');
        const r = handleDownload({
          account, accountId: route.accountId, blobId: route.blobId, name: route.fileName,
          accept: url.searchParams.get('accept'), blobs,
        });
        if (r.status !== 200) return answer(r.status, { 'Content-Type': 'application/problem+json' }, problem(r.status, 'about:blank', 'Not found'));
        return answer(200, { ...r.headers, 'X-Content-Type-Options': 'nosniff' }, r.bytes, fault);
      }
      case 'eventsource':
        if (req.method !== 'GET') return answer(405, {}, '');
        entry.status = 200;
        events.open({ req, res, account, url, headers: cors });
        return undefined;
      default:
        return answer(404, { 'Content-Type': 'application/problem+json' }, problem(404, 'about:blank', 'Not found'));
    }
  }

  const avatars = new Map();

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => {
      audit.violation(`the service failed on ${req.method} ${req.url}: ${e.stack || e}`);
      if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end('Internal error');
    });
  });
  // An idle connection is kept for 75 s, as web servers commonly do (Node's own 5 s is short): a
  // client that reuses it as the service drops it gets a reset, which a test whose process is busy
  // for seconds between two requests to the service in it would meet.
  server.keepAliveTimeout = 75000;
  let listening = false;
  const listen = (at) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(at, host, () => {
      server.off('error', reject);
      listening = true;
      resolve();
    });
  });
  const stopListening = () => new Promise((resolve) => {
    if (!listening) {
      resolve();
      return;
    }
    listening = false;
    server.closeAllConnections();
    server.close(() => resolve());
  });
  await listen(port);
  const address = server.address();
  origin = `http://${address.family === 'IPv6' ? `[${address.address}]` : address.address}:${address.port}`;

  function addUser({ email, password, name = '', mailboxes: withMailboxes = true, identities: withIdentities = true, ...rest }) {
    const account = store.addAccount({ email, password, name: email, ...rest });
    if (withMailboxes) for (const m of DEFAULT_MAILBOXES) addMailbox(account, m);
    if (withIdentities) defaultIdentities(account, name);
    return Object.assign(account, {
      displayName: name,
      addMailbox: (spec) => addMailbox(account, spec),
      role: (role) => mailboxByRole(account, role),
      // spec.role names the folder by its role; else spec.mailbox or spec.mailboxIds.
      addMessage: (spec) => addEmail(account, blobs, spec.role ? { ...spec, mailbox: mailboxByRole(account, spec.role) } : spec),
      // A message arriving from outside: labelled with its Inbox tab, into the Inbox, then through
      // the account's active Sieve script.
      deliver(spec) {
        const email = addEmail(account, blobs, { ...labelInbound(spec), mailbox: mailboxByRole(account, 'inbox'), receivedAt: spec.receivedAt ?? clock.now() });
        filterDelivered(account, email, { blobs, outbox, now: clock.now(), mailboxes: deliveryFolders(account) });
        return email;
      },
      addIdentity: (spec) => addIdentity(account, spec),
      addFile: (spec) => addFile(account, blobs, spec),
      addCalendar: (spec) => addCalendar(account, spec),
      addEvent: (spec) => addEvent(account, spec, clock.now()),
      addAddressBook: (spec) => addAddressBook(account, spec),
      addContact: (spec) => addContact(account, spec, clock.now()),
      addScript: (spec) => addScript(account, blobs, spec),
    });
  }

  return {
    origin,
    store,
    blobs,
    core,
    audit,
    admin,
    get log() { return audit.log; },
    get violations() { return audit.violations; },
    calls: (name) => audit.calls(name),
    apiRequests: () => audit.log.filter((e) => e.route === 'api'),
    assertClean: () => audit.assertClean(),
    takeViolations: () => audit.takeViolations(),
    clearLog: () => audit.clear(),
    inject: (spec) => faults.add(spec),
    clearFaults: () => faults.clear(),
    // The service's clock (set it to hold submitted messages until the test moves it on), the
    // messages that went out, and the event streams.
    clock,
    outbox,
    get streams() { return events.streams; },
    nextStream: () => events.next(),
    allowOrigin: (o) => origins.add(o),
    addUser,
    // Publishes a PNG picture for an address (found under /avatars/ by its digest).
    publishAvatar: (address, png) => avatars.set(createHash('sha256').update(String(address).toLowerCase(), 'utf8').digest('hex'), png),
    // The service as a stopped server: every connection is cut (the event streams too) and new ones
    // are refused, until `comeBack()` listens on the same port again. What it holds stays.
    goDown: () => stopListening(),
    comeBack: () => (listening ? Promise.resolve() : listen(address.port)),
    close() {
      faults.clear();
      events.close();
      clock.stop();
      return stopListening();
    },
  };
}
