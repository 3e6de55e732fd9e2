// Copying to the clipboard (and, with the one-time-code finder, the codes a message carries).

// Puts text on the clipboard: through the asynchronous clipboard interface, else through a hidden
// off-screen text area selected and copied with the document's copy command. True when it worked.
export async function copyText(text) {
  const value = String(text ?? '');
  try {
    if (globalThis.navigator?.clipboard?.writeText) {
      await globalThis.navigator.clipboard.writeText(value);
      return true;
    }
  } catch {
    // Refused (no permission, no focus): try the older way.
  }
  const doc = globalThis.document;
  if (!doc?.body) return false;
  const area = doc.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.className = 'sr-only';
  doc.body.append(area);
  try {
    area.select();
    return doc.execCommand?.('copy') === true;
  } catch {
    return false;
  } finally {
    area.remove();
  }
}
