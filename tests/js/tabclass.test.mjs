// The Inbox tab classifier: the rules on tables of newsletters, notices, one-time codes and personal
// mail; the verdict order with sender rules, known people and the server's label; the keywords and
// filters; and the server's Sieve script, against its golden text and run by Debian's Sieve
// interpreter on the same table, so that server and page sort alike.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  HEADER_PROPS, KEYWORD, NOTICE_DOMAINS, PATTERNS, STAGE_EXPRESSION, TABBED, TABS, TAB_HEADER, addressParts, classify,
  finalTab, headerText, headersOf, keywordPatch, patternsFor, ruleFor, serverTab, sieveScript, tabFilter, tabOf,
} from '../../webmail/tabclass.js';
import { runSieve, sieveToolsAvailable } from '../../tools/jmap-server/sieve-run.mjs';
import { labelInbound } from '../../tools/jmap-server/tab-label.mjs';

const fixture = (name) => new URL(`../fixtures/tabs/${name}`, import.meta.url);

// Headers of the rules' input; `header` names the mail header each field comes from.
const FIELD_HEADERS = {
  from: 'From', subject: 'Subject', autoSubmitted: 'Auto-Submitted', listUnsubscribe: 'List-Unsubscribe', listId: 'List-Id',
  precedence: 'Precedence',
};

// One row per rule, rows that show the order of the rules, and the edge cases around codes and domains.
const CASES = [
  // 1. Auto-Submitted
  { name: 'auto-generated', h: { from: 'billing@shop.example', subject: 'Receipt', autoSubmitted: 'auto-generated' }, tab: 'notification' },
  { name: 'auto-replied in capitals', h: { from: 'sara@friends.example', subject: 'Away', autoSubmitted: ' Auto-Replied' }, tab: 'notification' },
  { name: 'Auto-Submitted "no" is a person', h: { from: 'sara@friends.example', subject: 'Lunch?', autoSubmitted: 'no' }, tab: 'primary' },
  // 2. one-time codes in the subject
  { name: 'the code is a six-digit number', h: { from: 'verify@bank.example', subject: 'Your code is 482913' }, tab: 'notification' },
  { name: 'a reply holds no code', h: { from: 'sara@friends.example', subject: 'Re: Your code is 482913' }, tab: 'primary' },
  { name: 'a forward holds no code either', h: { from: 'sara@friends.example', subject: 'FWD: code: 482913' }, tab: 'primary' },
  { name: 'a reply with a code from a no-reply sender: later rules decide', h: { from: 'noreply@bank.example', subject: 'Re: code 482913' }, tab: 'notification' },
  { name: 'PIN and a year is no code', h: { from: 'sara@friends.example', subject: 'PIN: 2024' }, tab: 'primary' },
  { name: '1900 is a year as well', h: { from: 'sara@friends.example', subject: 'pin 1900' }, tab: 'primary' },
  { name: 'code and four digits outside the years', h: { from: 'verify@bank.example', subject: 'Login code: 4821' }, tab: 'notification' },
  { name: '1899 is a code', h: { from: 'verify@bank.example', subject: 'code #1899' }, tab: 'notification' },
  { name: '2100 is a code', h: { from: 'verify@bank.example', subject: 'OTP: 2100' }, tab: 'notification' },
  { name: 'a number, "is your", then the code word', h: { from: 'verify@bank.example', subject: '731904 is your Example verification code' }, tab: 'notification' },
  { name: 'the code word too far after the number', h: { from: 'verify@bank.example', subject: '731904 is your very long and winding road to a code' }, tab: 'primary' },
  { name: 'nine digits are no code', h: { from: 'verify@bank.example', subject: 'code: 123456789' }, tab: 'primary' },
  { name: 'three digits are no code', h: { from: 'verify@bank.example', subject: 'pin: 123' }, tab: 'primary' },
  { name: 'a longer word is no code word', h: { from: 'dev@friends.example', subject: 'codes: 123456' }, tab: 'primary' },
  { name: 'a code word without a number', h: { from: 'dev@friends.example', subject: 'Code review at 10:30' }, tab: 'primary' },
  { name: 'passcode with "is:"', h: { from: 'it@company.example', subject: 'Your passcode is: 55012' }, tab: 'notification' },
  // 3. notice local parts
  { name: 'notifications+tag', h: { from: 'notifications+abc@anything.example', subject: 'Weekly digest' }, tab: 'notification' },
  { name: 'alerts', h: { from: 'ALERTS@bank.example', subject: 'Card used' }, tab: 'notification' },
  { name: 'system.info', h: { from: 'system.info@host.example', subject: 'Disk' }, tab: 'notification' },
  { name: 'mailer-daemon', h: { from: 'MAILER-DAEMON@mx.example', subject: 'Undelivered Mail' }, tab: 'notification' },
  { name: '"systems" is a person\'s team', h: { from: 'systems@company.example', subject: 'Hello' }, tab: 'primary' },
  // 4. notice domains
  { name: 'a notice domain', h: { from: 'security@facebookmail.com', subject: 'New login' }, tab: 'notification' },
  { name: 'a subdomain of one', h: { from: 'ops@mail.github.com', subject: 'Hi' }, tab: 'notification' },
  { name: 'a domain that ends with the same letters', h: { from: 'ops@evilgithub.com', subject: 'Hi' }, tab: 'primary' },
  { name: 'a notice domain in front of another', h: { from: 'ops@github.com.evil.example', subject: 'Hi' }, tab: 'primary' },
  // 5. mailing lists
  { name: 'List-Unsubscribe', h: { from: 'news@shop.example', subject: 'Spring sale', listUnsubscribe: '<https://shop.example/u>' }, tab: 'newsletter' },
  { name: 'List-Id', h: { from: 'digest@club.example', subject: 'This week', listId: '<weekly.club.example>' }, tab: 'newsletter' },
  { name: 'Precedence bulk', h: { from: 'offers@shop.example', subject: 'Deals', precedence: ' Bulk ' }, tab: 'newsletter' },
  { name: 'Precedence of another kind', h: { from: 'offers@shop.example', subject: 'Deals', precedence: 'first-class' }, tab: 'primary' },
  // 6. no-reply senders, after the lists
  { name: 'a no-reply newsletter stays a newsletter', h: { from: 'noreply@shop.example', subject: 'News', listId: '<news.shop.example>' }, tab: 'newsletter' },
  { name: 'no-reply', h: { from: 'no-reply@shop.example', subject: 'Your order' }, tab: 'notification' },
  { name: 'do-not-reply', h: { from: 'do-not-reply@airline.example', subject: 'Boarding pass' }, tab: 'notification' },
  { name: 'a no-reply suffix', h: { from: 'orders_noreply@shop.example', subject: 'Shipped' }, tab: 'notification' },
  { name: 'no-reply followed by more letters is a name', h: { from: 'noreplyteam@shop.example', subject: 'Hi' }, tab: 'primary' },
  // 7. people
  { name: 'a friend', h: { from: 'sara@friends.example', subject: 'Are you free on Saturday?' }, tab: 'primary' },
  { name: 'nothing at all', h: {}, tab: 'primary' },
];

