// The sidebar's badges: the kind of each row, the badge element and the decoration of a list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { FOLDER_ICONS, decorateFolderIcons, folderBadge, folderKind } from '../../webmail/foldericons.js';

const { window } = new JSDOM('<!doctype html><ul id="l"></ul>');
globalThis.document = window.document;

test('folderKind', () => {
  const table = [
    [['inbox', null, null, 'Inbox'], 'inbox'],
    [['trash', null, null, 'Deleted Items'], 'trash'],
    [['junk', null, null, 'Spam'], 'junk'],
    [[null, 'starred', null, 'Starred'], 'starred'],
    [[null, 'all', null, 'All mail'], 'all'],
    [['inbox', null, 'newsletter', 'Newsletters'], 'newsletter'],
    [[null, null, 'notification', 'Notifications'], 'notification'],
    [[null, null, 'primary', 'Primary'], 'folder'],
    [['scheduled', null, null, 'Later'], 'scheduled'],
    [[null, null, null, 'Send Later'], 'scheduled'],
    [[null, null, null, ' scheduled '], 'scheduled'],
    [[null, null, null, 'Scheduled trips'], 'folder'],
    [['important', null, null, 'Important'], 'folder'],
    [[null, null, null, 'Receipts'], 'folder'],
  ];
  for (const [args, kind] of table) assert.equal(folderKind(...args), kind, JSON.stringify(args));
});

test('folderBadge', () => {
  const badge = folderBadge('trash');
  assert.equal(badge.className, 'fi fi-trash');
  assert.equal(badge.getAttribute('aria-hidden'), 'true');
  assert.equal(badge.style.getPropertyValue('--fi-bg'), FOLDER_ICONS.trash.color);
  const svg = badge.querySelector('svg');
  assert.equal(svg.getAttribute('width'), '18');
  assert.equal(svg.getAttribute('focusable'), 'false');
  assert.equal(folderBadge('label', '#2e9e6b').style.getPropertyValue('--fi-bg'), '#2e9e6b');
  assert.equal(folderBadge('nonsense').className, 'fi fi-folder');
  assert.equal(Object.keys(FOLDER_ICONS).length, 13);
});

test('decorateFolderIcons', () => {
  const list = document.getElementById('l');
  list.innerHTML = [
    '<li data-role="inbox"><button><svg class="line"></svg><span>Inbox</span></button></li>',
    '<li data-role=""><button><span>Send Later</span></button></li>',
    '<li data-view="starred"><button><svg class="line"></svg><span>Starred</span></button></li>',
    '<li data-smart="1"><button><svg class="line"></svg><span>Smart</span></button></li>',
    '<li data-role="sent"></li>',
  ].join('');
  decorateFolderIcons(list);
  decorateFolderIcons(list);
  const kinds = [...list.children].map((row) => [...row.querySelectorAll('.fi')].map((b) => b.className).join('|'));
  assert.deepEqual(kinds, ['fi fi-inbox', 'fi fi-scheduled', 'fi fi-starred', '', '']);
  assert.equal(list.querySelectorAll('svg.line').length, 1, 'badges replace the line icons; other rows keep theirs');
});
