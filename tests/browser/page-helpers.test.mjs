// The page helpers (ui.js and the formatting helpers of app.js) and the action runner `guarded`, run
// in the real page (no saved sign-in, so the sign-in screen shows and no client exists).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pausedClock } from '../support/browser.mjs';
import { startWebmail } from '../support/webmail.mjs';

let app;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

async function helpersPage(t, options) {
  const opened = await app.open(t, options);
  await opened.page.waitForSelector('#login:not([hidden])');
  await opened.page.evaluate(async () => {
    window.ui = await import('/ui.js');
    window.appjs = await import('/app.js');
    window.client = await import('/client.js');
  });
  return opened;
}

test('element helpers', async (t) => {
  const { page } = await helpersPage(t);

  await t.test('$ finds by id, or nothing', async () => {
    assert.deepEqual(await page.evaluate(() => [ui.$('toast')?.id, ui.$('no-such-id')]), ['toast', null]);
  });

  await t.test('el: class, listeners, attributes, children as text, empty children skipped', async () => {
    const made = await page.evaluate(() => {
      let clicks = 0;
      const node = ui.el('button', { class: 'a b', onclick: () => { clicks += 1; }, 'data-x': 7, title: '<b>' },
        'one ', null, undefined, ui.el('span', {}, '<i>two</i>'), 3);
      node.click();
      const inline = ui.el('a', { onclick: 'alert(1)' });
      return {
        html: node.outerHTML, clicks, inlineHandler: inline.hasAttribute('onclick'),
        plain: ui.el('p').outerHTML,
      };
    });
    assert.deepEqual(made, {
      html: '<button class="a b" data-x="7" title="&lt;b&gt;">one <span>&lt;i&gt;two&lt;/i&gt;</span>3</button>',
      clicks: 1,
      inlineHandler: false,
      plain: '<p></p>',
    });
  });

  await t.test('icon: a line drawing of the asked size; an unknown name draws the folder', async () => {
    const drawn = await page.evaluate(() => {
      const describe = (svg) => ({
        box: svg.getAttribute('viewBox'), size: [svg.getAttribute('width'), svg.getAttribute('height')],
        stroke: [svg.getAttribute('stroke'), svg.getAttribute('stroke-width'), svg.getAttribute('fill')],
        hidden: svg.getAttribute('aria-hidden'), paths: [...svg.querySelectorAll('path')].map((p) => p.getAttribute('d')),
      });
      return {
        star: describe(ui.icon('star', 14)), unknown: describe(ui.icon('no-such-icon')), folder: describe(ui.icon('folder')),
        names: ['inbox', 'drafts', 'sent', 'check', 'copy', 'archive', 'junk', 'trash', 'folder', 'attach', 'mailopen',
          'mail', 'calendar', 'contacts', 'plus', 'left', 'right', 'clock', 'pin', 'task', 'repeat', 'offline', 'wifi',
          'star', 'allmail', 'move', 'print', 'more'].map((n) => ui.icon(n).innerHTML),
      };
    });
    assert.deepEqual(drawn.star.box, '0 0 24 24');
    assert.deepEqual(drawn.star.size, ['14', '14']);
    assert.deepEqual(drawn.star.stroke, ['currentColor', '2', 'none']);
    assert.equal(drawn.star.hidden, 'true');
    assert.deepEqual(drawn.unknown.size, ['20', '20']);
    assert.deepEqual(drawn.unknown.paths, drawn.folder.paths);
    assert.equal(new Set(drawn.names).size, 28, 'each of the 28 names has its own drawing');
  });
});

