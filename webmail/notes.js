// The notes section. Until it arrives, the section stays empty.
export function setupNotes() {
  return {
    show() {},
    back: () => false,
    reset() {},
  };
}
