// The photo background's pure rules: the policy with every rule and its precedence, the photo size,
// the file chosen for a size, the still photo of the day across local midnight, the photo list
// against the files the service serves, and the engine's pure helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PHONE_MAX, ROTATE_MS, FADE_MS, fileFor, isMobile, oceanPolicy, pickSize, staticIndex } from '../../webmail/ocean-policy.js';
import { OCEAN_PHOTOS } from '../../webmail/ocean-photos.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const PHOTO_DIR = path.join(here, '..', '..', 'tools', 'jmap-server', 'bg');

const CHARGED = { level: 0.9, charging: false };

// [case, inputs, mode, reason]
const POLICY = [
  ['nothing given: a desktop-wide web page moves', {}, 'animated', 'default'],
  ['switched off beats everything', { enabled: false, reducedMotion: true, saveData: true, animatePref: true }, 'off', 'switched off'],
  ['reduced motion beats an opt-in', { reducedMotion: true, animatePref: true }, 'static', 'reduced motion'],
  ['reduced motion before save data', { reducedMotion: true, saveData: true }, 'static', 'reduced motion'],
  ['save data', { saveData: true, animatePref: true }, 'static', 'save data'],
  ['save data before low memory', { saveData: true, deviceMemory: 1 }, 'static', 'save data'],
  ['memory 2 GB is low', { deviceMemory: 2, animatePref: true }, 'static', 'low memory'],
  ['memory 4 GB is not low', { deviceMemory: 4 }, 'animated', 'default'],
  ['memory unknown is ignored', { deviceMemory: null }, 'animated', 'default'],
  ['low memory before a low battery', { deviceMemory: 2, battery: { level: 0.1, charging: false } }, 'static', 'low memory'],
  ['battery 0.19 not charging', { battery: { level: 0.19, charging: false }, animatePref: true }, 'static', 'battery saver'],
  ['battery 0.19 charging is ignored', { battery: { level: 0.19, charging: true } }, 'animated', 'default'],
  ['battery at exactly 0.2 is ignored', { battery: { level: 0.2, charging: false } }, 'animated', 'default'],
  ['battery with no level is ignored', { battery: { charging: false } }, 'animated', 'default'],
  ['battery full', { battery: CHARGED }, 'animated', 'default'],
  ['phone width and opted in', { viewportW: 390, animatePref: true }, 'animated', 'opted in'],
  ['phone width, nothing chosen', { viewportW: 390 }, 'static', 'mobile default'],
  ['phone width, animation off', { viewportW: 390, animatePref: false }, 'static', 'mobile default'],
  ['800 px counts as a phone', { viewportW: 800 }, 'static', 'mobile default'],
  ['801 px does not', { viewportW: 801 }, 'animated', 'default'],
  ['an Android app on a wide tablet', { platform: 'android', viewportW: 1280 }, 'static', 'mobile default'],
  ['an iOS app opted in', { platform: 'ios', viewportW: 1024, animatePref: true }, 'animated', 'opted in'],
  ['desktop with animation off', { platform: 'desktop', animatePref: false }, 'static', 'animation off'],
  ['desktop opted in', { platform: 'desktop', animatePref: true }, 'animated', 'default'],
];

test('oceanPolicy: the first matching rule decides', async (t) => {
  for (const [name, inputs, mode, reason] of POLICY) {
    await t.test(name, () => {
      const decision = oceanPolicy(inputs);
      assert.deepEqual([decision.mode, decision.reason], [mode, reason]);
    });
  }
  await t.test('switched off still reports the size; undefined fields take the defaults', () => {
    assert.deepEqual(oceanPolicy({ enabled: false, viewportW: 1280, dpr: 2 }), { mode: 'off', size: 2560, reason: 'switched off' });
    assert.deepEqual(oceanPolicy({ enabled: undefined, viewportW: undefined }), { mode: 'animated', size: 1280, reason: 'default' });
    assert.deepEqual(oceanPolicy(null), oceanPolicy({}));
  });
  await t.test('constants', () => assert.deepEqual([PHONE_MAX, ROTATE_MS, FADE_MS], [800, 8000, 1500]));
});

// [viewport width, ratio, save data, size]
const SIZES = [
  [1280, 1, false, 1280],
  [1280, 2, false, 2560],
  [1280, 1.5, false, 1920],
  [1400, 1, false, 1280],
  [1401, 1, false, 1920],
  [800, 1, false, 720],
  [801, 1, false, 1280],
  [2100, 1, false, 1920],
  [2101, 1, false, 2560],
  [390, 3, false, 1280],
  [1280, 0, false, 1280],
  [1280, undefined, false, 1280],
  [1000, 0.5, false, 1280],
  [3840, 2, true, 720],
];

