#!/usr/bin/env node
// Opening a message, as a user feels it, next to the floor of fetching the same message.
//
// In Debian's Chromium (headless, playwright-core) against the JMAP test service on loopback, the
// page as the desktop program runs it opens three messages again and again:
//   text        a 2 KB plain-text message
//   newsletter  a 120 KB HTML newsletter with 40 remote pictures (blocked)
//   large       an HTML message of about 2 MB
// and measures for each open, from the row's click:
//   subject     the subject painted (two animation frames after it is in place)
//   shown       the message frame showing this message's body (its document loaded, two frames later)
//   complete    the whole body in the frame (its last paragraph there) and the frame's height settled
// Beside it, in the same page and the same run, a bare client: one Email/get of the same message
// with its bodies through fetch, parsed (`fetch` below). The ratios say how much the reader adds to
// the network and parsing it cannot avoid.
//
// Memory: the page's JS heap after garbage collection, its frames and its live object URLs, after
// opening 10 and then 100 messages in a row (the last two must stay level).
//
//     node bench/reader.mjs [--rounds N]        (after npm ci; loopback only)
import { setTimeout as sleep } from 'node:timers/promises';
import { basic, startWebmail } from '../tests/support/webmail.mjs';
import { addAppPassword } from '../tools/jmap-server/capabilities/apppasswords.mjs';

const args = process.argv.slice(2);
const rounds = Math.max(3, Number(args[args.indexOf('--rounds') + 1]) || 15);
const WARM_UPS = 3;

function paragraphs(bytes, word = 'lorem') {
  const line = `<p>${`${word} ipsum dolor sit amet, consectetur adipiscing elit. `.repeat(4)}</p>\n`;
  return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
}

// The last paragraph of the HTML messages: the whole body is in the frame once it is.
const LAST = '<p id="bench-last">The end of the message.</p>';

function newsletter() {
  const blocks = Array.from({ length: 40 }, (_, i) => `<table width="600" cellpadding="0"><tr><td>
    <img src="https://pictures.invalid/n/${i}.jpg" width="600" height="200" alt="Story ${i + 1}">
    <h2 style="font:700 20px Georgia,serif;color:#223">Story ${i + 1}</h2>
    ${paragraphs(2600, `story${i}`)}
    <a href="https://news.invalid/s/${i}" style="color:#06c">Read more</a></td></tr></table>`);
  return `<html><head><style>body{margin:0;background:#f4f4f4}td{padding:12px}</style></head><body>${blocks.join('\n')}${LAST}</body></html>`;
}

const FIXTURES = [
  { name: 'text', subject: 'Bench text', text: 'Hello,\n\n'.concat('A line of an ordinary message, nothing more.\n'.repeat(45)) },
  { name: 'newsletter', subject: 'Bench newsletter', html: newsletter() },
  { name: 'large', subject: 'Bench large', html: `<html><body>${paragraphs(1_950_000)}${LAST}</body></html>` },
];

// One open in the page: click, subject painted, body shown, whole body in place and height settled.
const OPEN = async ([id, subject, html]) => {
  const frame = document.getElementById('msg-frame');
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const until = (test) => new Promise((resolve) => {
    const check = () => (test() ? resolve() : requestAnimationFrame(check));
    check();
  });
  // The frame still names the message shown before (maybe this one): only a new document counts.
  delete frame.dataset.message;
  const t0 = performance.now();
  document.querySelector(`#messages li[data-id="${id}"]`).click();
  await until(() => !document.getElementById('reader-body').hidden && document.getElementById('msg-subject').textContent === subject);
  await frames();
  const subjectAt = performance.now() - t0;
  await until(() => frame.dataset.message === id);
  await frames();
  const shownAt = performance.now() - t0;
  if (html) await until(() => frame.contentDocument?.getElementById('bench-last'));
  let height = -1;
  await until(() => {
    const now = frame.getBoundingClientRect().height;
    const settled = now === height;
    height = now;
    return settled;
  });
  return { subject: subjectAt, shown: shownAt, complete: performance.now() - t0 };
};

const CLOSE = async () => {
  document.getElementById('reader-close').click();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
};

// The bare client: the same message with its bodies, one request, parsed.
const BARE = async ([api, header, accountId, id]) => {
  const t0 = performance.now();
  const response = await fetch(api, {
    method: 'POST',
    headers: { Authorization: header, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      using: ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail'],
      methodCalls: [['Email/get', { accountId, ids: [id], properties: ['id', 'threadId', 'mailboxIds', 'keywords', 'from', 'to', 'cc', 'subject', 'receivedAt', 'htmlBody', 'textBody', 'attachments', 'bodyValues'], fetchHTMLBodyValues: true, fetchTextBodyValues: true, maxBodyValueBytes: 2000000 }, '0']],
    }),
  });
  const json = await response.json();
  if (!json.methodResponses?.[0]?.[1]?.list?.[0]) throw new Error('bare client: no message');
  return performance.now() - t0;
};

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9), max: sorted[sorted.length - 1] };
}

const ms = (v) => `${v.toFixed(1)} ms`.padStart(10);
const ratio = (a, b) => `${(a / b).toFixed(2)}×`.padStart(8);

