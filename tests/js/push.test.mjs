// The page's push module: dormant on the desktop and in browsers (no plugin or mail-server call at
// all), and on a phone the subscription's life with a fake plugin, a fake mail server and no waiting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as pushModule from '../../webmail/push.js';
import { makePush, platformOf } from '../../webmail/push.js';

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36';
const IPAD = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15';
const DESKTOP = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

test('platforms', () => {
  const shell = () => {};
  for (const [input, platform] of [
    [{ shell, userAgent: ANDROID }, 'android'],
    [{ shell, userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)' }, 'ios'],
    [{ shell, userAgent: IPAD, maxTouchPoints: 5 }, 'ios'],
    [{ shell, userAgent: IPAD, maxTouchPoints: 0 }, null],
    [{ shell, userAgent: DESKTOP }, null],
    [{ userAgent: ANDROID }, null],
  ]) assert.equal(platformOf(input), platform, JSON.stringify({ ...input, shell: Boolean(input.shell) }));
});

function spyJmap() {
  const calls = [];
  return { calls, username: 'Ann@Example.com', auth: 'Basic x', call: async (c) => { calls.push(c); return [['x', {}, '0']]; } };
}

test('on the desktop every export is dormant and calls nothing', async () => {
  const shellCalls = [];
  const storage = { getItem: () => { throw new Error('read'); }, setItem: () => { throw new Error('write'); } };
  const desktop = makePush({ shell: (...a) => shellCalls.push(a), userAgent: DESKTOP, storage: () => storage });
  for (const push of [desktop, pushModule]) {
    const jmap = spyJmap();
    assert.equal(push.pushSupported, false);
    assert.equal(push.pushPlatform, null);
    assert.equal(await push.enablePush(jmap, { remembered: true }), false);
    assert.equal(push.pushHandles('ann@example.com'), false);
    assert.equal(await push.disablePush(jmap), undefined);
    assert.equal(push.clearPushNotifications(), undefined);
    assert.equal(await push.takePushOpen(), null);
    assert.equal(await push.pushHealth(), null);
    assert.equal(await push.openPhoneSettings('battery'), false);
    await assert.rejects(push.pushTest('ann@example.com'), { message: 'Notifications are only sent to the phone apps.' });
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(jmap.calls, []);
  }
  assert.deepEqual(shellCalls, []);
});

// A phone: a plugin and a mail server that answer from a script and record what they were asked.
function phone({ saved = null, subscriptions = [], codeAfter = 1, refuseCreate = false, refuseCheck = false, failExpiry = false, enable = { supported: true, url: 'https://relay.example/r/1' } } = {}) {
  const store = new Map([['pelora.installId', 'dev-1']]);
  if (saved) store.set('pelora.pushSub.ann@example.com', JSON.stringify(saved));
  const plugin = [];
  const server = [];
  const waits = [];
  let asked = 0;
  const shell = async (command, args) => {
    plugin.push([command.replace('plugin:pelora-push|', ''), args]);
    if (command.endsWith('|enable')) return enable;
    if (command.endsWith('|verification')) return { code: ++asked >= codeAfter ? 'CODE' : null };
    return {};
  };
  const jmap = {
    username: 'Ann@Example.com',
    auth: 'Basic own',
    async call([[name, args]]) {
      server.push([name, args]);
      if (name === 'PushSubscription/get') return [[name, { list: structuredClone(subscriptions) }, '0']];
      if (args.create) return [[name, refuseCreate ? { notCreated: { p: { description: 'No relay.' } } } : { created: { p: { id: 'new' } } }, '0']];
      if (args.update?.new) return [[name, refuseCheck ? { notUpdated: { new: { description: 'Wrong code.' } } } : { updated: { new: null } }, '0']];
      if (args.update && failExpiry) throw new Error('offline');
      return [[name, {}, '0']];
    },
  };
  const push = makePush({
    shell, userAgent: ANDROID,
    storage: () => ({ getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v), removeItem: (k) => store.delete(k) }),
    sleep: async (ms) => { waits.push(ms); },
    server: 'https://mail.example',
  });
  return { push, jmap, plugin, server, waits, store };
}

