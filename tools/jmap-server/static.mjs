// Files of a front-end tree served from the service's own origin, as the hosted web mail is: pages
// then reach the service without crossing origins. Used by tests of the web mail's behaviour.
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.woff2': 'font/woff2', '.txt': 'text/plain; charset=utf-8',
};

export function staticFile(root, urlPath) {
  let rel;
  try {
    rel = decodeURIComponent(urlPath).replace(/^\/+/, '') || 'index.html';
  } catch {
    return null;
  }
  const full = path.resolve(root, rel);
  if (!full.startsWith(path.resolve(root) + path.sep)) return null;
  if (!existsSync(full) || !statSync(full).isFile()) return null;
  return { bytes: readFileSync(full), type: TYPES[path.extname(full).toLowerCase()] || 'application/octet-stream' };
}
