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