const mine = (id) => ({ id, deviceClientId: 'dev-1' });
const other = (id) => ({ id, deviceClientId: 'dev-2' });

test('on a phone', async (t) => {
  await t.test('without a remembered sign-in nothing is asked', async () => {
    const p = phone();
    assert.equal(await p.push.enablePush(p.jmap, { remembered: false }), false);
    assert.deepEqual([p.plugin, p.server], [[], []]);
  });

  await t.test('a saved subscription for the same relay is kept and its expiry moved on', async () => {
    const p = phone({ saved: { id: 's1', url: 'https://relay.example/r/1' }, subscriptions: [mine('s1'), mine('s0'), other('x')] });
    assert.equal(await p.push.enablePush(p.jmap, { remembered: true, auth: 'Basic device' }), true);
    assert.deepEqual(p.plugin[0], ['enable', { account: { server: 'https://mail.example', auth: 'Basic device', email: 'ann@example.com', installId: 'dev-1' } }]);
    assert.deepEqual(p.server.map(([n, a]) => [n, Object.keys(a)]), [['PushSubscription/get', ['ids']], ['PushSubscription/set', ['destroy']], ['PushSubscription/set', ['update']]]);
    assert.deepEqual(p.server[1][1].destroy, ['s0'], 'another device\'s subscription stays');
    assert.equal(p.push.pushHandles('ANN@example.com'), true);
  });

  await t.test('a kept subscription whose expiry update fails still counts', async () => {
    const p = phone({ saved: { id: 's1', url: 'https://relay.example/r/1' }, subscriptions: [mine('s1')], failExpiry: true });
    assert.equal(await p.push.enablePush(p.jmap, { remembered: true }), true);
  });

  await t.test('a new relay URL: every subscription of this device goes, a new one is made and checked', async () => {
    const p = phone({ saved: { id: 's1', url: 'https://relay.example/old' }, subscriptions: [mine('s1'), other('x')], codeAfter: 3 });
    assert.equal(await p.push.enablePush(p.jmap, { remembered: true }), true);
    assert.deepEqual(p.server[1][1].destroy, ['s1']);
    assert.deepEqual(p.server[2][1].create, { p: { deviceClientId: 'dev-1', url: 'https://relay.example/r/1', types: ['EmailDelivery'] } });
    assert.deepEqual(p.server[3][1].update, { new: { verificationCode: 'CODE' } });
    assert.deepEqual(p.waits, [400, 1000, 1000]);
    assert.deepEqual(JSON.parse(p.store.get('pelora.pushSub.ann@example.com')), { id: 'new', url: 'https://relay.example/r/1' });
  });

  await t.test('failures answer false', async () => {
    for (const [name, options, waits] of [
      ['no code in 15 rounds', { codeAfter: 99 }, [400, ...Array(14).fill(1000)]],
      ['creation refused', { refuseCreate: true }, []],
      ['check refused', { refuseCheck: true }, [400]],
      ['the plugin says unsupported', { enable: { supported: false } }, []],
    ]) {
      const p = phone(options);
      assert.equal(await p.push.enablePush(p.jmap, { remembered: true }), false, name);
      assert.deepEqual(p.waits, waits, name);
      assert.equal(p.push.pushHandles('ann@example.com'), false, name);
    }
  });

  await t.test('switching off removes this device\'s subscriptions and tells the relay', async () => {
    const p = phone({ saved: { id: 's1', url: 'u' }, subscriptions: [mine('s1'), other('x')] });
    await p.push.disablePush(p.jmap);
    assert.deepEqual(p.server[1], ['PushSubscription/set', { destroy: ['s1'] }]);
    assert.deepEqual(p.plugin.at(-1), ['disable', { email: 'ann@example.com' }]);
    assert.equal(p.store.has('pelora.pushSub.ann@example.com'), false);
  });
});
