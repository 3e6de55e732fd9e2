#!/usr/bin/env node
// What the photo background costs while the user scrolls: the Inbox with 500 rows drawn at once,
// scrolled from top to bottom and back by script (one step per animation frame), with the background
// moving, still and off, in turns within one browser. Prints for each the frame intervals (median,
// p95, p99) and the long tasks, and each beside the background-off run of the same round.
//
//   node bench/ocean-scroll.mjs [--rounds N] [--frames N]     (after tools/build test)
//
// Debian's Chromium through playwright-core against the test service (as the browser tests run);
// Chromium stands in for WebKitGTK here. Timing only: nothing passes or fails.
import { parseArgs } from 'node:util';
import { basic, startWebmail } from '../tests/support/webmail.mjs';
import { addAppPassword } from '../tools/jmap-server/capabilities/apppasswords.mjs';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '5' }, frames: { type: 'string', default: '600' } } });
const ROUNDS = Math.max(1, Number(values.rounds) || 5);
const FRAMES = Math.max(60, Number(values.frames) || 600);

const MODES = {
  moving: {},
  still: { 'pelora.ocean.animate': '0' },
  off: { 'pelora.ocean': 'off' },
};

// Scrolls the list down and up again over `frames` animation frames; answers the frame intervals
// and the long tasks seen meanwhile.
const SCROLL = async (frames) => {
  const list = document.getElementById('messages');
  const long = [];
  const observer = new PerformanceObserver((l) => long.push(...l.getEntries().map((e) => e.duration)));
  observer.observe({ type: 'longtask' });
  const range = list.scrollHeight - list.clientHeight;
  const times = [];
  await new Promise((resolve) => {
    let i = 0;
    const step = (t) => {
      times.push(t);
      const phase = i / frames;
      list.scrollTop = Math.round(range * (phase < 0.5 ? phase * 2 : 2 - phase * 2));
      i += 1;
      if (i <= frames) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame(step);
  });
  observer.disconnect();
  return { intervals: times.slice(1).map((t, k) => t - times[k]), long, range };
};

function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const app = await startWebmail();
const results = Object.fromEntries(Object.keys(MODES).map((m) => [m, []]));
try {
  const email = 'scroll@example.com';
  const account = app.addUser({ email, password: 'scroll pw', name: 'Scroll', count: 600 });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in' });
  const entry = { id: 'id-scroll', kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id };
  const accounts = { 'pelora.accounts': { active: entry.id, list: [entry] } };
  for (let round = 1; round <= ROUNDS; round += 1) {
    for (const [mode, extra] of Object.entries(MODES)) {
      // The page as the program runs it (the shell's stand-in, the policy), without a test around it.
      const { context, page } = await app.open({ after() {} }, { local: { ...accounts, ...extra }, goto: false, init: ['window.__PELORA_PAGE = 500;'] });
      await page.goto(`${app.pages.origin}/`);
      await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 500, null, { timeout: 60000 });
      if (mode !== 'off') await page.waitForSelector('#app.ocean-on canvas.ocean-photo.on', { timeout: 20000 });
      else await page.waitForTimeout(3500);
      await page.waitForTimeout(500);
      const run = await page.evaluate(SCROLL, FRAMES);
      const classes = await page.evaluate(() => document.getElementById('app').className);
      results[mode].push(run);
      process.stderr.write(`round ${round} ${mode}: ${run.intervals.length} frames over ${run.range} px (${classes})\n`);
      await context.close();
    }
  }
} finally {
  await app.close();
}

const summary = {};
for (const [mode, runs] of Object.entries(results)) {
  const all = runs.flatMap((r) => r.intervals).sort((a, b) => a - b);
  const long = runs.flatMap((r) => r.long);
  summary[mode] = {
    median: quantile(all, 0.5), p95: quantile(all, 0.95), p99: quantile(all, 0.99),
    longTasks: long.length / runs.length, longMs: long.reduce((a, b) => a + b, 0) / runs.length,
  };
}
const off = summary.off;
console.log(`scrolling 500 rows, ${FRAMES} frames a run, ${ROUNDS} rounds (Chromium, 1280×800)`);
console.log(`${'background'.padEnd(12)}${'median'.padStart(9)}${'p95'.padStart(9)}${'p99'.padStart(9)}${'long tasks'.padStart(12)}${'long ms'.padStart(9)}${'p95/off'.padStart(9)}${'p99/off'.padStart(9)}`);
for (const [mode, s] of Object.entries(summary)) {
  console.log(`${mode.padEnd(12)}${s.median.toFixed(1).padStart(9)}${s.p95.toFixed(1).padStart(9)}${s.p99.toFixed(1).padStart(9)}` +
    `${s.longTasks.toFixed(1).padStart(12)}${s.longMs.toFixed(0).padStart(9)}${(s.p95 / off.p95).toFixed(2).padStart(9)}${(s.p99 / off.p99).toFixed(2).padStart(9)}`);
}
console.log(`moving background at p95: ${((summary.moving.p95 / off.p95 - 1) * 100).toFixed(1)} % beside off (budget: at most 10 %)`);
