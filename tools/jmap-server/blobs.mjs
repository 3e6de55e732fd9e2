// Blobs: the raw messages, body parts and uploads of every account, with the upload and download
// endpoints of the session.

export class Blobs {
  constructor(store) {
    this.store = store;
    this.byId = new Map();
  }

  put(accountId, bytes, type = 'application/octet-stream', { upload = false } = {}) {
    const blobId = this.store.id('B');
    const content = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes);
    this.byId.set(blobId, { accountId, content, type, size: content.length, upload });
    return { blobId, type, size: content.length };
  }

  // Drops every upload that no file names, as the server does with uploads left unused for a while
  // (a message made from an upload keeps copies of its own). Answers the dropped blob ids.
  expireUploads() {
    const kept = new Set();
    for (const account of this.store.accounts.values()) {
      for (const node of account.objects('FileNode').values()) kept.add(node.blobId);
    }
    const dropped = [...this.byId].filter(([id, blob]) => blob.upload && !kept.has(id)).map(([id]) => id);
    for (const id of dropped) this.byId.delete(id);
    return dropped;
  }

  get(accountId, blobId) {
    const blob = this.byId.get(blobId);
    return blob && blob.accountId === accountId ? blob : null;
  }
}

// POST {upload}/{accountId}/ with the file's bytes as the body.
export async function handleUpload({ account, accountId, body, contentType, blobs, limits }) {
  if (accountId !== account.id) return { status: 404, problem: 'accountNotFound' };
  if (body.length > limits.maxSizeUpload) return { status: 413, problem: 'tooLarge' };
  const type = contentType || 'application/octet-stream';
  const stored = blobs.put(account.id, body, type, { upload: true });
  return { status: 201, json: { accountId: account.id, ...stored } };
}

// GET {download}/{accountId}/{blobId}/{name}?accept={type}
export function handleDownload({ account, accountId, blobId, name, accept, blobs }) {
  if (accountId !== account.id) return { status: 404 };
  const blob = blobs.get(account.id, blobId);
  if (!blob) return { status: 404 };
  const type = accept || blob.type;
  const disposition = `attachment; filename*=UTF-8''${encodeURIComponent(name || 'file')}`;
  return { status: 200, bytes: blob.content, headers: { 'Content-Type': type, 'Content-Disposition': disposition } };
}
