// Hooks the attachment viewer into the attachment cards: an "Open" pill and a click target on cards
// the viewer can show, thumbnails for cards and file chips, and the viewer module itself, loaded on
// the first open (a failed load is forgotten, so the next open tries again).
import { el } from './ui.js';
import { canPreview } from './viewer-types.js';
import { setupThumbs } from './thumbs.js';

export function setupViewer({ jmap, download, guarded }) {
  let viewerModule = null;
  const ctx = { jmap, download, guarded };
  const loadViewer = () => {
    viewerModule ??= import('./viewer.js').catch((error) => {
      viewerModule = null;
      throw error;
    });
    return viewerModule;
  };

  const open = (att, list = [att]) => guarded(async () => {
    const viewer = await loadViewer();
    const index = Math.max(0, list.indexOf(att));
    await viewer.openViewer(ctx, list, index);
  });

  const thumbs = setupThumbs({ jmap, open });

  const decorate = (card, att, list = [att]) => {
    if (!canPreview(att)) {
      thumbs.card(card, att, list);
      return card;
    }
    card.classList.add('att-previewable');
    const pill = el('button', {
      type: 'button', class: 'att-btn att-preview', 'aria-label': `Open ${att?.name || 'attachment'}`,
    }, 'Open');
    pill.addEventListener('click', (e) => {
      e.stopPropagation();
      open(att, list);
    });
    const first = card.querySelector('.att-btn');
    if (first) first.before(pill);
    else card.append(pill);
    card.addEventListener('click', (e) => {
      if (e.target instanceof Element && e.target.closest('button, a')) return;
      open(att, list);
    });
    thumbs.card(card, att, list);
    return card;
  };

  const chipThumb = (chip, att) => {
    if (canPreview(att)) thumbs.chip(chip, att);
    return chip;
  };

  return { open, decorate, canPreview, chipThumb };
}

// What the set-up reads of the page context it receives.
setupViewer.needs = ['jmap', 'guarded', 'download'];