test('the rules sort each kind of mail', async (t) => {
  for (const row of CASES) {
    await t.test(row.name, () => assert.equal(classify(row.h), row.tab));
  }
});

test('header values as the rules read them', () => {
  for (const [input, expected] of [
    [undefined, ''],
    [null, ''],
    ['  two \r\n\t words ', 'two words'],
    [['a', 'b  c'], 'a, b c'],
    [['', null], ','],
  ]) assert.equal(headerText(input), expected, JSON.stringify(input));
  // A list of Precedence values and a folded subject read as one text.
  assert.equal(classify({ from: 'x@shop.example', precedence: ['bulk'] }), 'newsletter');
  assert.equal(classify({ from: 'x@bank.example', subject: 'Your\r\n code: 77123' }), 'notification');
});

test('addresses split at the last at sign, lower-cased', () => {
  assert.deepEqual(addressParts('Ann.Lee@Example.COM'), { address: 'ann.lee@example.com', local: 'ann.lee', domain: 'example.com' });
  assert.deepEqual(addressParts('"a@b"@c.example'), { address: '"a@b"@c.example', local: '"a@b"', domain: 'c.example' });
  assert.deepEqual(addressParts('postmaster'), { address: 'postmaster', local: 'postmaster', domain: '' });
  assert.equal(classify({ from: 'postmaster' }), 'notification');
});

test('notice domains are a setting, matched literally', () => {
  assert.equal(NOTICE_DOMAINS.length, 8);
  const domains = ['a+b.example', 'x(y).example', ' Upper.Example '];
  assert.equal(classify({ from: 'p@a+b.example' }, { domains }), 'notification');
  assert.equal(classify({ from: 'p@aab.example' }, { domains }), 'primary');
  assert.equal(classify({ from: 'p@x(y).example' }, { domains }), 'notification');
  assert.equal(classify({ from: 'p@sub.upper.example' }, { domains }), 'notification');
  assert.equal(classify({ from: 'p@github.com' }, { domains }), 'primary');
  assert.equal(classify({ from: 'p@github.com' }, { domains: [] }), 'primary');
  assert.equal(patternsFor([]).notifyDomain, null);
  assert.ok(!sieveScript([]).includes(':domain'));
});

