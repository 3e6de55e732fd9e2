// The shell page interface, injected into every page of the window at document start, before any
// script of the page runs. It defines the marker `isShell`, the shell's internal object (events from
// the shell arrive through it), the command channel and `__SHELL__`.
//
// The command channel is a same-origin POST on the page scheme: the command name is the last path
// segment, the arguments travel as the JSON body (or, for calls that carry a file's bytes, the
// bytes are the body and the arguments travel in a request header), and the per-run key in a
// request header. The answer is JSON (the command's value), raw bytes (an ArrayBuffer) or, with a
// failure status, a JSON string: the error text the promise rejects with.
(() => {
  'use strict';
  const KEY = '@PELORA_IPC_KEY@';
  const OS_NAME = '@PELORA_OS_NAME@';
  const CHANNEL = 'pelora://localhost/.pelora-ipc/';

  // Taken now, before the page can replace any of them.
  const fetchFn = window.fetch.bind(window);
  const parseJson = JSON.parse;
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const headerOf = Headers.prototype.get;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const PromiseCtor = Promise;
  const wellFormed = String.prototype.toWellFormed;

  // Text holding a lone surrogate (a subject cut inside an emoji) is sent with U+FFFD in its place:
  // JSON cannot carry it.
  const sendable = (key, value) => (typeof value === 'string' ? wellFormed.call(value) : value);

  define(window, 'isShell', {value: true, writable: false, enumerable: false, configurable: false});

  async function call(name, args, bytes) {
    // The request's options and headers have no prototype: the page's getters on Object.prototype
    // never see them (fetch reads its options through the prototype chain).
    const headers = {__proto__: null, 'X-Pelora-Ipc-Key': KEY};
    let body;
    try {
      const argsText = stringify(args === undefined ? {} : args, sendable);
      if (bytes !== undefined) {
        headers['Content-Type'] = 'application/octet-stream';
        headers['X-Pelora-Args'] = encode(argsText);
        body = bytes;
      } else {
        headers['Content-Type'] = 'application/json';
        body = argsText;
      }
    } catch (e) {
      throw `${name}: the arguments cannot be sent (${e && e.message ? e.message : e}).`;
    }
    let response;
    try {
      response = await fetchFn(CHANNEL + encode(String(name)), {
        __proto__: null, method: 'POST', headers, body, cache: 'no-store', credentials: 'same-origin',
      });
    } catch (e) {
      throw `${name}: the shell could not be reached.`;
    }
    const type = headerOf.call(response.headers, 'Content-Type') || '';
    if (response.ok && type.startsWith('application/octet-stream')) return responseBytes.call(response);
    const text = await responseText.call(response);
    let value = null;
    if (text !== '') {
      try { value = parseJson(text); } catch (e) { value = text; }
    }
    if (!response.ok) throw typeof value === 'string' ? value : `${name}: the command failed.`;
    return value;
  }

  // Events from the shell: name -> Map(listener id -> handler).
  const listeners = new Map();
  let nextListener = 1;
  // Answers how many handlers the event reached.
  function emit(event, payload) {
    const handlers = listeners.get(String(event));
    if (!handlers) return 0;
    const all = [...handlers];
    for (const [id, handler] of all) {
      try { handler({event: String(event), id, payload: payload === undefined ? null : payload}); }
      catch (e) { setTimeout(() => { throw e; }); }
    }
    return all.length;
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseCtor.reject('onWindowEvent: the handler must be a function.');
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return PromiseCtor.resolve(() => { const m = listeners.get(name); if (m) m.delete(id); });
  }

  // `startedWith`: the document as this script found it (still loading, no script of the page yet).
  const startedWith = freeze({readyState: document.readyState, scripts: document.scripts.length});
  define(window, '__PELORA_SHELL__', {
    value: freeze({emit, osName: OS_NAME, startedWith}), writable: false, enumerable: false, configurable: false,
  });

  const nothing = () => undefined;
  const shell = {
    // core
    invokeCommand: (name, args) => call(name, args),
    programVersion: () => call('plugin:app|version'),
    onWindowEvent: listen,
    // dialog
    chooseSavePath: (suggestedName) =>
      call('plugin:dialog|save', {defaultPath: suggestedName == null ? '' : String(suggestedName)}),
    // file system
    writeChosenFile: (path, bytes) => {
      if (!(bytes instanceof Uint8Array) && !(bytes instanceof ArrayBuffer)) {
        return PromiseCtor.reject('plugin:fs|write_file: the content must be a Uint8Array.');
      }
      return call('plugin:fs|write_file', {path: String(path)}, bytes).then(nothing);
    },
    // notifications
    notificationsAllowed: () => call('plugin:notification|is_permission_granted').then((v) => v === true),
    askNotificationPermission: () => call('plugin:notification|request_permission'),
    showNotification: (options) => {
      const o = options || {};
      try {
        new window.Notification(o.title == null ? '' : String(o.title), {body: o.body, group: o.group});
      } catch (e) { /* failures are not reported to the page */ }
    },
    // opener
    openWithSystem: (url) => call('plugin:opener|open_url', {url: String(url)}).then(nothing),
    // window
    setLauncherBadge: (count) =>
      call('plugin:window|set_badge_count', {count: count === undefined ? null : count}).then(nothing),
  };
  define(window, '__SHELL__', {value: freeze(shell), writable: false, enumerable: false, configurable: false});
})();
