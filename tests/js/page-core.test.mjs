// The page's core in app.js, loaded into the real page markup under jsdom: the context every feature
// module's set-up receives (each set-up states what it reads, `setupX.needs`), the event hub and the
// account scope.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { appModule, installPageDom } from '../support/page-dom.mjs';
import { webmailDir } from '../support/paths.mjs';

const dom = installPageDom();
const app = await import(appModule);
after(() => dom.window.close());

// Every set-up function of the front end's modules, found by name in the module files.
async function setups() {
  const out = [];
  for (const file of readdirSync(webmailDir).filter((name) => name.endsWith('.js'))) {
    const source = readFileSync(path.join(webmailDir, file), 'utf8');
    const names = [...source.matchAll(/^export function (setup[A-Z]\w*)\(/gm)].map((m) => m[1]);
    if (names.length === 0) continue;
    const module = await import(pathToFileURL(path.join(webmailDir, file)).href);
    for (const name of names) out.push({ file, name, setup: module[name] });
  }
  return out;
}

test('the page context', async (t) => {
  await t.test('every feature set-up states its needs, and the page meets them', async () => {
    const found = await setups();
    assert.ok(found.length >= 20, 'the scan found the set-ups');
    const unstated = found.filter(({ setup }) => !Array.isArray(setup.needs)).map(({ file, name }) => `${file} ${name}`);
    assert.deepEqual(unstated, []);
    const appSource = readFileSync(path.join(webmailDir, 'app.js'), 'utf8');
    // Set-ups another feature's set-up calls with a context of its own (the thumbnails, by the viewer's;
    // the settings features, by their feature set-up).
    const nested = {
      setupThumbs: 'attview.js',
      setupSettings: 'basics.js',
      setupShortcuts: 'basics.js',
      setupVacation: 'basics.js',
      setupRules: 'basics.js',
      setupUnsubscribe: 'basics.js',
    };
    for (const [name, caller] of Object.entries(nested)) {
      assert.match(readFileSync(path.join(webmailDir, caller), 'utf8'), new RegExp(`${name}\\(`), `${caller} calls ${name}`);
    }
    const notThroughContext = found
      .filter(({ name }) => !(name in nested))
      .filter(({ name }) => !new RegExp(`${name}\\([^;]*contextFor\\(${name}\\b`).test(appSource))
      .map(({ name }) => name);
    assert.deepEqual(notThroughContext, [], 'each set-up is called with contextFor');
    assert.deepEqual(app.contextGaps, []);
  });

  await t.test('a set-up that needs what the page lacks is reported', () => {
    function setupNothing() {}
    setupNothing.needs = ['jmap', 'noSuchMember', 'own'];
    const before = app.contextGaps.length;
    const context = app.contextFor(setupNothing, { own: 1 });
    assert.deepEqual(app.contextGaps.splice(before), ['setupNothing: noSuchMember']);
    assert.equal(context.own, 1);
  });

  await t.test('the shared members: getters read the live state, the rest are the page\'s own', () => {
    const { page, state } = app;
    assert.equal(Object.isFrozen(page), true);
    for (const name of [
      'jmap', 'scope', 'guarded', 'api', 'toast', 'ask', 'copyText', 'myAddresses', 'store', 'mailboxByRole',
      'openMailbox', 'openEmail', 'showView', 'isNarrow',
    ]) assert.equal(typeof page[name], 'function', name);
    assert.equal(page.state, state);
    assert.equal(page.jmap(), null);
    assert.equal(page.scope(), null);
    assert.equal(typeof page.hub.on, 'function');
  });

  await t.test('own addresses: the user name and the identities, each with its host alias', () => {
    const { state } = app;
    state.jmap = { username: 'Ann@Example.com' };
    state.identities = [{ email: 'team@mail.example.org' }, { email: '' }];
    try {
      assert.deepEqual([...app.myAddresses()].sort(), [
        'ann@example.com', 'ann@mail.example.com', 'team@example.org', 'team@mail.example.org',
      ]);
    } finally {
      state.jmap = null;
      state.identities = [];
    }
  });

  await t.test('the yes/no question answers true only for yes', () => {
    const asked = [];
    const cases = [[true, true], [false, false], [undefined, false], ['yes', false]];
    for (const [answer, expected] of cases) {
      globalThis.confirm = (text) => {
        asked.push(text);
        return answer;
      };
      assert.equal(app.ask('Delete it?'), expected, String(answer));
    }
    globalThis.confirm = () => {
      throw new Error('dialogs are blocked');
    };
    assert.equal(app.ask('Delete it?'), false);
    assert.deepEqual(asked, ['Delete it?', 'Delete it?', 'Delete it?', 'Delete it?']);
  });

  await t.test('with no saved sign-in the page boots to the sign-in screen', () => {
    assert.equal(document.getElementById('login').hidden, false);
    assert.equal(document.getElementById('boot').hidden, true);
  });
});

test('the event hub', async (t) => {
  await t.test('listeners hear their event in order, a failing one does not stop the rest', () => {
    const hub = app.createHub();
    const heard = [];
    const errors = [];
    const consoleError = console.error;
    console.error = (e) => errors.push(e.message);
    try {
      hub.on('reader-shown', (email) => heard.push(['first', email.id]));
      hub.on('reader-shown', () => {
        throw new Error('broken listener');
      });
      const off = hub.on('reader-shown', (email) => heard.push(['third', email.id]));
      hub.on('list-drawn', () => heard.push(['list']));
      hub.emit('reader-shown', { id: 'm1' });
      off();
      hub.emit('reader-shown', { id: 'm2' });
    } finally {
      console.error = consoleError;
    }
    assert.deepEqual(heard, [['first', 'm1'], ['third', 'm1'], ['first', 'm2']]);
    assert.deepEqual(errors, ['broken listener', 'broken listener']);
  });

  await t.test('an event name outside the list is refused, on either side', () => {
    const hub = app.createHub();
    assert.throws(() => hub.on('reader-opened', () => {}), /unknown page event: reader-opened/);
    assert.throws(() => hub.emit('mail-change'), /unknown page event/);
    assert.deepEqual(app.HUB_EVENTS, [
      'account-started', 'account-ended', 'mail-changed', 'list-drawn', 'reader-shown', 'view-shown',
    ]);
  });

  await t.test('showing a section announces it', () => {
    const shown = [];
    const off = app.hub.on('view-shown', (name) => shown.push(name));
    app.showView('notes');
    app.showView('mail');
    off();
    assert.deepEqual(shown, ['notes', 'mail']);
  });
});

test('the account scope', async (t) => {
  await t.test('its timers run while it lives and never after it ended', (t2) => {
    // The timers' clock moves only when the test moves it.
    t2.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    const scope = new app.AccountScope();
    const runs = [];
    scope.after(5, () => runs.push('after'));
    scope.every(4, () => runs.push('every'));
    const late = scope.after(30, () => runs.push('late'));
    t2.mock.timers.tick(15);
    scope.end();
    assert.deepEqual(runs, ['every', 'after', 'every', 'every']);
    t2.mock.timers.tick(40);
    assert.deepEqual(runs, ['every', 'after', 'every', 'every'], 'nothing after the end');
    late();
    assert.equal(typeof scope.after(1, () => runs.push('dead')), 'function');
    t2.mock.timers.tick(5);
    assert.equal(runs.includes('dead'), false);
  });

  await t.test('ending aborts its signal once, runs its end steps and makes check() throw', () => {
    const scope = new app.AccountScope();
    const steps = [];
    scope.onEnd(() => steps.push('stream stopped'));
    scope.signal.addEventListener('abort', () => steps.push('aborted'));
    assert.equal(scope.alive(), true);
    scope.check();
    scope.end();
    scope.end();
    assert.deepEqual(steps, ['aborted', 'stream stopped']);
    assert.equal(scope.alive(), false);
    assert.throws(() => scope.check(), app.ScopeEnded);
    assert.ok(scope.signal.reason instanceof app.ScopeEnded);
    scope.onEnd(() => steps.push('late end step'));
    assert.deepEqual(steps.at(-1), 'late end step');
  });
});

test('mailto: links', async (t) => {
  await t.test('open compose only while a hosted account shows', async () => {
    const { state } = app;
    assert.equal(globalThis.__peloraMailto('mailto:a@example.com'), false, 'no client');
    state.jmap = { username: 'me@example.com', external: true };
    document.getElementById('app').hidden = false;
    try {
      assert.equal(globalThis.__peloraMailto('mailto:a@example.com'), false, 'another provider');
      state.jmap = { username: 'me@example.com' };
      assert.equal(globalThis.__peloraMailto('https://example.com'), false, 'not a mailto link');
      const dialog = document.getElementById('compose');
      dialog.showModal ??= function showModal() { this.setAttribute('open', ''); };
      assert.equal(globalThis.__peloraMailto('mailto:a@example.com?subject=Hi&body=One%0ATwo'), true);
      const end = Date.now() + 120000;
      while (!dialog.hasAttribute('open') && Date.now() < end) await new Promise((r) => { setTimeout(r, 5); });
      assert.match(document.getElementById('c-to').parentElement.textContent, /a@example\.com/);
      assert.equal(document.getElementById('c-subject').value, 'Hi');
      assert.equal(dialog.hasAttribute('open'), true);
    } finally {
      state.jmap = null;
      document.getElementById('app').hidden = true;
    }
  });
});
