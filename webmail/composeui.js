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
