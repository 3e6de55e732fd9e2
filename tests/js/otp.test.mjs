// The one-time code finder over a table of real-looking subjects and previews.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findCode } from '../../webmail/otp.js';

const CASES = [
  ['no cue word, even with six digits', ['Your parcel 482913 is on its way'], null],
  ['cue word and six digits', ['Your verification code is 482913'], '482913'],
  ['code: with colon', ['Login code: 7310'], '7310'],
  ['three digits, a blank, three digits', ['Your code 123 456'], '123456'],
  ['three digits, a dash, three digits', ['Security code 123-456 expires soon'], '123456'],
  ['a year after the cue word is no code', ['Security report 2024'], null],
  ['a year after the cue word, a later number is found', ['Security report 2024', 'Use 839201 to continue'], '839201'],
  ['an amount followed by KES is no code', ['Confirmed. You paid 1500 KES to the shop'], null],
  ['an amount followed by Ksh is no code', ['Confirm payment of 2500Ksh'], null],
  ['a time followed by pm is no code', ['Sign in from a new device at 1130 pm'], null],
  ['a decimal is no code', ['Your pin reset: balance 1234.56 remains'], null],
  ['a time with a colon is no code', ['Login at 12:30:45 from Nairobi'], null],
  ['a date is no code', ['Verification on 2023/11/05'], null],
  ['a percentage is no code', ['Security update: 5000% faster'], null],
  ['an amount with a currency sign is no code', ['Login alert', 'You paid $4999 and €2500 today'], null],
  ['a mixed code of capitals and digits after a cue word', ['Your sign-in code: A7K2Q9'], 'A7K2Q9'],
  ['six lower-case letters are not a code', ['Your login code is abcdef'], null],
  ['capitals without a digit are not a code', ['Verify with ABCDEF'], null],
  ['the G- prefix is dropped', ['G-582913 is your Google verification code'], '582913'],
  ['two-factor with a long number', ['Two-factor code 12345678'], '12345678'],
  ['nine digits are no code', ['Your code 123456789'], null],
  ['cue word in Swahili', ['Nambari yako ni 4821'], '4821'],
  ['authentication as a cue word', ['Authentication required: 660012'], '660012'],
  ['cue inside a longer word does not count', ['Barcode 482913'], null],
  ['code on another line than its cue word: still found as a number', ['Your one-time passcode', '  918273'], '918273'],
  ['a standalone mixed code anywhere', ['Confirm your e-mail', 'Enter Q8W7E6 in the app'], 'Q8W7E6'],
  ['missing and empty texts are skipped', [undefined, '', 'OTP 5566'], '5566'],
];

test('findCode', async (t) => {
  for (const [name, texts, expected] of CASES) {
    await t.test(name, () => assert.equal(findCode(...texts), expected));
  }
  await t.test('text beyond the first 1,200 characters is never searched', () => {
    const filler = 'x'.repeat(1190);
    assert.equal(findCode(`Your code ${filler} 482913`), null);
    assert.equal(findCode(`Your code ${'x'.repeat(1170)} 482913`), '482913');
  });
});
