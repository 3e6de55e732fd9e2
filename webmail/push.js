// New-mail push for the phone apps that run this same page: the shell's push plugin registers the
// device with the service's push relay, and this module makes the JMAP part, a `PushSubscription`
// (RFC 8620 section 7.2) that tells the mail server to notify the relay when mail arrives. Push is
// set up only for a remembered sign-in. Browsers and the desktop program do nothing here: the
// platform test is false there, so no export calls the plugin or the mail server.
import { SERVER } from './client.js';

export const INSTALL_KEY = 'pelora.installId';
const SUB_PREFIX = 'pelora.pushSub.';
const WEEK_MS = 7 * 24 * 3600 * 1000;
const ROUNDS = 15;
const DESKTOP_TEST = 'Notifications are only sent to the phone apps.';

// The platform from the shell's command caller and the browser's description of itself.
export function platformOf({ shell, userAgent = '', maxTouchPoints = 0 } = {}) {
  if (typeof shell !== 'function') return null;
  if (/Android/i.test(userAgent)) return 'android';
  if (/iPhone|iPad|iPod/i.test(userAgent) || (/Macintosh/.test(userAgent) && maxTouchPoints > 1)) return 'ios';
  return null;
}

// The push operations for one environment. `shell(command, args)` is the shell's command caller.
export function makePush({ shell, userAgent, maxTouchPoints, storage, sleep, uuid, server = SERVER } = {}) {
  const platform = platformOf({ shell, userAgent, maxTouchPoints });
  const native = platform !== null;
  const on = new Set();
  const wait = sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  const plugin = (command, args = {}) => shell(`plugin:pelora-push|${command}`, args);

  // One way to storage: undefined reads, null removes, anything else writes; failures are swallowed.
  function kept(key, value) {
    try {
      const store = storage?.();
      if (!store) return null;
      if (value === undefined) return store.getItem(key);
      if (value === null) store.removeItem(key);
      else store.setItem(key, value);
    } catch {
      // Private browsing: nothing is kept.
    }
    return null;
  }

  function installId() {
    let id = kept(INSTALL_KEY);
    if (!id) {
      id = uuid ? uuid() : globalThis.crypto.randomUUID();
      kept(INSTALL_KEY, id);
    }
    return id;
  }

  const lower = (email) => String(email ?? '').toLowerCase();
  const one = async (jmap, name, args) => (await jmap.call([[name, args, '0']]))[0][1];

  async function enablePush(jmap, { remembered = false, auth } = {}) {
    if (!native || !remembered) return false;
    const email = lower(jmap?.username);
    try {
      const device = installId();
      const answer = await plugin('enable', { account: { server, auth: auth ?? jmap.auth, email, installId: device } });
      if (answer?.supported !== true) return false;
      const url = answer.url;
      let saved = null;
      try {
        saved = JSON.parse(kept(SUB_PREFIX + email) ?? 'null');
      } catch {
        saved = null;
      }
      const got = await one(jmap, 'PushSubscription/get', { ids: null });
      const mine = (got?.list ?? []).filter((s) => s.deviceClientId === device);
      const keep = saved && saved.url === url ? mine.find((s) => s.id === saved.id) ?? null : null;
      const stale = mine.filter((s) => s !== keep).map((s) => s.id);
      if (stale.length) await one(jmap, 'PushSubscription/set', { destroy: stale });
      if (keep) {
        try {
          await one(jmap, 'PushSubscription/set', { update: { [keep.id]: { expires: new Date(Date.now() + WEEK_MS).toISOString() } } });
        } catch {
          // The old expiry stands.
        }
        on.add(email);
        return true;
      }
      const made = await one(jmap, 'PushSubscription/set', { create: { p: { deviceClientId: device, url, types: ['EmailDelivery'] } } });
      const id = made?.created?.p?.id;
      if (!id) throw new Error(made?.notCreated?.p?.description || 'The mail server refused push');
      let code = null;
      for (let round = 0; round < ROUNDS && !code; round += 1) {
        await wait(round === 0 ? 400 : 1000);
        code = (await plugin('verification', { email }))?.code || null;
      }
      if (!code) throw new Error('The push check did not arrive');
      const checked = await one(jmap, 'PushSubscription/set', { update: { [id]: { verificationCode: code } } });
      if (!checked?.updated || !Object.hasOwn(checked.updated, id)) {
        throw new Error(checked?.notUpdated?.[id]?.description || 'The push check failed');
      }
      kept(SUB_PREFIX + email, JSON.stringify({ id, url }));
      on.add(email);
      return true;
    } catch (e) {
      globalThis.console?.warn(`push not enabled: ${e?.message ?? e}`);
      on.delete(email);
      return false;
    }
  }

  async function disablePush(jmap) {
    if (!native || !jmap || !jmap.username) return;
    const email = lower(jmap.username);
    on.delete(email);
    kept(SUB_PREFIX + email, null);
    try {
      const device = installId();
      const got = await one(jmap, 'PushSubscription/get', { ids: null });
      const mine = (got?.list ?? []).filter((s) => s.deviceClientId === device).map((s) => s.id);
      if (mine.length) await one(jmap, 'PushSubscription/set', { destroy: mine });
    } catch {
      // Already signed out, or offline.
    }
    try {
      await plugin('disable', { email });
    } catch {
      // Nothing more to do.
    }
  }

  return {
    pushSupported: native,
    pushPlatform: platform,
    pushHandles: (email) => native && on.has(lower(email)),
    enablePush,
    disablePush,
    clearPushNotifications() {
      if (native) Promise.resolve().then(() => plugin('clear')).catch(() => {});
    },
    async takePushOpen() {
      if (!native) return null;
      try {
        return (await plugin('take_open'))?.open ?? null;
      } catch {
        return null;
      }
    },
    async pushHealth() {
      if (!native) return null;
      try {
        return await plugin('health');
      } catch {
        return null;
      }
    },
    async pushTest(email) {
      if (!native) throw new Error(DESKTOP_TEST);
      try {
        return await plugin('test', { email: lower(email) });
      } catch (e) {
        throw new Error(typeof e === 'string' ? e : e?.message || "The test couldn't be sent");
      }
    },
    async openPhoneSettings(kind) {
      if (!native) return false;
      try {
        return (await plugin('open_settings', { kind }))?.opened === true;
      } catch {
        return false;
      }
    },
  };
}

function shellCaller() {
  const shell = globalThis.__SHELL__;
  return typeof shell?.invokeCommand === 'function' ? (command, args) => shell.invokeCommand(command, args) : undefined;
}

const push = makePush({
  shell: shellCaller(),
  userAgent: globalThis.navigator?.userAgent ?? '',
  maxTouchPoints: globalThis.navigator?.maxTouchPoints ?? 0,
  storage: () => globalThis.localStorage,
});

export const { pushSupported, pushPlatform } = push;
export const pushHandles = (email) => push.pushHandles(email);
export const enablePush = (jmap, options) => push.enablePush(jmap, options);
export const disablePush = (jmap) => push.disablePush(jmap);
export const clearPushNotifications = () => push.clearPushNotifications();
export const takePushOpen = () => push.takePushOpen();
export const pushHealth = () => push.pushHealth();
export const pushTest = (email) => push.pushTest(email);
export const openPhoneSettings = (kind) => push.openPhoneSettings(kind);
