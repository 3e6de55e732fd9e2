// The forgotten-password panel of the sign-in screen. Until it arrives, no panel is built.
export function setupForgot() {
  return undefined;
}

// What the set-up reads of the page context it receives.
setupForgot.needs = [];
