// Push notifications of new mail. They exist only in the phone apps: inside the desktop program and
// in a browser every operation here does nothing and reports that push is not available.

export const pushSupported = false;
export const pushPlatform = null;

// Switches push on for a signed-in account; answers whether it is on.
export async function enablePush() {
  return false;
}

export async function disablePush() {}

// Whether push announces this account's new mail in this run.
export function pushHandles() {
  return false;
}

export function clearPushNotifications() {}

// A message that a tapped notification asks to open, or null.
export async function takePushOpen() {
  return null;
}

export async function pushHealth() {
  return null;
}

export async function pushTest() {
  return false;
}

export async function openPhoneSettings() {
  return false;
}
