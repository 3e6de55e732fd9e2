// The admin portal of the hosted web deployment: one page for the operator's staff site and the
// company administrators' site. Sign-in is single sign-on through the service (each provider button
// navigates the whole page there and back); the service then keeps a session cookie, and the page
// shows the administration console full-page, its calls carrying `X-Pelora-Admin: 1` and the cookie.
import { adminApi, setupAdmin } from '../admin.js';
import { MAIL_DOMAIN } from '../client.js';
import { toast } from '../ui.js';

// Settings of the deployment: the company administrators' site (told apart by its host prefix).
export const COMPANY_HOST_PREFIX = 'admin.';
export const COMPANY_SITE_HOST = `admin.${MAIL_DOMAIN}`;

// The texts of the sign-in error codes the service puts in `?error=`. Only these are ever shown, so a
// crafted link cannot put words of its own on the page.
export const SIGNIN_ERRORS = {
  expired: 'That sign-in link has expired. Please try again.',
  cancelled: 'Sign-in was cancelled.',
  unverified: 'Your account has no verified email address.',
  'zoho-staff': 'Zoho sign-in is only for Tarnwick staff. Sign in with Pelora Mail or Google instead.',
  'staff-only': `This dashboard is for Tarnwick staff. Company administrators sign in at ${COMPANY_SITE_HOST}.`,
  'not-admin': 'This address is not an administrator. Ask Tarnwick to give it admin rights.',
  unverifiable: 'Sign-in could not be verified. Please try again.',
  unavailable: 'That sign-in option is not set up.',
  failed: 'Sign-in did not work. Please try again.',
};

export function signinError(code) {
  if (code === null || code === undefined) return '';
  return Object.hasOwn(SIGNIN_ERRORS, code) ? SIGNIN_ERRORS[code] : SIGNIN_ERRORS.failed;
}

// Which site a host name is: the company administrators' site by its prefix, else the staff site.
export const siteOfHost = (hostname) => (String(hostname ?? '').toLowerCase().startsWith(COMPANY_HOST_PREFIX) ? 'company' : 'staff');

export const SITE_TEXTS = {
  staff: { title: 'Pelora Mail · Tarnwick staff', heading: 'Tarnwick staff sign-in' },
  company: { title: 'Pelora Mail Admin', heading: 'Admin sign-in' },
};

export const whoLine = (me) => `${me?.email ?? ''} · ${me?.superAdmin ? 'Tarnwick staff' : 'Company admin'}`;

// The address of the company site without its scheme, for the staff site's hint.
export const bareSite = (url) => String(url ?? '').replace(/^[a-z]+:\/\//i, '').replace(/\/$/, '');

const PROVIDERS = ['pelora', 'google', 'zoho'];

function start() {
  const $ = (id) => document.getElementById(id);
  const login = $('login');
  const app = $('app');
  let consoleOps = null;

  function label(site) {
    const texts = SITE_TEXTS[site === 'staff' ? 'staff' : 'company'];
    document.title = texts.title;
    $('login-title').textContent = texts.heading;
  }

  // The portal's action runner: an ended session brings the sign-in screen back with its message.
  async function guarded(fn) {
    try {
      return await fn();
    } catch (error) {
      if (error?.name === 'AuthError') signInScreen(error.message);
      else toast(error?.message || 'Something went wrong.');
      return undefined;
    }
  }

  async function signInScreen(message = '') {
    app.hidden = true;
    login.hidden = false;
    consoleOps?.reset();
    const params = new URLSearchParams(location.search);
    const text = message || signinError(params.get('error'));
    $('login-error').textContent = text;
    $('login-error').hidden = !text;
    if (location.search) history.replaceState(null, '', location.pathname);
    try {
      const answer = await adminApi(null, 'GET', '/auth/providers');
      const offered = Array.isArray(answer.providers) ? answer.providers : [];
      for (const id of PROVIDERS) $(`sso-${id}`).hidden = !offered.includes(id);
      const site = answer.site === 'staff' ? 'staff' : 'company';
      label(site);
      const hint = $('login-hint');
      if (site === 'staff') {
        const link = document.createElement('a');
        link.href = String(answer.companySite ?? '');
        link.textContent = bareSite(answer.companySite);
        hint.replaceChildren('For Tarnwick staff. Company administrators sign in at ', link, '.');
      } else hint.textContent = 'For administrators of companies that use Pelora Mail. Sign in with your Pelora Mail address.';
    } catch {
      // The buttons stay hidden; the screen keeps its texts.
    }
  }

  async function open() {
    let me;
    try {
      me = await adminApi(null, 'GET', '/me');
    } catch {
      signInScreen();
      return;
    }
    login.hidden = true;
    app.hidden = false;
    label(siteOfHost(location.hostname));
    $('staff-who').textContent = whoLine(me);
    if (location.search || location.hash) history.replaceState(null, '', location.pathname);
    consoleOps ??= setupAdmin({ mount: app, auth: () => null, guarded, toast, copyText, hub: null });
    consoleOps.show();
  }

  $('staff-signout').addEventListener('click', async () => {
    try {
      await adminApi(null, 'POST', '/auth/logout', {});
    } catch {
      // Signed out here in any case.
    }
    signInScreen();
  });

  open();
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(String(text));
    return true;
  } catch {
    return false;
  }
}

if (globalThis.document?.body?.classList?.contains('staff')) start();
