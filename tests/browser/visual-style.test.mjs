// The look of the page in Chromium: the screen grid at the breakpoints, the theme routes, the rules
// that always win (the hidden attribute, the pill shape, the hidden hosted-only controls), the
// typefaces, and named screenshots of the main screens in both looks, wide and narrow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { SCREENSHOTS, basic, startWebmail } from '../support/webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

// A remembered hosted account with three Inbox messages, saved in the page's storage.
function savedUser() {
  users += 1;
  const email = `look${users}@example.com`;
  const account = app.addUser({ email, password: `pw ${users}`, name: `Look ${users}`, count: 3 });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  const entry = { id: `a${users}`, kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id };
  return { 'pelora.accounts': { active: entry.id, list: [entry] } };
}

// The signed-in page with the Inbox drawn.
async function signedIn(t, options = {}) {
  const opened = await app.open(t, { local: savedUser(), ...options });
  await opened.page.waitForSelector('#messages li[data-id]');
  return opened;
}

// Computed style values of the element a selector names (null when there is none).
function styleOf(page, selector, ...props) {
  return page.$eval(selector, (node, names) => {
    const style = getComputedStyle(node);
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)]));
  }, props);
}

const columns = async (page) => (await styleOf(page, '#app', 'grid-template-columns'))['grid-template-columns'].split(' ');
const shown = (page, selector) => page.$eval(selector, (node) => getComputedStyle(node).display !== 'none'
  && getComputedStyle(node).visibility !== 'hidden' && node.getClientRects().length > 0);

async function setApp(page, { pane = null, reader = false, view = 'mail', folders = false } = {}) {
  await page.evaluate(([p, r, v, f]) => {
    const node = document.getElementById('app');
    if (p) node.setAttribute('data-pane', p); else node.removeAttribute('data-pane');
    node.classList.toggle('show-reader', r);
    node.classList.toggle('show-folders', f);
    node.setAttribute('data-view', v);
  }, [pane, reader, view, folders]);
}

