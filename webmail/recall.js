// Message recall. Until it arrives, the reader offers no recall.
export function setupRecall() {
  return {
    cardItem: () => null,
    update() {},
  };
}
