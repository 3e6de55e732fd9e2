// Message recall: the "Recall…" item of the reader's More menu and of conversation cards, the recall
// dialog (the service removes colleagues' copies; everyone else can get a correction, sent from the
// user's own account), and the console's "Allow recall" card. The rules live in recall-core.js.
import { el, toast as showToast } from './ui.js';
import {
  RECALL_MINUTES, actionLabel, canRecall, correctionMessages, correctionRecipients, localPreview, removable,
  sentLine, statusPill, summary, whereText, windowText,
} from './recall-core.js';

const LATE_LABEL = 'Recall (only within 1 hour)';
const ONLY_YOU = 'This message was sent only to you';
const PLACEHOLDER = 'For example: Please ignore my earlier email — the correct figure is 3 Gbps, not 30.';
const RISK = 'Copies already downloaded by another mail app (IMAP or POP), forwarded, or shown in a phone notification can’t be pulled back. Each recipient gets a short note that you recalled a message.';
const OFF_NOTE = 'Your company administrator hasn’t turned on recall, so copies can’t be removed from mailboxes. You can still send a correction.';

const sentTime = (email) => email?.sentAt || email?.receivedAt;

// Labels a menu item for a message by the recall window.
function labelItem(item, email, now = Date.now()) {
  const inWindow = canRecall(sentTime(email), now, RECALL_MINUTES);
  item.textContent = inWindow ? 'Recall…' : LATE_LABEL;
  item.disabled = !inWindow;
  item.title = windowText();
}