async function main() {
  const app = await startWebmail();
  const cleanups = [];
  try {
    const email = 'bench@example.com';
    const account = app.service.addUser({ email, password: 'bench password', name: 'Bench' });
    const now = Date.now();
    const made = FIXTURES.map((f, i) => account.addMessage({
      role: 'inbox', from: [{ name: 'Sender', email: 'sender@example.org' }], to: [{ email }], receivedAt: now - i * 60000,
      subject: f.subject, ...(f.text ? { text: f.text } : { html: f.html }), keywords: { $seen: true },
    }));
    const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
    const header = basic(email, device.secret);
    const local = {
      'pelora.accounts': { active: 'a1', list: [{ id: 'a1', kind: 'pelora', user: email, remember: true, header, appId: device.id }] },
      'pelora.readingPane': 'right', 'pelora.threads': 'off',
    };
    const t = { after: (fn) => cleanups.push(fn) };
    const { page, context } = await app.open(t, {
      local,
      init: [`(() => {
        const live = new Set();
        const make = URL.createObjectURL.bind(URL);
        const revoke = URL.revokeObjectURL.bind(URL);
        URL.createObjectURL = (o) => { const u = make(o); live.add(u); return u; };
        URL.revokeObjectURL = (u) => { live.delete(u); revoke(u); };
        window.__liveUrls = () => live.size;
      })();`],
    });
    await page.waitForSelector('#messages li[data-id]');
    const session = await (await fetch(`${app.service.origin}/jmap/session`, { headers: { Authorization: header } })).json();
    const api = session.apiUrl.startsWith('http') ? session.apiUrl : `${app.service.origin}${session.apiUrl}`;
    const accountId = session.primaryAccounts['urn:ietf:params:jmap:mail'];

    console.log(`Opening a message: ${rounds} measured rounds after ${WARM_UPS} warm-ups, Chromium headless, 1280×800, loopback\n`);
    console.log(`${'message'.padEnd(12)}${'bare fetch'.padStart(12)}${'subject'.padStart(12)}${'shown'.padStart(12)}${'complete'.padStart(12)}`
      + `${'subject/bare'.padStart(14)}${'shown/bare'.padStart(12)}${'complete/bare'.padStart(15)}   (medians; p90 of shown)`);
    for (const [index, fixture] of FIXTURES.entries()) {
      const id = made[index].id;
      const bare = [];
      const subject = [];
      const shown = [];
      const complete = [];
      for (let r = 0; r < WARM_UPS + rounds; r++) {
        const b = await page.evaluate(BARE, [api, header, accountId, id]);
        const o = await page.evaluate(OPEN, [id, fixture.subject, Boolean(fixture.html)]);
        await page.evaluate(CLOSE);
        if (r >= WARM_UPS) {
          bare.push(b);
          subject.push(o.subject);
          shown.push(o.shown);
          complete.push(o.complete);
        }
      }
      const [b, s, z, c] = [stats(bare), stats(subject), stats(shown), stats(complete)];
      console.log(`${fixture.name.padEnd(12)}${ms(b.median)}  ${ms(s.median)}  ${ms(z.median)}  ${ms(c.median)}`
        + `${ratio(s.median, b.median).padStart(14)}${ratio(z.median, b.median).padStart(12)}${ratio(c.median, b.median).padStart(15)}   p90 ${ms(z.p90).trim()}`);
    }

    const cdp = await context.newCDPSession(page);
    const memory = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = await cdp.send('Runtime.getHeapUsage');
      const page2 = await page.evaluate(() => ({ frames: document.querySelectorAll('iframe').length, urls: window.__liveUrls(), nodes: document.getElementsByTagName('*').length }));
      return { heap: heap.usedSize / 1048576, ...page2 };
    };
    const openMany = async (count) => {
      for (let i = 0; i < count; i++) {
        const k = i % FIXTURES.length;
        await page.evaluate(OPEN, [made[k].id, FIXTURES[k].subject, Boolean(FIXTURES[k].html)]);
      }
      await page.evaluate(CLOSE);
      await sleep(200);
    };
    const start = await memory();
    await openMany(10);
    const after10 = await memory();
    await openMany(90);
    const after100 = await memory();
    console.log('\nMemory after opening messages in a row (the reader closed, garbage collected):');
    console.log(`${'opened'.padEnd(10)}${'JS heap'.padStart(12)}${'frames'.padStart(8)}${'object URLs'.padStart(13)}${'elements'.padStart(10)}`);
    for (const [label, m] of [['0', start], ['10', after10], ['100', after100]]) {
      console.log(`${label.padEnd(10)}${`${m.heap.toFixed(1)} MB`.padStart(12)}${String(m.frames).padStart(8)}${String(m.urls).padStart(13)}${String(m.nodes).padStart(10)}`);
    }
    console.log(`heap 100 / 10: ${(after100.heap / after10.heap).toFixed(2)}×; frames and object URLs ${after100.frames === after10.frames && after100.urls === after10.urls ? 'level' : 'GREW'}`);
  } finally {
    for (const fn of cleanups.reverse()) await fn().catch((e) => console.error(`page problems: ${e.message}`));
    await app.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
