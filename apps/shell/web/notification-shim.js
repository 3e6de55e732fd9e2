// The notification plugin's page script: the page's `Notification` asks the shell to show desktop
// notifications. The permission starts as "default" and is set from the shell's answer to the
// permission query sent as soon as the shim is installed (the first call of every page load).
(() => {
  'use strict';
  const invoke = window.__SHELL__.invokeCommand;
  let permission = 'default';

  const toPermission = (answer) =>
    answer === 'granted' || answer === 'denied' ? answer : 'default';  // "prompt" and the like

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError('Notification needs a title.');
      const o = options || {};
      this.title = String(title);
      this.body = o.body == null ? '' : String(o.body);
      this.tag = o.tag == null ? '' : String(o.tag);
      this.group = o.group == null ? null : String(o.group);
      this.onclick = null; this.onshow = null; this.onerror = null; this.onclose = null;
      invoke('plugin:notification|notify', {title: this.title, body: this.body, group: this.group})
        .catch(() => {});
    }
    close() {}
    static get permission() { return permission; }
    static requestPermission(callback) {
      const asked = invoke('plugin:notification|request_permission').then(
        (answer) => { permission = toPermission(answer); return permission; },
        () => permission);
      if (typeof callback === 'function') asked.then(callback);
      return asked;
    }
  }
  Object.defineProperty(Notification, 'maxActions', {value: 0});

  Object.defineProperty(window, 'Notification', {value: Notification, writable: false, configurable: false});
  invoke('plugin:notification|is_permission_granted').then(
    (allowed) => { permission = allowed === true ? 'granted' : 'denied'; },
    () => {});
})();
