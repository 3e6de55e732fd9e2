// What browser tests of a signed-in page share: a remembered sign-in for an account of the test
// service, and waiting on the service's state.
import { setTimeout as sleep } from 'node:timers/promises';
import { LIMIT_MS } from './browser.mjs';
import { basic } from './webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

// The page's stored account entry of `account`, kept signed in through a device app password.
export function rememberedEntry(account) {
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in' });
  return { id: `id-${account.email}`, kind: 'pelora', user: account.email, remember: true, header: basic(account.email, device.secret), appId: device.id };
}

// The page's stored sign-in of `account` ("Keep me signed in"), its only account.
export function remembered(account) {
  const entry = rememberedEntry(account);
  return { 'pelora.accounts': { active: entry.id, list: [entry] } };
}

// Polls `check` (which may be async) until it answers something true; fails after `ms`.
export async function until(check, ms = LIMIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${check}`);
    await sleep(50);
  }
}
