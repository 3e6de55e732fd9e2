// Search and its results, recent searches and smart folders. Until they arrive, a search does nothing.
export function setupSearch() {
  return {
    submit() {},
    page: async () => null,
    decorate() {},
    sync() {},
    loadSmart: async () => {},
    reset() {},
  };
}

// What the set-up reads of the page context it receives.
setupSearch.needs = [
  'state', 'guarded', 'loadList', 'openMailbox', 'renderFolders', 'renderLabels', 'mailboxByRole',
];
