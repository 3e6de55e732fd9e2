// FileNode (the JMAP File Storage extension, capability urn:ietf:params:jmap:filenode): the account's
// files and folders. A file names an uploaded blob and keeps it alive; names are unique among the
// children of one folder (the top level counts as one folder).
import { MethodError } from '../errors.mjs';
import { applyPatch, refuse, resolveId, standardGet, standardSet } from '../standard.mjs';
import { overQuota } from './quota.mjs';

export const FILENODE = 'urn:ietf:params:jmap:filenode';

const PROPERTIES = ['id', 'parentId', 'blobId', 'size', 'name', 'type', 'created', 'modified', 'myRights'];
const SETTABLE = ['parentId', 'blobId', 'name', 'type'];
const MAX_NAME = 255;
const RIGHTS = { mayRead: true, mayWrite: true, mayShare: false };

const stamp = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

// A file of an account made without a client (seeding): `content` is stored as a new blob.
export function addFile(account, blobs, { name, content, type = 'application/octet-stream', parentId = null, at = Date.now() }) {
  const blob = blobs.put(account.id, content, type);
  const node = { id: account.store.id('F'), parentId, blobId: blob.blobId, size: blob.size, name, type, created: stamp(at), modified: stamp(at) };
  account.objects('FileNode').set(node.id, node);
  account.changed('FileNode');
  return node;
}

function check(ctx, node, selfId = null) {
  const all = ctx.account.objects('FileNode');
  const bad = [];
  if (typeof node.name !== 'string' || node.name === '' || node.name.length > MAX_NAME || /[/\0]/.test(node.name) ||
      node.name === '.' || node.name === '..') bad.push('name');
  if (node.parentId !== null) {
    const parent = all.get(node.parentId);
    if (!parent || parent.blobId !== null || node.parentId === selfId) bad.push('parentId');
  }
  if (node.type !== null && typeof node.type !== 'string') bad.push('type');
  if (bad.length) refuse('invalidProperties', `Invalid ${bad.join(', ')}.`, { properties: bad });
  const sibling = [...all.values()].find((n) => n.id !== selfId && n.parentId === node.parentId && n.name === node.name);
  if (sibling) refuse('alreadyExists', `A file named "${node.name}" exists already.`, { existingId: sibling.id });
}

// The blob a file is to name: an upload of this account.
function blobOf(ctx, blobId) {
  const blob = ctx.blobs.get(ctx.account.id, blobId);
  if (!blob) refuse('blobNotFound', `The file ${blobId} is not (or no longer) on the server.`, { notFound: [blobId] });
  return blob;
}

function set(args, ctx) {
  const { account, clock } = ctx;
  const all = account.objects('FileNode');
  if (args.onDestroyRemoveChildren !== undefined && typeof args.onDestroyRemoveChildren !== 'boolean') {
    throw new MethodError('invalidArguments', 'onDestroyRemoveChildren must be true or false.');
  }
  return standardSet(ctx, args, {
    type: 'FileNode',
    create(input) {
      const unknown = Object.keys(input).filter((k) => !SETTABLE.includes(k));
      if (unknown.length) refuse('invalidProperties', `Cannot set ${unknown.join(', ')}.`, { properties: unknown });
      const node = { parentId: resolveId(ctx, input.parentId ?? null), blobId: input.blobId ?? null, name: input.name, type: input.type ?? null };
      check(ctx, node);
      let size = 0;
      if (node.blobId !== null) {
        const blob = blobOf(ctx, resolveId(ctx, node.blobId));
        node.blobId = resolveId(ctx, node.blobId);
        size = blob.size;
        node.type ??= blob.type;
        if (overQuota(account, size)) refuse('overQuota', 'The account\'s storage is full.');
      }
      const now = stamp(clock.now());
      const made = { id: account.store.id('F'), ...node, size, created: now, modified: now };
      all.set(made.id, made);
      return { id: made.id, size, type: made.type, created: now, modified: now, myRights: { ...RIGHTS } };
    },
    update(id, patch) {
      const current = all.get(id);
      if (!current) refuse('notFound');
      const touched = [...new Set(Object.keys(patch).map((k) => k.split('/')[0]))];
      const fixed = touched.filter((k) => !SETTABLE.includes(k));
      if (fixed.length) refuse('invalidProperties', `Cannot change ${fixed.join(', ')}.`, { properties: fixed });
      const next = applyPatch(current, patch);
      if ((current.blobId === null) !== (next.blobId === null)) refuse('invalidProperties', 'A folder stays a folder.', { properties: ['blobId'] });
      check(ctx, next, id);
      if (next.blobId !== current.blobId) next.size = blobOf(ctx, next.blobId).size;
      next.modified = stamp(clock.now());
      all.set(id, next);
      return { size: next.size, modified: next.modified };
    },
    destroy(id) {
      if (!all.has(id)) refuse('notFound');
      const children = [...all.values()].filter((n) => n.parentId === id);
      if (children.length && !args.onDestroyRemoveChildren) refuse('nodeHasChildren', 'The folder is not empty.');
      const remove = (nodeId) => {
        for (const child of [...all.values()].filter((n) => n.parentId === nodeId)) remove(child.id);
        all.delete(nodeId);
      };
      remove(id);
    },
  });
}

export default {
  capability: FILENODE,
  session: () => ({}),
  account: () => ({ maxFileNodeDepth: 20, maxSizeFileNodeName: MAX_NAME, mayCreateTopLevelFileNode: true }),
  methods: {
    'FileNode/get': (args, ctx) => standardGet(ctx, args, {
      type: 'FileNode',
      properties: PROPERTIES,
      view: (node, properties) => Object.fromEntries(properties.map((p) => [p, p === 'myRights' ? { ...RIGHTS } : structuredClone(node[p] ?? null)])),
    }),
    'FileNode/set': set,
  },
};
