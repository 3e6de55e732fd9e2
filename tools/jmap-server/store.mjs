// Users, their accounts and the objects of every data type, in memory.

export class Account {
  constructor(store, { id, name, email, password, capabilities, primary = true }) {
    this.store = store;
    this.id = id;
    this.name = name;
    this.email = email;
    this.password = password;
    // Account capabilities left out of the session for this account (to test clients that check).
    this.capabilities = capabilities;
    this.primary = primary;
    this.data = new Map();
    this.states = new Map();
  }

  // The objects of one data type, by id.
  objects(type) {
    if (!this.data.has(type)) this.data.set(type, new Map());
    return this.data.get(type);
  }

  get(type, id) {
    return this.objects(type).get(id);
  }

  state(type) {
    return String(this.states.get(type) || 1);
  }

  // Marks a change of a data type: its state string moves on and listeners hear of it.
  changed(type) {
    this.states.set(type, Number(this.state(type)) + 1);
    for (const listener of this.store.listeners) listener(this, type);
  }
}

export class Store {
  constructor() {
    this.accounts = new Map();
    this.usersByEmail = new Map();
    this.counters = new Map();
    this.listeners = new Set();
  }

  // A new id with a letter for its kind: M for mailboxes, E for messages, and so on.
  id(prefix) {
    const n = (this.counters.get(prefix) || 0) + 1;
    this.counters.set(prefix, n);
    return `${prefix}${n}`;
  }

  addAccount(spec) {
    const email = String(spec.email).toLowerCase();
    if (this.usersByEmail.has(email)) throw new Error(`the user ${email} exists already`);
    const account = new Account(this, {
      ...spec,
      email: spec.email,
      id: spec.id || this.id('A'),
      name: spec.name || spec.email,
    });
    this.accounts.set(account.id, account);
    this.usersByEmail.set(email, account);
    return account;
  }

  userByEmail(email) {
    return this.usersByEmail.get(String(email).toLowerCase()) || null;
  }
}
