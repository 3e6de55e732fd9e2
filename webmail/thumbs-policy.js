// The rules of attachment thumbnails, without any page: when a thumbnail may be made, the page-count
// label, the crop that covers the picture area, a small least-recently-used map and a limiter of
// jobs running at once.
import { kindOf } from './viewer-types.js';

export const MAX_THUMB_BYTES = 10 * 1024 * 1024;
export const MIN_DEVICE_MEMORY_GB = 3;
export const MAX_CONCURRENT = 2;
export const CACHE_ENTRIES = 40;
export const THUMB_W = 330;
export const THUMB_H = 144;

// What the browser reports: the data-saver preference and the device memory in GB (null when unknown).
export function thumbEnv(nav = globalThis.navigator) {
  const memory = Number(nav?.deviceMemory);
  return {
    saveData: nav?.connection?.saveData === true,
    deviceMemory: nav?.deviceMemory !== undefined && nav?.deviceMemory !== null && Number.isFinite(memory) ? memory : null,
  };
}

export function thumbPolicy(att, env = thumbEnv()) {
  const kind = kindOf(att);
  if (!['pdf', 'docx', 'image'].includes(kind)) return { thumb: false, kind, reason: 'unsupported' };
  const raw = att?.size;
  const size = raw === undefined || raw === null || raw === '' ? NaN : Number(raw);
  if (!att?.blobId || !(size >= 0) || size > MAX_THUMB_BYTES) return { thumb: false, kind, reason: 'too-large' };
  if (env?.saveData) return { thumb: false, kind, reason: 'save-data' };
  if (env?.deviceMemory !== null && env?.deviceMemory !== undefined && env.deviceMemory < MIN_DEVICE_MEMORY_GB) {
    return { thumb: false, kind, reason: 'low-memory' };
  }
  return { thumb: true, kind };
}

export function pagesLabel(n) {
  if (!(n > 0)) return '';
  return n === 1 ? '1 page' : `${n} pages`;
}

// The source rectangle that, drawn into dw × dh, covers it: centred, or from the top with `top`.
export function coverRect(sw, sh, dw, dh, { top = false } = {}) {
  if (!(sw > 0 && sh > 0 && dw > 0 && dh > 0)) return { sx: 0, sy: 0, sw: 0, sh: 0 };
  const scale = Math.max(dw / sw, dh / sh);
  const w = dw / scale;
  const h = dh / scale;
  return { sx: (sw - w) / 2, sy: top ? 0 : (sh - h) / 2, sw: w, sh: h };
}

export class Lru {
  constructor(max = CACHE_ENTRIES, onEvict = null) {
    this.max = max;
    this.onEvict = onEvict;
    this.map = new Map();
  }

  get size() {
    return this.map.size;
  }

  has(key) {
    return this.map.has(key);
  }

  get(key) {
    if (!this.map.has(key)) return undefined;
    const value = this.map.get(key);
    this.map.delete(key);
    this.map.set(key, value);
    return value;
  }

  set(key, value) {
    if (this.map.has(key)) {
      const old = this.map.get(key);
      this.map.delete(key);
      if (old !== value) this.onEvict?.(old);
    }
    this.map.set(key, value);
    while (this.map.size > this.max) {
      const [oldest, evicted] = this.map.entries().next().value;
      this.map.delete(oldest);
      this.onEvict?.(evicted);
    }
    return this;
  }

  clear() {
    const values = [...this.map.values()];
    this.map.clear();
    for (const value of values) this.onEvict?.(value);
  }
}

// `run(job)` starts jobs in the order given, at most `limit` at once; it answers the job's result.
export function limiter(limit = MAX_CONCURRENT) {
  let running = 0;
  const waiting = [];
  const next = () => {
    while (running < limit && waiting.length) {
      const { job, resolve, reject } = waiting.shift();
      running += 1;
      Promise.resolve().then(job).then(resolve, reject).finally(() => {
        running -= 1;
        next();
      });
    }
  };
  const run = (job) => new Promise((resolve, reject) => {
    waiting.push({ job, resolve, reject });
    next();
  });
  run.stats = () => ({ running, waiting: waiting.length });
  return run;
}
