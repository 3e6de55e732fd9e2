// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { chromium } from 'playwright-core';

// Frames sandboxed without same-origin access (the company footer preview) stay in the page's
// process: as separate processes, one removed while it is still being set up trips an assertion
// inside playwright-core.
const FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-features=IsolateSandboxedIframes',
];

// A wait on a state ends as soon as the state holds, so a generous limit costs a passing test
// nothing. Every wait of Playwright (selectors, functions, clicks, navigations) and of `until` is
// limited by LIMIT_MS, long enough for a machine at a load of 40 on 8 cores; PELORA_WAIT_SCALE
// stretches it further (or shortens it to find a hanging wait sooner).
export const WAIT_SCALE = Number(process.env.PELORA_WAIT_SCALE) || 4;
export const LIMIT_MS = 30000 * WAIT_SCALE;

export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
  // Every context (also the one of browser.newPage) takes the limit.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(LIMIT_MS);
    return context;
  };
  return browser;
}

// Records every security-policy violation of the page (and its frames) in window.__policyViolations.
const RECORD_VIOLATIONS = `
  window.__policyViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__policyViolations.push(e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });
`;

// A page that records policy violations and uncaught errors. problems() lists both; a test that
// expects none asserts it is empty.
export async function watchedPage(browser, options = {}) {
  const context = await browser.newContext(options);
  await context.addInitScript(RECORD_VIOLATIONS);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  const problems = async () => {
    const violations = await page.evaluate(() => window.__policyViolations || []).catch(() => []);
    return [...errors, ...violations.map((v) => `policy: ${v}`)];
  };
  return { context, page, problems };
}

// Fake timers that move only when the test moves them. An installed clock alone keeps running in
// real time, so a slow machine would push timers past the point a test checks.
export async function pausedClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
}
