// The attachment viewer. Until it arrives, no attachment can be previewed and cards stay as drawn.
export function setupViewer() {
  return {
    open() {},
    decorate: (card) => card,
    canPreview: () => false,
    chipThumb: (chip) => chip,
  };
}

// What the set-up reads of the page context it receives.
setupViewer.needs = ['jmap', 'guarded', 'download'];
