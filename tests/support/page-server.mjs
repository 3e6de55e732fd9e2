// A loopback HTTP server that serves a front-end tree the way the shell's page scheme does: the
// same path resolution, content types and security policy header.
import http from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { packTree } from './page-policy.mjs';

const BY_EXTENSION = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.json': 'application/json', '.txt': 'text/plain',
  '.ico': 'image/vnd.microsoft.icon', '.wasm': 'application/wasm',
};

function contentType(file, bytes) {
  if (!file.endsWith('.svg')) {
    const head = bytes.subarray(0, 8);
    if (head.equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return 'image/png';
    if (head.subarray(0, 4).toString('latin1') === 'wOF2') return 'application/font-woff';
    if (head.subarray(0, 4).toString('latin1') === '\0asm') return 'application/wasm';
    if (head.subarray(0, 3).toString('latin1') === 'GIF') return 'image/gif';
  }
  return BY_EXTENSION[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

export function resolvePage(root, urlPath) {
  let p = urlPath.split(/[?#]/)[0];
  if (p.endsWith('/')) p = p.slice(0, -1);
  try { p = decodeURIComponent(p); } catch { /* keep as is */ }
  if (p.startsWith('/')) p = p.slice(1);
  const candidates = p === '' ? ['index.html'] : [p, `${p}.html`, `${p}/index.html`, 'index.html'];
  for (const rel of candidates) {
    const full = path.resolve(root, rel);
    if (!full.startsWith(root + path.sep)) continue;
    if (existsSync(full) && statSync(full).isFile()) return { rel, full };
  }
  return null;
}

// Starts the server on an ephemeral loopback port. `extraConnect` origins are added to connect-src
// (for a test service on another port). `replace` ({from: to}) rewrites texts in the scripts as the
// program's build does with the configured origins; "{origin}" in a replacement stands for this
// server's own origin. `proxy` (an origin) forwards requests under /admin-api/ to that service, so
// that pages of the hosted deployment reach it on their own origin, cookies and all.
// Returns { origin, policy, close }.
export async function startPageServer(root, { extraConnect = [], packerArgs = [], replace = {}, proxy = null } = {}) {
  root = path.resolve(root);
  let policy = null;
  let swaps = {};
  const rewrite = (bytes) => {
    let text = bytes.toString('utf8');
    for (const [from, to] of Object.entries(swaps)) text = text.split(from).join(to);
    return Buffer.from(text, 'utf8');
  };
  const server = http.createServer((req, res) => {
    if (proxy && req.url.startsWith('/admin-api/')) {
      forward(proxy, req, res);
      return;
    }
    const found = resolvePage(root, req.url);
    if (!found) { res.writeHead(500); res.end(); return; }
    let bytes = readFileSync(found.full);
    if (found.rel.endsWith('.js') && Object.keys(swaps).length) bytes = rewrite(bytes);
    const headers = {
      'Access-Control-Allow-Origin': origin,
      'Content-Type': contentType(found.rel, bytes),
    };
    if (found.rel.endsWith('.html')) {
      let csp = policy.pages['/' + found.rel];
      if (extraConnect.length) csp = csp.replace(/connect-src ([^;]*)/, (m, v) => `connect-src ${v} ${extraConnect.join(' ')}`);
      headers['Content-Security-Policy'] = csp;
    } else if (/[^/]\.worker\.min\.js$/.test(found.rel)) {
      headers['Content-Security-Policy'] = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'";
    }
    res.writeHead(200, headers);
    res.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  swaps = Object.fromEntries(Object.entries(replace).map(([from, to]) => [from, String(to).split('{origin}').join(origin)]));
  const replaceArgs = Object.entries(swaps).flatMap(([from, to]) => ['--replace', `${from}=${to}`]);
  policy = packTree(root, [...packerArgs, ...replaceArgs]);
  return { origin, policy, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// Passes one request on to `target` and its answer back unchanged (redirects and cookies included).
function forward(target, req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const url = new URL(req.url, target);
    const out = http.request(url, { method: req.method, headers: { ...req.headers, host: url.host } }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    out.on('error', () => { res.writeHead(502); res.end(); });
    out.end(Buffer.concat(chunks));
  });
}
