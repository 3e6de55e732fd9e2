// "Show original": a message's source and header analysis. Until it arrives, nothing opens.
export function setupOriginal() {
  return {
    open() {},
    close() {},
    isOpen: () => false,
    openCurrent: () => false,
    cardMoreButton: () => null,
  };
}

// What the set-up reads of the page context it receives.
setupOriginal.needs = ['jmap', 'guarded', 'current'];
