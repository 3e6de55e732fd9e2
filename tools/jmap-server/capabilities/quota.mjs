// Quota (RFC 9425): the account's storage and message-count limits. An account's `quotas` lists
// {resourceType, hardLimit, used?, name?, warnLimit?, softLimit?}; `used` is counted from the
// account's messages and files when not given. Creating messages or files beyond an octets limit is
// refused with overQuota.
import { standardGet } from '../standard.mjs';

export const QUOTA = 'urn:ietf:params:jmap:quota';

const PROPERTIES = ['id', 'resourceType', 'used', 'hardLimit', 'warnLimit', 'softLimit', 'scope', 'name', 'types', 'description'];
const TYPES = ['Email', 'FileNode', 'CalendarEvent', 'ContactCard'];
const DEFAULT_QUOTAS = [{ resourceType: 'octets', hardLimit: 5000000000, name: 'Storage' }];

function used(account, resourceType) {
  const emails = [...account.objects('Email').values()];
  if (resourceType === 'count') return emails.length;
  const files = [...account.objects('FileNode').values()];
  return emails.reduce((n, e) => n + e.size, 0) + files.reduce((n, f) => n + (f.size || 0), 0);
}

export function quotasOf(account) {
  const specs = account.quotas ?? DEFAULT_QUOTAS;
  return specs.map((spec, i) => ({
    id: spec.id ?? `Q${i + 1}`,
    resourceType: spec.resourceType,
    used: spec.used ?? used(account, spec.resourceType),
    hardLimit: spec.hardLimit ?? 0,
    warnLimit: spec.warnLimit ?? null,
    softLimit: spec.softLimit ?? null,
    scope: spec.scope ?? 'account',
    name: spec.name ?? spec.resourceType,
    types: spec.types ?? TYPES,
    description: spec.description ?? null,
  }));
}

// True when `bytes` more would pass an octets limit of the account (a hard limit of 0 is none).
export function overQuota(account, bytes) {
  return quotasOf(account).some((q) => q.resourceType === 'octets' && q.hardLimit > 0 && q.used + bytes > q.hardLimit);
}

export default {
  capability: QUOTA,
  session: () => ({}),
  account: () => ({}),
  methods: {
    'Quota/get': (args, ctx) => {
      const objects = new Map(quotasOf(ctx.account).map((q) => [q.id, q]));
      return standardGet(ctx, args, {
        type: 'Quota',
        objects,
        properties: PROPERTIES,
        view: (quota, properties) => Object.fromEntries(properties.map((p) => [p, structuredClone(quota[p])])),
      });
    },
  },
};
