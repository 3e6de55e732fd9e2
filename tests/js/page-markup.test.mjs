// The page (webmail/index.html) and the modules that drive it, read as files: the markup's rules
// under the security policy, the element ids the modules look up, the set of modules the tree may
// hold, and where HTML text may reach the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { webmailDir } from '../support/paths.mjs';

const html = readFileSync(path.join(webmailDir, 'index.html'), 'utf8');
const doc = new JSDOM(html).window.document;

// The top-level script modules of the front end; nothing else ending in .js may sit at the top.
const MODULES = [
  'accounts', 'admin', 'allboxes', 'app', 'attview', 'basics', 'calendar', 'client', 'composeui', 'contacts',
  'editor', 'ext', 'foldericons', 'footer-strip', 'footer', 'forgot', 'headers', 'labels', 'layout',
  'listactions', 'native', 'notes', 'ocean-photos', 'ocean-policy', 'ocean', 'original', 'otp', 'people',
  'push', 'recall-core', 'recall', 'recipients', 'recovery', 'rules', 'search-query', 'search', 'settings',
  'shortcuts', 'sieve', 'sigtemplates', 'tabclass', 'tabs', 'textcase', 'threads', 'thumbs-policy', 'thumbs',
  'ui', 'unsubscribe', 'vacation', 'viewer-types', 'viewer',
].map((name) => `${name}.js`);

// Elements the modules add at run time, so they are not in the page.
const RUN_TIME_IDS = ['admin', 'forgot'];

function scripts(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return name === 'vendor' ? [] : scripts(full);
    return name.endsWith('.js') ? [full] : [];
  });
}

const ownScripts = scripts(webmailDir);

test('the markup keeps the rules of the page', async (t) => {
  await t.test('every id is unique', () => {
    const seen = new Map();
    for (const node of doc.querySelectorAll('[id]')) seen.set(node.id, (seen.get(node.id) ?? 0) + 1);
    assert.deepEqual([...seen].filter(([, n]) => n > 1), []);
  });

  await t.test('one script, the module /app.js, and no inline code or styles anywhere', () => {
    const all = [...doc.querySelectorAll('script')];
    assert.deepEqual(all.map((s) => [s.getAttribute('src'), s.getAttribute('type'), s.textContent.trim()]),
      [['/app.js', 'module', '']]);
    const inline = [];
    for (const node of doc.querySelectorAll('*')) {
      for (const { name } of node.attributes) {
        if (name === 'style' || name.startsWith('on')) inline.push(`${node.tagName.toLowerCase()}#${node.id} ${name}`);
      }
    }
    assert.deepEqual(inline, []);
    assert.equal(doc.querySelectorAll('style').length, 0);
  });

  await t.test('the head loads the style sheets around the script in order', () => {
    const order = [...doc.head.querySelectorAll('link[rel="stylesheet"], script')]
      .map((node) => node.getAttribute('href') ?? node.getAttribute('src'));
    assert.deepEqual(order, ['/app.css', '/search.css', '/app.js', '/ocean.css']);
    for (const [selector, expected] of [
      ['meta[name="viewport"]', 'width=device-width, initial-scale=1, viewport-fit=cover'],
      ['meta[name="theme-color"]', '#1e2a78'],
      ['meta[name="robots"]', 'noindex'],
      ['meta[name="description"]', 'Pelora Mail webmail'],
    ]) assert.equal(doc.querySelector(selector)?.getAttribute('content'), expected, selector);
    assert.equal(doc.title, 'Pelora Mail');
    assert.equal(doc.documentElement.lang, 'en');
  });

  await t.test('at load only the start-up screen shows', () => {
    const shown = [...doc.body.children]
      .filter((node) => !node.hidden && !(node.tagName === 'DIALOG' && !node.open))
      .map((node) => node.id);
    // The print root is shown only on paper, by the style sheet.
    assert.deepEqual(shown, ['boot', 'print-root']);
    assert.deepEqual([...doc.body.children].map((node) => node.id), [
      'boot', 'net', 'offline', 'login', 'app', 'move-menu', 'print-root', 'label-menu', 'labels-dialog', 'tabs-dialog',
      'profile-dialog', 'notify-dialog', 'stay-dialog', 'add-dialog', 'ext-dialog', 'pw-dialog', 'compose',
      'sig-dialog', 'event-dialog', 'person-dialog', 'toast',
    ]);
    const sections = ['calendar', 'people', 'notes'].map((id) => doc.getElementById(id).hidden);
    assert.deepEqual(sections, [true, true, true]);
    assert.equal(doc.getElementById('login-user').hasAttribute('autofocus'), true);
  });

  await t.test('the phone layout leaves out the tools of wide screens', () => {
    const wideOnly = [...doc.querySelectorAll('.wide-only')].map((node) => node.id);
    assert.ok(wideOnly.includes('move-btn'), `wide-only: ${wideOnly}`);
  });

  await t.test('the message frame may never run scripts', () => {
    const frame = doc.getElementById('msg-frame');
    assert.deepEqual(frame.getAttribute('sandbox').trim().split(/\s+/).sort(), ['allow-popups', 'allow-popups-to-escape-sandbox', 'allow-same-origin']);
  });
});

// The stand-alone pages of the hosted deployment and the one script module each loads.
const STAND_ALONE = { 'r/index.html': '/forgot.js', 'staff/index.html': '/staff/staff.js', 'staff/reset.html': '/staff/reset.js' };
const pageDoc = (name) => new JSDOM(readFileSync(path.join(webmailDir, name), 'utf8')).window.document;
const idsOf = (d) => [...d.querySelectorAll('[id]')].map((node) => node.id);

