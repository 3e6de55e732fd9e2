// Account recovery addresses. Until they arrive, nothing is added to the settings.
export function setupRecovery() {
  return undefined;
}