test('toast', async (t) => {
  const { page } = await helpersPage(t);
  await pausedClock(page);
  const toastState = () => page.evaluate(() => ({
    shown: !ui.$('toast').hidden, text: ui.$('toast').textContent, action: ui.$('toast').querySelector('.toast-action')?.textContent ?? null,
  }));

  await t.test('a second toast replaces the first and shows for its own time', async () => {
    await page.evaluate(() => ui.toast('First'));
    await page.clock.runFor(3000);
    await page.evaluate(() => ui.toast('Second', { ms: 2000 }));
    assert.deepEqual(await toastState(), { shown: true, text: 'Second', action: null });
    await page.clock.runFor(1000);
    assert.equal((await toastState()).shown, true, 'the first toast\'s timer no longer hides it');
    await page.clock.runFor(1100);
    assert.equal((await toastState()).shown, false);
  });

  await t.test('an action button reacts once; a replaced action is never called', async () => {
    await page.evaluate(() => {
      window.undone = 0;
      window.replaced = 0;
      ui.toast('Moved', { action: 'Undo', onAction: () => { window.replaced += 1; } });
      ui.toast('Moved again', { action: 'Undo', onAction: () => { window.undone += 1; } });
    });
    assert.deepEqual(await toastState(), { shown: true, text: 'Moved again Undo', action: 'Undo' });
    await page.evaluate(() => {
      const button = ui.$('toast').querySelector('.toast-action');
      button.click();
      button.click();
    });
    assert.deepEqual(await page.evaluate(() => [window.undone, window.replaced]), [1, 0]);
    assert.equal((await toastState()).shown, false);
    await page.evaluate(() => ui.toast('Plain'));
    assert.deepEqual(await toastState(), { shown: true, text: 'Plain', action: null });
  });

  await t.test('a toast raised while a modal dialog is open shows inside it, and returns afterwards', async () => {
    const inside = await page.evaluate(() => {
      ui.$('add-dialog').showModal();
      ui.toast('Inside');
      return ui.$('toast').parentElement.id;
    });
    await page.evaluate(() => ui.$('add-dialog').close());
    await page.waitForFunction(() => ui.$('toast').parentElement === document.body);
    assert.equal(inside, 'add-dialog');
  });
});

test('the connection banner', async (t) => {
  const { page } = await helpersPage(t);
  await pausedClock(page);
  const banner = () => page.evaluate(() => ({
    shown: !ui.$('net').hidden, kind: ui.$('net').className, title: ui.$('net').querySelector('strong')?.textContent,
  }));
  for (const [kind, title] of [['offline', "You're offline"], ['trouble', 'Having trouble connecting'], ['online', "You're back online"]]) {
    await page.evaluate((k) => ui.netBanner(k), kind);
    assert.deepEqual(await banner(), { shown: true, kind: `net-banner ${kind}`, title });
  }
  // "Back online" is left to hide by itself, 3.5 s after it showed.
  await page.evaluate(() => ui.netRecovered());
  assert.equal((await banner()).shown, true);
  await page.clock.runFor(3600);
  assert.equal((await banner()).shown, false);
  // A stale offline or trouble notice goes after any success; a replaced online timer hides nothing.
  await page.evaluate(() => { ui.netBanner('online'); ui.netBanner('trouble'); });
  await page.clock.runFor(4000);
  assert.deepEqual(await banner(), { shown: true, kind: 'net-banner trouble', title: 'Having trouble connecting' });
  await page.evaluate(() => ui.netRecovered());
  assert.equal((await banner()).shown, false);
  await page.evaluate(() => { ui.netBanner('offline'); ui.netBanner(); });
  assert.equal((await banner()).shown, false);
});

