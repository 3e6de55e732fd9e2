// The forgotten-password panel of the sign-in screen. Until it arrives, no panel is built.
export function setupForgot() {
  return undefined;
}
