// Account recovery: the Settings section where a user of the hosted service keeps up to three
// recovery addresses and one recovery phone. Each is confirmed by a 6-digit code sent to it, and
// every change by the current password; the service sends the codes and tells the mailbox and the
// recovery addresses of every change. Password fields are emptied after each submit.
import { el } from './ui.js';

const HINT = 'Forgot your password? We send a one-time reset link to these. Use addresses and a phone only you can open.';
const ADMIN_ONLY = 'Your account\'s password can only be reset by an administrator. You can still keep recovery options here.';
const PHONE_HINT = 'Kenyan mobile numbers (07.. or 01..) for now. We tell your mailbox and your recovery emails whenever these change.';

// The code box's line: "It works for 5 more minutes." (and the spam hint for an address).
export function codeLine(pending) {
  const n = Number(pending?.minutesLeft) || 0;
  let text = `It works for ${n} more ${n === 1 ? 'minute' : 'minutes'}.`;
  if (pending?.kind === 'email') text += ' Check the spam folder too.';
  return text;
}

// A verify failure after which the options are loaded again (the code is gone).
export const reloadAfter = (message) => /expired|new one/i.test(String(message ?? ''));

// What the e-mail part offers below its list: the code box, the open form, the add button, or nothing.
export function emailOffer(options, openForm) {
  if (options?.pending?.kind === 'email') return 'code';
  if (openForm === 'email') return 'form';
  const kept = options?.emails?.length ?? 0;
  if (kept >= (options?.maxEmails ?? 3)) return null;
  return kept ? 'Add another email' : 'Add a recovery email';
}

export function phoneOffer(options, openForm) {
  if (options?.pending?.kind === 'phone') return 'code';
  if (openForm === 'phone') return 'form';
  if (!options?.smsEnabled) return 'no-sms';
  return options?.phone ? 'Change phone' : 'Add a recovery phone';
}

