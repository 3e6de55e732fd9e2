// The session document (RFC 8620 section 2) of a signed-in account. Its URLs name `base`, which may
// be another host than the one asked (clients rebase them onto the host they know).
export function sessionOf(core, account, base) {
  const accountCapabilities = core.accountCapabilities(account);
  const primaryAccounts = {};
  for (const urn of Object.keys(accountCapabilities)) {
    if (urn === 'urn:ietf:params:jmap:mail' && account.primary === false) continue;
    primaryAccounts[urn] = account.id;
  }
  return {
    capabilities: core.sessionCapabilities(),
    accounts: {
      [account.id]: { name: account.email, isPersonal: true, isReadOnly: false, accountCapabilities },
    },
    primaryAccounts,
    username: account.email,
    apiUrl: `${base}/jmap/`,
    downloadUrl: `${base}/jmap/download/{accountId}/{blobId}/{name}?accept={type}`,
    uploadUrl: `${base}/jmap/upload/{accountId}/`,
    eventSourceUrl: `${base}/jmap/eventsource/?types={types}&closeafter={closeafter}&ping={ping}`,
    state: core.sessionState(account),
  };
}
