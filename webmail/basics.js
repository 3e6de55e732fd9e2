// The settings dialog, keyboard shortcuts, rules, blocked senders, out-of-office and one-click
// unsubscribe. Until they arrive, there are no settings sections and no shortcuts.
export function setupBasics() {
  return {
    start() {},
    onRender() {},
    openSettings() {},
    settings: {
      addSection() {},
      refresh() {},
    },
  };
}

// What the set-up reads of the page context it receives.
setupBasics.needs = ['state', 'guarded', 'openEmail', 'closeOpen', 'renderList', 'listStep', 'showOriginal'];
