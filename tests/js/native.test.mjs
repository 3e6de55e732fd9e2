// The native bridge in Node with a page made by jsdom and a recording stand-in for the shell's page
// interface: version comparison, the update check's memory and feed rules against the test "public
// site", the update bar, the badge, notifications, saving, printing and the effects at load.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { startSiteServer } from '../../tools/jmap-server/site.mjs';
import { loadModules } from '../support/jmap-client.mjs';
import { installStorage } from '../support/web-storage.mjs';

const HOUR = 3600 * 1000;
const DAY = 24 * HOUR;
const PAGE = `<!doctype html><html><head><meta name="viewport" content="width=device-width, initial-scale=1"></head><body>
  <a id="site-link" hidden></a><a id="site-cta" hidden><b>See more on our website!</b></a>
  <button id="quit-btn" hidden>Quit Pelora Mail</button>
  <div id="update-bar" role="status" hidden><span id="update-text"></span>
    <button id="update-get">Download</button><a id="update-later" href="#">Later</a></div>
</body></html>`;

let site;

before(async () => {
  site = await startSiteServer({ allowedOrigins: [] });
});

after(() => site.close());

// A stand-in for __SHELL__ that records every call. `answers` replaces an operation's answer (a
// value, or a function of the arguments answering a value or a promise).
function fakeShell(answers = {}) {
  const calls = [];
  const defaults = {
    invokeCommand: (name) => (name === 'store_build' ? false : null),
    openWithSystem: undefined,
    chooseSavePath: '/home/me/saved.txt',
    writeChosenFile: undefined,
    setLauncherBadge: undefined,
    notificationsAllowed: true,
    askNotificationPermission: 'granted',
    showNotification: undefined,
    programVersion: '1.1.7',
    onWindowEvent: () => () => {},
  };
  const shell = { calls };
  for (const [name, fallback] of Object.entries(defaults)) {
    const answer = Object.hasOwn(answers, name) ? answers[name] : fallback;
    shell[name] = (...args) => {
      calls.push([name, ...args]);
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }
  shell.callsOf = (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  return shell;
}

// A fresh page and a fresh instance of native.js, built against the test site.
async function loadNative({ shell = fakeShell(), platform = 'Linux x86_64', userAgent = 'Mozilla/5.0 (X11; Linux x86_64)', memory, prints } = {}) {
  const dom = new JSDOM(PAGE, { url: 'https://app.test/' });
  globalThis.document = dom.window.document;
  Object.defineProperty(globalThis, 'navigator', { configurable: true, writable: true, value: { onLine: true, platform, userAgent, maxTouchPoints: 0 } });
  const { local } = installStorage({ local: memory === undefined ? {} : { 'pelora.updateCheck': memory } });
  globalThis.print = () => prints?.push('print');
  if (shell) globalThis.__SHELL__ = shell;
  else delete globalThis.__SHELL__;
  try {
    const native = (await loadModules(['native.js'], { site: site.origin }))['native.js'];
    await native.storeBuild;
    await new Promise((resolve) => setTimeout(resolve, 0));
    return { native, shell, document: dom.window.document, local, byId: (id) => dom.window.document.getElementById(id) };
  } finally {
    delete globalThis.__SHELL__;
  }
}

const feedRequests = () => site.log.filter((e) => e.path === '/downloads/latest.json');

test('version comparison', async () => {
  const { native } = await loadNative();
  const cases = [
    ['1.2', '1.1.7', true],
    ['1.1.7', '1.1.7', false],
    ['1.10.0', '1.9.9', true],
    ['1.9.9', '1.10.0', false],
    ['1.1.7.1', '1.1.7', false],
    ['2', '1.99.99', true],
    ['1.1.8', '1.1.7', true],
    ['1.1.x', '1.1.0', false],
    ['v1.2.0', '0.2.0', false], // "v1" is no number: 0.2.0
    ['', '0.0.0', false],
  ];
  for (const [a, b, newer] of cases) assert.equal(native.newerVersion(a, b), newer, `${a} against ${b}`);
});

test('the update check by memory and feed', async (t) => {
  const now = Date.now();
  const cases = [
    { name: 'first check finds a newer version', feed: { version: '1.2.0', url: 'https://get.example/1.2.0' }, asks: true, bar: '1.2.0', latest: '1.2.0' },
    { name: 'checked 3 hours ago, nothing newer: no request', memory: { at: now - 3 * HOUR, latest: null, later: {} }, asks: false, bar: null, untouched: true },
    { name: 'checked 25 hours ago, still up to date', memory: { at: now - 25 * HOUR, latest: null, later: {} }, feed: { version: '1.1.7' }, asks: true, bar: null, latest: null },
    { name: 'checked 3 hours ago and found 1.2.0: asked again, shown', memory: { at: now - 3 * HOUR, latest: '1.2.0', later: {} }, feed: { version: '1.2.0' }, asks: true, bar: '1.2.0', latest: '1.2.0' },
    { name: '"Later" on 1.2.0 two days ago: not shown', memory: { at: now - 3 * HOUR, latest: '1.2.0', later: { '1.2.0': now - 2 * DAY } }, feed: { version: '1.2.0' }, asks: true, bar: null, latest: '1.2.0', later: { '1.2.0': now - 2 * DAY } },
    { name: '"Later" on 1.2.0 eight days ago: shown again', memory: { at: now - 25 * HOUR, latest: null, later: { '1.2.0': now - 8 * DAY } }, feed: { version: '1.2.0' }, asks: true, bar: '1.2.0', latest: '1.2.0' },
    { name: '"Later" on 1.2.0 yesterday, the feed now announces 1.2.1', memory: { at: now - 25 * HOUR, latest: null, later: { '1.2.0': now - DAY } }, feed: { version: '1.2.1' }, asks: true, bar: '1.2.1', latest: '1.2.1' },
    { name: 'an error page that is not JSON leaves the memory untouched', memory: { at: now - 30 * HOUR, latest: null, later: {} }, feedText: ['<html>Bad gateway</html>', { status: 200, contentType: 'text/html' }], asks: true, bar: null, untouched: true },
    { name: 'a failing feed leaves the memory untouched', memory: { at: now - 30 * HOUR, latest: null, later: {} }, feedText: ['{"error":"down"}', { status: 503, contentType: 'application/json' }], asks: true, bar: null, untouched: true },
    { name: 'a feed without a version counts as checked', feed: { url: 'https://get.example/' }, asks: true, bar: null, latest: null },
    { name: 'an older version is nothing newer', feed: { version: '1.0.9' }, asks: true, bar: null, latest: null },
    { name: 'unreadable memory counts as empty', memory: '{broken', feed: { version: '1.3.0' }, asks: true, bar: '1.3.0', latest: '1.3.0' },
    { name: 'an app-store build never checks', shell: () => fakeShell({ invokeCommand: (name) => name === 'store_build' }), asks: false, bar: null, untouched: true },
    { name: 'a shell whose store_build fails counts as no store build', shell: () => fakeShell({ invokeCommand: () => { throw new Error('unknown command'); } }), feed: { version: '1.2.0' }, asks: true, bar: '1.2.0', latest: '1.2.0' },
    { name: 'a failing version query ends the check silently', shell: () => fakeShell({ programVersion: () => { throw new Error('no'); } }), feed: { version: '1.2.0' }, asks: true, bar: null, untouched: true },
    { name: 'no shell (the web mail): nothing', shell: () => null, asks: false, bar: null, untouched: true },
    { name: 'a phone: nothing', userAgent: 'Mozilla/5.0 (Linux; Android 14)', asks: false, bar: null, untouched: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      site.clearLog();
      if (c.feedText) site.setFeed(...c.feedText);
      else site.setFeed(c.feed ?? { version: '1.1.7' });
      const memoryText = typeof c.memory === 'string' ? c.memory : c.memory === undefined ? undefined : JSON.stringify(c.memory);
      const page = await loadNative({ shell: c.shell ? c.shell() : fakeShell(), memory: memoryText, userAgent: c.userAgent });
      const before = Date.now();
      await page.native.checkForUpdate();
      assert.equal(feedRequests().length, c.asks ? 1 : 0, 'feed requests');
      if (c.asks) assert.equal(feedRequests()[0].cookie, false);
      const bar = page.byId('update-bar');
      if (c.bar) {
        assert.equal(bar.hidden, false);
        assert.equal(page.byId('update-text').textContent, `Pelora Mail ${c.bar} is available. You have 1.1.7.`);
      } else {
        assert.equal(bar.hidden, true);
      }
      const stored = page.local.getItem('pelora.updateCheck');
      if (c.untouched) {
        assert.equal(stored, memoryText ?? null);
      } else {
        const memory = JSON.parse(stored);
        assert.ok(memory.at >= before && memory.at <= Date.now(), 'at is now');
        assert.equal(memory.latest, c.latest);
        assert.deepEqual(memory.later, c.later ?? (c.memory?.later ?? {}));
      }
    });
  }
});

test('the update bar\'s buttons', async (t) => {
  const shown = async (feed, memory) => {
    site.setFeed(feed);
    const page = await loadNative({ memory: memory && JSON.stringify(memory) });
    await page.native.checkForUpdate();
    assert.equal(page.byId('update-bar').hidden, false);
    return page;
  };

  await t.test('"Download" opens the feed\'s https address with the system and hides the bar', async () => {
    const page = await shown({ version: '1.2.0', url: 'https://get.example/pelora-1.2.0' });
    page.byId('update-get').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(page.shell.callsOf('openWithSystem'), [['https://get.example/pelora-1.2.0']]);
    assert.equal(page.byId('update-bar').hidden, true);
  });

  await t.test('"Download" opens the site\'s download page for any other address', async () => {
    for (const url of [undefined, 'http://get.example/plain', 'javascript:alert(1)', 'file:///etc/passwd', 'not a url', 42]) {
      const page = await shown({ version: '1.2.0', url });
      page.byId('update-get').click();
      await new Promise((resolve) => setTimeout(resolve, 0));
      assert.deepEqual(page.shell.callsOf('openWithSystem'), [[`${site.origin}/download/`]], String(url));
    }
  });

  await t.test('"Later" hides the bar and replaces earlier "Later" entries', async () => {
    const page = await shown({ version: '1.2.0' }, { at: 0, latest: null, later: { '1.1.9': Date.now() - DAY } });
    const before = Date.now();
    page.byId('update-later').click();
    assert.equal(page.byId('update-bar').hidden, true);
    const memory = JSON.parse(page.local.getItem('pelora.updateCheck'));
    assert.equal(memory.latest, null);
    assert.ok(memory.at >= before);
    assert.deepEqual(Object.keys(memory.later), ['1.2.0']);
    assert.equal(memory.later['1.2.0'], memory.at);
    assert.deepEqual(page.shell.callsOf('openWithSystem'), []);
  });
});

test('effects at load inside the desktop program', async (t) => {
  await t.test('viewport fixed, Quit shown and wired, site links shown with their addresses', async () => {
    const page = await loadNative();
    const viewport = page.document.querySelector('meta[name="viewport"]').getAttribute('content');
    assert.equal(viewport, 'width=device-width, initial-scale=1, maximum-scale=1, viewport-fit=cover');
    assert.equal(page.byId('quit-btn').hidden, false);
    page.byId('quit-btn').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(page.shell.callsOf('invokeCommand'), [['store_build'], ['quit_app']]);
    const link = page.byId('site-link');
    assert.equal(link.hidden, false);
    assert.equal(link.href, `${site.origin}/?utm_source=app&utm_medium=menu`);
    assert.equal(link.textContent, `Visit ${new URL(site.origin).host}`);
    const card = page.byId('site-cta');
    assert.equal(card.hidden, false);
    assert.equal(card.href, `${site.origin}/?utm_source=app&utm_medium=sidebar`);
    assert.equal(card.textContent, 'See more on our website!');
    assert.deepEqual(page.shell.callsOf('notificationsAllowed'), [[]]);
  });

  await t.test('an app-store build keeps the site links hidden', async () => {
    const page = await loadNative({ shell: fakeShell({ invokeCommand: (name) => name === 'store_build' }) });
    assert.equal(page.byId('site-link').hidden, true);
    assert.equal(page.byId('site-cta').hidden, true);
    assert.equal(await page.native.storeBuild, true);
  });

  await t.test('without a shell nothing changes', async () => {
    const page = await loadNative({ shell: null });
    assert.equal(page.native.inApp, false);
    assert.equal(await page.native.storeBuild, false);
    assert.equal(page.byId('quit-btn').hidden, true);
    assert.equal(page.byId('site-link').hidden, true);
    assert.equal(page.document.querySelector('meta[name="viewport"]').getAttribute('content'), 'width=device-width, initial-scale=1');
  });
});

test('addresses the shell hands over follow the page\'s link rules', async (t) => {
  // [address, what __peloraMailto answers (undefined: not asked), what the system is asked to open]
  const cases = [
    ['https://example.org/news', undefined, ['https://example.org/news']],
    ['HTTP://EXAMPLE.ORG/CAPS', undefined, ['HTTP://EXAMPLE.ORG/CAPS']],
    ['tel:+15550100', undefined, ['tel:+15550100']],
    ['mailto:ann@example.org?subject=Hi', true, []],
    ['MAILTO:ann@example.org', false, ['MAILTO:ann@example.org']],
    ['ftp://example.org/pub', undefined, []],
    ['file:///etc/passwd', undefined, []],
    ['javascript:void(0)', undefined, []],
    ['not an address', undefined, []],
    ['', undefined, []],
  ];
  for (const [address, composes, opened] of cases) {
    await t.test(address || '(empty)', async () => {
      const page = await loadNative();
      const asked = [];
      globalThis.__peloraMailto = (href) => {
        asked.push(href);
        return composes;
      };
      try {
        const [[event, handler]] = page.shell.callsOf('onWindowEvent');
        assert.equal(event, 'shell://link');
        handler({ event, id: 1, payload: { url: address } });
        await new Promise((resolve) => setTimeout(resolve, 0));
        assert.deepEqual(page.shell.callsOf('openWithSystem'), opened.map((url) => [url]));
        assert.deepEqual(asked, composes === undefined ? [] : [address]);
      } finally {
        delete globalThis.__peloraMailto;
      }
    });
  }

  await t.test('without a shell nothing is listened to', async () => {
    const page = await loadNative({ shell: null });
    assert.equal(page.native.followLink('https://example.org/news'), false);
  });
});

test('badge, notifications, saving and printing through the shell', async (t) => {
  await t.test('badge: whole counts of at least 0, each count sent once', async () => {
    const { native, shell } = await loadNative();
    for (const n of [3.7, 3, -2, 5, 5, 0, 'x', 12]) native.setUnreadBadge(n);
    assert.deepEqual(shell.callsOf('setLauncherBadge'), [[3], [undefined], [5], [undefined], [12]]);
  });

  await t.test('badge: a failing shell is ignored', async () => {
    const { native, shell } = await loadNative({ shell: fakeShell({ setLauncherBadge: () => { throw new Error('no launcher'); } }) });
    native.setUnreadBadge(4);
    native.setUnreadBadge(4);
    assert.equal(shell.callsOf('setLauncherBadge').length, 1);
  });

  await t.test('notifications: permission read once at load, asked only when not granted', async () => {
    const granted = await loadNative();
    assert.equal(await granted.native.initNotify(), true);
    assert.equal(granted.native.notifyGranted(), true);
    assert.equal(await granted.native.requestNotify(), true);
    assert.deepEqual(granted.shell.callsOf('notificationsAllowed'), [[]]);
    assert.deepEqual(granted.shell.callsOf('askNotificationPermission'), []);
    assert.equal(granted.native.notifySupported(), true);

    const denied = await loadNative({ shell: fakeShell({ notificationsAllowed: false, askNotificationPermission: 'denied' }) });
    assert.equal(denied.native.notifyGranted(), false);
    assert.equal(await denied.native.requestNotify(), false);
    assert.equal(denied.shell.callsOf('askNotificationPermission').length, 1);

    const failing = await loadNative({ shell: fakeShell({ notificationsAllowed: () => { throw new Error('x'); }, askNotificationPermission: () => { throw new Error('y'); } }) });
    assert.equal(failing.native.notifyGranted(), false);
    assert.equal(await failing.native.requestNotify(), false);
  });

  await t.test('a notification goes to the shell in the group "new-mail"', async () => {
    const { native, shell } = await loadNative();
    let clicked = false;
    native.showNotification('Ann', 'Lunch?', 'E12', () => { clicked = true; });
    assert.deepEqual(shell.callsOf('showNotification'), [[{ title: 'Ann', body: 'Lunch?', group: 'new-mail' }]]);
    assert.equal(clicked, false);
  });

  await t.test('saving: the dialog, then exactly the bytes; cancel writes nothing', async () => {
    const { native, shell } = await loadNative();
    const blob = new Blob([new Uint8Array([0, 1, 2, 255])]);
    assert.equal(await native.saveBlob(blob, 'report.pdf'), true);
    const [[path, bytes]] = shell.callsOf('writeChosenFile');
    assert.equal(path, '/home/me/saved.txt');
    assert.ok(bytes instanceof Uint8Array);
    assert.deepEqual([...bytes], [0, 1, 2, 255]);
    assert.deepEqual(shell.callsOf('chooseSavePath'), [['report.pdf']]);

    const cancelled = await loadNative({ shell: fakeShell({ chooseSavePath: null }) });
    assert.equal(await cancelled.native.saveBlob(blob, 'x.txt'), false);
    assert.deepEqual(cancelled.shell.callsOf('writeChosenFile'), []);

    const failing = await loadNative({ shell: fakeShell({ writeChosenFile: () => { throw new Error('The disk is full.'); } }) });
    await assert.rejects(failing.native.saveBlob(blob, 'x.txt'), { message: 'The disk is full.' });
  });

  await t.test('printing on Linux uses the page\'s own print; a Mac build asks the shell first', async () => {
    const prints = [];
    const linux = await loadNative({ prints });
    assert.equal(linux.native.printSupported(), true);
    await linux.native.printPage();
    assert.deepEqual(prints, ['print']);
    assert.deepEqual(linux.shell.callsOf('invokeCommand').filter(([n]) => n === 'print_page'), []);

    const macPrints = [];
    const mac = await loadNative({ platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh)', prints: macPrints });
    await mac.native.printPage();
    assert.deepEqual(macPrints, []);
    assert.deepEqual(mac.shell.callsOf('invokeCommand').at(-1), ['print_page']);

    const failingPrints = [];
    const macFailing = await loadNative({ platform: 'MacIntel', prints: failingPrints, shell: fakeShell({ invokeCommand: (name) => { if (name === 'print_page') throw new Error('no'); return false; } }) });
    await macFailing.native.printPage();
    assert.deepEqual(failingPrints, ['print']);

    const phone = await loadNative({ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)' });
    assert.equal(phone.native.printSupported(), false);
  });
});
