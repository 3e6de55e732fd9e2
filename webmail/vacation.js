// The out-of-office reply of a hosted account: the Settings section with its dates, subject,
// message and contacts-only choice, and the banner above the message list while the reply is on or
// scheduled. The text and dates live in the account's `VacationResponse`; whether the reply runs is
// the switch in the managed Sieve script, both saved through the rules store `core`.
import { $, el } from './ui.js';

const MAX_SUBJECT = 200;
const DEFAULT_SUBJECT = 'Out of office';

const pad = (n) => String(n).padStart(2, '0');

// A date field's value (a local day) as UTC text: the day's start, or 23:59:59 of it.
export function dateToUtc(value, endOfDay = false) {
  const m = /^(\d{1,6})-(\d{1,2})-(\d{1,2})$/.exec(String(value ?? '').trim());
  if (!m) return null;
  const [year, month, day] = m.slice(1).map(Number);
  if (!year || !month || !day) return null;
  const date = endOfDay ? new Date(year, month - 1, day, 23, 59, 59) : new Date(year, month - 1, day, 0, 0, 0);
  if (Number.isNaN(date.getTime())) return null;
  return date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// The local day of a UTC instant as YYYY-MM-DD, or empty text.
export function utcToDate(iso) {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function dayText(date, now) {
  const options = { day: 'numeric', month: 'short' };
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return date.toLocaleDateString('en-GB', options);
}

const instant = (iso) => {
  if (!iso) return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
};

// The banner's state and text, or null when the reply is off.
export function vacationStatus({ on, fromDate, toDate } = {}, now = new Date()) {
  if (!on) return null;
  const from = instant(fromDate);
  const to = instant(toDate);
  if (to && to < now) return { state: 'ended', text: '' };
  if (from && from > now) {
    const until = to ? ` and runs until ${dayText(to, now)}` : '';
    return { state: 'scheduled', text: `Out of office starts ${dayText(from, now)}${until}.` };
  }
  return { state: 'on', text: `Out of office is on${to ? ` until ${dayText(to, now)}` : ''}.` };
}

export function vacationProblems({ on, subject, text, fromDate, toDate } = {}, now = new Date()) {
  if (!on) return [];
  const problems = [];
  if (String(text ?? '').trim() === '') problems.push('Write the message people will get.');
  if (String(subject ?? '').length > MAX_SUBJECT) problems.push('Make the subject shorter.');
  const from = instant(fromDate);
  const to = instant(toDate);
  if (from && to && to < from) problems.push('The last day is before the first day.');
  if (to && to < now) problems.push('The last day has already passed.');
  return problems;
}

export function setupVacation({ core, settings, guarded, toast }) {
  const banner = el('div', { id: 'ooo-banner', class: 'ooo-banner', role: 'status' });
  banner.hidden = true;
  const list = $('list');
  list?.prepend(banner);

  function drawBanner() {
    const record = core.vacation() ?? {};
    const status = core.supported()
      ? vacationStatus({ on: core.meta().vacation.on, fromDate: record.fromDate, toDate: record.toDate })
      : null;
    if (!status || status.state === 'ended') {
      banner.hidden = true;
      document.body.classList.remove('ooo-on');
      return;
    }
    banner.className = `ooo-banner ${status.state}`;
    const edit = el('button', { type: 'button', class: 'btn btn-ghost ooo-btn' }, 'Edit');
    edit.addEventListener('click', () => settings.open?.('vacation'));
    const off = el('button', { type: 'button', class: 'btn btn-primary ooo-btn' }, 'Turn off');
    off.addEventListener('click', () => guarded(async () => {
      const meta = core.meta();
      meta.vacation.on = false;
      await core.save(meta, {});
      toast('Out of office is off');
    }));
    banner.replaceChildren(el('span', { class: 'ooo-dot', 'aria-hidden': 'true' }), el('span', { class: 'ooo-text' }, status.text), edit, off);
    banner.hidden = false;
    document.body.classList.add('ooo-on');
  }

  function render(panel) {
    if (!core.loaded()) {
      panel.append(el('p', { class: 'hint' }, 'Loading…'));
      core.reload().catch(() => {});
      return;
    }
    const meta = core.meta();
    const record = core.vacation() ?? {};
    if (core.paused()) panel.append(el('p', { class: 'set-warn' }, 'Another app switched your Pelora rules off. Saving here switches them back on.'));
    const on = el('input', { type: 'checkbox', role: 'switch', id: 'ooo-on', class: 'set-switch' });
    on.checked = meta.vacation.on;
    const from = el('input', { type: 'date', id: 'ooo-from' });
    from.value = utcToDate(record.fromDate);
    const to = el('input', { type: 'date', id: 'ooo-to' });
    to.value = utcToDate(record.toDate);
    const subject = el('input', { type: 'text', id: 'ooo-subject', maxlength: String(MAX_SUBJECT), placeholder: DEFAULT_SUBJECT });
    subject.value = record.subject || DEFAULT_SUBJECT;
    const text = el('textarea', {
      id: 'ooo-text', rows: '6',
      placeholder: "Thanks for your email. I'm away until …, with limited access to email. For urgent matters, please contact …",
    });
    text.value = record.textBody ?? '';
    const contacts = el('input', { type: 'checkbox', id: 'ooo-contacts' });
    contacts.checked = meta.vacation.contactsOnly;
    const error = el('p', { class: 'error', role: 'alert' });
    error.hidden = true;
    const save = el('button', { type: 'submit', class: 'btn btn-primary' }, 'Save');
    const form = el('form', { class: 'set-form', novalidate: '' },
      el('label', { class: 'set-row', for: 'ooo-on' },
        el('span', { class: 'set-row-text' }, el('strong', {}, 'Send an automatic reply'),
          el('span', { class: 'hint' }, 'While it is on, people who email you get the message below, at most once every few days each.')),
        on),
      el('div', { class: 'set-grid2' },
        el('label', { class: 'set-field' }, el('span', {}, 'First day (optional)'), from),
        el('label', { class: 'set-field' }, el('span', {}, 'Last day (optional)'), to)),
      el('label', { class: 'set-field' }, el('span', {}, 'Subject'), subject),
      el('label', { class: 'set-field' }, el('span', {}, 'Message'), text),
      el('label', { class: 'check set-check' }, contacts, el('span', {}, 'Only reply to people in my contacts')),
      el('p', { class: 'hint' }, 'Mailing lists, newsletters and blocked senders never get the reply. With dates set, it starts and stops by itself.'),
      error,
      el('div', { class: 'set-actions' }, save));
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const wish = {
        on: on.checked, subject: subject.value.trim(), text: text.value,
        fromDate: dateToUtc(from.value), toDate: dateToUtc(to.value, true),
      };
      const problems = vacationProblems(wish);
      if (problems.length) {
        error.textContent = problems.join(' ');
        error.hidden = false;
        return;
      }
      error.hidden = true;
      save.disabled = true;
      try {
        await guarded(async () => {
          const next = core.meta();
          next.vacation = { on: wish.on, contactsOnly: contacts.checked };
          await core.save(next, {
            subject: wish.subject || DEFAULT_SUBJECT, textBody: wish.text, htmlBody: null,
            fromDate: wish.fromDate, toDate: wish.toDate,
          });
          toast(wish.on ? 'Out of office is on' : 'Out of office saved (off)');
        });
      } finally {
        save.disabled = false;
      }
    });
    panel.append(form);
  }

  settings.addSection({ id: 'vacation', title: 'Out of office', hidden: () => !core.supported(), render });
  core.onChange(() => {
    drawBanner();
    settings.refresh('vacation');
  });
  return { drawBanner };
}

// What the set-up reads of the context the feature set-up gives it.
setupVacation.needs = ['core', 'settings', 'guarded', 'toast'];
