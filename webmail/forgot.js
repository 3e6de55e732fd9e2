// Forgotten password: the "Forgot password?" panel next to the sign-in screen (the service sends a
// one-time reset link to the account's recovery addresses and phone, and answers the same way for
// every address), and the reset-link page `r/` (body `data-page="reset-link"`), where the link's
// token, taken from the fragment and at once removed from the address bar, sets a new password.
import { adminApi } from './admin.js';
import { $, el } from './ui.js';

export const PW_HINT = 'At least 10 characters, and not your email address. A short sentence works well.';
export const MIN_PASSWORD = 10;
const SENT_HINT = 'Open the link on any phone or computer. It works once, for 1 hour. If nothing arrives in a few minutes, check your spam folder.';
const NO_RECOVERY = 'No recovery email or phone on your account? Your company\'s administrator can reset your password for you.';
const TAG = 'Pelora Mail · A product of Tarnwick Cloud Services';
const INCOMPLETE = 'This link is incomplete. Open it straight from the email or text message, or ask for a new one.';
const DONE_TEXT = 'Your password is changed. Every phone and computer that was signed in has been signed out, so sign in again with the new password.';
const OPEN_WAIT_MS = 15000;

// A reset token: 16 to 64 letters, digits, "_" and "-".
export const validToken = (token) => /^[A-Za-z0-9_-]{16,64}$/.test(String(token ?? ''));

// An address of the form name@host.tld (a top-level domain of at least two letters).
export const emailShape = (text) => /^[^@\s]+@[^@\s]+\.[a-z]{2,}$/i.test(String(text ?? ''));

// The first problem of two password entries, or empty text.
export function passwordProblem(first, second, { checkLength = true } = {}) {
  if (checkLength && String(first ?? '').length < MIN_PASSWORD) return 'Use at least 10 characters.';
  if (first !== second) return 'The two passwords are different.';
  return '';
}

