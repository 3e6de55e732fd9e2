// A loopback "tracker": an http and an https origin (a certificate made for the run) that count
// every request and answer each with a small GIF, so a test can tell whether mail reached out.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

export async function startTracker() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pelora-tracker-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const hits = [];
  const handler = (scheme) => (req, res) => {
    hits.push(`${scheme}${req.url}`);
    res.writeHead(200, { 'Content-Type': 'image/gif', 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
    res.end(GIF);
  };
  const plain = http.createServer(handler('http'));
  const secure = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, handler('https'));
  const [httpPort, httpsPort] = await Promise.all([listen(plain), listen(secure)]);
  return {
    http: `http://127.0.0.1:${httpPort}`,
    https: `https://127.0.0.1:${httpsPort}`,
    hits,
    clear: () => hits.splice(0),
    close() {
      plain.closeAllConnections?.();
      secure.closeAllConnections?.();
      plain.close();
      secure.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
