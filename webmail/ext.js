// Mail accounts of other providers, served by the desktop program's own mail engine through the
// shell's `ext_` commands. This first form connects an account and can forget it; the other mail
// operations follow with the engine.
import { AuthError, OfflineError } from './client.js';

const NOT_IN_BROWSER = 'Other email accounts work in the Pelora Mail app.';
const NO_ANSWER = 'The mail server did not answer.';
// Native messages of this kind mean the provider refused the password.
const REFUSED = /password|authenticat|credentials|login failed|app password/i;

const shell = () => globalThis.__SHELL__ ?? null;

// Whether this page can use accounts of other providers (inside the desktop program).
export function extSupported() {
  return typeof shell()?.invokeCommand === 'function';
}

async function run(command, args) {
  if (!extSupported()) throw new Error(NOT_IN_BROWSER);
  if (globalThis.navigator?.onLine === false) throw new OfflineError();
  try {
    return await shell().invokeCommand(command, args);
  } catch (failure) {
    const text = typeof failure === 'string' ? failure : failure?.message;
    if (!text) throw new Error(NO_ANSWER);
    if (REFUSED.test(text)) throw new AuthError(text);
    throw new Error(text);
  }
}

export class ExtMail {
  constructor(config) {
    this.config = config ?? {};
    this.username = String(this.config.email ?? '');
    this.auth = '';
    this.external = true;
    this.folders = [];
  }

  // Connecting lists the account's folders.
  async connect() {
    const folders = await run('ext_folders', { config: this.config });
    this.folders = Array.isArray(folders) ? folders : [];
  }

  async mailboxes() {
    await this.connect();
    return this.folders.map((folder, index) => ({
      id: folder.path,
      name: folder.role === 'inbox' ? 'Inbox' : folder.name,
      parentId: null,
      role: folder.role ?? null,
      sortOrder: index,
      totalEmails: folder.total ?? 0,
      unreadEmails: folder.unread ?? 0,
    }));
  }
}

// Closes the account's connection and removes its stored password. Never fails.
export async function forgetAccount(id) {
  try {
    await run('ext_forget', { id: String(id ?? '') });
  } catch {
    // Nothing more to do on the device.
  }
}