// The modules a module imports by name, however deep, from the page's directory.
function importGraph(start) {
  const IMPORT = /^\s*(?:import|export)\s[^'"]*?from\s*['"](\.[^'"]+)['"]|^\s*import\s*['"](\.[^'"]+)['"]/gm;
  const found = new Set();
  const walk = (file) => {
    for (const m of readFileSync(path.join(webmailDir, file), 'utf8').matchAll(IMPORT)) {
      const next = path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1] ?? m[2]));
      if (!found.has(next)) {
        found.add(next);
        walk(next);
      }
    }
  };
  walk(start);
  return found;
}

test('the page asks for every module of the start at once, not one import level after the other', () => {
  const preloaded = [...doc.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.getAttribute('href').replace(/^\//, ''));
  assert.equal(new Set(preloaded).size, preloaded.length);
  assert.deepEqual(new Set(preloaded), importGraph('app.js'));
});

test('the stand-alone pages: one module script each, no inline code or styles, unique ids', () => {
  for (const [name, script] of Object.entries(STAND_ALONE)) {
    const d = pageDoc(name);
    assert.deepEqual([...d.querySelectorAll('script')].map((x) => [x.getAttribute('src'), x.getAttribute('type'), x.textContent.trim()]), [[script, 'module', '']], name);
    assert.equal(d.querySelectorAll('style, [style]').length, 0, name);
    const inline = [...d.querySelectorAll('*')].flatMap((node) => [...node.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name));
    assert.deepEqual(inline, [], name);
    assert.equal(new Set(idsOf(d)).size, idsOf(d).length, name);
    assert.equal(d.querySelector('meta[name="robots"]')?.getAttribute('content'), 'noindex, nofollow', name);
    assert.equal(d.querySelector('meta[name="referrer"]')?.getAttribute('content'), 'no-referrer', name);
  }
});

test('every element id a module looks up exists in the page', () => {
  const ids = new Set([...doc.querySelectorAll('[id]')].map((node) => node.id).concat(RUN_TIME_IDS));
  // The staff pages' scripts look up the staff pages' elements.
  const staffIds = new Set(['staff/index.html', 'staff/reset.html'].flatMap((name) => idsOf(pageDoc(name))));
  const missing = [];
  let lookups = 0;
  for (const file of ownScripts) {
    const source = readFileSync(file, 'utf8');
    const known = path.relative(webmailDir, file).startsWith(`staff${path.sep}`) ? staffIds : ids;
    for (const m of source.matchAll(/(?:\$|byId|getElementById)\(\s*(['"`])([^'"`$]*)\1\s*\)/g)) {
      lookups += 1;
      if (!known.has(m[2])) missing.push(`${path.relative(webmailDir, file)}: ${m[2]}`);
    }
  }
  assert.deepEqual(missing, []);
  assert.ok(lookups > 50, 'the scan found the modules\' look-ups');
});

test('the front end holds only its own modules', () => {
  const topLevel = readdirSync(webmailDir).filter((name) => name.endsWith('.js'));
  assert.deepEqual(topLevel.filter((name) => !MODULES.includes(name)), []);
  const nested = ownScripts.map((file) => path.relative(webmailDir, file)).filter((p) => p.includes(path.sep));
  assert.deepEqual(nested.filter((p) => !['staff/staff.js', 'staff/reset.js'].includes(p)), []);
});

// HTML text reaches the page only through these places; every other module builds elements and
// inserts text.
const HTML_SINK_ALLOWED = {
  // The message frame's document, cleaned and checked by `frameDocument`, inside the sandboxed frame.
  'app.js': ['frame.srcdoc = doc;'],
  // The company footer preview: the service's footer in a frame with every sandbox flag off and a
  // policy that allows no script.
  // The printable invoice: the service's HTML parsed inertly and cleaned by `invoiceDocument`, in a
  // frame with every sandbox flag off and a policy that allows no script.
  'admin.js': ['preview.srcdoc = previewDocument(got.html);', "frame.srcdoc = invoiceDocument(new DOMParser().parseFromString(html, 'text/html'));"],
};
const HTML_SINKS = /\.(?:innerHTML|outerHTML|srcdoc)\s*\+?=(?!=)|insertAdjacentHTML|document\.write|createContextualFragment|setHTMLUnsafe|parseHTMLUnsafe/;

test('no module writes HTML text into the page outside the allowed places', () => {
  const found = [];
  for (const file of ownScripts) {
    const name = path.relative(webmailDir, file);
    readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      if (!HTML_SINKS.test(line)) return;
      if ((HTML_SINK_ALLOWED[name] ?? []).includes(line.trim())) return;
      found.push(`${name}:${i + 1}: ${line.trim()}`);
    });
  }
  assert.deepEqual(found, []);
});

test('the sink check recognises the forms it forbids', () => {
  const cases = [
    ['node.innerHTML = text;', true],
    ['node.innerHTML += text;', true],
    ['frame.srcdoc = doc;', true],
    ["el.insertAdjacentHTML('beforeend', x);", true],
    ['document.write(x);', true],
    ['return doc.head.innerHTML + doc.body.innerHTML;', false],
    ['if (node.innerHTML === x) {}', false],
    ['node.textContent = text;', false],
  ];
  for (const [line, sink] of cases) assert.equal(HTML_SINKS.test(line), sink, line);
});
