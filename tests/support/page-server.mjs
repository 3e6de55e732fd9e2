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
// program's build does with the configured origins. Returns { origin, policy, close }.
export async function startPageServer(root, { extraConnect = [], packerArgs = [], replace = {} } = {}) {
  root = path.resolve(root);
  const replaceArgs = Object.entries(replace).flatMap(([from, to]) => ['--replace', `${from}=${to}`]);
  const policy = packTree(root, [...packerArgs, ...replaceArgs]);
  const rewrite = (bytes) => {
    let text = bytes.toString('utf8');
    for (const [from, to] of Object.entries(replace)) text = text.split(from).join(to);
    return Buffer.from(text, 'utf8');
  };
  const server = http.createServer((req, res) => {
    const found = resolvePage(root, req.url);
    if (!found) { res.writeHead(500); res.end(); return; }
    let bytes = readFileSync(found.full);
    if (found.rel.endsWith('.js') && Object.keys(replace).length) bytes = rewrite(bytes);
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
  return { origin, policy, close: () => new Promise((r) => server.close(r)) };
}
