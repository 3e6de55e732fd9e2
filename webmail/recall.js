// Message recall. Until it arrives, the reader offers no recall.
export function setupRecall() {
  return {
    cardItem: () => null,
    update() {},
  };
}

// What the set-up reads of the page context it receives.
setupRecall.needs = ['jmap', 'guarded', 'api'];
