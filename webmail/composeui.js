// The compose window's controls (closing question, minimised pill). Until they arrive, the window
// has no extra controls.
export function setupComposeUi() {
  return {
    requestClose() {},
    minimise() {},
    restore() {},
    docked: () => false,
    reset() {},
  };
}

// What the set-up reads of the page context it receives.
setupComposeUi.needs = ['dialog', 'edited', 'title', 'save', 'discard', 'minimise'];
