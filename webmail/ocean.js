// The photo background: sea photos behind the message list and the empty reader of the mail
// section. Two canvases, whatever the number of photos: the front one shows a photo, the back one
// takes the next, and a crossfade swaps them every 8 s in moving mode. The policy (ocean-policy.js)
// decides off, still or moving and the photo width; this module gathers its facts, fetches and
// decodes the photos (never before the Inbox is drawn and the page is idle), pauses whenever
// nobody looks (no timer runs then), and adds the header switch and the settings sections.
//
// The motions of moving mode (the photos' slow drift, the tide, the glint) are stepped animations
// of the style sheet, which holds them paused: the engine moves each one on when its next step is
// due, so that no frame is drawn between two steps and none at all while paused.
import { SERVER } from './client.js';
import { onShellEvents } from './native.js';
import { OCEAN_PHOTOS } from './ocean-photos.js';
import { FADE_MS, ROTATE_MS, fileFor, isMobile, oceanPolicy, staticIndex } from './ocean-policy.js';

const KEY_ON = 'pelora.ocean';
const KEY_ANIMATE = 'pelora.ocean.animate';
const KEY_OPENS = 'pelora.ocean.opens';
const SCROLL_HOLD_MS = 300;
const RESIZE_MS = 300;
const IDLE_TIMEOUT_MS = 3000;
const NO_IDLE_DELAY_MS = 1200;
const APP_CLASSES = ['ocean-on', 'ocean-static', 'ocean-animated', 'ocean-paused'];

const REASON_TEXT = {
  'reduced motion': 'your device asks for reduced motion',
  'save data': 'Data Saver is on, so it uses the smallest photos',
  'low memory': 'this device has little memory',
  'battery saver': 'the battery is low',
  'mobile default': 'phones show a new still photo each time you open the app',
  'animation off': 'animation is turned off',
};

// The status line of the Background section for a decision.
export function modeText(decision) {
  if (decision?.mode === 'off') return 'Off: a plain background.';
  if (decision?.mode === 'animated') return 'Moving: a new photo every 8 seconds.';
  const reason = Object.hasOwn(REASON_TEXT, decision?.reason ?? '') ? REASON_TEXT[decision.reason] : '';
  return reason ? `Still photo: ${reason}.` : 'Still photo.';
}

// Where the page runs, for the policy: the web without the shell; inside it a phone by its user
// agent (or a touch screen reporting a Mac), else the desktop.
export function platformOf({ shell, userAgent = '', platform = '', maxTouchPoints = 0 }) {
  if (!shell) return 'web';
  if (/android/i.test(userAgent)) return 'android';
  if (/iPhone|iPad|iPod/.test(userAgent) || (Number(maxTouchPoints) > 1 && /Mac/.test(platform))) return 'ios';
  return 'desktop';
}

// The stored choices as policy inputs: the switch is on unless stored "off"; the animate choice is
// yes, no or not chosen.
export function storedChoices(on, animate) {
  return { enabled: on !== 'off', animatePref: animate === '1' ? true : animate === '0' ? false : null };
}

// How long, in ms, until a stepped animation at time `t` shows its next step: `keyframes` as the
// animation reports them (`computedOffset`, and the `easing` from each to the next, "steps(n)" for
// n equal steps, changing at the end of each); `timing` its duration and direction. Another easing
// counts as one step to the next keyframe.
export function msToNextStep(keyframes, { duration, direction = 'normal' }, t) {
  if (!(duration > 0)) return Infinity;
  const marks = [];
  for (let i = 0; i + 1 < keyframes.length; i += 1) {
    const from = keyframes[i].computedOffset;
    const to = keyframes[i + 1].computedOffset;
    const n = Number(/^steps\(\s*(\d+)/.exec(keyframes[i].easing ?? '')?.[1]) || 1;
    for (let k = 1; k <= n; k += 1) marks.push(from + ((to - from) * k) / n);
  }
  const round = Math.floor(t / duration);
  const backwards = direction === 'reverse' || (direction === 'alternate' && round % 2 === 1) ||
    (direction === 'alternate-reverse' && round % 2 === 0);
  const within = t / duration - round;
  // Where the animation stands in its keyframes; backwards, it moves from 1 down to 0.
  const at = backwards ? 1 - within : within;
  const near = 1e-9;
  const next = backwards
    ? Math.max(0, ...marks.filter((m) => m < at - near))
    : Math.min(1, ...marks.filter((m) => m > at + near));
  return Math.abs(at - next) * duration;
}

const SVG = 'http://www.w3.org/2000/svg';

function make(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else node.setAttribute(k, v);
  }
  node.append(...children.filter((c) => c != null));
  return node;
}

function waveIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [k, v] of Object.entries({
    viewBox: '0 0 24 24', width: '18', height: '18', fill: 'none', stroke: 'currentColor',
    'stroke-width': '2', 'stroke-linecap': 'round', 'aria-hidden': 'true',
  })) svg.setAttribute(k, v);
  for (const y of [7, 12, 17]) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', `M2 ${y}c2.5-2 4.5-2 7 0s4.5 2 7 0 4.5-2 6 0`);
    svg.append(path);
  }
  return svg;
}

export function setupOcean(context = {}, photos = OCEAN_PHOTOS) {
  const doc = globalThis.document;
  const win = globalThis.window ?? globalThis;
  const nav = globalThis.navigator ?? {};
  const shell = globalThis.__SHELL__ ?? null;
  const platform = platformOf({ shell, userAgent: nav.userAgent, platform: nav.platform, maxTouchPoints: nav.maxTouchPoints });
  const app = doc.getElementById('app');
  const storage = () => {
    try {
      return context.store?.('local') ?? globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  };
  const read = (key) => {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key, value) => {
    try {
      storage()?.setItem(key, value);
    } catch {
      // Not kept.
    }
  };
  const media = (query) => {
    try {
      return win.matchMedia?.(query) ?? null;
    } catch {
      return null;
    }
  };

  let starting = false;
  let started = false;
  let built = false;
  let decision = { mode: 'off', size: 1280, reason: '' };
  let index = 0;
  let front = 0;
  let rotateTimer = null;
  let fadeTimer = null;
  let preloading = null; // { index, result }
  let showing = 0; // the number of the last "show at once"; an older one is dropped
  const pauses = new Set();
  let scrollTimer = null;
  let resizeTimer = null;
  let host = null;
  let battery = null;
  let layer = null;
  let canvases = [];
  let fallback = null; // { entry, dialog }
  // The motions' own clock: ms moved so far, and since when it runs (null while it stands).
  let motionMs = 0;
  let motionSince = null;
  let motionTimer = null;
  const motionDue = new WeakMap(); // animation -> { keyframes, timing, due }

  const moving = () => decision.mode === 'animated';

  function inputs() {
    const connection = nav.connection;
    return {
      ...storedChoices(read(KEY_ON), read(KEY_ANIMATE)),
      viewportW: win.innerWidth,
      viewportH: win.innerHeight,
      dpr: win.devicePixelRatio || 1,
      reducedMotion: Boolean(media('(prefers-reduced-motion: reduce)')?.matches),
      saveData: Boolean(connection?.saveData) || Boolean(media('(prefers-reduced-data: reduce)')?.matches),
      deviceMemory: typeof nav.deviceMemory === 'number' ? nav.deviceMemory : null,
      battery,
      platform,
    };
  }

  // --- the layers ---

  function build() {
    canvases = [0, 1].map(() => {
      const canvas = make('canvas', { class: 'ocean-photo' });
      canvas.width = 0;
      canvas.height = 0;
      canvas.addEventListener('transitionend', (event) => {
        if (event.propertyName === 'opacity') canvas.style.removeProperty('will-change');
      });
      return canvas;
    });
    layer = make('div', { id: 'ocean-bg', class: 'ocean-bg', 'aria-hidden': 'true' },
      ...canvases,
      make('div', { class: 'ocean-glint' }),
      make('div', { class: 'ocean-tide' }),
      make('div', { class: 'ocean-shade' }),
      make('div', { class: 'ocean-night' },
        make('div', { class: 'ocean-night-grade' }),
        make('div', { class: 'ocean-moon' }),
        make('div', { class: 'ocean-moonpath' })));
    app.append(layer);
    built = true;
  }

  function clearCanvas(canvas) {
    canvas.width = 0;
    canvas.height = 0;
  }

  function clearTimers() {
    clearTimeout(rotateTimer);
    clearTimeout(fadeTimer);
    rotateTimer = null;
    fadeTimer = null;
  }

  function teardown() {
    clearTimers();
    stopMotion();
    app.classList.remove(...APP_CLASSES);
    for (const canvas of canvases) {
      clearCanvas(canvas);
      canvas.classList.remove('on');
      canvas.style.removeProperty('will-change');
    }
    preloading = null;
    showing += 1;
  }

  // Fetches photo i, decodes it off the main thread and draws it into the canvas, unless `wanted`
  // says by then that the picture is no longer asked for (answers whether it drew).
  async function paint(i, canvas, wanted) {
    const name = fileFor(photos[i], decision.size);
    const response = await fetch(`${SERVER}/bg/${name}`, { credentials: 'omit' });
    if (!response.ok) throw new Error(`photo ${response.status}`);
    const bitmap = await createImageBitmap(await response.blob());
    try {
      if (!wanted()) return false;
      if (canvas.width !== bitmap.width) canvas.width = bitmap.width;
      if (canvas.height !== bitmap.height) canvas.height = bitmap.height;
      canvas.getContext('2d', { alpha: false }).drawImage(bitmap, 0, 0);
      return true;
    } finally {
      bitmap.close?.();
    }
  }

  async function showNow(i) {
    const mine = ++showing;
    const target = canvases[front];
    let drawn = false;
    try {
      drawn = await paint(i, target, () => mine === showing);
    } catch {
      return;
    }
    if (!drawn) return;
    if (decision.mode === 'off') {
      clearCanvas(target);
      return;
    }
    const back = canvases[1 - front];
    target.classList.add('on');
    back.classList.remove('on');
    clearCanvas(back);
    preloading = null;
    index = i;
    app.classList.add('ocean-on');
    if (moving()) {
      preload();
      schedule();
      // The motions exist only while the layer shows.
      restepMotions();
    }
  }

  function preload() {
    const next = (index + 1) % photos.length;
    if (preloading?.index === next) return preloading.result;
    const mine = { index: next };
    mine.result = paint(next, canvases[1 - front], () => preloading === mine).catch(() => false);
    preloading = mine;
    return mine.result;
  }

  function schedule() {
    clearTimeout(rotateTimer);
    rotateTimer = null;
    if (moving() && pauses.size === 0) rotateTimer = setTimeout(advance, ROTATE_MS);
  }

  // --- the motions, one step at a time ---

  function motions() {
    if (!layer) return [];
    return [...canvases, ...layer.querySelectorAll('.ocean-tide, .ocean-glint')].flatMap((node) => node.getAnimations?.() ?? []);
  }

  function motionNow() {
    return motionMs + (motionSince === null ? 0 : performance.now() - motionSince);
  }

  // Moves every motion whose next step is due to where it stands now, and waits for the next one.
  function stepMotions() {
    motionTimer = null;
    const now = motionNow();
    let next = Infinity;
    for (const animation of motions()) {
      let known = motionDue.get(animation);
      if (!known) {
        known = { keyframes: animation.effect.getKeyframes(), timing: animation.effect.getTiming(), due: -1 };
        motionDue.set(animation, known);
      }
      if (known.due <= now) {
        animation.currentTime = now;
        known.due = now + msToNextStep(known.keyframes, known.timing, now);
      }
      next = Math.min(next, known.due);
    }
    // A millisecond late, so that the step has surely been reached.
    if (Number.isFinite(next)) motionTimer = setTimeout(stepMotions, Math.max(0, Math.ceil(next - now)) + 1);
  }

  function restepMotions() {
    if (motionSince === null) return;
    clearTimeout(motionTimer);
    stepMotions();
  }

  function startMotion() {
    if (!moving() || pauses.size > 0 || !built || motionSince !== null) return;
    motionSince = performance.now();
    stepMotions();
  }

  function stopMotion() {
    clearTimeout(motionTimer);
    motionTimer = null;
    if (motionSince === null) return;
    motionMs = motionNow();
    motionSince = null;
  }

  async function advance() {
    rotateTimer = null;
    if (!moving() || pauses.size > 0) return;
    const result = preload();
    const mine = preloading;
    const ready = await result;
    // A photo shown at once meanwhile has started its own rotation.
    if (!moving() || pauses.size > 0 || preloading !== mine) return;
    if (!ready) {
      preloading = null;
      index = (index + 1) % photos.length;
      schedule();
      return;
    }
    for (const canvas of canvases) canvas.style.willChange = 'opacity';
    const back = 1 - front;
    canvases[back].classList.add('on');
    canvases[front].classList.remove('on');
    front = back;
    index = (index + 1) % photos.length;
    preloading = null;
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(() => {
      fadeTimer = null;
      for (const canvas of canvases) canvas.style.removeProperty('will-change');
      if (moving()) preload();
    }, FADE_MS + 100);
    schedule();
  }

  // --- deciding ---

  function apply() {
    if (!started) return;
    const previous = decision;
    decision = oceanPolicy(inputs());
    syncSwitch();
    if (decision.mode === 'off') {
      teardown();
      redraw();
      return;
    }
    if (!built) build();
    app.classList.toggle('ocean-static', decision.mode === 'static');
    app.classList.toggle('ocean-animated', moving());
    app.classList.toggle('ocean-paused', pauses.size > 0);
    if (moving()) startMotion();
    else stopMotion();
    if (decision.mode !== previous.mode || decision.size !== previous.size || canvases[front].width === 0) {
      clearTimers();
      if (decision.mode === 'static') index = staticIndex(Date.now(), opens(), photos.length);
      showNow(index);
    } else if (moving()) {
      schedule();
    }
    redraw();
  }

  function opens() {
    const n = Number.parseInt(read(KEY_OPENS) ?? '', 10);
    return Number.isFinite(n) && n >= 0 ? n : 0;
  }

  // --- pausing ---

  function setPause(reason, on) {
    const before = pauses.size > 0;
    if (on) pauses.add(reason);
    else pauses.delete(reason);
    const now = pauses.size > 0;
    if (before === now) return;
    if (now) {
      if (decision.mode !== 'off') app.classList.add('ocean-paused');
      clearTimeout(rotateTimer);
      rotateTimer = null;
      stopMotion();
    } else {
      app.classList.remove('ocean-paused');
      schedule();
      startMotion();
    }
  }

  function checkView() {
    const body = doc.getElementById('reader-body');
    const reading = Boolean(body && !body.hidden);
    if (app.classList.contains('ocean-reading') !== reading) app.classList.toggle('ocean-reading', reading);
    const away = app.hidden || (app.getAttribute('data-view') ?? 'mail') !== 'mail' ||
      (isMobile(platform, win.innerWidth) && app.classList.contains('show-reader'));
    setPause('view', away);
  }

  const insideCompose = (node) => Boolean(node?.closest?.('#compose, .compose-window, [data-compose]'));

  function listen() {
    doc.addEventListener('visibilitychange', () => setPause('hidden', doc.hidden));
    setPause('hidden', Boolean(doc.hidden));
    // The shell tells when its window loses the focus, and when it cannot be seen at all (hidden to
    // the tray, minimised or covered by other windows), which the page may not notice by itself.
    onShellEvents({
      'shell://blur': () => setPause('blur', true),
      'shell://focus': () => setPause('blur', false),
      'shell://hide': () => setPause('window', true),
      'shell://show': () => setPause('window', false),
    });
    // Nothing moves behind an open dialog.
    const dialogs = () => setPause('dialog', Boolean(doc.querySelector('dialog[open]')));
    new MutationObserver(dialogs).observe(doc.body, { subtree: true, attributes: true, attributeFilter: ['open'] });
    dialogs();
    doc.addEventListener('focusin', (event) => {
      if (insideCompose(event.target)) setPause('compose', true);
    });
    doc.addEventListener('focusout', () => {
      setTimeout(() => {
        if (!insideCompose(doc.activeElement)) setPause('compose', false);
      }, 0);
    });
    doc.addEventListener('scroll', (event) => {
      if (!event.target?.closest?.('#reader, #messages, .messages')) return;
      setPause('scroll', true);
      clearTimeout(scrollTimer);
      scrollTimer = setTimeout(() => {
        scrollTimer = null;
        setPause('scroll', false);
      }, SCROLL_HOLD_MS);
    }, { capture: true, passive: true });
    win.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        resizeTimer = null;
        apply();
        checkView();
      }, RESIZE_MS);
    });
    const observer = new MutationObserver(() => checkView());
    observer.observe(app, { attributes: true, attributeFilter: ['hidden', 'data-view', 'class'] });
    const body = doc.getElementById('reader-body');
    if (body) observer.observe(body, { attributes: true, attributeFilter: ['hidden'] });
    media('(prefers-reduced-motion: reduce)')?.addEventListener?.('change', apply);
    nav.connection?.addEventListener?.('change', apply);
    if (typeof nav.getBattery === 'function') {
      Promise.resolve().then(() => nav.getBattery()).then((b) => {
        const learn = () => {
          battery = { level: b.level, charging: b.charging };
          apply();
        };
        b.addEventListener?.('levelchange', learn);
        b.addEventListener?.('chargingchange', learn);
        learn();
      }).catch(() => {});
    }
  }

  // --- the switch and the settings ---

  let switchBtn = null;

  function syncSwitch() {
    switchBtn?.setAttribute('aria-checked', String(read(KEY_ON) !== 'off'));
  }

  function buildSwitch() {
    const theme = doc.getElementById('theme-btn');
    if (!theme) return;
    switchBtn = make('button', {
      id: 'ocean-switch', class: 'ocean-switch', type: 'button', role: 'switch',
      'aria-label': 'Ocean background', title: 'Ocean background',
    }, waveIcon(), make('span', { class: 'ocean-switch-lbl', text: 'Ocean background' }),
    make('span', { class: 'ocean-switch-track' }, make('span', { class: 'ocean-switch-knob' })));
    syncSwitch();
    switchBtn.addEventListener('click', () => setOn(read(KEY_ON) === 'off'));
    theme.before(switchBtn);
  }

  function checkRow(id, title, hint, checked, onChange) {
    const box = make('input', { id, type: 'checkbox' });
    box.checked = checked;
    box.addEventListener('change', () => onChange(box.checked));
    return make('div', { class: 'ocean-opt' },
      make('label', { for: id }, box, make('span', {}, make('b', { text: title }), make('br'), make('small', { text: hint }))));
  }

  function drawBackground(panel) {
    const phone = isMobile(platform, win.innerWidth);
    const animate = storedChoices(read(KEY_ON), read(KEY_ANIMATE)).animatePref;
    const shown = started ? decision : oceanPolicy(inputs());
    panel.replaceChildren(
      make('h3', { class: 'ocean-h', text: 'Ocean background' }),
      checkRow('ocean-opt-on', 'Ocean background', 'Ocean photos behind your messages. Messages stay on solid cards.',
        read(KEY_ON) !== 'off', setOn),
      checkRow('ocean-opt-animate', 'Animate ocean background',
        phone ? 'Off by default on phones to save battery and data.' : 'Photos crossfade every 8 seconds with a slow drift.',
        animate ?? !phone, setAnimate),
      make('p', { class: 'ocean-status', role: 'status', text: modeText(shown) }),
      make('p', { class: 'ocean-fine', text: 'The background stays still when your device asks for reduced motion, Data Saver is on, the battery is low or memory is short.' }));
  }

  function drawAbout(panel) {
    const items = photos.map((photo) => {
      const item = make('li', {}, make('b', { text: photo.caption }));
      if (photo.url) {
        item.append(' Photo by ', make('a', { href: photo.url, target: '_blank', rel: 'noopener noreferrer', text: photo.author }),
          ` on ${photo.site} (${photo.licence})`);
      } else {
        item.append(' AI-generated for Pelora Mail');
      }
      return item;
    });
    panel.replaceChildren(
      make('h3', { class: 'ocean-h', text: 'Photo credits' }),
      make('p', { text: 'The ocean background photos and their makers. Thank you!' }),
      make('ul', { class: 'ocean-credits' }, ...items));
  }

  const sections = [
    { id: 'background', title: 'Background', draw: drawBackground, render: drawBackground },
    { id: 'about', title: 'About', draw: drawAbout, render: drawAbout },
  ];

  function drawFallback() {
    const body = fallback?.dialog.querySelector('.ocean-dialog-body');
    if (!body) return;
    const background = make('div');
    const about = make('div');
    drawBackground(background);
    drawAbout(about);
    body.replaceChildren(background, about);
  }

  function redraw() {
    host?.refresh?.('background');
    host?.refresh?.('about');
    if (fallback?.dialog.open) drawFallback();
  }

  function buildFallback() {
    const menu = doc.getElementById('account-menu');
    if (!menu) return;
    const done = make('button', { type: 'button', class: 'btn btn-primary', text: 'Done' });
    const dialog = make('dialog', { id: 'ocean-dialog', class: 'compose adm-dialog ocean-dialog', 'aria-labelledby': 'ocean-dialog-title' },
      make('h2', { id: 'ocean-dialog-title', text: 'Background & photo credits' }),
      make('div', { class: 'ocean-dialog-body' }),
      make('div', { class: 'compose-foot' }, done));
    done.addEventListener('click', () => dialog.close());
    const entry = make('button', { id: 'ocean-settings-btn', type: 'button', role: 'menuitem', text: 'Background & photo credits' });
    entry.addEventListener('click', () => {
      menu.hidden = true;
      drawFallback();
      dialog.showModal();
    });
    const after = doc.getElementById('signature-btn') ?? doc.getElementById('signout-btn');
    if (after?.parentNode === menu) after.after(entry);
    else menu.append(entry);
    doc.body.append(dialog);
    fallback = { entry, dialog };
  }

  function setOn(on) {
    write(KEY_ON, on ? 'on' : 'off');
    syncSwitch();
    apply();
  }

  function setAnimate(on) {
    write(KEY_ANIMATE, on ? '1' : '0');
    apply();
  }

  if (app) {
    buildSwitch();
    buildFallback();
    listen();
  }

  return {
    sections,
    useSettings(settingsHost) {
      if (typeof settingsHost?.addSection !== 'function') return;
      host = settingsHost;
      for (const section of sections) host.addSection(section);
      fallback?.entry.remove();
      fallback?.dialog.remove();
      fallback = null;
    },
    start() {
      if (starting || !app) return;
      starting = true;
      write(KEY_OPENS, String(opens() + 1));
      index = 0;
      const go = () => {
        started = true;
        apply();
        checkView();
      };
      if (typeof win.requestIdleCallback === 'function') win.requestIdleCallback(go, { timeout: IDLE_TIMEOUT_MS });
      else setTimeout(go, NO_IDLE_DELAY_MS);
    },
    setOn,
    setAnimate,
    debug: () => ({
      ...decision,
      index,
      layers: doc.querySelectorAll('canvas.ocean-photo').length,
      pauses: [...pauses],
    }),
  };
}

// What the set-up reads of the page context it receives.
setupOcean.needs = ['store'];