test('the screen grid follows the width, the section, the reading pane and an open message', async (t) => {
  const { page } = await signedIn(t);

  await t.test('desktop widths: two columns until a message opens, then the pane setting decides', async () => {
    const cases = [
      // width, pane, open, columns, list shown, reader shown
      [1280, null, false, ['230px', '1050px'], true, false],
      [1280, 'right', false, ['230px', '1050px'], true, false],
      [1280, 'off', true, ['230px', '1050px'], false, true],
      [1280, null, true, ['230px', '1050px'], false, true],
      [1280, 'right', true, ['230px', '400px', '650px'], true, true],
      [1100, 'right', true, ['200px', '340px', '560px'], true, true],
      [1100, null, false, ['200px', '900px'], true, false],
      [801, 'off', true, ['200px', '601px'], false, true],
      [801, null, false, ['200px', '601px'], true, false],
    ];
    for (const [width, pane, open, cols, list, reader] of cases) {
      await page.setViewportSize({ width, height: 800 });
      await setApp(page, { pane, reader: open });
      const label = `${width} px, pane ${pane}, ${open ? 'open' : 'nothing open'}`;
      assert.deepEqual(await columns(page), cols, label);
      assert.equal(await shown(page, '#list'), list, `${label}: list`);
      assert.equal(await shown(page, '#reader'), reader, `${label}: reader`);
      assert.equal(await shown(page, '#folders'), true, `${label}: folders`);
      assert.equal(await shown(page, '#menu-btn'), false, `${label}: folder button`);
    }
  });

  await t.test('800 px is the phone layout, 801 px is not', async () => {
    await setApp(page, {});
    await page.setViewportSize({ width: 800, height: 800 });
    assert.deepEqual(await columns(page), ['800px']);
    assert.equal(await shown(page, '#menu-btn'), true);
    await page.waitForFunction(() => getComputedStyle(document.getElementById('folders')).visibility === 'hidden');
    assert.equal(await shown(page, '#folders'), false, 'the drawer is closed');
    assert.equal(await shown(page, '.topbar .lockup-words'), false);
    const bar = await styleOf(page, '#tabs', 'position', 'bottom', 'height');
    assert.deepEqual(bar, { position: 'fixed', bottom: '0px', height: '58px' });
    const tabs = await page.$$eval('#tabs .tab-label', (labels) => labels.filter((l) => l.offsetParent).map((l) => l.textContent));
    assert.deepEqual(tabs, ['Mail', 'Calendar', 'Contacts', 'Notes']);

    await setApp(page, { folders: true });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('folders')).transform === 'none');
    assert.equal(await shown(page, '#folders'), true, 'the drawer opens');
    const drawer = await page.$eval('#folders', (n) => n.getBoundingClientRect().toJSON());
    assert.deepEqual([drawer.left, drawer.top, drawer.width, drawer.bottom], [0, 60, 260, 800 - 58]);

    await setApp(page, { reader: true });
    assert.equal(await shown(page, '#list'), false);
    assert.equal(await shown(page, '#reader'), true);

    await page.setViewportSize({ width: 801, height: 800 });
    await setApp(page, {});
    assert.deepEqual(await columns(page), ['200px', '601px']);
    assert.equal(await shown(page, '#menu-btn'), false);
    assert.equal(await shown(page, '.topbar .lockup-words'), true);
    assert.equal((await styleOf(page, '#tabs', 'position')).position, 'static');
    assert.deepEqual(await page.$$eval('#tabs .tab-label', (l) => l.filter((n) => n.offsetParent).length), 0,
      'from 801 to 1100 px the tabs show icons only');
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.equal(await page.$$eval('#tabs .tab-label', (l) => l.filter((n) => n.offsetParent).length), 4);
  });

  await t.test('another section hides the mail panes and leaves the search space empty', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await setApp(page, { view: 'calendar', reader: true, pane: 'right' });
    assert.deepEqual(await columns(page), ['1280px']);
    for (const id of ['folders', 'list', 'reader']) assert.equal(await shown(page, `#${id}`), false, id);
    assert.equal((await styleOf(page, '#search-form', 'visibility')).visibility, 'hidden');
    assert.ok((await page.$eval('#search-form', (n) => n.getBoundingClientRect().width)) > 100, 'the search keeps its place');
    await page.setViewportSize({ width: 390, height: 844 });
    assert.equal((await styleOf(page, '#search-form', 'display')).display, 'none', 'phones remove it');
    await setApp(page, {});
  });

  await t.test('the search hint shows whole in the top bar at 1280 and 1400 px, also beside the Admin tab', async () => {
    await setApp(page, {});
    await page.waitForSelector('#search-filters');
    for (const admin of [false, true]) {
      await page.evaluate((on) => { document.getElementById('admin-tab').hidden = !on; }, admin);
      for (const width of [1280, 1400]) {
        await page.setViewportSize({ width, height: 800 });
        const fit = await page.evaluate(() => {
          const input = document.getElementById('search');
          const style = getComputedStyle(input);
          const pen = document.createElement('canvas').getContext('2d');
          pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
          return {
            hint: input.placeholder,
            room: input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - pen.measureText(input.placeholder).width,
            fold: getComputedStyle(document.getElementById('search-fold')).display,
          };
        });
        const label = `${width} px${admin ? ' with the Admin tab' : ''}`;
        assert.equal(fit.hint, 'Search mail (try from: has:attachment)');
        assert.ok(fit.room >= 0, `${label}: the hint needs ${-Math.round(fit.room)} px more`);
        assert.equal(fit.fold, 'none', `${label}: the phone search's fold button`);
      }
    }
    await page.evaluate(() => { document.getElementById('admin-tab').hidden = true; });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await t.test('an unread row is as high as a read one, in the one-line and in the card form', async () => {
    await setApp(page, {});
    for (const size of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
      await page.setViewportSize(size);
      const heights = await page.evaluate(() => ['li.unread[data-id]', 'li[data-id]:not(.unread)']
        .map((selector) => document.querySelector(`#messages ${selector}`).getBoundingClientRect().height));
      assert.equal(heights[0], heights[1], `${size.width} px: unread and read rows`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await t.test('a long unbroken subject never widens the page', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => {
      document.querySelector('#messages li[data-id] .subject').textContent = 'x'.repeat(600);
      document.getElementById('list-title').textContent = 'y'.repeat(400);
    });
    for (const size of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
      await page.setViewportSize(size);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), size.width);
      assert.equal(await page.evaluate(() => document.getElementById('list').scrollWidth <= document.getElementById('list').clientWidth), true);
    }
  });
});

