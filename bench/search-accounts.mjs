#!/usr/bin/env node
// Searching every account on the device for a rare phrase, as the user feels it, next to a bare
// client making the same requests.
//
// Five hosted accounts of 20,000 messages each in the JMAP test service on loopback; in each, one
// message in 160 holds the phrase "cobalt heron" and one in 70 both words apart (the server's text
// match finds both, the phrase is checked on the device). The page as the desktop program runs it
// (Debian's Chromium, headless, through playwright-core; Chromium stands in for WebKitGTK here)
// searches `account:all "cobalt heron"` and presses "Load more" again and again. For the first page
// and each "Load more" it measures:
//   time      from the submit (or the click) to the rows painted (two animation frames after)
//   bytes     sent and received on the wire (request bodies and encoded responses, from the
//             browser's network events)
//   long      long tasks (over 50 ms) meanwhile: how many and their total
// Beside each, in the same page and run, a bare client replays the very requests the page made in
// that step (each account's in their order, the accounts side by side, as the page runs them),
// reading and parsing the answers with nothing drawn. The ratios say what the search adds to the
// requests it cannot avoid. Timing only: nothing passes or fails.
//
//     node bench/search-accounts.mjs [--rounds N] [--loads N] [--messages N]   (after npm ci)
import { parseArgs } from 'node:util';
import { basic, startWebmail } from '../tests/support/webmail.mjs';
import { addAppPassword } from '../tools/jmap-server/capabilities/apppasswords.mjs';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    loads: { type: 'string', default: '8' },
    messages: { type: 'string', default: '20000' },
  },
});
const ROUNDS = Math.max(1, Number(values.rounds) || 3);
const LOADS = Math.max(1, Number(values.loads) || 8);
const MESSAGES = Math.max(1000, Number(values.messages) || 20000);
const ACCOUNTS = 5;
const QUERY = 'account:all "cobalt heron"';

// Long tasks, counted from the page's start.
const LONG_TASKS = `(() => {
  window.__long = [];
  new PerformanceObserver((list) => window.__long.push(...list.getEntries().map((e) => e.duration)))
    .observe({ type: 'longtask', buffered: true });
})();`;

// Submits the query and waits for its first rows painted.
const SUBMIT = async (query) => {
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const until = (test) => new Promise((resolve) => {
    const check = () => (test() ? resolve() : requestAnimationFrame(check));
    check();
  });
  const count = () => document.querySelector('.search-count')?.textContent ?? '';
  const t0 = performance.now();
  document.getElementById('search').value = query;
  document.getElementById('search-form').requestSubmit();
  await until(() => /result/.test(count()) && !/Searching/.test(count()) && document.querySelector('#messages li.search-result'));
  await frames();
  return { ms: performance.now() - t0, rows: document.querySelectorAll('#messages li[data-id]').length };
};

// Presses "Load more" and waits for the longer list painted (or the button gone).
const MORE = async () => {
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const until = (test) => new Promise((resolve) => {
    const check = () => (test() ? resolve() : requestAnimationFrame(check));
    check();
  });
  const rows = () => document.querySelectorAll('#messages li[data-id]').length;
  const more = document.getElementById('more-btn');
  if (more.hidden) return null;
  const before = rows();
  const text = document.querySelector('.search-count').textContent;
  const t0 = performance.now();
  more.click();
  await until(() => rows() !== before || more.hidden || document.querySelector('.search-count').textContent !== text);
  await frames();
  return { ms: performance.now() - t0, rows: rows() };
};

