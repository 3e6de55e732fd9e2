// Case changes of selected text ("Change case" menu and Shift+F3). Pure: no document access. Only
// letters change; every character keeps its place and its length in UTF-16 units, so whatever
// formatting covers the text stays on the same letters.

export const CASE_MODES = ['sentence', 'lower', 'upper', 'title', 'toggle'];

const SMALL_WORDS = new Set(['a', 'an', 'the', 'and', 'or', 'nor', 'but', 'of', 'in', 'on', 'at', 'to', 'for',
  'by', 'as', 'vs', 'via']);
const WORD = /[\p{L}\p{M}\p{N}]+(?:['’][\p{L}\p{M}\p{N}]+)*/gu;
const ACRONYM = /^\p{Lu}{2,3}$/u;
const I_WORD = /^i(?:['’]\p{L}+)?$/iu;
const SENTENCE_START = /(?:[.!?…]['"’”)\]]*\s+|[\n\r]\s*)/gu;
const TITLE_BREAK = /(?:[.!?:…]\s*$|[\n\r])/u;

function caseOf(text, upper, locale) {
  try {
    return upper ? text.toLocaleUpperCase(locale || undefined) : text.toLocaleLowerCase(locale || undefined);
  } catch {
    return upper ? text.toUpperCase() : text.toLowerCase();
  }
}

// One character in the other case, unless that case has another length.
function charCase(char, upper, locale) {
  const changed = caseOf(char, upper, locale);
  return changed.length === char.length ? changed : char;
}

// The whole text in one case: taken whole when it maps character for character (so context rules such
// as the Greek final sigma apply), else character by character.
function mapCase(text, upper, locale) {
  const whole = caseOf(text, upper, locale);
  const before = Array.from(text);
  const after = Array.from(whole);
  if (before.length === after.length && before.every((c, i) => c.length === after[i].length)) return whole;
  return before.map((c) => charCase(c, upper, locale)).join('');
}

function toggle(text, locale) {
  return Array.from(text, (c) => {
    const lower = caseOf(c, false, locale);
    if (lower !== c) return lower.length === c.length ? lower : c;
    return charCase(c, true, locale);
  }).join('');
}

function words(text) {
  return Array.from(text.matchAll(WORD), (m) => ({ start: m.index, end: m.index + m[0].length, text: m[0] }));
}

// `chars`: the lower-cased text as one entry per UTF-16 unit; the word's first character goes upper.
function capitalise(chars, text, word, locale) {
  const first = String.fromCodePoint(text.codePointAt(word.start));
  const upper = charCase(caseOf(first, false, locale), true, locale);
  chars[word.start] = upper.slice(0, 1);
  if (first.length === 2) chars[word.start + 1] = upper.slice(1);
}

function keep(chars, text, word) {
  for (let i = word.start; i < word.end; i += 1) chars[i] = text[i];
}

function sentenceCase(text, locale) {
  const chars = Array.from(mapCase(text, false, locale).split(''));
  const shouting = !/\p{Ll}/u.test(text);
  const starts = [0, ...Array.from(text.matchAll(SENTENCE_START), (m) => m.index + m[0].length)];
  let previousEnd = -1;
  words(text).forEach((word, index) => {
    const acronym = !shouting && ACRONYM.test(word.text);
    if (acronym) keep(chars, text, word);
    else if (I_WORD.test(word.text)) chars[word.start] = 'I';
    else if (index === 0 || starts.some((s) => s > previousEnd && s <= word.start)) capitalise(chars, text, word, locale);
    previousEnd = word.end;
  });
  return chars.join('');
}

function titleCase(text, locale) {
  const lower = mapCase(text, false, locale);
  const chars = lower.split('');
  const shouting = !/\p{Ll}/u.test(text);
  let previousEnd = -1;
  words(text).forEach((word, index) => {
    const first = index === 0 || TITLE_BREAK.test(text.slice(previousEnd, word.start));
    if (!shouting && ACRONYM.test(word.text)) keep(chars, text, word);
    else if (first || !SMALL_WORDS.has(lower.slice(word.start, word.end))) capitalise(chars, text, word, locale);
    previousEnd = word.end;
  });
  return chars.join('');
}

function transform(text, mode, locale) {
  switch (mode) {
    case 'upper': return mapCase(text, true, locale);
    case 'lower': return mapCase(text, false, locale);
    case 'toggle': return toggle(text, locale);
    case 'sentence': return sentenceCase(text, locale);
    case 'title': return titleCase(text, locale);
    default: return text;
  }
}

// One entry per UTF-16 unit of `text`: a character of two units fills the first slot and leaves the
// second one empty.
export function transformChars(text, mode, locale) {
  const source = String(text ?? '');
  const out = [];
  for (const char of transform(source, mode, locale)) {
    out.push(char);
    if (char.length === 2) out.push('');
  }
  return out;
}

export function changeCase(text, mode, locale) {
  return transformChars(text, mode, locale).join('');
}

// Segments ({ text, block }) are joined, a line break before each new block, so that a paragraph
// begins a sentence; the result is cut back into the segments' own ranges.
export function caseSegments(segments, mode, locale) {
  let joined = '';
  const ranges = [];
  for (const segment of segments) {
    if (segment.block && joined !== '') joined += '\n';
    ranges.push([joined.length, joined.length + segment.text.length]);
    joined += segment.text;
  }
  const chars = transformChars(joined, mode, locale);
  return ranges.map(([start, end]) => chars.slice(start, end).join(''));
}

// What Shift+F3 does next: lower case → Capitalize Each Word → UPPERCASE → lower case.
export function nextCaseMode(text, locale) {
  const source = String(text ?? '');
  if (source === mapCase(source, false, locale)) return 'title';
  if (source === mapCase(source, true, locale)) return 'lower';
  return 'upper';
}
