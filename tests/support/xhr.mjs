// A small XMLHttpRequest for Node, which has none: enough of it for the client's uploads (a POST of
// a Blob with request headers, upload progress, load, error and abort, the answer's status and text).
// The real one is exercised in Chromium by the browser tests.
import http from 'node:http';

const CHUNK = 64 * 1024;

export class NodeXMLHttpRequest {
  constructor() {
    this.upload = {};
    this.status = 0;
    this.responseText = '';
    this.readyState = 0;
    this.aborted = false;
    this.headers = {};
    NodeXMLHttpRequest.created += 1;
  }

  open(method, url) {
    this.method = method;
    this.url = new URL(url);
    this.readyState = 1;
  }

  setRequestHeader(name, value) {
    this.headers[name] = value;
  }

  async send(body) {
    const bytes = body == null ? Buffer.alloc(0) : Buffer.from(await body.arrayBuffer());
    if (this.aborted) return;
    const req = http.request(this.url, { method: this.method, headers: { ...this.headers, 'Content-Length': bytes.length } });
    this.req = req;
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        if (this.aborted) return;
        this.status = res.statusCode;
        this.responseText = Buffer.concat(chunks).toString('utf8');
        this.readyState = 4;
        this.onload?.({ type: 'load' });
      });
      res.on('error', () => this.fail());
    });
    req.on('error', () => this.fail());
    let sent = 0;
    while (sent < bytes.length && !this.aborted) {
      const piece = bytes.subarray(sent, sent + CHUNK);
      sent += piece.length;
      const loaded = sent;
      const flushed = req.write(piece, () => {
        if (!this.aborted) this.upload.onprogress?.({ type: 'progress', lengthComputable: true, loaded, total: bytes.length });
      });
      if (!flushed) await new Promise((resolve) => req.once('drain', resolve));
    }
    if (!this.aborted) req.end();
  }

  fail() {
    if (this.aborted || this.readyState === 4) return;
    this.readyState = 4;
    this.status = 0;
    this.onerror?.({ type: 'error' });
  }

  abort() {
    if (this.aborted || this.readyState === 4) return;
    this.aborted = true;
    this.readyState = 4;
    this.req?.destroy();
    this.onabort?.({ type: 'abort' });
  }
}
NodeXMLHttpRequest.created = 0;

// Makes XMLHttpRequest available to the client as a page has it.
export function installXhr() {
  globalThis.XMLHttpRequest = NodeXMLHttpRequest;
}
