// The photo background end to end in Chromium against the test service, which serves the photos
// under /bg/: nothing fetched before the Inbox is drawn and the page is idle, two canvases whatever
// happens, the switch, pauses (hidden, scroll, another section, a narrow window with a message
// open, the window out of sight, a dialog), the motions moved one step at a time, a photo that fails
// skipped to the next; screenshots light and dark, wide and narrow. And the website card's shine:
// one pass every 5 s, only while someone may be looking.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startWebmail } from '../support/webmail.mjs';
import { remembered, until } from '../support/signed-in.mjs';
import { OCEAN_PHOTOS } from '../../webmail/ocean-photos.js';
import { ROTATE_MS } from '../../webmail/ocean-policy.js';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

function newUser(count = 30) {
  users += 1;
  const email = `ocean${users}@example.com`;
  const account = app.addUser({ email, password: `pw ${users}`, name: 'Ocean', count });
  // The plain Inbox: sorting into tabs reloads the list, which holds the photo meanwhile.
  return { ...remembered(account), 'pelora.tabs': 'off' };
}

// The page's visibility under the test's control, and a count of every photo canvas ever added.
const WATCH = `(() => {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (value) => { hidden = value; document.dispatchEvent(new Event('visibilitychange')); };
  window.__canvases = 0;
  window.__fades = 0;
  window.__fadedAt = null;
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) if (n.nodeType === 1) window.__canvases += n.querySelectorAll?.('canvas.ocean-photo').length ?? 0;
      if (r.type === 'attributes' && r.target.matches('canvas.ocean-photo.on') && !(r.oldValue ?? '').includes('on')) {
        window.__fades += 1;
        window.__fadedAt = Date.now();
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });
  window.__width = innerWidth;
  addEventListener('resize', () => { window.__width = innerWidth; });
})();`;

// Every move of an animation made by setting its time, counted by the animation's name.
const COUNT_STEPS = `(() => {
  const own = Object.getOwnPropertyDescriptor(Animation.prototype, 'currentTime');
  window.__steps = {};
  Object.defineProperty(Animation.prototype, 'currentTime', {
    configurable: true,
    get() { return own.get.call(this); },
    set(value) { window.__steps[this.animationName] = (window.__steps[this.animationName] ?? 0) + 1; own.set.call(this, value); },
  });
})();`;

// Hands a window event of the shell to the page's listeners (through the stand-in's records).
function shellEvent(page, name) {
  return page.evaluate((n) => {
    for (const [op, event, handler] of window.__shellCalls) {
      if (op === 'onWindowEvent' && event === n) handler({ event: n, id: 0, payload: null });
    }
  }, name);
}

