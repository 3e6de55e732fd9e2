// Header values built to find super-linear work in the header readers of "Show original": the
// headers test reads them once, bench/headers-linear.mjs times them at two sizes.
import * as H from '../../webmail/headers.js';

export const HOSTILE_UNITS = ['a', '1', ' 1', '=?a?B?', '(', '"', 'reason="', 'a.b="x ', '1 Nov ', 'IPv6:', 'ab12:',
  'tests=a,', 'A(1)', ' x\r\n', `${'QUJD'.repeat(19)}\n`, '1 nov 2026 10:00 ', 'tls '];

export const fill = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);

// A count written in letters: a, b, …, z, ba, bb, …
function letters(n) {
  let out = '';
  let k = n;
  do {
    out = String.fromCharCode(97 + (k % 26)) + out;
    k = Math.floor(k / 26);
  } while (k > 0);
  return out;
}

function newKeys(size) {
  const keys = [];
  let length = 0;
  for (let n = 0; length < size; n += 1) {
    const key = `${letters(n)}=`;
    keys.push(key);
    length += key.length;
  }
  return keys.join('').slice(0, size);
}

// Values that a repeated unit cannot make, each built to a size: a field name with one long run of
// spaces before its colon, and "a=b=c=…" where every key is new.
export const HOSTILE_SHAPES = [
  ['name, long space run, colon', (size) => `a${' '.repeat(Math.max(0, size - 3))}b:`],
  ['a=b=c=… every key new', newKeys],
];

const field = (name, value) => ({ name, value, raw: `${name}: ${value}`, bad: false });

// Every reader of a field value gets the value at once.
export function readValue(value) {
  H.splitMessage(value);
  H.parseHeaders(value);
  H.decodeWords(value);
  H.stripComments(value);
  H.parseDate(value);
  H.parseReceivedSpf(value);
  H.rawSegments(value);
  H.receivedTrail([field('Received', value)]);
  H.authSummary([field('Authentication-Results', value), field('ARC-Authentication-Results', value),
    field('Received-SPF', value), field('DKIM-Signature', value)]);
  H.spamSummary([field('X-Spam-Status', value), field('X-Spamd-Result', value), field('X-Spam-Flag', value),
    field('X-Spam-Score', value), field('X-Spam-Level', value)]);
}
