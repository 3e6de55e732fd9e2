// The one-time code finder: picks a sign-in or verification code out of a message's subject and
// preview (or body) text, and puts a text on the clipboard. No page state.

const MAX_TEXT = 1200;

// Cue words, whole words in any case.
const CUE = String.raw`(?<![\p{L}\p{N}_])(?:code|otp|one[- ]?time|pass ?code|pin|verification|verify|security|log-?in|sign[- ]?in|confirmation|confirm|2fa|two[- ]?factor|authenticat\p{L}*|token|nambari|msimbo)(?![\p{L}\p{N}_])`;
const CUE_RE = new RegExp(CUE, 'iu');

// A cue word, then on the same line at most 40 characters (as few as possible), an optional "is",
// ":", "-" or "=", optional blanks and a candidate that does not run on into a number or a word.
const NEAR_RE = new RegExp(
  `${CUE}[^\\n]{0,40}?(?:is|[:=-])?[^\\S\\n]*(?<![A-Za-z0-9])(\\d{3}[ -]\\d{3}|\\d{4,8}|[A-Za-z0-9]{6,8})(?![A-Za-z0-9_,%-]|\\.\\d)`,
  'iu',
);

// A number standing alone: not part of an amount, a decimal, a time, a date, a path or a percentage.
const DIGITS_RE = /(?<![A-Za-z0-9_.,:/$€£-])(\d{3}[ -]\d{3}|\d{4,8})(?![A-Za-z0-9_,:/%-]|\.\d| ?(?:kes|ksh|usd|am|pm)(?![a-z])| ?%)/giu;

// Capital letters and digits standing alone.
const MIXED_RE = /(?<![A-Za-z0-9_-])([A-Z0-9]{6,8})(?![A-Za-z0-9_-])/gu;

// The cleaned candidate, or null when it is refused.
function accept(candidate) {
  const code = candidate.replace(/[ -]/g, '');
  if (/^\d+$/.test(code)) {
    if (code.length < 4 || code.length > 8) return null;
    if (code.length === 4 && Number(code) >= 1900 && Number(code) <= 2099) return null;
    return code;
  }
  return /\d/.test(code) && /[A-Z]/.test(code) ? code : null;
}

function firstAccepted(re, text) {
  for (const match of text.matchAll(re)) {
    const code = accept(match[1]);
    if (code) return code;
  }
  return null;
}

// The code in the texts (empty or missing ones skipped): digits, or capital letters and digits,
// without spaces or dashes; null when there is none.
export function findCode(...texts) {
  const joined = texts.filter((t) => typeof t === 'string' && t !== '').join(' \n ');
  const text = joined.slice(0, MAX_TEXT).replace(/G-(?=\d{4,8}(?!\d))/g, ' ');
  if (!CUE_RE.test(text)) return null;
  const near = NEAR_RE.exec(text);
  if (near) {
    const code = accept(near[1]);
    if (code) return code;
  }
  return firstAccepted(DIGITS_RE, text) ?? firstAccepted(MIXED_RE, text);
}

// Puts the text on the clipboard: the clipboard interface first, else a hidden text area and the
// browser's copy command. Resolves whether it worked.
export async function copyText(text) {
  try {
    if (globalThis.navigator?.clipboard?.writeText) {
      await globalThis.navigator.clipboard.writeText(String(text));
      return true;
    }
  } catch {
    // Try the text area.
  }
  const doc = globalThis.document;
  if (!doc?.body) return false;
  const area = doc.createElement('textarea');
  area.value = String(text);
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.style.setProperty('position', 'fixed');
  area.style.setProperty('top', '-1000px');
  area.style.setProperty('left', '-1000px');
  area.style.setProperty('opacity', '0');
  doc.body.append(area);
  let done = false;
  try {
    area.select();
    done = Boolean(doc.execCommand?.('copy'));
  } catch {
    done = false;
  }
  area.remove();
  return done;
}

// The copy action of the list's code chip and the reader's code bar: the code to the clipboard with a
// notice, and the pressed button marked `done` for two seconds. `toast` is the page's notice.
export async function copyCode(code, button, toast) {
  if (await copyText(code)) {
    toast(`Code ${code} copied`);
    button?.classList.add('done');
    setTimeout(() => button?.classList.remove('done'), 2000);
  } else {
    toast(`Couldn't copy. The code is ${code}`);
  }
}