const photoRequests = (since = 0) => app.service.log.slice(since).filter((e) => e.route === 'bg');
const nameOf = (entry) => entry.path.replace(/^\/bg\//, '');
const photoAt = (name) => OCEAN_PHOTOS.findIndex((p) => Object.values(p.files).some(([file]) => file === name));

function shown(page) {
  return page.evaluate(() => ({
    app: ['ocean-on', 'ocean-static', 'ocean-animated', 'ocean-paused', 'ocean-reading'].filter((c) => document.getElementById('app').classList.contains(c)),
    layers: [...document.querySelectorAll('canvas.ocean-photo')].map((c) => `${c.width}x${c.height}${c.classList.contains('on') ? ' on' : ''}`),
    fades: window.__fades,
    canvases: window.__canvases,
  }));
}

// Opens the Inbox of a new user with the page's timers under the test's clock; answers once the
// first photo is on show, with the log position where the page began.
async function openWithPhoto(t, { local = {}, viewport, init = [] } = {}) {
  const start = app.service.log.length;
  const opened = await app.open(t, { local: { ...newUser(), ...local }, goto: false, init: [WATCH, ...init], ...(viewport ? { viewport } : {}) });
  const { page } = opened;
  await page.clock.install();
  await page.goto(`${app.pages.origin}/`);
  await page.waitForSelector('#messages li[data-id]');
  await holdClock(page);
  return { ...opened, start };
}

// From here on the page's time moves only when the test moves it.
async function holdClock(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

// Moves the page's clock on to `ms` after the last photo came on show (the page's own time of it).
async function runToAfterFade(page, ms) {
  const [fadedAt, now] = await page.evaluate(() => [window.__fadedAt, Date.now()]);
  await page.clock.runFor(Math.max(0, fadedAt + ms - now));
}

// Resizes the window once the page has taken the last size, and answers once it takes the new one.
async function resize(page, viewport) {
  await page.setViewportSize(viewport);
  await page.waitForFunction((width) => window.__width === width, viewport.width);
}

async function firstPhoto(page) {
  await page.clock.runFor(3100);
  await page.waitForSelector('#app.ocean-on canvas.ocean-photo.on');
}

test('the photo background', async (t) => {
  await t.test('nothing under /bg/ before the list is drawn; moving photos, two canvases', async (t) => {
    // The Inbox's rows held back for a while: no photo is asked for meanwhile.
    const held = app.service.inject({ route: 'api', method: 'Email/get', stall: true });
    const start = app.service.log.length;
    const { page } = await app.open(t, { local: newUser(), goto: false, init: [WATCH] });
    await page.clock.install();
    await page.goto(`${app.pages.origin}/`);
    await held.arrived;
    await page.clock.runFor(5000);
    await sleep(1500);
    assert.equal(photoRequests(start).length, 0, 'no photo while the list is not drawn');
    assert.equal(await page.locator('#ocean-bg').count(), 0, 'no layer before the first decision');
    held.release();
    await page.waitForSelector('#messages li[data-id]');
    await holdClock(page);
    await firstPhoto(page);
    const log = app.service.log.slice(start);
    const firstPhotoAt = log.findIndex((e) => e.route === 'bg');
    const listAt = log.findIndex((e) => e.route === 'api' && (e.calls ?? []).includes('Email/get'));
    assert.ok(listAt >= 0 && listAt < firstPhotoAt, 'the list was fetched before any photo');
    const first = photoRequests(start);
    assert.deepEqual(first.map((e) => [photoAt(nameOf(e)), e.authorization, e.cookie, e.status]).slice(0, 1), [[0, false, false, 200]]);
    assert.match(nameOf(first[0]), /\.1280\.webp$/, 'a 1280-wide window at ratio 1 takes the 1280 files');
    // The next photo is preloaded into the back layer.
    await until(() => photoRequests(start).length === 2);
    assert.equal(photoAt(nameOf(photoRequests(start)[1])), 1);
    await until(async () => (await shown(page)).layers[1] === '1280x800');
    let s = await shown(page);
    assert.deepEqual(s.app, ['ocean-on', 'ocean-animated']);
    assert.deepEqual(s.layers, ['1280x800 on', '1280x800']);
    assert.equal(await page.getAttribute('#ocean-bg', 'aria-hidden'), 'true');
    assert.deepEqual(await page.$$eval('#ocean-bg > *', (n) => n.map((x) => x.className)),
      ['ocean-photo on', 'ocean-photo', 'ocean-glint', 'ocean-tide', 'ocean-shade', 'ocean-night']);
    // Three crossfades: the layers take turns, and each fade preloads the following photo. The clock
    // moves from each photo's own time on show: the photos are fetched and decoded in real time
    // while the clock stands, so a fixed step would drift against the page's eight seconds.
    for (let i = 1; i <= 3; i += 1) {
      await runToAfterFade(page, ROTATE_MS);
      await until(async () => (await shown(page)).fades === i + 1);
      await runToAfterFade(page, ROTATE_MS - 100);
      await until(() => photoRequests(start).length === i + 2);
    }
    assert.deepEqual(photoRequests(start).map((e) => photoAt(nameOf(e))).slice(0, 5), [0, 1, 2, 3, 4]);
    s = await shown(page);
    assert.deepEqual(s.layers.map((l) => l.replace(' on', '')), ['1280x800', '1280x800']);
    assert.equal(s.layers.filter((l) => l.endsWith(' on')).length, 1);
    assert.equal(s.canvases, 2, 'exactly two canvases were ever made');
  });

  await t.test('the switch frees both canvases and brings a photo back; the choice is kept', async (t) => {
    const { page, start } = await openWithPhoto(t);
    await firstPhoto(page);
    assert.equal(await page.getAttribute('#ocean-switch', 'aria-checked'), 'true');
    assert.equal(await page.getAttribute('#ocean-switch', 'role'), 'switch');
    await page.click('#ocean-switch');
    let s = await shown(page);
    assert.deepEqual(s.app, []);
    assert.deepEqual(s.layers, ['0x0', '0x0']);
    assert.equal(await page.getAttribute('#ocean-switch', 'aria-checked'), 'false');
    assert.equal(await page.evaluate(() => localStorage.getItem('pelora.ocean')), 'off');
    const before = photoRequests(start).length;
    await page.clock.runFor(30000);
    await sleep(200);
    assert.equal(photoRequests(start).length, before, 'nothing fetched while off');
    await page.click('#ocean-switch');
    await page.waitForSelector('#app.ocean-on canvas.ocean-photo.on');
    s = await shown(page);
    assert.equal(s.canvases, 2);
    assert.equal(s.layers.filter((l) => l.endsWith(' on')).length, 1);
  });

  await t.test('hidden stops the rotation, which resumes 8 s after the page is shown again', async (t) => {
    const { page } = await openWithPhoto(t);
    await firstPhoto(page);
    await sleep(300);
    await page.evaluate(() => window.__setHidden(true));
    assert.deepEqual((await shown(page)).app, ['ocean-on', 'ocean-animated', 'ocean-paused']);
    await page.clock.runFor(40000);
    await sleep(200);
    assert.equal((await shown(page)).fades, 1, 'no crossfade while hidden');
    await page.evaluate(() => window.__setHidden(false));
    await page.clock.runFor(7900);
    await sleep(200);
    assert.equal((await shown(page)).fades, 1, 'not at once');
    await page.clock.runFor(200);
    await until(async () => (await shown(page)).fades === 2);
  });

  await t.test('the motions move one step at a time, and not at all while nobody looks or a dialog is open', async (t) => {
    const { page } = await openWithPhoto(t, { init: [COUNT_STEPS] });
    await firstPhoto(page);
    const steps = () => page.evaluate(() => { const s = window.__steps; window.__steps = {}; return s; });
    assert.deepEqual(await page.evaluate(() => [...new Set(document.getAnimations().filter((a) => a.animationName?.startsWith('ocean-')).map((a) => `${a.animationName} ${a.playState}`))].sort()),
      ['ocean-drift paused', 'ocean-glint paused', 'ocean-tide paused'], 'the style sheet holds every motion paused');
    await steps();
    await page.clock.runFor(18000);
    // 18 s: the glint's 280 steps in 14 s, the tide's 80 in 9 s, the drift's 240 in 40 s on each canvas.
    const moved = await steps();
    const near = (value, expected) => Math.abs(value - expected) <= 3;
    assert.ok(near(moved['ocean-glint'], 360), `glint ${moved['ocean-glint']}`);
    assert.ok(near(moved['ocean-tide'], 160), `tide ${moved['ocean-tide']}`);
    assert.ok(near(moved['ocean-drift'], 2 * 18000 / (40000 / 240)), `drift ${moved['ocean-drift']}`);
    for (const [why, hold, release] of [
      ['the window out of sight', () => shellEvent(page, 'shell://hide'), () => shellEvent(page, 'shell://show')],
      ['a dialog', () => page.evaluate(() => document.getElementById('settings-dialog').showModal()),
        () => page.evaluate(() => document.getElementById('settings-dialog').close())],
    ]) {
      await hold();
      await until(async () => (await shown(page)).app.includes('ocean-paused'));
      await steps();
      const fades = (await shown(page)).fades;
      await page.clock.runFor(30000);
      assert.deepEqual(await steps(), {}, `nothing moves behind ${why}`);
      assert.equal((await shown(page)).fades, fades, `no crossfade behind ${why}`);
      await release();
      await until(async () => !(await shown(page)).app.includes('ocean-paused'));
      await page.clock.runFor(1000);
      assert.ok((await steps())['ocean-glint'] > 0, `moving again after ${why}`);
    }
  });

  await t.test('scrolling the list holds the photo until 300 ms after the last scroll', async (t) => {
    const { page } = await openWithPhoto(t);
    await firstPhoto(page);
    await sleep(300);
    for (let i = 0; i < 60; i += 1) {
      await page.evaluate(() => document.getElementById('messages').dispatchEvent(new Event('scroll')));
      await page.clock.runFor(200);
    }
    assert.equal((await shown(page)).fades, 1, 'twelve seconds of scrolling: no crossfade');
    assert.ok((await shown(page)).app.includes('ocean-paused'));
    await page.clock.runFor(300);
    assert.ok(!(await shown(page)).app.includes('ocean-paused'));
    // (A refresh of the list may put its scroll offset back meanwhile, which holds it 300 ms more.)
    await page.clock.runFor(8600);
    await until(async () => (await shown(page)).fades === 2);
  });

  await t.test('another section pauses and hides the layer; a narrow window with a message open pauses', async (t) => {
    const { page } = await openWithPhoto(t);
    await firstPhoto(page);
    await page.click('.tabs button[data-view="calendar"]');
    assert.ok((await shown(page)).app.includes('ocean-paused'));
    assert.equal(await page.isVisible('#ocean-bg'), false);
    await page.click('.tabs button[data-view="mail"]');
    assert.ok(!(await shown(page)).app.includes('ocean-paused'));
    assert.equal(await page.isVisible('#ocean-bg'), true);
    await page.click('#messages li[data-id]');
    await page.waitForSelector('#reader-body:not([hidden])');
    assert.ok((await shown(page)).app.includes('ocean-reading'), 'the reader stands on its own background');
    assert.ok(!(await shown(page)).app.includes('ocean-paused'), 'wide: the list beside the message still shows the photo');
    await resize(page, { width: 700, height: 800 });
    await page.clock.runFor(400);
    await until(async () => (await shown(page)).app.includes('ocean-paused'));
    await resize(page, { width: 1280, height: 800 });
    await page.clock.runFor(400);
    await until(async () => !(await shown(page)).app.includes('ocean-paused'));
  });

  await t.test('a photo that cannot be fetched is skipped: the one after it follows 8 s later', async (t) => {
    const failing = OCEAN_PHOTOS[2].slug;
    app.service.inject({ route: 'bg', path: `/bg/${failing}.`, status: 404, times: Infinity });
    const { page, start } = await openWithPhoto(t);
    await firstPhoto(page);
    await until(() => photoRequests(start).length === 2);
    await page.clock.runFor(8000);
    await until(async () => (await shown(page)).fades === 2);
    await page.clock.runFor(1700);
    await until(() => photoRequests(start).length === 3);
    assert.equal(photoRequests(start)[2].status, 404);
    await page.clock.runFor(6300);
    await sleep(300);
    assert.equal((await shown(page)).fades, 2, 'the failed photo is not shown');
    await page.clock.runFor(8000);
    await until(async () => (await shown(page)).fades === 3);
    assert.equal(photoAt(nameOf(photoRequests(start)[3])), 3);
    assert.equal((await shown(page)).canvases, 2);
  });

  await t.test('a phone shows a still photo of the day, the next one at each open; no timer runs', async (t) => {
    const { page, start } = await openWithPhoto(t, { viewport: { width: 390, height: 844 }, local: { 'pelora.ocean.opens': '41' } });
    await firstPhoto(page);
    assert.deepEqual((await shown(page)).app, ['ocean-on', 'ocean-static']);
    assert.equal(await page.evaluate(() => localStorage.getItem('pelora.ocean.opens')), '42');
    const first = photoRequests(start);
    assert.equal(first.length, 1, 'no preload in still mode');
    assert.match(nameOf(first[0]), /\.720\.webp$/, '390 px at ratio 1 takes the smallest files');
    const day = Math.floor((Date.now() - new Date().getTimezoneOffset() * 60000) / 86400000);
    assert.equal(photoAt(nameOf(first[0])), (day + 42) % OCEAN_PHOTOS.length);
    await page.clock.runFor(60000);
    await sleep(200);
    assert.equal(photoRequests(start).length, 1);
    assert.equal((await shown(page)).fades, 1);
  });

  await t.test('reduced motion keeps a still photo; screenshots light and dark, wide and narrow', async (t) => {
    const opened = await app.open(t, { local: newUser(), goto: false, reducedMotion: 'reduce' });
    const { page } = opened;
    await page.goto(`${app.pages.origin}/`);
    await page.waitForSelector('#app.ocean-on.ocean-static canvas.ocean-photo.on');
    await app.screenshots(page, 'ocean-mail');
    await page.click('#messages li[data-id]');
    await page.waitForSelector('#reader-body:not([hidden])');
    await app.screenshots(page, 'ocean-reading');
  });
});

test('the website card shines once every 5 s, only while someone may be looking', async (t) => {
  // Each pass ends at once (it runs on the browser's own clock), so that the next one can start.
  const SHORT_PASSES = `(() => {
    window.__shines = 0;
    new MutationObserver(() => {
      const on = document.getElementById('site-cta')?.classList.contains('shine') ?? false;
      if (on && !window.__shining) window.__shines += 1;
      window.__shining = on;
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
    addEventListener('DOMContentLoaded', () => {
      const style = document.createElement('style');
      style.textContent = '.site-cta.shine::after { animation-duration: 1ms !important; }';
      document.head.append(style);
    });
  })();`;
  const { page } = await app.open(t, { local: { ...newUser(), 'pelora.ocean': 'off' }, goto: false, init: [SHORT_PASSES] });
  await page.clock.install();
  await page.goto(`${app.pages.origin}/`);
  await page.waitForSelector('#messages li[data-id]');
  await page.waitForSelector('#site-cta:not([hidden])');
  await holdClock(page);
  const shines = () => page.evaluate(() => window.__shines);
  // Moves the page's clock on by `seconds`, 5 s at a time, each pass over before the next is due.
  async function wait(seconds) {
    for (let s = 0; s < seconds; s += 5) {
      await page.clock.runFor(5000);
      await until(() => page.evaluate(() => !document.getElementById('site-cta').classList.contains('shine')));
    }
  }
  await wait(15);
  assert.equal(await shines(), 3, 'one pass every 5 s');
  assert.deepEqual(await page.evaluate(() => document.getAnimations().filter((a) => a.effect.getTiming().iterations === Infinity).length), 0);
  // In the background: for a minute more, then not.
  await shellEvent(page, 'shell://blur');
  await wait(60);
  const afterMinute = await shines();
  assert.ok(afterMinute >= 3 + 11, `still shining in the first minute (${afterMinute})`);
  await wait(30);
  assert.equal(await shines(), afterMinute, 'no pass after a minute in the background');
  await shellEvent(page, 'shell://focus');
  await wait(5);
  assert.equal(await shines(), afterMinute + 1, 'back in the foreground');
  const cases = [
    ['the window out of sight', () => shellEvent(page, 'shell://hide'), () => shellEvent(page, 'shell://show')],
    ['a dialog', () => page.evaluate(() => document.getElementById('settings-dialog').showModal()),
      () => page.evaluate(() => document.getElementById('settings-dialog').close())],
    ['the card out of view', () => page.setViewportSize({ width: 390, height: 844 }), () => page.setViewportSize({ width: 1280, height: 800 })],
  ];
  for (const [why, hold, release] of cases) {
    await hold();
    await sleep(300);
    const before = await shines();
    await wait(20);
    assert.equal(await shines(), before, `no pass with ${why}`);
    await release();
    await sleep(300);
    await wait(5);
    assert.equal(await shines(), before + 1, `a pass again after ${why}`);
  }
});
