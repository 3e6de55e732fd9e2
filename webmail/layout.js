// The reading-pane layout and stepping through the list. Until it arrives, the layout is fixed.
export function setupLayout() {
  return {
    listStep: () => false,
    highlighted: () => null,
    close() {},
    pane: () => 'right',
    setPane() {},
  };
}

// What the set-up reads of the page context it receives.
setupLayout.needs = ['state', 'threadsClose', 'settings'];