test('rules that always win', async (t) => {
  const { page } = await signedIn(t);

  await t.test('the hidden attribute hides whatever display a rule gives', async () => {
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 800 });
      for (const selector of ['#menu-btn', '#compose-btn', '#refresh-btn', '#tabs', '.topbar .brand', '#folder-list button', '#search-form']) {
        // Found and read in one step: the folder list may be drawn anew between two.
        const display = await page.evaluate((s) => {
          const node = document.querySelector(s);
          node.hidden = true;
          const value = getComputedStyle(node).display;
          node.hidden = false;
          return value;
        }, selector);
        assert.equal(display, 'none', `${selector} at ${width} px`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await t.test('an account of another provider never shows the hosted-only controls', async () => {
    const hostedOnly = ['#tabs', '#avatar-btn', '#password-btn', '#signature-btn', '#labels-head', '#label-list', '#label-btn', '#avatar-remove-btn'];
    await page.evaluate(() => {
      for (const id of ['labels-head', 'avatar-remove-btn']) document.getElementById(id).hidden = false;
      document.getElementById('account-menu').hidden = false;
      document.getElementById('reader-body').hidden = false;
      document.getElementById('app').classList.add('show-reader');
    });
    const displays = () => Promise.all(hostedOnly.map((s) => page.$eval(s, (n) => getComputedStyle(n).display)));
    assert.equal((await displays()).includes('none'), false, 'all shown for a hosted account');
    await page.evaluate(() => document.body.classList.add('ext-account'));
    assert.deepEqual(await displays(), hostedOnly.map(() => 'none'));
    for (const kept of ['#profile-btn', '#signout-btn', '#reply-btn', '#folder-list']) {
      assert.notEqual((await page.$eval(kept, (n) => getComputedStyle(n).display)), 'none', kept);
    }
    await page.evaluate(() => document.body.classList.remove('ext-account'));
  });

  await t.test('every button is a pill at least 40 px high, whatever radius a feature rule names', async () => {
    const sizes = await page.evaluate(() => {
      const style = document.createElement('style');
      style.textContent = '.feature-x { border-radius: 10px; min-height: 20px; }';
      document.head.append(style);
      const made = ['btn', 'btn btn-primary', 'btn btn-ghost', 'icon-btn', 'link-btn'].map((cls) => {
        const b = document.createElement('button');
        b.className = `${cls} feature-x`;
        b.textContent = 'A';
        document.getElementById('folders').append(b);
        return b;
      });
      const out = made.map((b) => [b.className, getComputedStyle(b).borderTopLeftRadius, b.getBoundingClientRect().height >= 40]);
      for (const b of made) b.remove();
      style.remove();
      return out;
    });
    for (const [cls, radius] of sizes) assert.equal(radius, '999px', cls);
    const heights = await page.$$eval('button.btn, button.icon-btn, #folder-list button, .tabs button',
      (list) => list.filter((b) => b.getClientRects().length).map((b) => [b.id || b.textContent.trim(), b.getBoundingClientRect().height]));
    assert.ok(heights.length > 5);
    for (const [name, height] of heights) assert.ok(height >= 40, `${name}: ${height}`);
  });

  await t.test('disabled buttons: a progress cursor on the primary one, not-allowed on the others', async () => {
    const cursors = await page.evaluate(() => ['compose-btn', 'refresh-btn'].map((id) => {
      const b = document.getElementById(id);
      b.disabled = true;
      const value = getComputedStyle(b).cursor;
      b.disabled = false;
      return value;
    }));
    assert.deepEqual(cursors, ['progress', 'not-allowed']);
  });
});

test('themes and typefaces', async (t) => {
  await t.test('the system decides until a theme is chosen; any other stored value follows the system', async () => {
    const cases = [
      // stored theme, system, expected page colour
      [null, 'light', 'rgb(230, 233, 242)'],
      [null, 'dark', 'rgb(5, 8, 24)'],
      ['light', 'dark', 'rgb(230, 233, 242)'],
      ['dark', 'light', 'rgb(5, 8, 24)'],
      ['sepia', 'dark', 'rgb(5, 8, 24)'],
      ['sepia', 'light', 'rgb(230, 233, 242)'],
    ];
    for (const [stored, system, bg] of cases) {
      const local = stored ? { 'pelora.theme': stored } : null;
      const { page } = await app.open(t, { colorScheme: system, ...(local ? { local } : {}) });
      await page.waitForSelector('#login:not([hidden])');
      assert.equal((await styleOf(page, 'body', 'background-color'))['background-color'], bg, `${stored} on ${system}`);
      await page.context().close();
    }
  });

  await t.test('raised contrast: darker light text; in the dark look only the muted text changes', async () => {
    const { page } = await app.open(t, { colorScheme: 'light' });
    await page.waitForSelector('#login:not([hidden])');
    const tokens = () => page.evaluate(() => ['--text', '--muted', '--line', '--brand'].map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim()));
    assert.deepEqual(await tokens(), ['#0f1428', '#353b55', '#b3bacd', '#1a2470']);
    await page.emulateMedia({ contrast: 'more' });
    assert.deepEqual(await tokens(), ['#000000', '#1a1d2b', '#5a6178', '#10175a']);
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await tokens(), ['#ffffff', '#e6e9f7', '#7480d4', '#aab4ff']);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(await tokens(), ['#ffffff', '#e6e9f7', '#7480d4', '#aab4ff']);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await tokens(), ['#000000', '#1a1d2b', '#5a6178', '#10175a']);
    await page.emulateMedia({ colorScheme: 'light', contrast: 'no-preference' });
    await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
    await page.emulateMedia({ contrast: 'more' });
    await app.screenshots(page, 'sign-in-more-contrast');
  });

  await t.test('Sora for the page, Fraunces for the product word, the system face for the start-up screen', async () => {
    const { page } = await app.open(t);
    await page.waitForSelector('#login:not([hidden])');
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.fonts.check('600 20px Fraunces')), true);
    assert.equal(await page.evaluate(() => document.fonts.check('400 14px Sora')), true);
    const loaded = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => [f.family.replace(/"/g, ''), f.weight]).sort());
    assert.deepEqual(loaded, [['Fraunces', '600'], ['Sora', '300 700']]);
    assert.match((await styleOf(page, 'body', 'font-family'))['font-family'], /^"?Sora"?, system-ui/);
    assert.match((await styleOf(page, '.login-card .lockup-name', 'font-family'))['font-family'], /^"?Fraunces"?, Georgia, serif$/);
    assert.deepEqual(await styleOf(page, '#boot', 'font-family', 'font-size', 'font-weight'),
      { 'font-family': 'system-ui, sans-serif', 'font-size': '15px', 'font-weight': '500' });
  });

  await t.test('the sign-in card is the same in both looks, its focus ring coral', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page } = await app.open(t, { colorScheme });
      await page.waitForSelector('#login:not([hidden])');
      await page.focus('#login-user');
      assert.deepEqual(await styleOf(page, '.login-card', 'background-color', 'color'),
        { 'background-color': 'rgb(30, 42, 120)', color: 'rgb(255, 255, 255)' }, colorScheme);
      assert.deepEqual(await styleOf(page, '#login-user', 'outline-color', 'outline-width', 'background-color'),
        { 'outline-color': 'rgb(224, 122, 95)', 'outline-width': '3px', 'background-color': 'rgb(255, 255, 255)' }, colorScheme);
      await page.context().close();
    }
  });

  await t.test('the dark look: outlined buttons on the ghost colour, Delete on its own, the marks swap', async () => {
    const { page } = await signedIn(t, { colorScheme: 'dark' });
    await page.click('#messages li[data-id]');
    await page.waitForSelector('#reader-body:not([hidden])');
    const look = (sel) => styleOf(page, sel, 'background-color', 'color');
    assert.deepEqual(await look('#reply-btn'), { 'background-color': 'rgb(35, 44, 110)', color: 'rgb(230, 233, 255)' });
    assert.deepEqual(await look('#delete-btn'), { 'background-color': 'rgb(58, 21, 32)', color: 'rgb(255, 138, 128)' });
    assert.equal((await look('#theme-btn'))['background-color'], 'rgba(0, 0, 0, 0)', 'the top bar keeps its icons bare');
    assert.equal(await shown(page, '.topbar .mark-dark'), true);
    assert.equal(await shown(page, '.topbar .mark-light'), false);
    assert.equal((await styleOf(page, '.topbar', 'background-color'))['background-color'], 'rgb(11, 15, 58)');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    assert.equal(await shown(page, '.topbar .mark-light'), true);
    assert.equal((await styleOf(page, '.topbar', 'background-color'))['background-color'], 'rgb(255, 255, 255)');
  });
});