export function setupRecall(ctx) {
  const { jmap, api, isSent, openAsDraft, sendCorrection, guarded } = ctx;
  const toast = ctx.toast ?? showToast;
  let current = null;

  const applies = (email) => Boolean(email) && Boolean(jmap()) && !jmap().external && Boolean(isSent?.(email));

  // The item of the reader's More menu, or, without that menu, a More button of the module's own.
  const item = el('button', { id: 'msg-more-recall', type: 'button', role: 'menuitem', class: 'rc-menu-item' }, 'Recall…');
  item.hidden = true;
  let ownButton = null;
  let ownMenu = null;
  const readerMenu = document.getElementById('msg-more-menu');
  if (readerMenu) readerMenu.append(item);
  else {
    ownButton = el('button', {
      id: 'rc-more-btn', type: 'button', class: 'btn rc-more', 'aria-label': 'More actions', title: 'More actions',
      'aria-haspopup': 'menu', 'aria-expanded': 'false',
    }, '⋯');
    ownButton.hidden = true;
    ownMenu = el('div', { id: 'rc-more-menu', class: 'rc-menu', role: 'menu' }, item);
    ownMenu.hidden = true;
    const wrap = el('span', { class: 'rc-more-wrap' }, ownButton, ownMenu);
    const del = document.getElementById('delete-btn');
    del?.parentElement?.insertBefore(wrap, del);
    ownButton.addEventListener('click', (event) => {
      event.stopPropagation();
      setOwnMenu(ownMenu.hidden);
    });
    document.addEventListener('click', (event) => {
      if (!ownMenu.hidden && !wrap.contains(event.target)) setOwnMenu(false);
    });
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || ownMenu.hidden) return;
      setOwnMenu(false);
      ownButton.focus();
    });
  }
  item.hidden = true;

  function setOwnMenu(open) {
    if (!ownMenu) return;
    ownMenu.hidden = !open;
    ownButton.setAttribute('aria-expanded', String(open));
  }

  function closeMenus() {
    setOwnMenu(false);
    if (readerMenu) {
      readerMenu.hidden = true;
      document.getElementById('msg-more-btn')?.setAttribute('aria-expanded', 'false');
    }
  }

  function update(email) {
    current = email ?? null;
    setOwnMenu(false);
    const show = applies(current);
    item.hidden = !show;
    if (ownButton) ownButton.hidden = !show;
    if (show) labelItem(item, current);
  }

  item.addEventListener('click', () => {
    closeMenus();
    if (current && !item.disabled) open(current);
  });
  // The label follows the clock while the message stays open.
  document.getElementById('msg-more-btn')?.addEventListener('click', () => {
    if (current && !item.hidden) labelItem(item, current);
  });

  function cardItem(email, close) {
    if (!applies(email)) return null;
    const button = el('button', { type: 'button', role: 'menuitem', class: 'rc-menu-item' });
    labelItem(button, email);
    button.addEventListener('click', () => {
      close?.();
      guarded(async () => {
        const full = await jmap().getEmail(email.id);
        if (full) open(full);
      });
    });
    return button;
  }

  // --- the dialog ---

  function open(email = current) {
    if (!email) return;
    const subject = email.subject || '(no subject)';
    const title = el('h2', { class: 'rc-title', id: 'rc-title' }, `Recall “${subject}”?`);
    const sub = el('p', { class: 'rc-sub' });
    const rowsBox = el('div', { class: 'rc-rows', role: 'list' }, el('p', { class: 'rc-loading' }, 'Checking each mailbox…'));
    const note = el('p', { class: 'rc-note', role: 'status' });
    note.hidden = true;
    const text = el('textarea', { id: 'rc-text', class: 'rc-text', rows: '3', placeholder: PLACEHOLDER });
    const label = el('label', { class: 'rc-label', for: 'rc-text' }, 'Correction for outside recipients (optional)');
    label.hidden = true;
    text.hidden = true;
    const reopen = el('input', { type: 'checkbox' });
    reopen.checked = true;
    const check = el('label', { class: 'rc-check' }, reopen, ' Open the original as a new draft so I can fix and resend');
    const risk = el('p', { class: 'rc-risk' }, RISK);
    const cancel = el('button', { type: 'button', class: 'btn' }, 'Cancel');
    const go = el('button', { type: 'button', class: 'btn rc-go btn-primary' }, 'Recall');
    go.disabled = true;
    const dialog = el('dialog', { class: 'rc-dialog', 'aria-labelledby': 'rc-title' },
      title, sub, rowsBox, note, label, text, check, risk, el('div', { class: 'rc-foot' }, cancel, go));
    document.body.append(dialog);
    dialog.addEventListener('close', () => dialog.remove());
    cancel.addEventListener('click', () => dialog.close());
    dialog.showModal();

    let preview = null;
    let rows = [];
    let corrected = false;
    let finished = false;
    let failureNote = '';

    const others = () => rows.filter((r) => r.status !== 'self');

    function drawRows() {
      const flags = { correctionSent: corrected, enabled: preview?.enabled !== false, tooOld: Boolean(preview?.tooOld) };
      rowsBox.replaceChildren(...rows.map((row) => {
        const pill = statusPill(row.status, flags);
        const local = String(row.email).split('@')[0];
        return el('div', { class: 'rc-row', role: 'listitem' },
          el('div', { class: 'rc-who' }, el('strong', {}, row.name || local), el('small', {}, `${row.email} · ${whereText(row)}`)),
          el('span', { class: `rc-pill ${pill.kind}` }, pill.text));
      }));
    }

    function drawButton() {
      if (finished) return;
      if (others().length === 0) {
        go.disabled = true;
        go.textContent = 'Recall';
        go.title = ONLY_YOU;
        go.className = 'btn rc-go btn-primary';
        return;
      }
      go.disabled = false;
      go.title = '';
      go.textContent = actionLabel(rows, text.value);
      go.className = removable(rows).length ? 'btn rc-go danger' : 'btn rc-go btn-primary';
    }

    function showPreview(answer) {
      preview = answer;
      rows = (answer.recipients ?? []).map((r) => ({ email: String(r.email ?? ''), name: String(r.name ?? ''), status: String(r.status ?? ''), pelora: Boolean(r.pelora) }));
      sub.textContent = sentLine(answer.sentAt || email.sentAt || email.receivedAt, others().length);
      let line = failureNote;
      if (!line && answer.enabled === false) line = OFF_NOTE;
      else if (!line && answer.tooOld) line = `${windowText(answer.maxMinutes ?? RECALL_MINUTES)} This message is older, so it can’t be recalled. You can still send a correction.`;
      note.textContent = line;
      note.hidden = !line;
      const correcting = correctionRecipients(rows).length > 0;
      label.hidden = !correcting;
      text.hidden = !correcting;
      drawRows();
      drawButton();
    }

    text.addEventListener('input', drawButton);

    (async () => {
      let answer;
      try {
        answer = await api('POST', '/recall/preview', { emailId: email.id });
      } catch (error) {
        failureNote = `Recall isn’t available right now (${error?.message || 'Something went wrong.'}). You can still send a correction.`;
        answer = localPreview(email);
      }
      if (dialog.isConnected) showPreview(answer);
    })();

    function finish() {
      dialog.close();
      if (reopen.checked) openAsDraft(email);
    }

    go.addEventListener('click', () => {
      if (finished) {
        dialog.close();
        return;
      }
      const label0 = go.textContent;
      if (label0 === 'Done' && removable(rows).length === 0) {
        finish();
        return;
      }
      guarded(async () => {
        const correctionText = text.value;
        const correctTo = correctionText.trim() ? correctionRecipients(rows) : [];
        go.disabled = true;
        cancel.disabled = true;
        go.textContent = 'Working…';
        try {
          if (removable(rows).length) {
            const result = await api('POST', '/recall', { emailId: email.id, correctionTo: correctTo.map((r) => r.email) });
            const byAddress = new Map(rows.map((r) => [r.email.toLowerCase(), r]));
            rows = (result.recipients ?? []).map((r) => ({
              email: String(r.email ?? ''), name: String(r.name ?? byAddress.get(String(r.email ?? '').toLowerCase())?.name ?? ''),
              status: String(r.status ?? ''), pelora: Boolean(r.pelora),
            }));
          }
        } catch (error) {
          go.disabled = false;
          cancel.disabled = false;
          go.textContent = label0;
          throw error;
        }
        let sendFailure = '';
        if (correctTo.length) {
          drawRows();
          for (const message of correctionMessages(correctTo, email, correctionText)) {
            try {
              await sendCorrection(message);
              corrected = true;
            } catch (error) {
              sendFailure = error?.message || 'Something went wrong.';
              break;
            }
          }
        }
        finished = true;
        drawRows();
        if (sendFailure) {
          note.textContent = `${summary(rows, corrected)} The correction email wasn’t sent: ${sendFailure}`;
          note.hidden = false;
        }
        toast(summary(rows, corrected));
        cancel.disabled = false;
        go.disabled = false;
        go.textContent = 'Close';
        go.className = 'btn rc-go btn-primary';
        if (reopen.checked) finish();
      });
    });
  }

  return { cardItem, update, open: () => open(current) };
}