test('pickSize', async (t) => {
  for (const [w, dpr, saveData, size] of SIZES) {
    await t.test(`${w} px at ${dpr}${saveData ? ' with save data' : ''} → ${size}`, () => assert.equal(pickSize(w, dpr, saveData), size));
  }
});

test('isMobile', () => {
  assert.deepEqual(
    [['web', 800], ['web', 801], ['desktop', 390], ['android', 2000], ['ios', 1366]].map(([p, w]) => isMobile(p, w)),
    [true, false, true, true, true]);
});

test('fileFor takes the largest width not above the size, else the smallest', async (t) => {
  const three = { slug: 'kenya-shore', files: { 1920: ['k.1920.webp', 3], 720: ['k.720.webp', 1], 1280: ['k.1280.webp', 2] } };
  const four = { slug: 'sea', files: { 720: ['s.720.webp', 1], 1280: ['s.1280.webp', 2], 1920: ['s.1920.webp', 3], 2560: ['s.2560.webp', 4] } };
  const CASES = [
    ['three widths at 2560 → its 1920 file', three, 2560, 'k.1920.webp'],
    ['at 1000 → the 720 file', four, 1000, 's.720.webp'],
    ['an exact width', four, 1280, 's.1280.webp'],
    ['below the smallest → the smallest', four, 500, 's.720.webp'],
    ['widths sorted as numbers, not as text', { files: { 960: ['a', 1], 10000: ['b', 1] } }, 2000, 'a'],
  ];
  for (const [name, photo, size, file] of CASES) await t.test(name, () => assert.equal(fileFor(photo, size), file));
});

// The still photo across local midnight, computed in a child process in each zone.
test('staticIndex moves on with each open and each local day', async (t) => {
  const ZONES = [
    // [zone, a moment just before local midnight, the same moment + 2 minutes]
    ['Europe/London', Date.UTC(2026, 6, 14, 22, 59), Date.UTC(2026, 6, 14, 23, 1)],
    ['Africa/Nairobi', Date.UTC(2026, 6, 14, 20, 59), Date.UTC(2026, 6, 14, 21, 1)],
    ['America/Los_Angeles', Date.UTC(2026, 6, 15, 6, 59), Date.UTC(2026, 6, 15, 7, 1)],
  ];
  for (const [zone, before, after] of ZONES) {
    await t.test(zone, () => {
      const script = `import('${path.join(here, '..', '..', 'webmail', 'ocean-policy.js')}').then(({ staticIndex }) =>
        console.log(JSON.stringify([[${before}, 5], [${before}, 6], [${after}, 6], [${after}, 7]].map(([n, o]) => staticIndex(n, o, 12)))))`;
      const out = JSON.parse(execFileSync(process.execPath, ['-e', script], { env: { ...process.env, TZ: zone } }).toString());
      const [a, b, c, d] = out;
      assert.equal(b, (a + 1) % 12, 'one more open on the same day: the next photo');
      assert.equal(c, (b + 1) % 12, 'the first open of the next day: the one after');
      assert.equal(d, (c + 1) % 12);
      assert.ok(out.every((i) => Number.isInteger(i) && i >= 0 && i < 12));
    });
  }
  await t.test('no photos, negative and fractional sums', () => {
    assert.equal(staticIndex(Date.now(), 3, 0), 0);
    const now = Date.UTC(2026, 0, 1, 12);
    const day = staticIndex(now, 0, 1000000);
    assert.equal(staticIndex(now, -day - 1, 12), 11, 'a negative sum wraps to the end');
    assert.equal(staticIndex(now, 2.7, 12), staticIndex(now, 2, 12), 'opens count as a whole number');
    assert.equal(staticIndex(now, 'x', 12), staticIndex(now, 0, 12));
  });
});

test('the photo list matches the files the service serves', () => {
  const served = new Set(readdirSync(PHOTO_DIR).filter((n) => n.endsWith('.webp')));
  const listed = new Set();
  assert.ok(OCEAN_PHOTOS.length >= 2);
  for (const photo of OCEAN_PHOTOS) {
    for (const key of ['slug', 'caption', 'author', 'site', 'licence']) assert.equal(typeof photo[key], 'string', key);
    assert.ok(photo.url === '' || photo.url.startsWith('https://'));
    for (const [width, [name, size]] of Object.entries(photo.files)) {
      assert.match(name, new RegExp(`^${photo.slug}\\.[0-9a-f]{10}\\.${width}\\.webp$`));
      assert.ok(['720', '1280', '1920', '2560'].includes(width));
      assert.ok(served.has(name), `${name} is served`);
      assert.equal(statSync(path.join(PHOTO_DIR, name)).size, size, `${name} has its listed size`);
      listed.add(name);
    }
  }
  assert.deepEqual([...served].filter((n) => !listed.has(n)), [], 'every served photo is listed');
});

