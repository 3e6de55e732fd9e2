// The contacts section. Until it arrives, the section stays empty and no contact is saved.
export function setupPeople() {
  return {
    sync: async () => {},
    saveRecipients: async () => {},
    show() {},
    clearSelection: () => false,
    reset() {},
  };
}

// What the set-up reads of the page context it receives.
setupPeople.needs = ['jmap', 'guarded', 'book', 'compose', 'saveFile'];