// What the set-up reads of the page context it receives.
setupRecall.needs = ['jmap', 'guarded', 'api', 'isSent', 'openAsDraft', 'sendCorrection'];

// The console's "Allow recall" card: the company's switch, read anew each time it is drawn.
export function recallSettingCard(api, orgQ = '', toast = showToast) {
  const box = el('input', { type: 'checkbox', id: 'rc-allow', role: 'switch' });
  box.disabled = true;
  const state = el('p', { class: 'rc-admin-state', role: 'status' }, 'Loading…');
  const row = el('label', { class: 'rc-admin-row', for: 'rc-allow' }, box,
    el('span', { class: 'rc-admin-text' },
      el('strong', {}, 'Allow recall'),
      el('small', {}, 'People in your company can remove a message they sent from the mailboxes of colleagues on Pelora Mail, read or unread, within 1 hour of sending. Recipients get a short notice, and every recall is listed in the Activity log. Mail sent outside your company can never be recalled.')));
  const card = el('section', { class: 'rc-admin', 'aria-label': 'Recall' }, el('h3', {}, 'Recall sent messages'), row, state);
  const path = `/recall/settings${orgQ || ''}`;
  (async () => {
    try {
      const answer = await api('GET', path);
      box.checked = Boolean(answer.enabled);
      box.disabled = false;
      state.textContent = answer.enabled ? 'On' : 'Off (default)';
    } catch (error) {
      state.textContent = error?.message || 'Something went wrong.';
    }
  })();
  box.addEventListener('change', async () => {
    const wanted = box.checked;
    box.disabled = true;
    try {
      const answer = await api('PUT', path, { enabled: wanted });
      box.checked = Boolean(answer.enabled);
      state.textContent = answer.enabled ? 'On' : 'Off';
      toast(`Recall is ${answer.enabled ? 'on' : 'off'} for ${answer.company || 'your company'}`);
    } catch (error) {
      box.checked = !wanted;
      toast(error?.message || 'Something went wrong.');
    }
    box.disabled = false;
  });
  return card;
}
