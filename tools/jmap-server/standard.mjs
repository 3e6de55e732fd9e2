// The standard /get and /set methods of RFC 8620 section 5, shared by every data type.
import { MethodError, setError } from './errors.mjs';

// Resolves "#creationId" references to ids created earlier in the same request.
export function resolveId(ctx, id) {
  if (typeof id === 'string' && id.startsWith('#')) return ctx.creationIds.get(id.slice(1)) ?? id;
  return id;
}

// Foo/get. `view(object, properties)` gives the answer's form of one object; `properties` are the
// type's known properties (the defaults unless `defaults` is given).
export function standardGet(ctx, args, { type, objects, view, properties, defaults = properties }) {
  const { account, limits } = ctx;
  const all = objects ?? account.objects(type);
  const ids = args.ids ?? null;
  if (ids !== null && !Array.isArray(ids)) throw new MethodError('invalidArguments', 'ids must be a list or null');
  const count = ids === null ? all.size : ids.length;
  if (count > limits.maxObjectsInGet) {
    ctx.violation(`${ctx.methodName} asked for ${count} objects (at most ${limits.maxObjectsInGet})`);
    throw new MethodError('requestTooLarge', `At most ${limits.maxObjectsInGet} objects can be fetched at once.`);
  }
  let wanted = args.properties ?? null;
  if (wanted === null) wanted = defaults;
  else if (!Array.isArray(wanted)) throw new MethodError('invalidArguments', 'properties must be a list or null');
  for (const p of wanted) {
    if (!isKnownProperty(p, properties)) throw new MethodError('invalidArguments', `Unknown property: ${p}`);
  }
  if (!wanted.includes('id')) wanted = ['id', ...wanted];
  const list = [];
  const notFound = [];
  for (const raw of ids === null ? [...all.keys()] : ids) {
    const id = resolveId(ctx, raw);
    const object = all.get(id);
    if (object) list.push(view(object, wanted));
    else notFound.push(raw);
  }
  return { accountId: account.id, state: account.state(type), list, notFound };
}

function isKnownProperty(name, properties) {
  if (typeof properties === 'function') return properties(name);
  return properties.includes(name);
}

// Foo/set. Handlers: create(object, creationId) → the server-set properties of the new object;
// update(id, patch) → the server-changed properties or null; destroy(id). Each throws a SetError
// (`{type, description}`) through `refuse` to turn down one object.
export function standardSet(ctx, args, { type, create, update, destroy }) {
  const { account, limits } = ctx;
  const creates = Object.entries(args.create || {});
  const updates = Object.entries(args.update || {});
  const destroys = args.destroy || [];
  const total = creates.length + updates.length + destroys.length;
  if (total > limits.maxObjectsInSet) {
    ctx.violation(`${ctx.methodName} changed ${total} objects (at most ${limits.maxObjectsInSet})`);
    throw new MethodError('requestTooLarge', `At most ${limits.maxObjectsInSet} objects can be changed at once.`);
  }
  const oldState = account.state(type);
  if (args.ifInState != null && args.ifInState !== oldState) throw new MethodError('stateMismatch');
  const out = {
    accountId: account.id, oldState, newState: oldState,
    created: null, updated: null, destroyed: null, notCreated: null, notUpdated: null, notDestroyed: null,
  };
  let changed = false;
  const put = (key, id, value) => {
    out[key] ??= {};
    out[key][id] = value;
  };
  for (const [creationId, object] of creates) {
    if (!create) { put('notCreated', creationId, setError('forbidden', 'Objects of this type cannot be created.')); continue; }
    try {
      const created = create(object, creationId);
      ctx.creationIds.set(creationId, created.id);
      put('created', creationId, created);
      changed = true;
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      put('notCreated', creationId, e.error);
    }
  }
  for (const [rawId, patch] of updates) {
    const id = resolveId(ctx, rawId);
    try {
      if (!update) throw new Refusal('forbidden', 'Objects of this type cannot be changed.');
      put('updated', rawId, update(id, patch ?? {}) ?? null);
      changed = true;
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      put('notUpdated', rawId, e.error);
    }
  }
  for (const rawId of destroys) {
    const id = resolveId(ctx, rawId);
    try {
      if (!destroy) throw new Refusal('forbidden', 'Objects of this type cannot be destroyed.');
      destroy(id);
      out.destroyed ??= [];
      out.destroyed.push(rawId);
      changed = true;
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      put('notDestroyed', rawId, e.error);
    }
  }
  if (changed) {
    account.changed(type);
    out.newState = account.state(type);
  }
  return out;
}

// Turns down one object of a /set call.
export class Refusal extends Error {
  constructor(type, description, extra = {}) {
    super(description || type);
    this.error = setError(type, description, extra);
  }
}

export function refuse(type, description, extra) {
  throw new Refusal(type, description, extra);
}

// Applies a PatchObject (RFC 8620 section 5.3) to a copy of `object`: a key is a JSON pointer
// relative to the object; null removes a nested entry
// (a top-level property set to null is null). Answers the patched copy.
export function applyPatch(object, patch) {
  const copy = structuredClone(object);
  const keys = Object.keys(patch);
  for (const a of keys) {
    for (const b of keys) {
      if (a !== b && b.startsWith(`${a}/`)) refuse('invalidPatch', `${a} and ${b} overlap`);
    }
  }
  for (const [pointer, value] of Object.entries(patch)) {
    const tokens = pointer.split('/').map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
    let target = copy;
    for (const t of tokens.slice(0, -1)) {
      if (target === null || typeof target !== 'object' || !(t in target)) refuse('invalidPatch', `No such path: ${pointer}`);
      target = target[t];
    }
    if (target === null || typeof target !== 'object') refuse('invalidPatch', `No such path: ${pointer}`);
    const last = tokens[tokens.length - 1];
    if (value === null && tokens.length > 1) delete target[last];
    else target[last] = value;
  }
  return copy;
}
