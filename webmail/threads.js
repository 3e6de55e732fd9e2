// The conversation view. Until it arrives, the list shows single messages only.
export function setupThreads() {
  return {
    active: () => false,
    enabled: () => false,
    setEnabled() {},
    listPage: null,
    fromCell: () => null,
    idsFor: (row) => [row.id],
    expand() {},
    allRows: () => [],
    open() {},
    close() {},
    reset() {},
    isOpen: () => false,
    currentEmail: () => null,
  };
}

// What the set-up reads of the page context it receives.
setupThreads.needs = [
  'state', 'guarded', 'renderList', 'loadMailboxes', 'mailboxByRole', 'openEmail', 'download', 'preview',
  'labels', 'reloadList', 'showOriginal',
];
