// The "All mailboxes" sidebar section. Until it arrives, the sidebar shows the open account only.
export function setupAllBoxes() {
  return {
    start() {},
    nudge() {},
    render() {},
  };
}

// What the set-up reads of the page context it receives.
setupAllBoxes.needs = ['current', 'onCounts', 'onOpen'];
