// The compose window's own controls: minimising to a docked pill, restoring, and the question before
// a written message is closed ("Save draft", "Discard", "Keep editing"). Saving, discarding and the
// dialog's opening stay with the compose dialog, which hands them in.

export function closeAction({ edited, sent = false } = {}) {
  return sent || !edited ? 'close' : 'ask';
}

export function pillLabel(subject, title = 'New email') {
  const text = String(subject ?? '').trim();
  if (!text) return title;
  const chars = Array.from(text);
  return chars.length > 32 ? `${chars.slice(0, 31).join('')}…` : text;
}

const SVG = 'http://www.w3.org/2000/svg';

function lineIcon(d) {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [k, v] of Object.entries({
    viewBox: '0 0 24 24', width: '18', height: '18', fill: 'none', stroke: 'currentColor',
    'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  })) svg.setAttribute(k, v);
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', d);
  svg.append(path);
  return svg;
}

function button(id, className, text) {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = id;
  b.className = className;
  if (text) b.textContent = text;
  return b;
}

export function setupComposeUi({ dialog, edited = () => false, title = () => 'New email', save = async () => {},
  discard = async () => {}, minimise: closeQuietly = async () => {} } = {}) {
  const ask = document.createElement('div');
  ask.id = 'compose-ask';
  ask.className = 'compose-ask';
  ask.setAttribute('role', 'alertdialog');
  ask.setAttribute('aria-labelledby', 'compose-ask-text');
  ask.hidden = true;
  const askText = document.createElement('p');
  askText.id = 'compose-ask-text';
  askText.textContent = 'Save this email as a draft before closing?';
  const askButtons = document.createElement('div');
  askButtons.className = 'compose-ask-btns';
  const saveButton = button('compose-ask-save', 'btn btn-primary', 'Save draft');
  const discardButton = button('compose-ask-discard', 'btn btn-ghost ca-danger', 'Discard');
  const keepButton = button('compose-ask-keep', 'btn btn-ghost', 'Keep editing');
  askButtons.append(saveButton, discardButton, keepButton);
  ask.append(askText, askButtons);
  const head = dialog?.querySelector('.compose-head');
  if (head) head.after(ask);
  else dialog?.prepend(ask);

  const pill = document.createElement('div');
  pill.id = 'compose-pill';
  pill.className = 'compose-pill';
  pill.setAttribute('role', 'region');
  pill.setAttribute('aria-label', 'Minimised email');
  pill.hidden = true;
  const pillOpen = button('compose-pill-open', 'cp-open');
  pillOpen.title = 'Open the email again';
  const pillText = document.createElement('span');
  pillText.className = 'cp-text';
  pillOpen.append(lineIcon('M4 20h4L19 9l-4-4L4 16v4zM14 6l4 4'), pillText);
  const pillClose = button('compose-pill-close', 'cp-close');
  pillClose.setAttribute('aria-label', 'Close the minimised email');
  pillClose.title = 'Close';
  pillClose.append(lineIcon('M6 6l12 12M18 6L6 18'));
  pill.append(pillOpen, pillClose);
  document.body.append(pill);

  let docked = false;
  const body = () => document.getElementById('c-body');
  const hideAsk = () => {
    ask.hidden = true;
  };
  const hideAskAndEdit = () => {
    hideAsk();
    body()?.focus();
  };

  function requestClose() {
    if (!dialog?.open) return;
    if (closeAction({ edited: edited() }) === 'close') {
      save();
      return;
    }
    ask.hidden = false;
    ask.scrollIntoView?.({ block: 'nearest' });
    saveButton.focus();
  }

  function minimise() {
    if (!dialog?.open) return;
    hideAsk();
    docked = true;
    pillText.textContent = pillLabel(document.getElementById('c-subject')?.value, title());
    pill.hidden = false;
    closeQuietly();
    pillOpen.focus();
  }

  function restore() {
    if (!docked) return;
    docked = false;
    pill.hidden = true;
    if (!dialog.open) dialog.showModal();
    body()?.focus();
  }

  saveButton.addEventListener('click', async () => {
    hideAsk();
    await save();
  });
  discardButton.addEventListener('click', async () => {
    hideAsk();
    await discard();
  });
  keepButton.addEventListener('click', hideAskAndEdit);
  pillOpen.addEventListener('click', restore);
  pillClose.addEventListener('click', () => {
    restore();
    requestClose();
  });
  document.getElementById('compose-min')?.addEventListener('click', minimise);

  dialog?.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    e.preventDefault();
    e.stopPropagation();
    const menus = [...dialog.querySelectorAll('[data-menu]')].filter((m) => !m.hidden);
    if (menus.length) {
      for (const menu of menus) {
        menu.hidden = true;
        dialog.querySelector(`[aria-controls="${menu.id}"]`)?.setAttribute('aria-expanded', 'false');
      }
    } else if (!ask.hidden) {
      hideAskAndEdit();
    } else {
      requestClose();
    }
  });
  dialog?.addEventListener('cancel', (e) => {
    e.preventDefault();
    if (ask.hidden) requestClose();
    else hideAskAndEdit();
  });

  return {
    requestClose,
    minimise,
    restore,
    docked: () => docked,
    reset() {
      docked = false;
      pill.hidden = true;
      hideAsk();
    },
  };
}

// What the set-up reads of the page context it receives.
setupComposeUi.needs = ['dialog', 'edited', 'title', 'save', 'discard', 'minimise'];
