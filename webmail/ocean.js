// The photo background behind the list. Until it arrives, the background stays plain.
export function setupOcean() {
  return {
    start() {},
    useSettings() {},
  };
}

// What the set-up reads of the page context it receives.
setupOcean.needs = [];
