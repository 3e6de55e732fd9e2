// The front end in Chromium as the desktop program runs it: webmail/ served from loopback under the
// program's own security policy (computed by its packer), talking across origins to the JMAP test
// service, with a recording stand-in for the shell's page interface. Every page opened through
// `open` fails its test on a policy violation or an uncaught page error, and every test fails when the
// service saw a client break one of its rules.
//
//   const app = await startWebmail();            // in before()
//   const { page } = await app.open(t, { local: { 'pelora.accounts': {...} } });
//   await app.screenshots(page, 'sign-in');      // light and dark, wide and narrow
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from './browser.mjs';
import { startPageServer } from './page-server.mjs';
import { defaultOrigins } from './jmap-client.mjs';
import { buildDir, webmailDir } from './paths.mjs';
import { shellStandIn } from './shell-stand-in.mjs';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';

export const SCREENSHOTS = path.join(buildDir, 'screenshots', 'browser');
export const SIZES = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];

// The browser's connection flag under the test's control: window.__setOnline(value) changes it and
// fires the browser's own event (unless `fire` is false). Requests still reach loopback; the client
// checks the flag first.
function onlineSwitch(initial) {
  return `(() => {
    let online = ${initial ? 'true' : 'false'};
    Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => online });
    window.__setOnline = (value, fire = true) => {
      online = value;
      if (fire) window.dispatchEvent(new Event(value ? 'online' : 'offline'));
    };
  })();`;
}

// Policy violations reach the test through a binding, so that none is lost across a reload.
const REPORT_VIOLATIONS = `
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__policyViolation?.(e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });
`;

export function basic(user, password) {
  return `Basic ${Buffer.from(`${user}:${password}`, 'utf8').toString('base64')}`;
}

// Local storage entries as Playwright's storage state takes them (values that are not text as JSON).
function localStorageOf(origin, local) {
  const entries = Object.entries(local).map(([name, value]) => ({
    name, value: typeof value === 'string' ? value : JSON.stringify(value),
  }));
  return { cookies: [], origins: [{ origin, localStorage: entries }] };
}

export async function startWebmail() {
  const browser = await launchBrowser();
  const service = await startJmapServer();
  const defaults = defaultOrigins();
  // The service also stands in for the public web site (it answers the update feed with 404).
  const pages = await startPageServer(webmailDir, {
    replace: { [defaults.SERVER]: service.origin, [defaults.SITE]: service.origin },
    extraConnect: [service.origin],
  });
  service.allowOrigin(pages.origin);

  // A user with `count` messages in the Inbox, newest first by subject number ("Message 1" newest).
  function addUser({ email, password, name = '', count = 3, ...rest }) {
    const user = service.addUser({ email, password, name, ...rest });
    const now = Date.now();
    for (let i = count; i >= 1; i -= 1) {
      user.addMessage({
        role: 'inbox',
        from: [{ name: `Sender ${i}`, email: `sender${i}@example.org` }],
        to: [{ name, email }],
        subject: `Message ${i}`,
        text: `Body of message ${i}.`,
        receivedAt: now - i * 60000,
        keywords: i % 2 === 0 ? { $seen: true } : {},
      });
    }
    return user;
  }

  // A new page of the app. Options: `shell` (answers of invokeCommand, see shell-stand-in.mjs),
  // `local` (local storage at start), `online` (the connection flag at start), `init` (more init
  // scripts), `goto` (false: don't open the page yet), `refused` (policy violations the test
  // expects, such as the inline handlers of hostile mail that Chromium reports while parsing it
  // into a separate document), and Playwright context options.
  async function open(t, { shell = {}, local = null, online = true, init = [], goto = true, refused = [], ...options } = {}) {
    const context = await browser.newContext({
      viewport: SIZES[0],
      locale: 'en-GB',
      timezoneId: 'Europe/London',
      // Pages opened with stored settings list single messages unless the test asks for conversations.
      ...(local ? { storageState: localStorageOf(pages.origin, { 'pelora.threads': 'off', ...local }) } : {}),
      ...options,
    });
    const problems = [];
    await context.exposeBinding('__policyViolation', (_source, text) => {
      if (!refused.includes(text)) problems.push(`policy: ${text}`);
    });
    await context.addInitScript(REPORT_VIOLATIONS);
    await context.addInitScript(shellStandIn(shell));
    await context.addInitScript(onlineSwitch(online));
    for (const script of init) await context.addInitScript(script);
    const page = await context.newPage();
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    t.after(async () => {
      await context.close();
      service.clearFaults();
      assert.deepEqual(problems, [], 'no policy violation and no uncaught error in the page');
      service.assertClean();
    });
    if (goto) await page.goto(`${pages.origin}/`);
    return { context, page, problems };
  }

  // Named screenshots in the light and the dark look, wide and narrow. The look follows the system's
  // colour scheme, so the page must not hold a stored choice.
  async function screenshots(page, name) {
    mkdirSync(SCREENSHOTS, { recursive: true });
    const before = page.viewportSize();
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      for (const size of SIZES) {
        await page.setViewportSize(size);
        // Transitions are finished at once, so that a look just switched is shot as it ends.
        await page.screenshot({
          path: path.join(SCREENSHOTS, `${name}-${colorScheme}-${size.width}x${size.height}.png`),
          animations: 'disabled',
        });
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await page.setViewportSize(before);
  }

  async function close() {
    await browser.close();
    await pages.close();
    await service.close();
  }

  return { browser, service, pages, addUser, open, screenshots, close };
}

// Fills the sign-in form and submits it.
export async function submitSignIn(page, user, password, { remember = false } = {}) {
  await page.fill('#login-user', user);
  await page.fill('#login-pass', password);
  await page.setChecked('#login-remember', remember);
  await page.click('#login-form button[type="submit"]');
}

// The subjects of the rows the list shows.
export function rowSubjects(page) {
  return page.$$eval('#messages li[data-id] .subject', (rows) => rows.map((r) => r.textContent));
}

// Everything in the page's local and session storage, as text.
export function storageText(page) {
  return page.evaluate(() => {
    const dump = (s) => Array.from({ length: s.length }, (_, i) => `${s.key(i)}=${s.getItem(s.key(i))}`).join('\n');
    return `${dump(localStorage)}\n${dump(sessionStorage)}`;
  });
}

// Reads the saved sign-ins.
export function savedAccounts(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('pelora.accounts') || 'null'));
}
