// Company footers: loading them from the administration API, the decision per message, and removing
// them again from a reopened sent message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { loadModules, setOnline } from '../support/jmap-client.mjs';
import { stripFooterHtml, stripFooterText, stripCompanyFooter } from '../../webmail/footer-strip.js';

const basic = (user, password) => `Basic ${Buffer.from(`${user}:${password}`, 'utf8').toString('base64')}`;
const FOOTER_TEXT = '\nAcme Ltd · Registered in Nowhere\nThis message is confidential.';
const FINGERPRINT = 'acmeltd·registeredinnowherethismessageisconfidential.';

let service;
let footer;
let user;

before(async () => {
  setOnline(true);
  service = await startJmapServer();
  user = service.addUser({ email: 'ann@acme.example', password: 'pw', name: 'Ann' });
  ({ 'footer.js': footer } = await loadModules(['client.js', 'admin.js', 'footer.js'], { server: service.origin }));
});

after(() => service.close());

const FOOTERS = {
  'acme.example': { text: FOOTER_TEXT, html: '<div>Acme</div>', outside: true, inside: false, oncePerThread: true,
    fingerprint: FINGERPRINT, companyDomains: ['acme-group.example'] },
  'inside.example': { text: '\nInternal', html: '', outside: false, inside: true, oncePerThread: false, fingerprint: '', companyDomains: [] },
};

test('loading: the answer\'s footers, or none after any failure', async () => {
  user.footers = FOOTERS;
  assert.deepEqual(await footer.loadFooters(basic('ann@acme.example', 'pw')), FOOTERS);
  assert.deepEqual(footer.footerForDomain('Someone@ACME.example'), FOOTERS['acme.example']);
  assert.equal(footer.footerForDomain('x@other.example'), null);
  assert.deepEqual(await footer.loadFooters(basic('ann@acme.example', 'wrong')), {});
  assert.equal(footer.footerForDomain('ann@acme.example'), null);
  service.assertClean();
});

test('the decision per message', async () => {
  user.footers = FOOTERS;
  await footer.loadFooters(basic('ann@acme.example', 'pw'));
  const quoted = `Thanks!\n\nOn Monday Bob wrote:\n> Hi\n>${FOOTER_TEXT.replace(/\n/g, '\r\n>  ')}\n`;
  const acme = FOOTERS['acme.example'];
  const rows = [
    ['outside only: a colleague gets none', 'ann@acme.example', ['bob@acme.example', { email: 'cy@acme-group.example' }], {}, null],
    ['one outside recipient adds it', 'ann@acme.example', ['bob@acme.example', { email: 'x@else.example' }], {}, acme],
    ['no recipients counts as outside', 'ann@acme.example', [], {}, acme],
    ['a reply whose quote holds it gets none', 'ann@acme.example', ['x@else.example'], { replying: true, bodyText: quoted }, null],
    ['a new message with the same text gets it', 'ann@acme.example', ['x@else.example'], { bodyText: quoted }, acme],
    ['a reply without it in the quote gets it', 'ann@acme.example', ['x@else.example'], { replying: true, bodyText: '> Hi' }, acme],
    ['inside only, to the sender\'s own domain', 'me@inside.example', ['you@INSIDE.example'], {}, FOOTERS['inside.example']],
    ['inside only, to outside', 'me@inside.example', ['you@else.example'], {}, null],
    ['inside only, no recipients', 'me@inside.example', [], {}, null],
    ['no footer for the domain', 'me@else.example', ['x@else.example'], {}, null],
  ];
  for (const [what, from, to, options, expected] of rows) assert.deepEqual(footer.footerFor(from, to, options), expected, what);
});

const FOOTER_BLOCK = '<!-- pelora-footer -->\n<div data-pelora-footer="1"><div>Acme</div><div>Confidential</div></div>';

test('HTML: the marker and the whole block go, nothing else', () => {
  const rows = [
    ['nested DIVs', `<div>Hello</div>${FOOTER_BLOCK}<p>after</p>`, '<div>Hello</div><p>after</p>'],
    ['twice', `<p>x</p>${FOOTER_BLOCK}${FOOTER_BLOCK}`, '<p>x</p>'],
    ['unquoted and capitals', '<p>x</p><DIV class=f DATA-PELORA-FOOTER=1>f</DIV>', '<p>x</p>'],
    ['not 1', '<div data-pelora-footer="10">keep</div>', '<div data-pelora-footer="10">keep</div>'],
    ['no closing tag: to the end', '<p>x</p><div data-pelora-footer=\'1\'><div>never closed', '<p>x</p>'],
    ['a stray marker', '<p>x<!--pelora-footer--></p>', '<p>x</p>'],
    ['none', '<p>x</p>', '<p>x</p>'],
  ];
  for (const [what, html, expected] of rows) assert.equal(stripFooterHtml(html), expected, what);
});

test('text: the footer at the end, however often; else byte for byte the same', () => {
  const rows = [
    ['twice, CR LF and trailing blanks', `Hello\r\n${FOOTER_TEXT.replace(/\n/g, ' \r\n')}\r\n${FOOTER_TEXT}\n\n`, 'Hello\n'],
    ['absent', 'Hello  \r\nthere\r\n\r\n', 'Hello  \r\nthere\r\n\r\n'],
    ['not at the end', `Hello${FOOTER_TEXT}\nP.S. more`, `Hello${FOOTER_TEXT}\nP.S. more`],
  ];
  for (const [what, text, expected] of rows) assert.equal(stripFooterText(text, FOOTER_TEXT), expected, what);
  assert.equal(stripFooterText('x \r\n', '  '), 'x \r\n', 'an empty footer changes nothing');
});

test('a reopened message loses the footer from its HTML and text parts only', () => {
  const email = {
    id: 'm1',
    htmlBody: [{ partId: '1', type: 'text/html' }],
    textBody: [{ partId: '2', type: 'text/plain' }],
    bodyValues: { 1: { value: `<p>Hi</p>${FOOTER_BLOCK}`, isTruncated: false }, 2: { value: `Hi\n${FOOTER_TEXT}\n` }, 3: { value: FOOTER_BLOCK } },
  };
  const stripped = stripCompanyFooter(email, FOOTER_TEXT);
  assert.deepEqual(stripped.bodyValues, { 1: { value: '<p>Hi</p>', isTruncated: false }, 2: { value: 'Hi\n' }, 3: { value: FOOTER_BLOCK } });
  assert.equal(email.bodyValues[1].value, `<p>Hi</p>${FOOTER_BLOCK}`, 'the original is left alone');
  const bare = { id: 'm2' };
  assert.equal(stripCompanyFooter(bare), bare);
});