test('dialogs', async (t) => {
  const { page } = await signedIn(t);

  await t.test('at 560 px and below a dialog fills the screen and its button row stays in view', async () => {
    for (const [width, height, fills] of [[1280, 800, false], [561, 700, false], [560, 700, true], [390, 500, true]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => {
        document.getElementById('x-advanced').open = true;
        document.getElementById('ext-dialog').showModal();
      });
      const box = await page.$eval('#ext-dialog', (n) => n.getBoundingClientRect().toJSON());
      const foot = await page.$eval('#ext-dialog .compose-foot', (n) => n.getBoundingClientRect().toJSON());
      assert.equal(box.width === width && box.height === height, fills, `${width}×${height}`);
      assert.ok(foot.bottom <= Math.min(box.bottom, height) + 0.5, `${width}×${height}: the button row is in view`);
      assert.ok(foot.top >= box.top, `${width}×${height}`);
      await page.evaluate(() => document.getElementById('ext-dialog').close());
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});

test('screenshots of the main screens', async (t) => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const { page } = await signedIn(t);

  await t.test('the empty mail view, an open message and the account menu', async () => {
    await app.screenshots(page, 'mail-empty');
    await page.click('#messages li[data-id]');
    await page.waitForSelector('#reader-body:not([hidden])');
    await app.screenshots(page, 'mail-open');
    // The reading pane on the right: three columns, narrower from 1100 px down.
    await page.evaluate(() => document.getElementById('app').setAttribute('data-pane', 'right'));
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      for (const width of [1280, 1000]) {
        await page.setViewportSize({ width, height: 800 });
        await page.screenshot({ path: path.join(SCREENSHOTS, `mail-pane-right-${colorScheme}-${width}x800.png`), animations: 'disabled' });
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => document.getElementById('app').removeAttribute('data-pane'));
    await page.click('#back-btn').catch(() => page.evaluate(() => document.getElementById('back-btn').click()));
    await page.click('#account-btn');
    await page.waitForSelector('#account-menu:not([hidden])');
    await app.screenshots(page, 'account-menu');
    await page.click('#list-title');
  });

  await t.test('the phone folder drawer', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.click('#menu-btn');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('folders')).transform === 'none');
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      await page.screenshot({ path: path.join(SCREENSHOTS, `folder-drawer-${colorScheme}-390x844.png`), animations: 'disabled' });
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await page.click('#menu-btn');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await t.test('dialogs: the add-account choice and the other-provider form', async () => {
    await page.evaluate(() => document.getElementById('add-dialog').showModal());
    await app.screenshots(page, 'dialog-add-account');
    await page.evaluate(() => {
      document.getElementById('add-dialog').close();
      document.getElementById('x-advanced').open = true;
      document.getElementById('ext-dialog').showModal();
    });
    await app.screenshots(page, 'dialog-other-email');
    await page.evaluate(() => document.getElementById('ext-dialog').close());
  });

  await t.test('the network banner and the toast', async () => {
    await page.evaluate(() => window.__setOnline(false));
    await page.waitForSelector('#net:not([hidden])');
    await page.evaluate(async () => {
      const { toast } = await import('/ui.js');
      toast('Moved to Archive.', { action: 'Undo', ms: 60000 });
    });
    await app.screenshots(page, 'banner-and-toast');
    await page.evaluate(() => window.__setOnline(true, false));
  });
});
