// Account recovery addresses. Until they arrive, nothing is added to the settings.
export function setupRecovery() {
  return undefined;
}

// What the set-up reads of the page context it receives.
setupRecovery.needs = ['settings', 'api', 'external'];
