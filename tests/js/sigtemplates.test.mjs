// The ready-made signatures: golden HTML for each template and set of fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SIG_COLORS, SIG_TEMPLATES } from '../../webmail/sigtemplates.js';

const FULL = { name: 'Ann <b> & Co', title: 'CEO', company: 'acme', phone: '+1 555', website: 'http://acme.example/',
  email: 'ann@acme.example', color: '#e0614a' };
const NAME_ONLY = { name: 'Ann', title: '', company: '', phone: '', website: '', email: '', color: SIG_COLORS[0] };
const BARE_SITE = { name: 'Ann', title: 'Lead', company: '', phone: '', website: 'acme.example', email: '', color: '#2e9e6b' };

const GOLDEN = {
  classic: [
    [FULL, '<div><span style="color:#e0614a"><b>Ann &lt;b&gt; &amp; Co</b></span></div><div>CEO, acme</div><div>+1 555 · <a href="mailto:ann@acme.example">ann@acme.example</a> · <a href="http://acme.example/">acme.example</a></div>'],
    [NAME_ONLY, '<div><span style="color:#1e2a78"><b>Ann</b></span></div>'],
    [BARE_SITE, '<div><span style="color:#2e9e6b"><b>Ann</b></span></div><div>Lead</div><div><a href="https://acme.example">acme.example</a></div>'],
  ],
  company: [
    [FULL, '<div><span style="font-size:large;color:#e0614a"><b>ACME</b></span></div><div><b>Ann &lt;b&gt; &amp; Co</b> · CEO</div><div><span style="font-size:small;color:#555555">+1 555 · <a href="mailto:ann@acme.example">ann@acme.example</a> · <a href="http://acme.example/">acme.example</a></span></div>'],
    [NAME_ONLY, '<div><b>Ann</b></div><div><span style="font-size:small;color:#555555"></span></div>'],
  ],
  modern: [
    [FULL, '<div><span style="font-size:large;font-family:Georgia, serif;color:#e0614a">Ann &lt;b&gt; &amp; Co</span></div><div><i>CEO</i></div><hr><div><span style="color:#e0614a"><b>acme</b></span></div><div><span style="font-size:small">+1 555 | <a href="mailto:ann@acme.example">ann@acme.example</a> | <a href="http://acme.example/">acme.example</a></span></div>'],
    [NAME_ONLY, '<div><span style="font-size:large;font-family:Georgia, serif;color:#1e2a78">Ann</span></div><hr>'],
  ],
  simple: [
    [FULL, '<div>Kind regards,</div><div><b>Ann &lt;b&gt; &amp; Co</b></div><div>CEO – acme</div><div>+1 555</div>'],
    [BARE_SITE, '<div>Kind regards,</div><div><b>Ann</b></div><div>Lead</div>'],
  ],
};

test('the templates, in order, with their names', () => {
  assert.deepEqual(SIG_TEMPLATES.map((t) => [t.key, t.name]), [['classic', 'Classic'], ['company', 'Company first'], ['modern', 'Modern'], ['simple', 'Simple']]);
  assert.deepEqual(SIG_COLORS, ['#1e2a78', '#e0614a', '#2e9e6b', '#111111']);
});

test('golden output of every template', () => {
  for (const template of SIG_TEMPLATES) {
    for (const [fields, html] of GOLDEN[template.key]) assert.equal(template.build(fields), html, `${template.key} ${fields.name}`);
  }
});

test('with the dialog\'s longest fields every template stays below 2,000 characters', () => {
  const long = { name: 'n'.repeat(80), title: 't'.repeat(80), company: 'c'.repeat(80), phone: 'p'.repeat(40),
    website: `${'w'.repeat(76)}.org`, email: `${'e'.repeat(70)}@x.org`, color: SIG_COLORS[3] };
  for (const template of SIG_TEMPLATES) assert.ok(template.build(long).length < 2000, template.key);
});
