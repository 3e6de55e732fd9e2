// The profile's and the signature dialog's rules as tables: byte figures and the storage row, which
// identities a rename touches, the company an address's domain names, the signature's length limit,
// its plain text and the logos the signatures refer to.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { installPageDom } from '../support/page-dom.mjs';

const dom = installPageDom();
after(() => dom.window.close());
const { byteFigure, identitiesToRename, storageFigures, accountDefinition } = await import('../../webmail/accounts.js');
const sig = await import('../../webmail/sigtemplates.js');

test('byte figures and the storage row', () => {
  const rows = [[0, '1 MB'], [400000, '1 MB'], [1500000, '2 MB'], [999999999, '1000 MB'], [1e9, '1.0 GB'], [2.5e9, '2.5 GB']];
  for (const [bytes, text] of rows) assert.equal(byteFigure(bytes), text, String(bytes));
  assert.deepEqual(storageFigures(2.5e9, 1e10), { text: '2.5 GB of 10.0 GB used', percent: 25 });
  assert.deepEqual(storageFigures(400000, null), { text: '1 MB used', percent: null });
  assert.deepEqual(storageFigures(2e10, 1e10).percent, 100);
});

test('a rename touches only identities that carry the old name', () => {
  const ids = [{ id: 'a', name: '' }, { id: 'b' }, { id: 'c', name: 'Other' }, { name: '' }, { id: 'd', name: 'New' }];
  assert.deepEqual(identitiesToRename(ids, '', 'New').map((i) => i.id), ['a', 'b']);
  assert.deepEqual(identitiesToRename(ids, 'Other', 'New').map((i) => i.id), ['c']);
  assert.deepEqual(identitiesToRename(ids, 'New', 'New'), []);
});

test('the account definition of another provider\'s form', () => {
  const values = { email: ' Bob@Example.ORG ', name: ' Bob ', username: '', imapHost: ' imap.example.org ', imapPort: '', imapSec: 'starttls', smtpHost: 'smtp.example.org', smtpPort: '0', smtpSec: 'tls' };
  const made = accountDefinition(values, [], 'Example');
  assert.match(made.id, /^[0-9a-z]{9,}$/);
  assert.deepEqual({ ...made, id: 'x' }, {
    id: 'x', email: 'bob@example.org', name: 'Bob', username: 'bob@example.org',
    imap: { host: 'imap.example.org', port: 993, security: 'starttls' }, smtp: { host: 'smtp.example.org', port: 465, security: 'tls' },
    auth: 'password', providerName: 'Example',
  });
  assert.equal(accountDefinition(values, [{ id: 'kept', kind: 'imap', user: 'bob@example.org' }]).id, 'kept', 'a saved address keeps its id');
  assert.notEqual(accountDefinition(values, [{ id: 'hosted', kind: 'pelora', user: 'bob@example.org' }]).id, 'hosted');
  assert.equal(accountDefinition({ ...values, imapPort: '143' }).imap.port, 143);
});

test('the company an address names', () => {
  const rows = [
    ['ann@acme.com', 'Acme'], ['ann@ACME.co.uk', 'Acme'], ['ann@gmail.com', ''], ['ann@googlemail.com', ''], ['ann@yahoo.co.uk', ''],
    ['ann@outlook.com', ''], ['ann@hotmail.fr', ''], ['ann@live.com', ''], ['ann@icloud.com', ''], ['ann@me.com', ''],
    ['ann@zoho.com', ''], ['ann@aol.com', ''], ['ann@proton.me', ''], ['ann@protonmail.com', ''], ['ann@mesh.io', 'Mesh'],
    ['ann@gmailers.org', 'Gmailers'], ['no-at-sign', ''], ['ann@', ''], [undefined, ''],
  ];
  for (const [email, company] of rows) assert.equal(sig.companyFromDomain(email), company, String(email));
});

test('the signature\'s limit, its text and its logos', () => {
  assert.equal(sig.signatureTooLong('x'.repeat(2000), 'en-GB'), null);
  assert.equal(sig.signatureTooLong('x'.repeat(2001), 'en-GB'),
    'This signature is too long to save (2,001 of 2,000 characters). Shorten it or remove some formatting.');
  assert.equal(sig.signatureText(''), '');
  assert.equal(sig.signatureText('<div><img src="cid:pm-logo/b1" alt="logo"></div><div><b>Ann</b></div><div>Acme</div>'), 'Ann\nAcme');
  assert.deepEqual([...sig.logoIds(['<img src="cid:pm-logo/b1"><img src="cid:pm-logo/b2">', null, '<img src="cid:pm-logo/b1">'])], ['b1', 'b2']);
});