// The bare client: the given requests, each account's one after the other, the accounts at once.
const REPLAY = async (groups) => {
  const t0 = performance.now();
  await Promise.all(groups.map(async (requests) => {
    for (const r of requests) {
      const response = await fetch(r.url, { method: r.method, headers: r.headers, body: r.body ?? undefined });
      const text = await response.text();
      const json = (response.headers.get('content-type') ?? '').includes('json') ? JSON.parse(text) : null;
      if (!response.ok || json?.methodResponses?.some((m) => m[0] === 'error')) throw new Error(`bare client: ${r.url} failed`);
    }
  }));
  return performance.now() - t0;
};

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const ms = (v) => `${v.toFixed(0)} ms`;
const kb = (v) => `${(v / 1024).toFixed(0)} KB`;
const x = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}×` : '-');

async function main() {
  const app = await startWebmail();
  const cleanups = [];
  try {
    const seeded = performance.now();
    const now = Date.now();
    const entries = [];
    for (let a = 0; a < ACCOUNTS; a += 1) {
      const email = `search${a + 1}@example.com`;
      const user = app.service.addUser({ email, password: `pw ${a}`, name: `Search ${a + 1}` });
      const inbox = user.role('inbox');
      for (let i = 0; i < MESSAGES; i += 1) {
        let text = 'Notes from the week: nothing unusual, the usual round of updates.';
        if ((i + a * 37) % 160 === 0) text = 'We saw the cobalt heron again down by the river.';
        else if ((i + a * 11) % 70 === 0) text = 'A heron in the reeds; the boat is painted cobalt blue.';
        user.addMessage({
          mailbox: inbox, from: [{ name: `Sender ${i % 97}`, email: `s${i % 97}@example.org` }], to: [{ email }],
          subject: `Update ${i}`, text, receivedAt: now - (i * ACCOUNTS + a) * 60000, keywords: { $seen: true },
        });
      }
      const device = addAppPassword(user, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
      entries.push({ id: `a${a + 1}`, kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id });
    }
    console.log(`${ACCOUNTS} accounts × ${MESSAGES.toLocaleString('en-GB')} messages seeded in ${ms(performance.now() - seeded)}`);

    const t = { after: (fn) => cleanups.push(fn) };
    const { page, context } = await app.open(t, {
      local: { 'pelora.accounts': { active: entries[0].id, list: entries }, 'pelora.threads': 'off' },
      init: [LONG_TASKS],
    });
    await page.waitForSelector('#messages li[data-id]');

    // The wire, from the browser's own network events: request bodies and encoded answers.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    const wire = { bytes: 0 };
    cdp.on('Network.requestWillBeSent', (e) => {
      if (e.request.url.startsWith(app.service.origin)) wire.bytes += e.request.postData?.length ?? 0;
    });
    const ours = new Set();
    cdp.on('Network.responseReceived', (e) => {
      if (e.response.url.startsWith(app.service.origin)) ours.add(e.requestId);
    });
    cdp.on('Network.loadingFinished', (e) => {
      if (ours.has(e.requestId)) wire.bytes += e.encodedDataLength;
    });
    // The page's own requests of one step, kept for the bare client.
    let recording = null;
    page.on('request', (request) => {
      // The JMAP requests (not the live stream's, which never ends, nor the page's pictures).
      const url = new URL(request.url());
      if (!recording || url.origin !== app.service.origin || !url.pathname.startsWith('/jmap/')) return;
      if (url.pathname.startsWith('/jmap/eventsource') || request.method() === 'OPTIONS') return;
      const headers = request.headers();
      recording.push({
        method: request.method(), url: request.url(), body: request.postData(),
        headers: Object.fromEntries(Object.entries(headers).filter(([k]) => k === 'authorization' || k === 'content-type')),
      });
    });
    const longTasks = () => page.evaluate(() => window.__long.splice(0));
    const settle = () => new Promise((resolve) => setTimeout(resolve, 300));

    const measure = async (step) => {
      await settle();
      await longTasks();
      recording = [];
      wire.bytes = 0;
      const result = await step();
      await settle();
      const long = await longTasks();
      const pageBytes = wire.bytes;
      const requests = recording;
      recording = null;
      if (!result) return null;
      const groups = new Map();
      for (const r of requests) {
        const key = r.headers.authorization ?? '';
        if (!groups.has(key)) groups.set(key, []);
        groups.get(key).push(r);
      }
      wire.bytes = 0;
      const bare = await page.evaluate(REPLAY, [...groups.values()]);
      await settle();
      return {
        ms: result.ms, rows: result.rows, bytes: pageBytes, long: long.length, longMs: long.reduce((s, d) => s + d, 0),
        bare, bareBytes: wire.bytes, requests: requests.length,
      };
    };

    // Round 1 warms up (other accounts' clients made, code compiled); the rest are measured.
    const steps = [];
    for (let round = 0; round <= ROUNDS; round += 1) {
      const results = [await measure(() => page.evaluate(SUBMIT, QUERY))];
      for (let i = 0; i < LOADS; i += 1) {
        const r = await measure(() => page.evaluate(MORE));
        if (!r) break;
        results.push(r);
      }
      if (round > 0) results.forEach((r, i) => (steps[i] ??= []).push(r));
    }

    console.log(`Search ${QUERY}: ${ROUNDS} measured rounds after a warm-up, Chromium headless, 1280×800, loopback\n`);
    const head = ['step', 'rows', 'requests', 'page', 'bare', 'page/bare', 'bytes page', 'bytes bare', 'long tasks'];
    const widths = [12, 6, 10, 10, 10, 11, 12, 12, 18];
    const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('');
    console.log(line(head));
    steps.forEach((list, i) => {
      const m = (key) => median(list.map((r) => r[key]));
      console.log(line([
        i === 0 ? 'first page' : `load more ${i}`, m('rows'), m('requests'), ms(m('ms')), ms(m('bare')), x(m('ms'), m('bare')),
        kb(m('bytes')), kb(m('bareBytes')), `${m('long')} (${ms(m('longMs'))})`,
      ]));
    });
    console.log('\n(medians over the rounds; bytes of the bare client are the same requests and answers, for a check)');
  } finally {
    for (const fn of cleanups.reverse()) await fn().catch((e) => console.error(`page problems: ${e.message}`));
    await app.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
