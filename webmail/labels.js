// Labels: the sidebar's label list, the label picker and the labels dialog. Until the labels screens
// arrive, the set-up answers operations that show nothing and load nothing.
export function setupLabels() {
  return {
    load: async () => {},
    render() {},
    chips: () => null,
    byId: () => null,
    openPicker() {},
    reset() {},
  };
}

// What the set-up reads of the page context it receives.
setupLabels.needs = ['jmap', 'guarded', 'current', 'onOpen', 'onApply'];
