// The JMAP request envelope (RFC 8620 section 3): checks the request, resolves result references,
// dispatches each method call to the data type that registered it and collects the responses.
import { MethodError, RequestError, REQUEST_ERRORS } from './errors.mjs';

export const CORE = 'urn:ietf:params:jmap:core';
export const MAIL = 'urn:ietf:params:jmap:mail';
export const SUBMISSION = 'urn:ietf:params:jmap:submission';

// The client sends these three with every request, whether a call needs them or not.
const ALWAYS_SENT = new Set([CORE, MAIL, SUBMISSION]);
// Capabilities the client declares together by design (its rules store uses both at once).
const DECLARED_TOGETHER = [['urn:ietf:params:jmap:sieve', 'urn:ietf:params:jmap:vacationresponse']];

// A data type or capability module registers { capability, session(limits), account(account),
// methods: { 'Type/method': handler | { handler, noAccount: true } } }. A handler gets (args, ctx) and
// answers the response arguments; ctx.also(name, args) adds an implicit response after it.
export class JmapCore {
  constructor({ limits, audit, faults }) {
    this.limits = limits;
    this.audit = audit;
    this.faults = faults;
    this.modules = new Map();
    this.methods = new Map();
  }

  register(module) {
    if (!this.modules.has(module.capability)) this.modules.set(module.capability, []);
    this.modules.get(module.capability).push(module);
    for (const [name, entry] of Object.entries(module.methods || {})) {
      const method = typeof entry === 'function' ? { handler: entry } : entry;
      this.methods.set(name, { ...method, capability: module.capability });
    }
  }

  // The session's "capabilities" object.
  sessionCapabilities() {
    const out = {};
    for (const [urn, modules] of this.modules) {
      out[urn] = Object.assign({}, ...modules.map((m) => m.session?.(this.limits) ?? {}));
    }
    return out;
  }

  // An account's "accountCapabilities"; an account may leave some out.
  accountCapabilities(account) {
    const out = {};
    for (const [urn, modules] of this.modules) {
      if (urn === CORE) continue;
      if (account.capabilities && !account.capabilities.includes(urn)) continue;
      out[urn] = Object.assign({}, ...modules.map((m) => m.account?.(account) ?? {}));
    }
    return out;
  }

  // Processes one API request body for a signed-in account. Answers the response object or throws a
  // RequestError.
  async process(text, { account, requestSeq, services }) {
    let request;
    try {
      request = JSON.parse(text);
    } catch {
      throw new RequestError(400, REQUEST_ERRORS.notJSON, 'The request is not JSON.');
    }
    const { using, methodCalls } = request || {};
    const wellFormed = Array.isArray(using) && using.every((u) => typeof u === 'string') &&
      Array.isArray(methodCalls) && methodCalls.every((c) => Array.isArray(c) && c.length === 3 &&
        typeof c[0] === 'string' && c[1] && typeof c[1] === 'object' && !Array.isArray(c[1]) && typeof c[2] === 'string');
    if (!wellFormed) throw new RequestError(400, REQUEST_ERRORS.notRequest, 'The request is not a JMAP request.');
    const known = this.sessionCapabilities();
    for (const urn of using) {
      if (!(urn in known)) {
        throw new RequestError(400, REQUEST_ERRORS.unknownCapability, `The capability ${urn} is not supported.`);
      }
    }
    if (methodCalls.length > this.limits.maxCallsInRequest) {
      this.audit.violation(`a request of ${methodCalls.length} method calls (at most ${this.limits.maxCallsInRequest})`);
      throw new RequestError(400, REQUEST_ERRORS.limit, 'Too many method calls in one request.', { limit: 'maxCallsInRequest' });
    }

    const responses = [];
    const used = new Set();
    const creationIds = new Map();
    for (const [name, rawArgs, callId] of methodCalls) {
      this.audit.call({ name, args: rawArgs, callId, using, request: requestSeq, account: account.id });
      const method = this.methods.get(name);
      if (method) used.add(method.capability);
      if (method && !using.includes(method.capability)) {
        this.audit.violation(`${name} called without declaring ${method.capability}`);
      }
      try {
        if (!method || !using.includes(method.capability)) throw new MethodError('unknownMethod', `Unknown method: ${name}`);
        const fault = this.faults.forMethod(name);
        if (fault) throw new MethodError(fault.methodError.type, fault.methodError.description);
        const args = resolveReferences(rawArgs, responses);
        const follow = [];
        const ctx = {
          ...services,
          limits: this.limits,
          methodName: name,
          user: account,
          account: method.noAccount ? account : accountOf(args, account, method.capability),
          creationIds,
          violation: (text) => this.audit.violation(text),
          also: (followName, followArgs) => follow.push([followName, followArgs, callId]),
        };
        const result = await method.handler(args, ctx);
        responses.push([name, result, callId], ...follow);
      } catch (e) {
        if (!(e instanceof MethodError)) throw e;
        responses.push(['error', e.toResponse(), callId]);
      }
    }
    this.checkDeclaredButUnused(using, used);
    return { methodResponses: responses, sessionState: this.sessionState(account) };
  }

