#!/usr/bin/env node
// What sorting the Inbox into tabs costs on the page: the classifier over 100,000 synthetic header
// sets (newsletters, notices, codes, people) next to reading the same headers alone (`headersOf`),
// and the classifier on hostile subjects of 10 KB, 100 KB and 1 MB (long runs of digits, of spaces,
// of "code: 1234 is your", of code words) next to reading that subject alone, with the growth from
// one size to the next (linear work grows about tenfold).
//
//   node bench/classifier.mjs [--rounds N] [--count N]
//
// Timing only: nothing passes or fails.
import { parseArgs } from 'node:util';
import { performance } from 'node:perf_hooks';
import { classify, finalTab, headerText, headersOf } from '../webmail/tabclass.js';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '5' }, count: { type: 'string', default: '100000' } } });
const ROUNDS = Math.max(1, Number(values.rounds) || 5);
const COUNT = Math.max(1000, Number(values.count) || 100000);

// A small fixed random sequence, so every run measures the same messages.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const SUBJECTS = [
  'Your code is 482913', 'Re: lunch on Friday?', 'Spring sale: 30% off everything', 'Weekly digest', 'PIN: 2024 plans',
  '731904 is your Example verification code', 'Minutes of the board meeting', 'Your order has shipped', 'Fwd: photos',
  'New sign-in to your account',
];
const SENDERS = [
  'sara@friends.example', 'news@shop.example', 'noreply@bank.example', 'notifications+x@github.com', 'alerts@bank.example',
  'ops@mail.facebookmail.com', 'boss@company.example', 'do-not-reply@airline.example',
];

function messages(n) {
  const next = random(7);
  const pick = (list) => list[Math.floor(next() * list.length)];
  return Array.from({ length: n }, (_, i) => {
    const kind = next();
    return {
      id: `M${i}`,
      keywords: {},
      from: [{ name: 'Someone', email: pick(SENDERS) }],
      subject: `${pick(SUBJECTS)} ${i}`,
      'header:X-Pelora-Tab': kind < 0.3 ? ' newsletter' : null,
      'header:Auto-Submitted': kind > 0.9 ? ' auto-generated' : null,
      'header:List-Unsubscribe': kind > 0.5 && kind < 0.7 ? ' <https://shop.example/u>' : null,
      'header:List-Id': kind > 0.6 && kind < 0.75 ? ' <weekly.shop.example>' : null,
      'header:Precedence': kind > 0.8 && kind < 0.85 ? ' bulk' : null,
    };
  });
}

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function time(fn) {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

const fmt = (ms) => `${ms.toFixed(2).padStart(9)} ms`;
let sink = 0;

// --- 1. many ordinary header sets ---
const emails = messages(COUNT);
const rules = { '@company.example': 'primary', 'news@shop.example': 'newsletter' };
const contacts = new Set(['sara@friends.example']);
const runs = { headers: [], classify: [], final: [] };
for (let round = 0; round < ROUNDS + 1; round += 1) {
  const h = time(() => { for (const e of emails) sink += headersOf(e).from.length; });
  const c = time(() => { for (const e of emails) sink += classify(headersOf(e)).length; });
  const f = time(() => {
    for (const e of emails) sink += finalTab(headersOf(e), { rules, isContact: (a) => contacts.has(a) }).length;
  });
  if (round === 0) continue; // warm-up
  runs.headers.push(h);
  runs.classify.push(c);
  runs.final.push(f);
}
const base = median(runs.headers);
console.log(`${COUNT.toLocaleString('en')} header sets, median of ${ROUNDS} rounds`);
console.log(`  headersOf alone            ${fmt(base)}   1.00x`);
console.log(`  headersOf + classify       ${fmt(median(runs.classify))}   ${(median(runs.classify) / base).toFixed(2)}x`);
console.log(`  headersOf + finalTab       ${fmt(median(runs.final))}   ${(median(runs.final) / base).toFixed(2)}x`);
console.log(`  per message (classify)     ${((median(runs.classify) * 1000) / COUNT).toFixed(3)} µs`);

// --- 2. hostile subjects of growing size ---
const SIZES = [10_000, 100_000, 1_000_000];
const fill = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const SHAPES = {
  digits: (size) => fill('7', size),
  spaces: (size) => `${fill(' ', size - 3)}re:`.replace(/re:$/, 'x'),
  'code word, no number': (size) => fill('code: is ', size),
  'number is your …': (size) => fill('123456 is your ', size),
  'words and years': (size) => fill('pin 2024 code 1999 ', size),
  'tabs between words': (size) => fill('a\t', size),
};
console.log('\nhostile subjects: classify next to reading the subject alone (headerText)');
console.log('  shape                        size      read      classify   ratio   growth');
for (const [name, make] of Object.entries(SHAPES)) {
  let previous = null;
  for (const size of SIZES) {
    const subject = make(size);
    const headers = { from: 'someone@example.com', subject, precedence: subject, autoSubmitted: subject };
    const reads = [];
    const sorts = [];
    for (let round = 0; round < ROUNDS + 1; round += 1) {
      const r = time(() => { sink += headerText(subject).length + headerText(subject).length + headerText(subject).length; });
      const c = time(() => { sink += classify(headers).length; });
      if (round === 0) continue;
      reads.push(r);
      sorts.push(c);
    }
    const read = median(reads);
    const sort = median(sorts);
    const growth = previous === null ? '' : `${(sort / previous).toFixed(1)}x`;
    console.log(`  ${name.padEnd(24)} ${String(size).padStart(9)} ${fmt(read)} ${fmt(sort)}  ${(sort / read).toFixed(2)}x  ${growth.padStart(6)}`);
    previous = sort;
  }
}
if (sink === 0.5) console.log(sink);