test('the server\'s label, the sender rules and known people', async (t) => {
  await t.test('serverTab', () => {
    for (const [value, tab] of [[' Newsletter ', 'newsletter'], ['primary', 'primary'], ['NOTIFICATION', 'notification'],
      ['promotions', null], ['', null], [null, null], [['newsletter'], null]]) assert.equal(serverTab(value), tab, String(value));
  });
  await t.test('ruleFor: the address wins over its domain; only own keys of known tabs count', () => {
    const rules = { '@shop.example': 'notification', 'ann@shop.example': 'primary', 'x@odd.example': 'promotions' };
    assert.equal(ruleFor(rules, 'Ann@Shop.Example'), 'primary');
    assert.equal(ruleFor(rules, 'bob@shop.example'), 'notification');
    assert.equal(ruleFor(rules, 'bob@sub.shop.example'), null);
    assert.equal(ruleFor(rules, 'x@odd.example'), null);
    assert.equal(ruleFor(new Map(Object.entries(rules)), 'bob@shop.example'), 'notification');
    assert.equal(ruleFor({}, 'constructor'), null);
    assert.equal(ruleFor({}, '__proto__'), null);
    assert.equal(ruleFor(JSON.parse('{"__proto__": "newsletter"}'), '__proto__'), 'newsletter');
    assert.equal(ruleFor(null, 'a@b.example'), null);
  });
  const contacts = new Set(['sara@friends.example']);
  const isContact = (address) => contacts.has(address);
  const rows = [
    { name: 'a saved contact\'s newsletter label gives Primary', h: { from: 'Sara@Friends.example', serverTab: 'newsletter' }, tab: 'primary' },
    { name: 'a domain rule beats the contact', h: { from: 'sara@friends.example', serverTab: 'newsletter' }, rules: { '@friends.example': 'notification' }, tab: 'notification' },
    { name: 'the address rule beats the domain rule', h: { from: 'sara@friends.example' }, rules: { '@friends.example': 'notification', 'sara@friends.example': 'newsletter' }, tab: 'newsletter' },
    { name: 'the server\'s label beats the rules', h: { from: 'noreply@shop.example', serverTab: 'primary' }, tab: 'primary' },
    { name: 'an unknown label leaves the rules to decide', h: { from: 'noreply@shop.example', serverTab: 'promotions' }, tab: 'notification' },
    { name: 'no label: the rules', h: { from: 'news@shop.example', listId: 'x' }, tab: 'newsletter' },
  ];
  for (const row of rows) {
    await t.test(row.name, () => assert.equal(finalTab(row.h, { rules: row.rules ?? {}, isContact }), row.tab));
  }
});

test('keywords, patches, filters and the headers read from a message', () => {
  assert.deepEqual(TABS, ['primary', 'newsletter', 'notification']);
  assert.equal(tabOf({ [KEYWORD.newsletter]: true, [KEYWORD.notification]: true }), 'notification');
  assert.equal(tabOf({ [KEYWORD.newsletter]: true }), 'newsletter');
  assert.equal(tabOf({ $seen: true }), 'primary');
  assert.equal(tabOf(undefined), 'primary');
  assert.deepEqual(keywordPatch('newsletter'), { 'keywords/$pm_newsletter': true, 'keywords/$pm_notification': null, 'keywords/$pm_tabbed': true });
  assert.deepEqual(keywordPatch('notification'), { 'keywords/$pm_newsletter': null, 'keywords/$pm_notification': true, 'keywords/$pm_tabbed': true });
  assert.deepEqual(keywordPatch('primary'), { 'keywords/$pm_newsletter': null, 'keywords/$pm_notification': null, [`keywords/${TABBED}`]: true });
  assert.deepEqual(tabFilter('I', 'primary'), { operator: 'AND', conditions: [
    { inMailbox: 'I' }, { notKeyword: '$pm_newsletter' }, { notKeyword: '$pm_notification' }] });
  assert.deepEqual(tabFilter('I', 'newsletter', { notKeyword: '$seen' }), { operator: 'AND', conditions: [
    { inMailbox: 'I' }, { hasKeyword: '$pm_newsletter' }, { notKeyword: '$pm_notification' }, { notKeyword: '$seen' }] });
  assert.deepEqual(tabFilter('I', 'notification'), { operator: 'AND', conditions: [{ inMailbox: 'I' }, { hasKeyword: '$pm_notification' }] });
  assert.deepEqual(HEADER_PROPS, ['id', 'keywords', 'from', 'subject', 'header:X-Pelora-Tab', 'header:Auto-Submitted',
    'header:List-Unsubscribe', 'header:List-Id', 'header:Precedence']);
  assert.deepEqual(headersOf({
    id: 'M1', from: [{ name: 'Shop', email: 'News@Shop.example' }, { email: 'other@x.example' }], subject: 'Sale',
    'header:X-Pelora-Tab': ' newsletter', 'header:List-Id': ' <a.b>', 'header:Precedence': null,
  }), {
    from: 'News@Shop.example', subject: 'Sale', serverTab: ' newsletter', autoSubmitted: null, listUnsubscribe: null,
    listId: ' <a.b>', precedence: null,
  });
  assert.equal(headersOf({ from: null }).from, '');
});

