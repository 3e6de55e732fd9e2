// The inbox tabs (primary, newsletters, notifications). Until they arrive, the Inbox is one list.
export function setupTabs() {
  return {
    reset() {},
    start: async () => {},
    refresh: async () => {},
    batchCalls: () => [],
    takeBatch() {},
    decorateFolders() {},
    readerBar() {},
    counts: () => null,
    current: () => null,
    listFilter: () => null,
  };
}

// What the set-up reads of the page context it receives.
setupTabs.needs = ['jmap', 'guarded', 'inboxId', 'sentId', 'inboxOpen', 'openInbox', 'onCounts'];