export function setupRecovery({ settings, api, external, toast }) {
  if (!settings?.addSection) return undefined;
  let options = null;
  let failure = '';
  let openForm = null;
  let busy = false;
  let panel = null;

  // One request at a time: while one runs, another submit sends nothing.
  async function run(fn) {
    if (busy) return undefined;
    busy = true;
    try {
      return await fn();
    } finally {
      busy = false;
    }
  }

  function load() {
    api('GET', '/me/recovery').then((answer) => {
      options = answer;
      failure = '';
    }, (error) => {
      failure = error?.message || 'Something went wrong.';
    }).then(() => {
      if (panel?.isConnected) draw();
    });
  }

  function render(target) {
    panel = target;
    options = null;
    openForm = null;
    // Showing the section again tries a failed load again.
    failure = '';
    load();
    draw();
  }

  const errorLine = () => {
    const line = el('p', { class: 'rc-error', role: 'alert' });
    line.hidden = true;
    return line;
  };
  const showError = (line, error) => {
    line.textContent = error?.message || 'Something went wrong.';
    line.hidden = false;
  };

  function addForm(kind) {
    const value = kind === 'email'
      ? el('input', { type: 'email', autocomplete: 'email', placeholder: 'amina.personal@gmail.com', required: '' })
      : el('input', { type: 'tel', autocomplete: 'tel', inputmode: 'tel', placeholder: '07XX XXX XXX', required: '' });
    const current = el('input', { type: 'password', autocomplete: 'current-password', required: '' });
    const error = errorLine();
    const cancel = el('button', { type: 'button', class: 'btn btn-ghost sm' }, 'Cancel');
    const form = el('form', { class: 'rc-add' },
      el('label', { class: 'rc-field' }, kind === 'email' ? 'Recovery email (outside this mailbox)' : 'Mobile number', value),
      el('label', { class: 'rc-field' }, 'Your current password', current),
      el('div', { class: 'rc-actions' }, el('button', { type: 'submit', class: 'btn btn-primary sm' }, 'Send code'), cancel), error);
    cancel.addEventListener('click', () => {
      openForm = null;
      draw();
    });
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      run(async () => {
        const password = current.value;
        current.value = '';
        try {
          options = await api('POST', '/me/recovery/add', { kind, value: value.value, current: password });
          openForm = null;
          draw();
          panel?.querySelector('.rc-code')?.focus();
        } catch (e) {
          showError(error, e);
        }
      });
    });
    queueMicrotask(() => value.focus());
    return form;
  }

  function codeBox(pending) {
    const code = el('input', {
      class: 'rc-code', type: 'text', inputmode: 'numeric', autocomplete: 'one-time-code', maxlength: '7',
      pattern: '[0-9 ]*', required: '', 'aria-label': '6-digit code',
    });
    const error = errorLine();
    const cancel = el('button', { type: 'button', class: 'btn btn-ghost sm' }, 'Cancel');
    const form = el('form', { class: 'rc-pending' },
      el('p', {}, el('strong', {}, `Enter the code we sent to ${pending.value}`), el('br'), codeLine(pending)),
      el('div', { class: 'rc-confirm' }, code, el('button', { type: 'submit', class: 'btn btn-primary sm' }, 'Verify'), cancel, error));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      run(async () => {
        try {
          options = await api('POST', '/me/recovery/verify', { code: code.value });
          toast(pending.kind === 'email' ? 'Recovery email added' : 'Recovery phone saved');
          draw();
        } catch (e) {
          showError(error, e);
          if (reloadAfter(e?.message)) {
            try {
              options = await api('GET', '/me/recovery');
            } catch {
              // The failure shown is what the user needs now.
            }
          }
        }
      });
    });
    cancel.addEventListener('click', () => run(async () => {
      try {
        options = await api('POST', '/me/recovery/cancel', {});
      } catch {
        // Ignored: the code runs out by itself.
      }
      draw();
    }));
    return form;
  }

  function removable(kind, value, label) {
    const item = el('li', { class: 'rc-item' },
      el('span', { class: 'rc-value' }, value, el('span', { class: 'rc-ok-mark' }, 'Verified')));
    const remove = el('button', { type: 'button', class: 'btn btn-ghost sm', 'aria-label': label }, 'Remove');
    item.append(remove);
    remove.addEventListener('click', () => {
      if (item.querySelector('form')) return;
      const current = el('input', { type: 'password', autocomplete: 'current-password', required: '', 'aria-label': 'Current password', placeholder: 'Current password' });
      const error = errorLine();
      const cancel = el('button', { type: 'button', class: 'btn btn-ghost sm' }, 'Cancel');
      const form = el('form', { class: 'rc-confirm' }, current, el('button', { type: 'submit', class: 'btn sm danger' }, 'Remove'), cancel, error);
      cancel.addEventListener('click', () => form.remove());
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        run(async () => {
          const password = current.value;
          current.value = '';
          try {
            options = await api('POST', '/me/recovery/remove', kind === 'email' ? { kind, value, current: password } : { kind, current: password });
            toast('Removed');
            draw();
          } catch (e) {
            showError(error, e);
          }
        });
      });
      item.append(form);
      current.focus();
    });
    return item;
  }

  function offer(kind, what) {
    if (what === null) return null;
    if (what === 'code') return codeBox(options.pending);
    if (what === 'form') return addForm(kind);
    if (what === 'no-sms') return el('p', { class: 'hint' }, 'Text messages aren\'t available yet. Add a recovery email for now.');
    const button = el('button', { type: 'button', class: 'btn btn-ghost sm rc-add-btn' }, what);
    button.addEventListener('click', () => {
      openForm = kind;
      draw();
    });
    return el('div', { class: 'rc-actions' }, button);
  }

  function draw() {
    if (!panel) return;
    const out = [el('div', { class: 'rc-intro' }, el('h3', {}, 'Account recovery'), el('p', { class: 'hint' }, HINT))];
    if (!options) {
      out.push(el('p', { class: failure ? 'rc-error' : 'hint' }, failure || 'Loading…'));
      panel.replaceChildren(...out);
      return;
    }
    if (options.adminOnly) out.push(el('p', { class: 'rc-note' }, ADMIN_ONLY));
    const emails = options.emails ?? [];
    out.push(el('h4', {}, 'Recovery email addresses'));
    out.push(emails.length
      ? el('ul', { class: 'rc-list' }, ...emails.map((e) => removable('email', e, `Remove ${e}`)))
      : el('p', { class: 'rc-empty hint' }, 'None yet.'));
    out.push(offer('email', emailOffer(options, openForm)));
    out.push(el('h4', {}, 'Recovery phone'));
    out.push(options.phone
      ? el('ul', { class: 'rc-list' }, removable('phone', options.phone, 'Remove the recovery phone'))
      : el('p', { class: 'rc-empty hint' }, 'None yet.'));
    out.push(offer('phone', phoneOffer(options, openForm)));
    out.push(el('p', { class: 'hint' }, PHONE_HINT));
    panel.replaceChildren(...out.filter(Boolean));
  }

  settings.addSection({ id: 'recovery', title: 'Account recovery', hidden: () => Boolean(external()), render });
  return undefined;
}

// What the set-up reads of the page context it receives.
setupRecovery.needs = ['settings', 'api', 'external', 'toast'];