// The strings of a Sieve script, unescaped.
function sieveStrings(script) {
  return [...script.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1].replace(/\\(.)/g, '$1'));
}

test('the server script', async (t) => {
  const script = sieveScript();
  await t.test('matches its golden text', () => {
    assert.equal(script, readFileSync(fixture('pelora-tabs.sieve'), 'utf8'));
  });
  await t.test('each pattern string reads back as the page\'s pattern, marked case-insensitive', () => {
    const regexes = sieveStrings(script).filter((s) => s.startsWith('(?i)')).map((s) => s.slice(4));
    assert.deepEqual(regexes, [PATTERNS.autoSubmitted, PATTERNS.replySubject, PATTERNS.otpSubject, PATTERNS.notifyLocal,
      PATTERNS.notifyDomain, PATTERNS.precedence, PATTERNS.noReplyLocal]);
    const odd = sieveScript(['quote".example', 'back\\slash.example']);
    assert.ok(sieveStrings(odd).some((s) => s.includes('quote"\\.example|back\\\\slash\\.example')));
  });
  await t.test('removes any outside label first, ends with a line feed', () => {
    const actions = script.split('\n').filter((l) => l !== '' && !l.startsWith('#') && !l.startsWith('require'));
    assert.equal(actions[0], `deleteheader "${TAB_HEADER}";`);
    assert.ok(script.endsWith('}\n'));
    assert.equal(script.split('\n').filter((l) => l.startsWith('#')).length, 5);
  });
  await t.test('the stage expression runs it only for sessions without a login', () => {
    assert.deepEqual(JSON.parse(JSON.stringify(STAGE_EXPRESSION)), {
      match: { 0: { if: 'is_empty(authenticated_as)', then: "'pelora-tabs'" } }, else: 'false',
    });
  });
});

// The script with a probe after it that files the message into a folder named after every label it
// carries, so that the interpreter's report shows what the script left.
function probed(script) {
  const probe = TABS.map((tab) => `if header :is "${TAB_HEADER}" "${tab}" { fileinto "${tab}"; }`);
  return `${script.replace('require ["editheader", "regex"];', 'require ["editheader", "regex", "fileinto"];')}${probe.join('\n')}\n`;
}

function rawMessage(h, extra = []) {
  const lines = [];
  for (const [field, name] of Object.entries(FIELD_HEADERS)) {
    if (h[field] !== undefined) lines.push(`${name}: ${h[field]}`);
  }
  if (h.from === undefined) lines.push('From: <>');
  lines.push(...extra, 'To: me@pelora.example', 'Message-ID: <m@example.com>', 'Date: Mon, 1 Jun 2026 10:00:00 +0000');
  return `${lines.join('\r\n')}\r\n\r\nHello.\r\n`;
}

const tools = sieveToolsAvailable();

test('Debian\'s Sieve interpreter sorts the table as the page does', {
  skip: !tools && !process.env.CI && 'dovecot-sieve is not installed',
}, async (t) => {
  const script = probed(sieveScript());
  const tabsOf = (raw) => runSieve({ script, raw }).actions.filter((a) => a.kind === 'fileinto').map((a) => a.folder);
  for (const row of CASES.filter((r) => r.h.from !== undefined)) {
    await t.test(row.name, () => assert.deepEqual(tabsOf(rawMessage(row.h)), [row.tab]));
  }
  await t.test('a label that came from outside is replaced', () => {
    assert.deepEqual(tabsOf(rawMessage({ from: 'sara@friends.example', subject: 'Hi' },
      ['X-Pelora-Tab: notification', 'x-pelora-tab: newsletter'])), ['primary']);
  });
});

test('the test service labels inbound mail as the server script does', () => {
  const spec = (headers, over = {}) => labelInbound({ from: [{ email: 'news@shop.example' }], subject: 'Sale', headers, ...over });
  const labels = (s) => s.headers.filter((h) => h.name.toLowerCase() === 'x-pelora-tab').map((h) => h.value);
  assert.deepEqual(labels(spec([{ name: 'List-Id', value: '<a.shop.example>' }, { name: 'x-pelora-tab', value: 'primary' }])), ['newsletter']);
  assert.deepEqual(labels(spec(undefined, { from: [{ email: 'sara@friends.example' }], subject: 'Your code: 48213' })), ['notification']);
  assert.deepEqual(labels(spec([])), ['primary']);
});