test('formatting helpers', async (t) => {
  const { page } = await helpersPage(t);

  await t.test('addrText quotes names that would split the line', async () => {
    const cases = [
      [[{ name: 'Ann Lee', email: 'ann@example.org' }, { email: 'bob@example.org' }], 'Ann Lee <ann@example.org>, bob@example.org'],
      [[{ name: 'Lee, Ann', email: 'ann@example.org' }], '"Lee, Ann" <ann@example.org>'],
      [[{ name: 'Ann "The Boss" Lee', email: 'ann@example.org' }], '"Ann \\"The Boss\\" Lee" <ann@example.org>'],
      [[{ name: 'Back\\slash; <x>', email: 'b@example.org' }], '"Back\\\\slash; <x>" <b@example.org>'],
      [[{ name: '  ', email: 'c@example.org' }], 'c@example.org'],
      [[], ''],
      [null, ''],
    ];
    const got = await page.evaluate((list) => list.map(([input]) => appjs.addrText(input)), cases);
    assert.deepEqual(got, cases.map(([, expected]) => expected));
  });

  await t.test('who and initial', async () => {
    const got = await page.evaluate(() => [
      appjs.who([{ name: 'Ann', email: 'a@x.org' }, { name: 'Bob' }]), appjs.who([{ email: 'a@x.org' }]),
      appjs.who([]), appjs.who(undefined), appjs.who([{ name: '', email: '' }]),
      appjs.initial('  maya '), appjs.initial('😀 smile'), appjs.initial('   '), appjs.initial(null),
    ]);
    assert.deepEqual(got, ['Ann', 'a@x.org', '(unknown)', '(unknown)', '(unknown)', 'm', '😀', '?', '?']);
  });

  await t.test('shortDate: today the time, this year day and month, earlier the date', async () => {
    await page.clock.setFixedTime(new Date('2025-06-15T15:30:00+01:00'));
    const got = await page.evaluate(() => [
      appjs.shortDate('2025-06-15T08:05:00+01:00'), appjs.shortDate('2025-06-15T00:00:00+01:00'),
      appjs.shortDate('2025-06-14T23:59:00+01:00'), appjs.shortDate('2025-01-02T10:00:00Z'),
      appjs.shortDate('2024-12-31T10:00:00Z'), appjs.shortDate('not a date'),
    ]);
    assert.deepEqual(got, ['08:05', '00:00', '14 Jun', '2 Jan', '31/12/2024', '']);
  });

  await t.test('stripNavigation removes refresh and base elements however they are written', async () => {
    const cases = [
      '<meta http-equiv="refresh" content="0;url=https://evil.test/"><p>Hi</p>',
      '<META CONTENT="0;url=https://evil.test/" HTTP-EQUIV=refresh><p>Hi</p>',
      "<meta content='0;url=https://evil.test/?a>b' http-equiv='refresh'><p>Hi</p>",
      '<p>Hi</p><base href="https://evil.test/"><meta charset="x">',
      '<svg><meta http-equiv="refresh" content="0;url=https://evil.test/"></svg><p>Hi</p>',
      '<noscript><meta http-equiv="refresh" content="0;url=https://evil.test/"></noscript><p>Hi</p>',
      '<table><base href="https://evil.test/"><tr><td>Hi</td></tr></table>',
    ];
    const got = await page.evaluate((list) => list.map((text) => {
      const out = appjs.stripNavigation(text);
      const again = new DOMParser().parseFromString(out, 'text/html');
      return { left: again.querySelectorAll('meta, base').length, evil: out.includes('evil.test') && /<(meta|base)/i.test(out), hi: out.includes('Hi') };
    }), cases);
    for (const [i, result] of got.entries()) assert.deepEqual(result, { left: 0, evil: false, hi: true }, cases[i]);
    assert.equal(await page.evaluate(() => appjs.stripNavigation('<style>p{}</style><p>Body</p>')), '<style>p{}</style><p>Body</p>');
  });

  await t.test('isNarrow follows the 800 px breakpoint', async () => {
    await page.setViewportSize({ width: 800, height: 700 });
    const narrow = await page.evaluate(() => appjs.isNarrow());
    await page.setViewportSize({ width: 801, height: 700 });
    assert.deepEqual([narrow, await page.evaluate(() => appjs.isNarrow())], [true, false]);
  });
});

