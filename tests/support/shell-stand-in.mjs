// A recording stand-in for the shell's page interface (`isShell`, `__SHELL__`), for pages run in
// Chromium as the desktop program runs them. Every call lands in window.__shellCalls (bytes as
// arrays). `commands` gives the answers of invokeCommand by command name: a value, or {reject: text}
// for a rejection with that text; store_build answers false and anything else null. The save dialog
// answers window.__savePath.
export function shellStandIn(commands = {}) {
  return `
    Object.defineProperty(window, 'isShell', { value: true });
    window.__shellCalls = [];
    const commands = ${JSON.stringify(commands)};
    const record = (name, answer) => (...args) => {
      window.__shellCalls.push([name, ...args.map((a) => (a instanceof Uint8Array ? { bytes: Array.from(a) } : a))]);
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
      } catch (failure) {
        return Promise.reject(failure);
      }
    };
    const command = (name) => {
      if (Object.hasOwn(commands, name)) {
        const answer = commands[name];
        if (answer !== null && typeof answer === 'object' && 'reject' in answer) throw answer.reject;
        return answer;
      }
      return name === 'store_build' ? false : null;
    };
    window.__SHELL__ = Object.freeze({
      invokeCommand: record('invokeCommand', command),
      openWithSystem: record('openWithSystem'),
      chooseSavePath: record('chooseSavePath', () => window.__savePath ?? null),
      writeChosenFile: record('writeChosenFile'),
      setLauncherBadge: record('setLauncherBadge'),
      notificationsAllowed: record('notificationsAllowed', true),
      askNotificationPermission: record('askNotificationPermission', 'granted'),
      showNotification: record('showNotification'),
      programVersion: record('programVersion', '1.1.7'),
      onWindowEvent: record('onWindowEvent', () => () => {}),
    });
  `;
}

// The calls of one operation recorded by the stand-in, without the operation's name.
export function shellCalls(page, name) {
  return page.evaluate((n) => window.__shellCalls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
}
