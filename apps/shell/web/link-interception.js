// The opener's page script: a click on a link that opens in a new window (target "_blank", or
// Ctrl or Shift held) to a web, mail or telephone address asks the shell to open the address with
// the desktop's handler, unless the page already handled the click.
(() => {
  'use strict';
  const shell = window.__SHELL__;
  const opens = /^(https?|mailto|tel):/i;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    const link = path.find((node) => node && node.tagName === 'A' && node.href);
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    const url = String(link.href);
    if (!opens.test(url)) return;
    event.preventDefault();
    shell.openWithSystem(url).catch(() => {});
  });
})();
