// Rules and blocked senders of a hosted account: two Settings sections and the reader's Block
// sender button with its dialog. Both are saved as the managed Sieve script through the rules store
// `core`, so they apply on the server, on every device and while the program is closed.
import { $, el } from './ui.js';
import { MAX_BLOCKED, MAX_RULES, newRuleId, normaliseBlocked, ruleProblems } from './sieve.js';
import { MAIL_DOMAIN } from './client.js';

export const FIELD_LABELS = { from: 'From', to: 'To or Cc', subject: 'Subject' };
export const ACTION_LABELS = { move: 'Move to folder', label: 'Add label', read: 'Mark as read', forward: 'Forward to' };

// Domains shared by many unrelated people: blocking the whole domain would block strangers.
export const SHARED_DOMAINS = new Set([
  'gmail.com', 'googlemail.com',
  'yahoo.com', 'ymail.com',
  'outlook.com', 'hotmail.com', 'live.com', 'msn.com',
  'icloud.com', 'me.com',
  'aol.com',
  'proton.me', 'protonmail.com',
  'gmx.com',
  'zoho.com',
  'yandex.com',
  'mail.com',
  MAIL_DOMAIN,
]);

const EXAMPLE_ADDRESS = 'news@shop.example';
const EXAMPLE_DOMAIN = 'shop.example';
const EXAMPLE_SENDER = 'boss@company.example';
const EXAMPLE_FORWARD = 'me@elsewhere.example';

export function canBlockDomain(address) {
  const text = String(address ?? '');
  const at = text.indexOf('@');
  if (at < 0) return false;
  const domain = text.slice(at + 1).toLowerCase();
  return domain !== '' && !SHARED_DOMAINS.has(domain);
}

export function describeRule(rule, { mailboxName, labelName } = {}) {
  const field = FIELD_LABELS[rule?.field] ?? String(rule?.field ?? '');
  let target;
  if (rule?.action === 'move') target = `move to ${mailboxName?.(rule.target) ?? 'a folder that no longer exists'}`;
  else if (rule?.action === 'label') target = `label ${labelName?.(rule.target) ?? '(deleted label)'}`;
  else if (rule?.action === 'read') target = 'mark as read';
  else target = `forward to ${rule?.target ?? ''}`;
  return `${field} contains “${rule?.value ?? ''}” → ${target}`;
}

export function addBlocked(list, entry) {
  const value = normaliseBlocked(entry);
  if (!value || list.includes(value)) return list;
  return [...list, value].slice(0, MAX_BLOCKED);
}

// The problems of a rule from the form, beyond those of the rule itself.
export function formProblems(rule, rules, editingId, sets) {
  const problems = ruleProblems(rule, sets);
  if (rule.action === 'forward' && rules.some((r) => r.id !== rule.id && r.action === 'forward' && r.enabled !== false)) {
    problems.push('You can have one forwarding rule. Change the one you have instead.');
  }
  if (!editingId && rules.length >= MAX_RULES) problems.push('You can have up to 100 rules.');
  return problems;
}

const withoutAt = (entry) => entry.replace(/^@/, '');
export const BLOCKED_FULL = `You can block up to ${MAX_BLOCKED} senders. Unblock one to block another.`;