// A refusal of the reset that ends the page: the link itself can no longer be used.
export const endsResetPage = (message) => /expired|already used|can['’]t be reset/i.test(String(message ?? ''));

// The token of the page's address (the text after "#"), read once; the address keeps only its path.
export function takeToken(loc = location, hist = history) {
  const token = String(loc.hash ?? '').replace(/^#/, '');
  try {
    hist.replaceState(null, '', loc.pathname);
  } catch {
    // A page that cannot rewrite its address still never sends the fragment anywhere.
  }
  return token;
}

const lockup = () => el('div', { class: 'lockup' },
  el('img', { src: '/brand/mark-c1-on-dark.svg', alt: '', width: '36', height: '36' }),
  el('span', { class: 'lockup-words' }, el('span', { class: 'lockup-name' }, 'Pelora'), el('span', { class: 'lockup-small' }, 'MAIL')));

const field = (label, input) => el('label', { class: 'field' }, label, input);

export function setupForgot() {
  if (document.body?.dataset.page === 'reset-link') return undefined;
  const login = $('login');
  if (!$('login-form') || !login || $('forgot')) return undefined;

  const address = el('input', { id: 'forgot-user', type: 'email', autocomplete: 'username', inputmode: 'email', autocapitalize: 'off', spellcheck: 'false' });
  const error = el('p', { class: 'login-error', role: 'alert' });
  error.hidden = true;
  const send = el('button', { type: 'submit', class: 'btn btn-primary' }, 'Send reset link');
  const ask = el('form', { class: 'fg-ask', novalidate: '' },
    el('h1', { class: 'login-title' }, 'Reset your password'),
    el('p', { class: 'hint' }, 'Enter your Pelora Mail address. We\'ll send a reset link to the recovery email addresses and phone saved for it.'),
    field('Email address', address), error, send);
  const status = el('p', { class: 'fg-status', role: 'status' });
  const again = el('button', { type: 'button', class: 'btn btn-ghost' }, 'Send again');
  const sent = el('div', { class: 'fg-sent' },
    el('h1', { class: 'login-title' }, 'Check your email and phone'), status,
    el('p', { class: 'hint' }, SENT_HINT), el('p', { class: 'hint' }, NO_RECOVERY), again);
  sent.hidden = true;
  const back = el('button', { type: 'button', class: 'link-btn forgot-link' }, 'Back to sign in');
  const panel = el('main', { id: 'forgot', class: 'login' },
    el('div', { class: 'login-card' }, lockup(), ask, sent, back, el('p', { class: 'fg-tag' }, TAG)));
  panel.hidden = true;
  login.after(panel);

  function showAsk() {
    ask.hidden = false;
    sent.hidden = true;
    error.hidden = true;
    address.focus();
  }

  function open() {
    login.hidden = true;
    panel.hidden = false;
    address.value = ($('login-user')?.value ?? '').trim();
    showAsk();
  }

  ask.addEventListener('submit', async (event) => {
    event.preventDefault();
    const email = address.value.trim();
    error.hidden = true;
    if (!emailShape(email)) {
      error.textContent = 'Enter your full email address, like amina@company.co.ke.';
      error.hidden = false;
      return;
    }
    send.disabled = true;
    try {
      const answer = await adminApi(null, 'POST', '/forgot/start', { email });
      status.textContent = String(answer.message ?? '');
      ask.hidden = true;
      sent.hidden = false;
      again.focus();
    } catch (e) {
      error.textContent = e?.message || 'Something went wrong.';
      error.hidden = false;
    } finally {
      send.disabled = false;
    }
  });
  again.addEventListener('click', showAsk);
  back.addEventListener('click', () => {
    panel.hidden = true;
    login.hidden = false;
    const typed = address.value.trim();
    if (typed && $('login-user')) $('login-user').value = typed;
    $('login-pass')?.focus();
  });
  $('login-forgot')?.addEventListener('click', open);

  // The reset page's "Ask for a new link" comes to /#forgot: the panel opens once sign-in shows.
  if (location.hash === '#forgot') {
    history.replaceState(null, '', location.pathname + location.search);
    const until = Date.now() + OPEN_WAIT_MS;
    const timer = setInterval(() => {
      if (!login.hidden) {
        clearInterval(timer);
        open();
      } else if (Date.now() > until) clearInterval(timer);
    }, 100);
  }
  return { open };
}

// What the set-up reads of the page context it receives.
setupForgot.needs = [];

// --- the reset-link page ---

export function runResetPage() {
  const token = takeToken();
  const card = document.querySelector('.login-card');
  if (!card) return;
  const line = el('p', { id: 'reset-line' }, 'Checking your link…');
  const first = el('input', { id: 'reset-new', type: 'password', autocomplete: 'new-password', minlength: String(MIN_PASSWORD), required: '' });
  const second = el('input', { id: 'reset-again', type: 'password', autocomplete: 'new-password', minlength: String(MIN_PASSWORD), required: '' });
  const save = el('button', { type: 'submit', class: 'btn btn-primary' }, 'Save password');
  const fields = el('form', { class: 'fg-fields', novalidate: '' },
    field('New password', first), field('Repeat it', second), el('p', { class: 'hint' }, PW_HINT), save);
  fields.hidden = true;
  const error = el('p', { class: 'login-error', role: 'alert' });
  error.hidden = true;
  const askNew = el('a', { href: '/#forgot', class: 'fg-link' }, 'Ask for a new link');
  askNew.hidden = true;
  const signIn = el('a', { href: '/', class: 'btn btn-primary fg-signin' }, 'Sign in to your mail');
  const done = el('div', { class: 'fg-done' }, el('p', {}, DONE_TEXT), signIn);
  done.hidden = true;
  card.replaceChildren(lockup(), el('h1', { class: 'login-title' }, 'Choose a new password'), line, fields, error, askNew, done,
    el('p', { class: 'fg-tag' }, TAG));

  const end = (message) => {
    line.hidden = true;
    fields.hidden = true;
    error.textContent = message;
    error.hidden = false;
    askNew.hidden = false;
  };

  if (!validToken(token)) {
    end(INCOMPLETE);
    return;
  }

  (async () => {
    try {
      const answer = await adminApi(null, 'POST', '/forgot/check', { token });
      line.textContent = `For ${answer.email ?? ''}`;
      fields.hidden = false;
      first.focus();
    } catch (e) {
      end(e?.message || 'Something went wrong.');
    }
  })();

  fields.addEventListener('submit', async (event) => {
    event.preventDefault();
    error.hidden = true;
    const problem = passwordProblem(first.value, second.value);
    if (problem) {
      error.textContent = problem;
      error.hidden = false;
      return;
    }
    save.disabled = true;
    try {
      await adminApi(null, 'POST', '/forgot/reset', { token, new: first.value });
      first.value = '';
      second.value = '';
      line.hidden = true;
      fields.hidden = true;
      done.hidden = false;
      signIn.focus();
    } catch (e) {
      const message = e?.message || 'Something went wrong.';
      if (endsResetPage(message)) end(message);
      else {
        error.textContent = message;
        error.hidden = false;
      }
    } finally {
      save.disabled = false;
    }
  });
}

if (globalThis.document?.body?.dataset?.page === 'reset-link') runResetPage();
