// The To, Cc and Bcc fields. Until the address chips and suggestions arrive, each field is a plain
// text field of addresses separated by commas or semicolons.

const ADDRESS = /^[^\s@<>(),;:"]+@[^\s@<>(),;:"]+\.[^\s@<>(),;:"]+$/;

function split(text) {
  return String(text ?? '').split(/[,;]/).map((part) => part.trim()).filter(Boolean);
}

export function setupRecipientField(input) {
  return {
    box: input,
    input,
    addresses: () => split(input?.value).map((email) => ({ email })),
    invalid: () => split(input?.value).filter((email) => !ADDRESS.test(email)),
    text: () => split(input?.value).join(', '),
    set(value) {
      if (!input) return;
      input.value = Array.isArray(value) ? value.map((a) => a?.email ?? '').filter(Boolean).join(', ') : String(value ?? '');
    },
    commit() {},
    focus() {
      input?.focus();
    },
  };
}

// What the set-up reads of the page context it receives.
setupRecipientField.needs = ['suggest', 'onChange'];
