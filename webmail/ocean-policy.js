// What the photo background does on this device: off, a still photo or moving photos, and how wide a
// photo to fetch. Pure: the engine (ocean.js) gathers the facts and hands them over.

export const PHONE_MAX = 800;
export const ROTATE_MS = 8000;
export const FADE_MS = 1500;

const DAY_MS = 86400000;
const WIDTHS = [720, 1280, 1920, 2560];

const DEFAULTS = Object.freeze({
  enabled: true,
  animatePref: null,
  viewportW: 1280,
  viewportH: 800,
  dpr: 1,
  reducedMotion: false,
  saveData: false,
  deviceMemory: null,
  battery: null,
  platform: 'web',
});

export function isMobile(platform, viewportW) {
  return platform === 'android' || platform === 'ios' || Number(viewportW) <= PHONE_MAX;
}

export function pickSize(viewportW, dpr, saveData) {
  if (saveData) return 720;
  const ratio = Math.max(1, Number(dpr) || 1);
  const needed = Math.round((Number(viewportW) || 0) * ratio);
  if (needed <= 800) return 720;
  if (needed <= 1400) return 1280;
  if (needed <= 2100) return 1920;
  return 2560;
}

// The first matching rule decides; the size is worked out whatever the mode.
export function oceanPolicy(inputs = {}) {
  const given = Object.fromEntries(Object.entries(inputs ?? {}).filter(([, v]) => v !== undefined));
  const o = { ...DEFAULTS, ...given };
  const size = pickSize(o.viewportW, o.dpr, o.saveData);
  const decide = (mode, reason) => ({ mode, size, reason });
  const battery = o.battery;
  const mobile = isMobile(o.platform, o.viewportW);
  if (!o.enabled) return decide('off', 'switched off');
  if (o.reducedMotion) return decide('static', 'reduced motion');
  if (o.saveData) return decide('static', 'save data');
  if (typeof o.deviceMemory === 'number' && o.deviceMemory < 4) return decide('static', 'low memory');
  if (battery && !battery.charging && typeof battery.level === 'number' && battery.level < 0.2) {
    return decide('static', 'battery saver');
  }
  if (mobile && o.animatePref === true) return decide('animated', 'opted in');
  if (mobile) return decide('static', 'mobile default');
  if (o.animatePref === false) return decide('static', 'animation off');
  return decide('animated', 'default');
}

// The file of the largest width not above the size, else of the smallest width.
export function fileFor(photo, size) {
  const widths = Object.keys(photo?.files ?? {}).map(Number).filter((w) => Number.isFinite(w)).sort((a, b) => a - b);
  if (widths.length === 0) return null;
  const fitting = widths.filter((w) => w <= size);
  const width = fitting.length > 0 ? fitting[fitting.length - 1] : widths[0];
  return photo.files[String(width)][0];
}

// The still photo: moves on by one with each open of the app and with each local day.
export function staticIndex(now, opens, count) {
  if (!count) return 0;
  const offset = -new Date(now).getTimezoneOffset() * 60000;
  const day = Math.floor((now + offset) / DAY_MS);
  const sum = day + Math.trunc(Number(opens) || 0);
  return ((sum % count) + count) % count;
}

export const OCEAN_WIDTHS = WIDTHS;
