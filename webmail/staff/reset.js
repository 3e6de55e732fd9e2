// The page of the one-time reset link an administrator has the service mail to a user. The token
// comes from the fragment and leaves the address bar at once, so it never reaches a server log or a
// referrer; it travels only in the JSON body of the two requests.
import { adminApi } from '../admin.js';

export const INCOMPLETE = 'This link is incomplete. Open it straight from the email.';

function start() {
  const $ = (id) => document.getElementById(id);
  const token = location.hash.replace(/^#/, '');
  history.replaceState(null, '', location.pathname);
  const line = $('reset-for');
  const fields = $('reset-fields');
  const error = $('reset-error');
  const fail = (message) => {
    error.textContent = message;
    error.hidden = false;
  };
  if (!token) {
    line.hidden = true;
    fail(INCOMPLETE);
    return;
  }
  (async () => {
    try {
      const answer = await adminApi(null, 'POST', '/reset-link', { token, check: true });
      line.textContent = `For ${answer.email ?? ''}`;
      fields.hidden = false;
      $('reset-new').focus();
    } catch (e) {
      line.hidden = true;
      fail(e?.message || 'Something went wrong.');
    }
  })();
  $('reset-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    error.hidden = true;
    const first = $('reset-new');
    const second = $('reset-again');
    if (first.value !== second.value) {
      fail('The two passwords are different.');
      return;
    }
    const save = $('reset-save');
    save.disabled = true;
    try {
      await adminApi(null, 'POST', '/reset-link', { token, new: first.value });
      first.value = '';
      second.value = '';
      fields.hidden = true;
      line.hidden = true;
      $('reset-done').hidden = false;
    } catch (e) {
      fail(e?.message || 'Something went wrong.');
    } finally {
      save.disabled = false;
    }
  });
}

if (globalThis.document?.body?.classList?.contains('staff-reset')) start();
