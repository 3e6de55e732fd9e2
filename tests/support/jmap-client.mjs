// Loads the front end's JMAP client (webmail/client.js) into Node the way a page would run it:
// desktop mode (the shell's marker present, the service origin written in as the program's build
// does) or web-mail mode (same origin: relative URLs resolve against the service).
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { repoRoot, webmailDir } from './paths.mjs';

// The build settings' default origins (cmake/PeloraSettings.cmake), by kind: SERVER, SITE, DOH.
export function defaultOrigins() {
  const text = readFileSync(path.join(repoRoot, 'cmake/PeloraSettings.cmake'), 'utf8');
  const out = {};
  for (const m of text.matchAll(/set\(PELORA_DEFAULT_(\w+)_ORIGIN "([^"]*)"\)/g)) out[m[1]] = m[2];
  return out;
}

let loads = 0;

// Fresh instances of front-end modules (file names in webmail/, which may import each other), loaded
// as the desktop program's build makes them: `server` and `site` take the default origins' places,
// and the shell's marker is present while they load when `server` is given (or `shell` is true).
// Answers the modules by file name.
export async function loadModules(names, { server = null, site = null, shell = Boolean(server) } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), `pelora-webmail-${++loads}-`));
  const defaults = defaultOrigins();
  writeFileSync(path.join(dir, 'package.json'), '{"type": "module"}\n');
  for (const name of readdirSync(webmailDir).filter((n) => n.endsWith('.js'))) {
    let source = readFileSync(path.join(webmailDir, name), 'utf8');
    if (server) source = source.split(defaults.SERVER).join(server);
    if (site) source = source.split(defaults.SITE).join(site);
    writeFileSync(path.join(dir, name), source);
  }
  const hadMarker = 'isShell' in globalThis;
  if (shell && !hadMarker) globalThis.isShell = true;
  try {
    const out = {};
    for (const name of names) out[name] = await import(pathToFileURL(path.join(dir, name)).href);
    return out;
  } finally {
    if (shell && !hadMarker) delete globalThis.isShell;
    rmSync(dir, { recursive: true, force: true });
  }
}

// The request time limit of a client that talks to the in-process test service: the service's
// answers take what a busy machine gives them (a request over thousands of messages has taken
// seconds at load 60), so only a hang may reach it. The client's own limit is tested at its real
// value with a mocked clock (jmap-client.test.mjs).
export const PATIENT = 240000;

const LIMIT_LINE = /^const REQUEST_TIMEOUT = \d+;$/m;

// A fresh instance of client.js. With `server` it runs as inside the desktop program, talking to
// that origin; without, as the hosted web mail. `requestLimit` (ms) replaces the client's request
// time limit.
export async function loadClient({ server = null, requestLimit = null } = {}) {
  let source = readFileSync(path.join(webmailDir, 'client.js'), 'utf8');
  if (requestLimit !== null) {
    if (!LIMIT_LINE.test(source)) throw new Error('client.js no longer declares REQUEST_TIMEOUT as one number');
    source = source.replace(LIMIT_LINE, `const REQUEST_TIMEOUT = ${Number(requestLimit)};`);
  }
  const dir = mkdtempSync(path.join(tmpdir(), 'pelora-client-'));
  const file = path.join(dir, `client-${++loads}.mjs`);
  const from = defaultOrigins().SERVER;
  writeFileSync(file, server ? source.split(from).join(server) : source);
  const hadMarker = 'isShell' in globalThis;
  if (server) globalThis.isShell = true;
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    if (server && !hadMarker) delete globalThis.isShell;
    rmSync(dir, { recursive: true, force: true });
  }
}

// The browser's online flag as the client reads it (navigator.onLine).
export function setOnline(online) {
  Object.defineProperty(globalThis, 'navigator', { value: { onLine: online }, configurable: true, writable: true });
}

// Makes fetch resolve relative URLs against `origin`, as a page served from that origin does.
// Answers a function that undoes it.
export function resolveRelativeUrlsAgainst(origin) {
  const original = globalThis.fetch;
  globalThis.fetch = (url, options) => original(typeof url === 'string' && url.startsWith('/') ? origin + url : url, options);
  return () => { globalThis.fetch = original; };
}

export const USING = ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail', 'urn:ietf:params:jmap:submission'];

// Makes the client's n-th JMAP request (to `apiUrl`) answer 500; the requests after it go through
// again. Answers a function that undoes it.
export function failApiRequest(apiUrl, n) {
  const original = globalThis.fetch;
  let count = 0;
  globalThis.fetch = (url, options) => {
    if (String(url) === apiUrl && ++count === n) {
      globalThis.fetch = original;
      return Promise.resolve(new Response('', { status: 500 }));
    }
    return original(url, options);
  };
  return () => { globalThis.fetch = original; };
}