  // A capability the client declares beyond its base set must be needed by a call of the request
  // (a client that always adds it would break on a server without it).
  checkDeclaredButUnused(using, used) {
    for (const urn of using) {
      if (ALWAYS_SENT.has(urn) || used.has(urn)) continue;
      const pair = DECLARED_TOGETHER.find((p) => p.includes(urn));
      if (pair && pair.some((u) => used.has(u))) continue;
      this.audit.violation(`the capability ${urn} was declared but no call of the request needs it`);
    }
  }

  sessionState(account) {
    return `s${account.id}`;
  }
}

function accountOf(args, account, capability) {
  if (typeof args.accountId !== 'string') throw new MethodError('invalidArguments', 'accountId is required.');
  if (args.accountId !== account.id) throw new MethodError('accountNotFound');
  if (capability !== CORE && account.capabilities && !account.capabilities.includes(capability)) {
    throw new MethodError('accountNotSupportedByMethod');
  }
  return account;
}

// Result references (RFC 8620 section 3.7): an argument "#name" is replaced by the value the JSON
// pointer `path` selects in the result of an earlier call with the given call id and name.
function resolveReferences(args, responses) {
  const out = {};
  for (const [key, value] of Object.entries(args)) {
    if (!key.startsWith('#')) {
      out[key] = value;
      continue;
    }
    const name = key.slice(1);
    if (Object.hasOwn(args, name)) throw new MethodError('invalidArguments', `Both ${name} and ${key} are given.`);
    const { resultOf, name: refName, path } = value || {};
    const source = responses.find((r) => r[2] === resultOf);
    if (!source || source[0] !== refName) {
      throw new MethodError('invalidResultReference', `No result of ${refName} with the call id ${resultOf}.`);
    }
    try {
      out[name] = evaluatePointer(source[1], path);
    } catch {
      throw new MethodError('invalidResultReference', `The path ${path} selects nothing.`);
    }
  }
  return out;
}

// A JSON pointer with the "*" extension: on a list, the rest of the path is applied to every item
// and list results are joined.
export function evaluatePointer(value, path) {
  if (typeof path !== 'string') throw new Error('bad path');
  if (path === '') return value;
  if (!path.startsWith('/')) throw new Error('bad path');
  const tokens = path.slice(1).split('/').map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
  return walk(value, tokens);
}

function walk(value, tokens) {
  if (tokens.length === 0) return value;
  const [token, ...rest] = tokens;
  if (Array.isArray(value)) {
    if (token === '*') {
      const out = [];
      for (const item of value) {
        const r = walk(item, rest);
        if (Array.isArray(r)) out.push(...r);
        else out.push(r);
      }
      return out;
    }
    if (!/^\d+$/.test(token) || Number(token) >= value.length) throw new Error('no such index');
    return walk(value[Number(token)], rest);
  }
  if (value !== null && typeof value === 'object' && Object.hasOwn(value, token)) return walk(value[token], rest);
  throw new Error('no such member');
}
