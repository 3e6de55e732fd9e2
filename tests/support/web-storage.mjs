// The page's local and session storage for front-end modules run in Node: in memory, or unreachable
// as in private browsing (every access throws).
export class MemoryStorage {
  #items = new Map();

  get length() {
    return this.#items.size;
  }

  key(i) {
    return [...this.#items.keys()][i] ?? null;
  }

  getItem(key) {
    return this.#items.has(String(key)) ? this.#items.get(String(key)) : null;
  }

  setItem(key, value) {
    this.#items.set(String(key), String(value));
  }

  removeItem(key) {
    this.#items.delete(String(key));
  }

  clear() {
    this.#items.clear();
  }
}

// Installs fresh storages as globalThis.localStorage and sessionStorage, filled from plain objects
// (values that are not text are stored as JSON). With `unreachable`, reading either property throws.
// Answers { local, session } (null when unreachable).
export function installStorage({ local = {}, session = {}, unreachable = false } = {}) {
  if (unreachable) {
    for (const name of ['localStorage', 'sessionStorage']) {
      Object.defineProperty(globalThis, name, {
        configurable: true,
        get() {
          throw new DOMException('The operation is insecure.', 'SecurityError');
        },
      });
    }
    return { local: null, session: null };
  }
  const fill = (values) => {
    const storage = new MemoryStorage();
    for (const [k, v] of Object.entries(values)) storage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    return storage;
  };
  const out = { local: fill(local), session: fill(session) };
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, writable: true, value: out.local });
  Object.defineProperty(globalThis, 'sessionStorage', { configurable: true, writable: true, value: out.session });
  return out;
}