// Runs one failing (or succeeding) action through guarded with a given active client and reports
// what the page shows afterwards.
function runGuarded(page, { client, failure, online = true }) {
  return page.evaluate(async ({ client: active, failure, online }) => {
    window.__setOnline(online, false);
    ui.netBanner();
    ui.$('toast').hidden = true;
    appjs.state.jmap = active;
    const action = async () => {
      if (!failure) return 'done';
      const { kind, message } = failure;
      if (kind === 'auth') throw new client.AuthError(message);
      if (kind === 'offline') throw new client.OfflineError();
      if (kind === 'plain') throw new Error(message);
      throw message;
    };
    let result;
    let escaped = null;
    try {
      result = await appjs.guarded(action);
    } catch (e) {
      escaped = String(e);
    }
    const shown = (id) => !ui.$(id).hidden;
    const outcome = {
      result: result ?? null, escaped,
      toast: shown('toast') ? ui.$('toast').textContent : null,
      banner: shown('net') ? ui.$('net').className : null,
      login: shown('login') && ui.$('app').hidden,
      loginError: shown('login-error') ? ui.$('login-error').textContent : null,
      clientKept: appjs.state.jmap !== null,
    };
    window.__setOnline(true, false);
    return outcome;
  }, { client, failure, online });
}

test('guarded: every failure stays in the page', async (t) => {
  const { page } = await helpersPage(t);
  // Another provider's account kept saved, and a hosted one, to show that no refusal forgets them.
  await page.evaluate(() => {
    localStorage.setItem('pelora.accounts', JSON.stringify({
      active: 'h1',
      list: [
        { id: 'h1', kind: 'pelora', user: 'ann@example.org', remember: true, header: 'Basic YW5uQGV4YW1wbGUub3JnOng=', appId: 'P1' },
        { id: 'x1', kind: 'imap', user: 'bob@example.net', remember: true, config: { id: 'x1', email: 'bob@example.net' } },
      ],
    }));
  });
  const hosted = { external: false, username: 'ann@example.org' };
  const other = { external: true, username: 'bob@example.net' };
  const base = { result: null, escaped: null, toast: null, banner: null, login: false, loginError: null, clientKept: true };
  const cases = [
    ['success', { client: hosted }, { ...base, result: 'done' }],
    ['offline, no connection', { client: hosted, failure: { kind: 'offline' }, online: false }, { ...base, banner: 'net-banner offline' }],
    ['offline, connected but unreachable', { client: hosted, failure: { kind: 'offline' } }, { ...base, banner: 'net-banner trouble' }],
    ['plain error with a message', { client: hosted, failure: { kind: 'plain', message: 'Folder is full.' } }, { ...base, toast: 'Folder is full.' }],
    ['plain error without one', { client: hosted, failure: { kind: 'plain', message: '' } }, { ...base, toast: 'Something went wrong.' }],
    ['a thrown non-error', { client: hosted, failure: { kind: 'text', message: 'odd' } }, { ...base, toast: 'Something went wrong.' }],
    ['refused, another provider, with a message', { client: other, failure: { kind: 'auth', message: 'Login failed: bad password' } },
      { ...base, toast: 'Login failed: bad password' }],
    ['refused, another provider, no message', { client: other, failure: { kind: 'auth', message: '' } },
      { ...base, toast: 'The mail server refused the password.' }],
    ['refused, hosted', { client: hosted, failure: { kind: 'auth', message: 'Your session has ended. Sign in again.' } },
      { ...base, login: true, loginError: 'Your session has ended. Sign in again.', clientKept: false }],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, async () => {
      await page.evaluate(() => { ui.$('login').hidden = true; ui.$('app').hidden = false; ui.$('login-error').hidden = true; });
      assert.deepEqual(await runGuarded(page, input), expected);
    });
  }
  await t.test('no refusal forgot a saved sign-in it did not belong to', async () => {
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('pelora.accounts')).list.map((a) => a.id));
    assert.deepEqual(saved, ['h1', 'x1']);
  });
});
