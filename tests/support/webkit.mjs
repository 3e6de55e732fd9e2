// WebKitGTK, the program's own engine, for page tests: WebKitGTK's MiniBrowser driven by
// WebKitWebDriver under a private X server (xvfb-run), over plain WebDriver HTTP calls.
//
//   const webkit = await launchWebKit();
//   await webkit.goto(url);
//   const value = await webkit.run('return document.title');   // the inside of an async function
//   await webkit.close();
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { writeFileSync } from 'node:fs';
import { LIMIT_MS } from './browser.mjs';

const MINIBROWSER = (() => {
  try {
    return execFileSync('dpkg', ['-L', 'libwebkit2gtk-4.1-0'], { encoding: 'utf8' })
      .split('\n').find((line) => line.endsWith('/MiniBrowser')) ?? '';
  } catch {
    return '';
  }
})();

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function launchWebKit({ width = 1280, height = 800 } = {}) {
  if (!MINIBROWSER) throw new Error('WebKitGTK\'s MiniBrowser is not installed (libwebkit2gtk-4.1-0)');
  const port = await freePort();
  const driver = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x1000x24', 'WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'], {
    detached: true, stdio: 'ignore', env: { ...process.env, NO_AT_BRIDGE: '1', GTK_A11Y: 'none' },
  });
  const base = `http://127.0.0.1:${port}`;
  let session = null;

  async function call(method, path, body) {
    const response = await fetch(base + path, {
      method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json().catch(() => null);
    if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(answer?.value ?? answer)}`);
    return answer?.value;
  }

  async function close() {
    if (session) await call('DELETE', `/session/${session}`).catch(() => {});
    session = null;
    try {
      process.kill(-driver.pid, 'SIGTERM');
    } catch { /* already gone */ }
  }

  try {
    for (const end = Date.now() + LIMIT_MS; ;) {
      const ready = await call('GET', '/status').then((v) => v?.ready, () => false);
      if (ready) break;
      if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
      await new Promise((r) => { setTimeout(r, 100); });
    }
    session = (await call('POST', '/session', { capabilities: { alwaysMatch: {
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
    } } })).sessionId;
    await call('POST', `/session/${session}/timeouts`, { script: LIMIT_MS });
    await call('POST', `/session/${session}/window/rect`, { width, height }).catch(() => {});
  } catch (e) {
    await close();
    throw e;
  }

  return {
    goto: (url) => call('POST', `/session/${session}/url`, { url }),
    // Runs `body` as the inside of an async function in the page (its arguments as `args`); a
    // rejection in the page rejects here with its text.
    async run(body, ...args) {
      const script = 'const done = arguments[arguments.length - 1];'
        + 'const args = Array.prototype.slice.call(arguments, 0, -1);'
        + `(async (args) => {${body}})(args).then(v => done({ ok: v === undefined ? null : v }),`
        + ' e => done({ err: String(e && e.stack || e) }));';
      const answer = await call('POST', `/session/${session}/execute/async`, { script, args });
      if (answer && 'err' in answer) throw new Error(answer.err);
      return answer?.ok;
    },
    async screenshot(path) {
      writeFileSync(path, Buffer.from(await call('GET', `/session/${session}/screenshot`), 'base64'));
    },
    close,
  };
}
