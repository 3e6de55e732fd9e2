// The service's public web site, as far as the desktop program uses it: the update feed
// /downloads/latest.json ({version, url}) and the download page /download/. A second origin beside
// the JMAP service, on a loopback address, with CORS for exactly the allowed origins and a request log.
//
//   const site = await startSiteServer({ allowedOrigins: [pageOrigin] });
//   site.setFeed({ version: '1.2.0', url: 'https://…' });        // the feed's JSON
//   site.setFeed('<html>maintenance</html>', { status: 503, contentType: 'text/html' });
//   site.log  (method, path, origin, cookie, cacheControl), site.close()
import http from 'node:http';
import { SHELL_ORIGIN } from './server.mjs';

const LOOPBACK = new Set(['127.0.0.1', '::1', 'localhost']);
const FEED_PATH = '/downloads/latest.json';
const DOWNLOAD_PATH = '/download/';

export async function startSiteServer({ host = '127.0.0.1', port = 0, allowedOrigins = [SHELL_ORIGIN], version = '1.1.7' } = {}) {
  if (!LOOPBACK.has(host)) throw new Error(`the site listens on loopback addresses only, not ${host}`);
  const origins = new Set(allowedOrigins);
  const log = [];
  let origin;
  let feed = null;

  const defaultFeed = () => ({
    status: 200,
    contentType: 'application/json',
    body: JSON.stringify({ version, url: `${origin}${DOWNLOAD_PATH}` }),
  });

  function setFeed(value, { status = 200, contentType } = {}) {
    const body = typeof value === 'string' ? value : JSON.stringify(value);
    feed = { status, contentType: contentType ?? (typeof value === 'string' ? 'text/plain' : 'application/json'), body };
  }

  const server = http.createServer((req, res) => {
    const path = new URL(req.url, 'http://site.invalid').pathname;
    const allowed = req.headers.origin && origins.has(req.headers.origin);
    const cors = allowed ? { 'Access-Control-Allow-Origin': req.headers.origin, Vary: 'Origin' } : {};
    const entry = {
      method: req.method, path: req.url, origin: req.headers.origin ?? null,
      cookie: Boolean(req.headers.cookie), cacheControl: req.headers['cache-control'] ?? null, status: null,
    };
    log.push(entry);
    const send = (status, headers, body = '') => {
      entry.status = status;
      const bytes = Buffer.from(body);
      res.writeHead(status, { ...cors, ...headers, 'Content-Length': bytes.length });
      res.end(bytes);
    };
    if (req.method === 'OPTIONS') {
      send(allowed ? 204 : 403, allowed ? { 'Access-Control-Allow-Methods': 'GET, OPTIONS', 'Access-Control-Max-Age': '600' } : {});
      return;
    }
    if (req.method !== 'GET') return send(405, {});
    if (path === FEED_PATH) {
      const answer = feed ?? defaultFeed();
      return send(answer.status, { 'Content-Type': answer.contentType, 'Cache-Control': 'max-age=3600' }, answer.body);
    }
    if (path === DOWNLOAD_PATH) {
      return send(200, { 'Content-Type': 'text/html; charset=utf-8' },
        '<!doctype html><title>Download Pelora Mail</title><h1>Download Pelora Mail</h1>\n');
    }
    return send(404, { 'Content-Type': 'text/plain' }, 'Not found\n');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  origin = `http://${address.family === 'IPv6' ? `[${address.address}]` : address.address}:${address.port}`;

  return {
    origin,
    log,
    setFeed,
    allowOrigin: (o) => origins.add(o),
    clearLog: () => { log.length = 0; },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
