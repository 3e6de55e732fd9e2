// The notes section. Until it arrives, the section stays empty.
export function setupNotes() {
  return {
    show() {},
    back: () => false,
    reset() {},
  };
}

// What the set-up reads of the page context it receives.
setupNotes.needs = ['jmap', 'guarded'];