export function setupRules({ core, settings, guarded, toast, ask, junkMessage }) {
  let editing = null;
  let shown = null;
  let blockFor = null;

  async function saveWith(change, message) {
    await guarded(async () => {
      const meta = core.meta();
      change(meta);
      await core.save(meta);
      toast(message);
    });
  }

  function mailboxName(id) {
    return core.mailboxes().find((m) => m.id === id)?.name;
  }
  function labelName(id) {
    return core.labelList().find((l) => l.id === id)?.name;
  }

  function loading(panel) {
    if (core.loaded()) return false;
    panel.append(el('p', { class: 'hint' }, 'Loading…'));
    core.reload().catch(() => {});
    return true;
  }

  function renderRules(panel) {
    if (loading(panel)) return;
    const folders = core.mailboxes().filter((m) => m.role !== 'drafts' && m.role !== 'sent');
    const labels = core.labelList();
    const rules = core.meta().rules;
    if (core.paused()) panel.append(el('p', { class: 'set-warn' }, 'Another app switched your Pelora rules off. Save any change to switch them back on.'));
    panel.append(el('p', { class: 'hint' }, 'Rules sort new mail as it arrives, even when Pelora Mail is closed. Every rule that matches is applied, top to bottom.'));

    const items = rules.map((rule) => {
      const sentence = describeRule(rule, { mailboxName, labelName });
      const on = rule.enabled !== false;
      const sw = el('input', { type: 'checkbox', role: 'switch', class: 'set-switch sm', 'aria-label': `Rule on: ${sentence}` });
      sw.checked = on;
      sw.addEventListener('change', () => saveWith((meta) => {
        meta.rules = meta.rules.map((r) => (r.id === rule.id ? { ...r, enabled: sw.checked } : r));
      }, sw.checked ? 'Rule on' : 'Rule off'));
      const edit = el('button', { type: 'button', class: 'btn btn-ghost sm' }, 'Edit');
      edit.addEventListener('click', () => {
        editing = rule.id;
        settings.refresh('rules');
      });
      const del = el('button', { type: 'button', class: 'btn btn-ghost sm danger', 'aria-label': 'Delete rule' }, 'Delete');
      del.addEventListener('click', () => {
        if (!ask('Delete this rule?')) return;
        saveWith((meta) => {
          meta.rules = meta.rules.filter((r) => r.id !== rule.id);
        }, 'Rule deleted');
      });
      return el('li', { class: on ? 'set-item' : 'set-item off' },
        el('span', { class: 'set-item-toggle', title: on ? 'On' : 'Off' }, sw),
        el('span', { class: 'set-item-text' }, sentence), edit, del);
    });
    panel.append(el('ul', { class: 'set-list', 'aria-label': 'Your rules' },
      ...(items.length ? items : [el('li', { class: 'set-empty' }, 'No rules yet. Make one below.')])));

    const current = rules.find((r) => r.id === editing) ?? null;
    if (!current) editing = null;
    const draft = current ?? { field: 'from', value: '', action: 'move', target: '' };
    const field = el('select', { 'aria-label': 'When' },
      ...Object.entries(FIELD_LABELS).map(([value, text]) => el('option', { value }, text)));
    field.value = draft.field;
    const value = el('input', { type: 'text', maxlength: '200', 'aria-label': 'Contains', placeholder: `contains… e.g. ${EXAMPLE_SENDER}` });
    value.value = draft.value ?? '';
    const action = el('select', { 'aria-label': 'Then' },
      ...Object.entries(ACTION_LABELS).map(([v, text]) => el('option', { value: v }, text)));
    action.value = draft.action;
    const target = el('span', { class: 'rule-target' });
    let control = null;
    const drawTarget = (initial) => {
      const kind = action.value;
      if (kind === 'move') {
        control = el('select', { 'aria-label': 'Folder' }, el('option', { value: '' }, 'Choose a folder'),
          ...folders.map((m) => el('option', { value: m.id }, m.name)));
      } else if (kind === 'label') {
        control = el('select', { 'aria-label': 'Label' }, el('option', { value: '' }, labels.length ? 'Choose a label' : 'No labels yet'),
          ...labels.map((l) => el('option', { value: l.id }, l.name)));
      } else if (kind === 'forward') {
        control = el('input', { type: 'email', 'aria-label': 'Forward to', placeholder: EXAMPLE_FORWARD });
      } else {
        control = null;
      }
      if (control && initial !== undefined) control.value = initial;
      target.replaceChildren(...(control ? [control] : []));
    };
    drawTarget(draft.target ?? '');
    action.addEventListener('change', () => drawTarget());
    const error = el('p', { class: 'error', role: 'alert' });
    error.hidden = true;
    const submit = el('button', { type: 'submit', class: 'btn btn-primary' }, current ? 'Save rule' : 'Add rule');
    const actions = el('div', { class: 'set-actions' }, submit);
    if (current) {
      const cancel = el('button', { type: 'button', class: 'btn btn-ghost' }, 'Cancel');
      cancel.addEventListener('click', () => {
        editing = null;
        settings.refresh('rules');
      });
      actions.append(cancel);
    }
    const form = el('form', { class: 'set-form rule-form', novalidate: '' },
      el('h3', {}, current ? 'Edit rule' : 'New rule'),
      el('div', { class: 'rule-line' }, el('span', { class: 'rule-word' }, 'If'), field, el('span', { class: 'rule-word' }, 'contains'), value),
      el('div', { class: 'rule-line' }, el('span', { class: 'rule-word' }, 'Then'), action, target),
      error, actions);
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const kind = action.value;
      const rule = {
        id: current?.id ?? newRuleId(),
        enabled: true,
        field: field.value,
        value: value.value.trim(),
        action: kind,
        target: kind === 'read' ? '' : String(control?.value ?? '').trim(),
      };
      const problems = formProblems(rule, rules, editing, {
        mailboxIds: new Set(folders.map((m) => m.id)), labelIds: new Set(labels.map((l) => l.id)),
      });
      if (problems.length) {
        error.textContent = problems.join(' ');
        error.hidden = false;
        return;
      }
      submit.disabled = true;
      const wasEditing = Boolean(current);
      await saveWith((meta) => {
        if (wasEditing) meta.rules = meta.rules.map((r) => (r.id === rule.id ? { ...rule, enabled: r.enabled !== false } : r));
        else meta.rules = [...meta.rules, rule];
      }, wasEditing ? 'Rule saved' : 'Rule added');
      editing = null;
      submit.disabled = false;
      settings.refresh('rules');
    });
    panel.append(form);
  }

  function renderBlocked(panel) {
    if (loading(panel)) return;
    const blocked = core.meta().blocked;
    panel.append(el('p', { class: 'hint' }, 'Mail from these addresses and domains goes straight to Junk Mail. They are not told, and they never get your out-of-office reply.'));
    const items = blocked.map((entry) => {
      const unblock = el('button', { type: 'button', class: 'btn btn-ghost sm', 'aria-label': `Unblock ${entry}` }, 'Unblock');
      unblock.addEventListener('click', () => saveWith((meta) => {
        meta.blocked = meta.blocked.filter((b) => b !== entry);
      }, `Unblocked ${withoutAt(entry)}`));
      return el('li', { class: 'set-item' },
        el('span', { class: 'set-item-text' }, entry.startsWith('@') ? `Everyone at ${entry.slice(1)}` : entry), unblock);
    });
    panel.append(el('ul', { class: 'set-list', 'aria-label': 'Blocked senders' },
      ...(items.length ? items : [el('li', { class: 'set-empty' }, 'Nobody is blocked.')])));
    const input = el('input', { type: 'text', 'aria-label': 'Address or domain to block', placeholder: `${EXAMPLE_ADDRESS} or ${EXAMPLE_DOMAIN}` });
    const error = el('p', { class: 'error', role: 'alert' });
    error.hidden = true;
    const form = el('form', { class: 'set-inline', novalidate: '' }, input, el('button', { type: 'submit', class: 'btn btn-primary' }, 'Block'));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const entry = normaliseBlocked(input.value);
      if (!entry) {
        error.textContent = `Type an email address (${EXAMPLE_ADDRESS}) or a domain (${EXAMPLE_DOMAIN}).`;
        error.hidden = false;
        return;
      }
      error.hidden = true;
      if (blocked.includes(entry)) {
        toast('Already blocked');
        return;
      }
      if (blocked.length >= MAX_BLOCKED) {
        error.textContent = BLOCKED_FULL;
        error.hidden = false;
        return;
      }
      saveWith((meta) => {
        meta.blocked = addBlocked(meta.blocked, entry);
      }, `Blocked ${withoutAt(entry)}`);
    });
    panel.append(form, error);
  }

  settings.addSection({ id: 'rules', title: 'Rules', hidden: () => !core.supported(), render: renderRules });
  settings.addSection({ id: 'blocked', title: 'Blocked senders', hidden: () => !core.supported(), render: renderBlocked });
  core.onChange(() => {
    settings.refresh('rules');
    settings.refresh('blocked');
  });

  // Block sender from the reader.
  const button = el('button', { id: 'block-btn', type: 'button', class: 'icon-btn block-btn', title: 'Block sender', 'aria-label': 'Block sender' });
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  for (const [k, v] of Object.entries({ viewBox: '0 0 24 24', width: '20', height: '20', fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'aria-hidden': 'true' })) svg.setAttribute(k, v);
  for (const [tag, attrs] of [['circle', { cx: '12', cy: '12', r: '9' }], ['path', { d: 'M5.6 5.6l12.8 12.8' }]]) {
    const part = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (const [k, v] of Object.entries(attrs)) part.setAttribute(k, v);
    svg.append(part);
  }
  button.append(svg);
  button.hidden = true;
  $('spam-btn')?.after(button);

  const text = el('p', { id: 'block-text' });
  const byAddress = el('button', { id: 'block-addr', type: 'button', class: 'btn btn-primary' }, 'Block address');
  const byDomain = el('button', { id: 'block-domain', type: 'button', class: 'btn btn-ghost' });
  const cancel = el('button', { type: 'button', class: 'btn btn-ghost' }, 'Cancel');
  const dialog = el('dialog', { id: 'block-dialog', class: 'compose adm-dialog', 'aria-labelledby': 'block-title' },
    el('h2', { id: 'block-title' }, 'Block sender'), text, el('div', { class: 'compose-foot block-foot' }, byAddress, byDomain, cancel));
  document.body.append(dialog);
  cancel.addEventListener('click', () => dialog.close());

  const fromOf = (email) => String(email?.from?.[0]?.email ?? '').trim().toLowerCase();

  button.addEventListener('click', () => {
    const email = shown;
    const address = fromOf(email);
    if (!address) return;
    const domain = address.slice(address.indexOf('@') + 1);
    blockFor = { email, address, domain };
    text.textContent = `New mail from ${address} will go straight to Junk Mail. This message moves there too. You can unblock them in Settings → Blocked senders.`;
    byDomain.textContent = `Block all of ${domain}`;
    byDomain.hidden = !canBlockDomain(address);
    dialog.showModal();
  });

  function block(entry) {
    const target = blockFor;
    dialog.close();
    if (!target) return;
    guarded(async () => {
      if (!core.loaded()) await core.reload();
      const meta = core.meta();
      if (!meta.blocked.includes(entry) && meta.blocked.length >= MAX_BLOCKED) {
        toast(BLOCKED_FULL);
        return;
      }
      meta.blocked = addBlocked(meta.blocked, entry);
      await core.save(meta);
      await junkMessage(target.email);
      toast(`Blocked ${withoutAt(entry)}`);
    });
  }
  byAddress.addEventListener('click', () => blockFor && block(blockFor.address));
  byDomain.addEventListener('click', () => blockFor && block(`@${blockFor.domain}`));

  function onRender(email, { own = () => false, inJunk = false } = {}) {
    shown = email ?? null;
    const address = fromOf(email);
    button.hidden = !core.supported() || !address || own(address) || inJunk;
  }

  return { onRender };
}

// What the set-up reads of the context the feature set-up gives it.
setupRules.needs = ['core', 'settings', 'guarded', 'toast', 'ask', 'junkMessage'];
