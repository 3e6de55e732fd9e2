// The page (webmail/index.html) in jsdom with its globals installed, so that `app.js` can be imported
// by a unit test: it sets its modules up and runs its boot step as in a browser (with no saved sign-in
// that is the sign-in screen, and nothing is asked of the network).
//
//   const dom = installPageDom();
//   const app = await import(appModule);
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { JSDOM } from 'jsdom';
import { webmailDir } from './paths.mjs';

export const appModule = pathToFileURL(path.join(webmailDir, 'app.js')).href;

const GLOBALS = [
  'window', 'document', 'localStorage', 'sessionStorage', 'navigator', 'location', 'Node', 'HTMLElement',
  'Event', 'CustomEvent', 'DOMParser', 'getSelection', 'confirm', 'addEventListener', 'removeEventListener',
  'dispatchEvent', 'MutationObserver', 'KeyboardEvent', 'requestAnimationFrame', 'history',
];

export function installPageDom({ url = 'http://127.0.0.1/' } = {}) {
  const html = readFileSync(path.join(webmailDir, 'index.html'), 'utf8');
  const dom = new JSDOM(html, { url, pretendToBeVisual: true });
  const { window } = dom;
  for (const name of GLOBALS) {
    const value = window[name];
    Object.defineProperty(globalThis, name, {
      value: typeof value === 'function' && /^[a-z]/.test(name) ? value.bind(window) : value,
      configurable: true,
      writable: true,
    });
  }
  globalThis.matchMedia = () => ({ matches: false, addEventListener() {}, removeEventListener() {} });
  return dom;
}