test('the engine’s pure helpers', async (t) => {
  const { modeText, msToNextStep, platformOf, storedChoices } = await import('../../webmail/ocean.js');
  await t.test('modeText', () => {
    const CASES = [
      [{ mode: 'off', reason: 'switched off' }, 'Off: a plain background.'],
      [{ mode: 'animated', reason: 'default' }, 'Moving: a new photo every 8 seconds.'],
      [{ mode: 'animated', reason: 'opted in' }, 'Moving: a new photo every 8 seconds.'],
      [{ mode: 'static', reason: 'reduced motion' }, 'Still photo: your device asks for reduced motion.'],
      [{ mode: 'static', reason: 'save data' }, 'Still photo: Data Saver is on, so it uses the smallest photos.'],
      [{ mode: 'static', reason: 'low memory' }, 'Still photo: this device has little memory.'],
      [{ mode: 'static', reason: 'battery saver' }, 'Still photo: the battery is low.'],
      [{ mode: 'static', reason: 'mobile default' }, 'Still photo: phones show a new still photo each time you open the app.'],
      [{ mode: 'static', reason: 'animation off' }, 'Still photo: animation is turned off.'],
      [{ mode: 'static', reason: 'toString' }, 'Still photo.'],
    ];
    for (const [decision, text] of CASES) assert.equal(modeText(decision), text, decision.reason);
  });
  await t.test('platformOf', () => {
    const CASES = [
      [{ shell: null, userAgent: 'Mozilla/5.0 (Linux; Android 14)' }, 'web'],
      [{ shell: {}, userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' }, 'desktop'],
      [{ shell: {}, userAgent: 'Mozilla/5.0 (Linux; ANDROID 14; Pixel 8)' }, 'android'],
      [{ shell: {}, userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)' }, 'ios'],
      [{ shell: {}, userAgent: 'Mozilla/5.0 (Macintosh)', platform: 'MacIntel', maxTouchPoints: 5 }, 'ios'],
      [{ shell: {}, userAgent: 'Mozilla/5.0 (Macintosh)', platform: 'MacIntel', maxTouchPoints: 0 }, 'desktop'],
    ];
    for (const [facts, platform] of CASES) assert.equal(platformOf(facts), platform, facts.userAgent);
  });
  await t.test('storedChoices', () => {
    const CASES = [
      [null, null, { enabled: true, animatePref: null }],
      ['on', '1', { enabled: true, animatePref: true }],
      ['off', '0', { enabled: false, animatePref: false }],
      ['OFF', 'yes', { enabled: true, animatePref: null }],
    ];
    for (const [on, animate, inputs] of CASES) assert.deepEqual(storedChoices(on, animate), inputs, `${on} ${animate}`);
  });
  await t.test('msToNextStep: the stepped motions wake only when their next step is due', () => {
    const frames = (...pairs) => pairs.map(([computedOffset, easing]) => ({ computedOffset, easing }));
    const glint = frames([0, 'steps(280)'], [1, 'steps(280)']);
    const drift = frames([0, 'steps(240)'], [1, 'steps(240)']);
    // Four stretches of 20 steps each, of different lengths, as the tide's keyframes give.
    const tide = frames([0, 'steps(20)'], [0.4, 'steps(20)'], [0.5, 'steps(20)'], [0.7, 'steps(20)'], [1, 'steps(20)']);
    const CASES = [
      ['glint at the start', glint, { duration: 14000 }, 0, 50],
      ['glint between two steps', glint, { duration: 14000 }, 30, 20],
      ['glint on a step', glint, { duration: 14000 }, 50, 50],
      ['glint near its end', glint, { duration: 14000 }, 13990, 10],
      ['glint in its second round', glint, { duration: 14000 }, 14010, 40],
      ['drift forwards', drift, { duration: 40000, direction: 'alternate' }, 100, 40000 / 240 - 100],
      ['drift on its way back', drift, { duration: 40000, direction: 'alternate' }, 40010, 40000 / 240 - 10],
      ['tide, first stretch', tide, { duration: 9000 }, 0, 180],
      ['tide, second stretch', tide, { duration: 9000 }, 3600, 45],
      ['tide, third stretch', tide, { duration: 9000 }, 4500, 90],
      ['tide, last stretch', tide, { duration: 9000 }, 6300, 135],
      ['a smooth easing is one step', frames([0, 'ease-in-out'], [1, 'linear']), { duration: 1000 }, 200, 800],
    ];
    for (const [name, keyframes, timing, t, ms] of CASES) assert.ok(Math.abs(msToNextStep(keyframes, timing, t) - ms) < 1e-6, name);
    assert.equal(msToNextStep(glint, { duration: 0 }, 0), Infinity, 'no duration: nothing to wait for');
  });
});
