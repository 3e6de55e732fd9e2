// Company footers set by the account's administrator. Until they arrive, no footer is known and no
// request is made.
export function loadFooters() {
  return Promise.resolve({});
}
