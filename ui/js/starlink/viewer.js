// The Satellites view: a globe of the constellation around the dish, the
// satellite the dish most likely uses, a sky plot and a sparkline. The
// globe library and the propagator are classic scripts of the page's own
// origin, loaded once on first show; everything the globe draws of ours
// (dots, names, towns, the link) is drawn on a 2-D canvas over it, so
// names and towns are text on a canvas, never markup. The view lives on
// its panel's one scope, its state in one record handed to each step; the
// panel holds its view, so the chunk keeps nothing of its own.
import { t, getLocale } from '../i18n/i18n.js';
import { invoke as bridgeInvoke, parseResult, plugins as bridgePlugins } from '../core/bridge.js';
import { bus as sharedBus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import * as settings from '../config/config.js';
import { currentTheme, cssToken } from '../core/theme.js';
import { kGlobeImageryUrl, kDocsBaseUrl } from '../maps/hosts.js';
import * as L from './logic.js';
import { formatFixed as num, formatPercent, timeAmount } from '../core/format.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

export { parseOMMJSON } from './logic.js';

const kPrefix = '[StarlinkViewer]';
const kBase = 'js/vendor/cesium/';
const kImageryKey = 'talvo-cesium-imagery';
const kRefreshCheckMs = 300_000;
const kStaleMs = 1_800_000;
const kTrackMaxAgeMs = 10_000;
const kFlyHeightM = 2_200_000;
const kPickRadiusPx = 20;
const kLabelHeightM = 4_000_000;
const kFollowLabelHeightM = 700_000;
const kImagery = Object.freeze({
  local: { path: 'NaturalEarthII', maximumLevel: 2, credit: null },
  bluemarble: { path: 'BlueMarble', maximumLevel: 7, credit: 'NASA Blue Marble' },
  blackmarble: { path: 'BlackMarble', maximumLevel: 7, credit: 'NASA Black Marble' },
});
const kInfoPanels = ['sat', 'polar', 'imagery', 'shells', 'perf'];

function initialState() {
  return {
    perf: 'balanced',
    dish: { lat: 0, lon: 0, alt: 0 },
    dishKnown: false,
    flownToDish: false,
    boresight: null,
    match: null,
    prevMatchId: null,
    prevSeparation: null,
    selected: null,
    track: null,
    shells: Object.fromEntries(L.kShells.map((s) => [s.id, true])),
    savedShells: null,
    newOnly: false,
    meta: null,
    counts: { sats: 0, fresh: 0 },
    spark: { latency: [], drops: [], markers: [] },
    sats: [],
    stations: [],
    visible: [],
    propagatedAt: 0,
    screen: [],
    flying: false,
    cameraMoving: false,
    softwareGl: false,
    frameCostMs: 0,
    promptFrame: false,
    tilesLoading: true,
    follow: null,
  };
}

const kView = Symbol('starlinkView');
const $ = (sv, id) => sv.root?.querySelector(`#${id}`) ?? null;
const ref = (sv, name) => sv.root?.querySelector(`[data-ref="${name}"]`) ?? null;
const isLight = (sv) => sv.d.theme() === 'light';
const log = (...a) => console.log(kPrefix, ...a);
const logError = (...a) => console.error(kPrefix, ...a);
const C = () => globalThis.Cesium;
const S = () => globalThis.satellite;

function defaults() {
  return {
    invoke: bridgeInvoke,
    bus: sharedBus,
    config: settings,
    plugins: bridgePlugins,
    now: () => Date.now(),
    telemetry: () => null,
    position: () => null,
    hint: () => null,
    theme: () => currentTheme().resolved,
    storage: () => globalThis.localStorage,
    fetch: (url) => fetch(url),
    language: () => 'en',
  };
}

// The view's record: its deps, panel and scope; where its start-up, globe
// and timers stand; the globe's parts; the state the globe draws.
function createRecord(panel, d) {
  return {
    d,
    root: panel,
    scope: createViewScope(panel, { bus: d.bus }),
    shown: null,
    started: null,
    running: false,
    paused: false,
    attached: false,
    recovering: false,
    viewer: null,
    overlay: null,
    resizeObserver: null,
    classObserver: null,
    clickHandler: null,
    dishEntity: null,
    timers: { propagate: null, match: null, refresh: null, follow: null },
    // The viewer's bus subscriptions while its globe runs.
    subscriptions: null,
    projectScratch: null,
    interpScratch: { x: 0, y: 0, z: 0 },
    state: initialState(),
  };
}

// ---- libraries ----

function loadScript(src, present) {
  if (present() || document.querySelector(`script[data-starlink-src="${src}"]`)?.dataset.loaded)
    return Promise.resolve();
  return new Promise((resolve, reject) => {
    const s = el('script');
    s.src = src;
    s.dataset.starlinkSrc = src;
    s.onload = () => {
      s.dataset.loaded = '1';
      resolve();
    };
    s.onerror = () => reject(new Error(`Failed to load script: ${src}`));
    document.head.append(s);
  });
}

function loadStyle(href) {
  if (document.querySelector(`link[data-starlink-href="${href}"]`)) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const l = el('link');
    l.rel = 'stylesheet';
    l.href = href;
    l.dataset.starlinkHref = href;
    l.onload = () => resolve();
    l.onerror = () => reject(new Error(`Failed to load style: ${href}`));
    document.head.append(l);
  });
}

// The scripts are the page's: each loads once, whichever view asked first.
async function loadLibraries() {
  globalThis.CESIUM_BASE_URL = kBase;
  await loadStyle(`${kBase}widgets.min.css`);
  await loadScript(`${kBase}Cesium.js`, () => Boolean(globalThis.Cesium?.Viewer));
  await loadScript('js/vendor/satellite.min.js', () => Boolean(globalThis.satellite?.twoline2satrec));
  // The library asks its asset folder for reference tables it can do
  // without; answering at once keeps it off the network.
  const Resource = C().Resource;
  const fetchJson = Resource.prototype.fetchJson;
  if (!fetchJson.__talvo) {
    const local = function (...args) {
      if (String(this.url).includes(`${kBase}Assets/`)) return Promise.resolve({ samples: [] });
      return fetchJson.apply(this, args);
    };
    local.__talvo = true;
    Resource.prototype.fetchJson = local;
  }
}

// ---- loading layer ----

function progress(sv, key, params) {
  const layer = $(sv, 'starlink-loading');
  if (!layer) return;
  layer.classList.remove('hidden', 'is-fading');
  const text = $(sv, 'starlink-loading-text');
  if (text) text.textContent = t(key, params);
}

function hideLoading(sv) {
  const layer = $(sv, 'starlink-loading');
  if (!layer) return;
  layer.classList.add('is-fading');
  setTimeout(() => layer.classList.add('hidden'), 400);
}

// ---- imagery ----

function storedImagery(sv) {
  try {
    const v = sv.d.storage()?.getItem(kImageryKey);
    return v ? L.normaliseImagery(v) : null;
  } catch {
    return null;
  }
}

function storeImagery(sv, id) {
  try {
    sv.d.storage()?.setItem(kImageryKey, id);
  } catch {
    // the choice then lasts for this page only
  }
}

const chosenImagery = (sv) => storedImagery(sv) ?? L.imageryDefault(isLight(sv));

function imageryProvider(id) {
  const Cz = C();
  const def = kImagery[id] || kImagery.local;
  const base = id === 'local' || !kImagery[id] ? Cz.buildModuleUrl('Assets/Textures/') : `${kGlobeImageryUrl}/`;
  return new Cz.UrlTemplateImageryProvider({
    url: `${base}${def.path}/{z}/{x}/{reverseY}.jpg`,
    tilingScheme: new Cz.GeographicTilingScheme(),
    maximumLevel: def.maximumLevel,
    credit: def.credit ? new Cz.Credit(def.credit) : undefined,
  });
}

function setImagery(sv, id) {
  if (!sv.viewer) return;
  const layers = sv.viewer.imageryLayers;
  layers.removeAll();
  layers.addImageryProvider(imageryProvider(L.normaliseImagery(id)));
  markImagery(sv, L.normaliseImagery(id));
  renderPrompt(sv);
}

function markImagery(sv, id) {
  for (const b of sv.root.querySelectorAll('.starlink-imagery-btn')) {
    const on = b.dataset.imagery === id;
    b.classList.toggle('is-active', on);
    b.setAttribute('aria-pressed', String(on));
  }
}

// ---- globe ----

const background = () => cssToken('--color-sky-globe');

function applyPerformance(sv) {
  if (!sv.viewer) return;
  const mode = L.performanceMode(sv.state.perf);
  const scene = sv.viewer.scene;
  if (!sv.state.follow) scene.requestRenderMode = mode.onDemand;
  scene.maximumRenderTimeChange = mode.maxRenderTimeChange;
  applyFrameRate(sv);
  for (const b of sv.root.querySelectorAll('.starlink-perf-btn')) {
    const on = b.dataset.perf === sv.state.perf;
    b.classList.toggle('is-active', on);
    b.setAttribute('aria-pressed', String(on));
  }
  resizeOverlay(sv);
  renderPrompt(sv);
}

// The name of the WebGL implementation behind the globe's canvas (the same
// context Cesium made: a second getContext of its kind returns it).
function rendererName(canvas) {
  try {
    const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
    if (!gl) return '';
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
  } catch {
    return '';
  }
}

// A frame for something the user did or is waiting for (a click, a button,
// the theme, a resize, a new position) comes at once, not at the resting rate.
function renderPrompt(sv) {
  if (!sv.viewer) return;
  sv.state.promptFrame = true;
  applyFrameRate(sv);
  sv.viewer.scene.requestRender();
}

// Full frame rate while the user moves the camera, a flight runs, a launch
// is followed or tiles are loading; the mode's resting rate otherwise.
function applyFrameRate(sv) {
  if (!sv.viewer) return;
  const rest = L.restFrameRate(sv.state.perf, sv.state.frameCostMs);
  const moving =
    sv.state.promptFrame ||
    sv.state.tilesLoading ||
    sv.state.cameraMoving ||
    sv.state.flying ||
    Boolean(sv.state.follow);
  sv.viewer.targetFrameRate = moving || !rest ? undefined : rest;
}

function createViewer(Cz, container, mode) {
  return new Cz.Viewer(container, {
    baseLayer: new Cz.ImageryLayer(imageryProvider('local')),
    terrainProvider: new Cz.EllipsoidTerrainProvider(),
    baseLayerPicker: false,
    geocoder: false,
    homeButton: false,
    sceneModePicker: false,
    navigationHelpButton: false,
    animation: false,
    timeline: false,
    fullscreenButton: false,
    vrButton: false,
    infoBox: false,
    selectionIndicator: false,
    creditContainer: el('div'),
    requestRenderMode: mode.onDemand,
    maximumRenderTimeChange: mode.maxRenderTimeChange,
    showRenderLoopErrors: false,
  });
}

function styleScene(sv, Cz, scene) {
  if (chosenImagery(sv) !== 'local') setImagery(sv, chosenImagery(sv));
  else markImagery(sv, 'local');
  sv.viewer.clock.shouldAnimate = true;
  scene.screenSpaceCameraController.maximumZoomDistance = 40_000_000;
  scene.globe.enableLighting = true;
  if (scene.skyAtmosphere) scene.skyAtmosphere.show = true;
  scene.fog.enabled = true;
  scene.globe.showGroundAtmosphere = true;
  scene.backgroundColor = Cz.Color.fromCssColorString(background());
}

function checkSoftwareGl(sv, scene) {
  sv.state.softwareGl = L.isSoftwareRenderer(rendererName(scene.canvas));
  if (sv.state.softwareGl) {
    scene.msaaSamples = 1;
    log('Software WebGL: no multisampling');
  }
}

// What a frame costs the page: from the start of its drawing to the next
// animation frame, which waits until the frame is on screen. Tiles arrive
// over frames: the globe rests only once its view is loaded.
function watchFrames(sv, scene) {
  let drawing = 0;
  scene.preRender.addEventListener(() => (drawing = performance.now()));
  scene.postRender.addEventListener(() => {
    const frameStart = drawing;
    requestAnimationFrame(() => {
      const cost = performance.now() - frameStart;
      sv.state.frameCostMs = sv.state.frameCostMs ? 0.7 * sv.state.frameCostMs + 0.3 * cost : cost;
      sv.state.promptFrame = false;
      applyFrameRate(sv);
    });
  });
  scene.globe.tileLoadProgressEvent.addEventListener((queued) => {
    sv.state.tilesLoading = queued > 0;
    applyFrameRate(sv);
  });
  scene.camera.moveStart.addEventListener(() => {
    sv.state.cameraMoving = true;
    applyFrameRate(sv);
  });
  scene.camera.moveEnd.addEventListener(() => {
    sv.state.cameraMoving = false;
    applyFrameRate(sv);
  });
}

function addDishEntity(sv, Cz) {
  const colour = Cz.Color.fromCssColorString(cssToken('--color-sky-dish'));
  return sv.viewer.entities.add({
    position: Cz.Cartesian3.fromDegrees(0, 0, 0),
    show: false,
    point: {
      pixelSize: 14,
      color: colour,
      outlineColor: Cz.Color.fromCssColorString(cssToken('--color-sky-dish')).withAlpha(0.3),
      outlineWidth: 4,
      disableDepthTestDistance: Number.POSITIVE_INFINITY,
    },
    label: {
      text: t('common.terminal'),
      font: 'bold 13px sans-serif',
      fillColor: Cz.Color.WHITE,
      outlineColor: Cz.Color.BLACK,
      outlineWidth: 3,
      style: Cz.LabelStyle.FILL_AND_OUTLINE,
      pixelOffset: new Cz.Cartesian2(0, -20),
      disableDepthTestDistance: Number.POSITIVE_INFINITY,
    },
  });
}

function buildGlobe(sv) {
  const Cz = C();
  Cz.Ion.defaultAccessToken = '';
  // The engine's own logo credit is an image the page does not ship (and no
  // credit is shown): without it no request for it goes out.
  if (Cz.CreditDisplay) {
    Cz.CreditDisplay._cesiumCreditInitialized = true;
    Cz.CreditDisplay._cesiumCredit = undefined;
  }
  const container = $(sv, 'starlink-renderer');
  container.replaceChildren();
  sv.viewer = createViewer(Cz, container, L.performanceMode(sv.state.perf));
  const scene = sv.viewer.scene;
  styleScene(sv, Cz, scene);
  scene.renderError.addEventListener((_scene, err) => {
    logError('Render error:', err);
    recover(sv);
  });
  scene.preRender.addEventListener(() => beforeFrame(sv));
  scene.postRender.addEventListener(() => drawOverlay(sv));

  sv.overlay = $(sv, 'starlink-overlay');
  sv.resizeObserver = new ResizeObserver(() => resizeOverlay(sv));
  sv.resizeObserver.observe(container);
  sv.classObserver = new MutationObserver(() => renderPrompt(sv));
  sv.classObserver.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  checkSoftwareGl(sv, scene);
  watchFrames(sv, scene);
  sv.clickHandler = new Cz.ScreenSpaceEventHandler(scene.canvas);
  sv.clickHandler.setInputAction((e) => pick(sv, e.position), Cz.ScreenSpaceEventType.LEFT_CLICK);
  sv.dishEntity = addDishEntity(sv, Cz);
  applyPerformance(sv);
}

function destroyGlobe(sv) {
  sv.resizeObserver?.disconnect();
  sv.classObserver?.disconnect();
  sv.clickHandler?.destroy?.();
  sv.resizeObserver = sv.classObserver = sv.clickHandler = null;
  try {
    sv.viewer?.destroy();
  } catch (err) {
    logError('Discarding the globe failed:', err);
  }
  sv.viewer = null;
  sv.state.cameraMoving = false;
  sv.state.frameCostMs = 0;
  sv.state.tilesLoading = true;
  sv.dishEntity = null;
}

function ratio(sv) {
  return L.performanceMode(sv.state.perf).deviceRatio ? globalThis.devicePixelRatio || 1 : 1;
}

function resizeOverlay(sv) {
  if (!sv.overlay || !sv.viewer) return;
  const box = $(sv, 'starlink-renderer')?.getBoundingClientRect();
  if (!box) return;
  const r = ratio(sv);
  sv.overlay.width = Math.max(1, Math.round(box.width * r));
  sv.overlay.height = Math.max(1, Math.round(box.height * r));
  sv.overlay.style.width = `${box.width}px`;
  sv.overlay.style.height = `${box.height}px`;
  renderPrompt(sv);
}

const privacyOn = () => document.documentElement.classList.contains('privacy-mode');

function beforeFrame(sv) {
  followFrame(sv);
  if (sv.dishEntity) sv.dishEntity.show = sv.state.dishKnown && !privacyOn();
}

// ---- propagation ----

function buildEntries(records) {
  const sat = S();
  const Cz = C();
  const out = [];
  for (const r of records) {
    try {
      const satrec = sat.twoline2satrec(r.line1, r.line2);
      if (!satrec || satrec.error) continue;
      const inclination = (satrec.inclo * 180) / Math.PI;
      out.push({
        satrec,
        name: r.name,
        id: r.norad_id,
        supplemental: r.supplemental,
        launch: r.launch,
        shell: L.shellOf(inclination),
        inclination,
        cur: null,
        prev: null,
        bufA: new Cz.Cartesian3(),
        bufB: new Cz.Cartesian3(),
        lat: null,
        lon: null,
        altKm: null,
        eci: null,
      });
    } catch {
      // the propagator refused these elements
    }
  }
  return out;
}

function propagateAll(sv, { fresh = false } = {}) {
  const sat = S();
  const Cz = C();
  if (!sat || !Cz) return;
  const now = sv.d.now();
  const date = new Date(now);
  const gmst = sat.gstime(date);
  for (const s of sv.state.sats) {
    const p = L.propagateOne(sat, s.satrec, date, gmst);
    if (!p) {
      s.cur = s.prev = null;
      s.eci = null;
      s.lat = s.lon = s.altKm = null;
      continue;
    }
    s.lat = p.lat;
    s.lon = p.lon;
    s.altKm = p.altKm;
    s.eci = p.eci;
    // Two points per satellite, used in turn: the old current point becomes
    // the previous one and the other receives the new, so a pass allocates
    // nothing.
    const old = s.cur;
    s.cur = Cz.Cartesian3.fromDegrees(p.lon, p.lat, 0, undefined, old === s.bufA ? s.bufB : s.bufA);
    s.prev = fresh ? null : old;
  }
  sv.state.propagatedAt = now;
  sv.viewer?.scene.requestRender();
}

function placeOf(sv, s, f, out = sv.interpScratch) {
  const c = s.cur;
  if (!c) return null;
  const p = s.prev || c;
  out.x = p.x + (c.x - p.x) * f;
  out.y = p.y + (c.y - p.y) * f;
  out.z = p.z + (c.z - p.z) * f;
  return out;
}

// ---- overlay ----

function project(sv, point) {
  const Cz = C();
  const fn = Cz.SceneTransforms.worldToWindowCoordinates || Cz.SceneTransforms.wgs84ToWindowCoordinates;
  return fn(sv.viewer.scene, point, sv.projectScratch);
}

const rgba = (rgb, a) => `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${a})`;

function labelColours(sv) {
  const dark = chosenImagery(sv) !== 'local';
  if (dark) return { box: 'rgba(0, 0, 0, 0.5)', text: cssToken('--color-sky-on-imagery'), border: null };
  const text = cssToken('--color-sky-label');
  if (isLight(sv)) return { box: 'rgba(255, 255, 255, 0.85)', text, border: 'rgba(0, 0, 0, 0.08)' };
  return { box: 'rgba(11, 17, 32, 0.65)', text, border: null };
}

function selectionColours(sv) {
  return isLight(sv)
    ? {
        ring: 'rgba(161, 98, 7, 0.5)',
        dot: cssToken('--color-sky-selected'),
        sub: 'rgba(161, 98, 7, 0.6)',
        past: 'rgba(161, 98, 7, 0.3)',
        future: 'rgba(161, 98, 7, 0.6)',
      }
    : {
        ring: 'rgba(255, 200, 50, 0.5)',
        dot: cssToken('--color-sky-selected'),
        sub: 'rgba(255, 200, 50, 0.6)',
        past: 'rgba(255, 200, 50, 0.3)',
        future: 'rgba(255, 200, 50, 0.6)',
      };
}

function roundedBox(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function drawOverlay(sv) {
  if (!sv.overlay || !sv.viewer) return;
  const Cz = C();
  if (!sv.projectScratch) sv.projectScratch = new Cz.Cartesian2();
  const ctx = sv.overlay.getContext('2d');
  const r = ratio(sv);
  const w = sv.overlay.width / r;
  const h = sv.overlay.height / r;
  ctx.setTransform(r, 0, 0, r, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const camera = sv.viewer.scene.camera;
  const camPos = camera.positionWC;
  const height = camera.positionCartographic.height;
  const scale = L.overlayScale(height);
  const now = sv.d.now();
  const f = L.interpolationFactor(now - sv.state.propagatedAt, L.performanceMode(sv.state.perf).propagateMs);
  const labelsOn = !sv.state.flying && height < (sv.state.follow ? kFollowLabelHeightM : kLabelHeightM);
  const screen = [];
  const byShell = new Map();
  const fresh = [];
  let matchedAt = null;
  let selectedAt = null;
  const g = scale.dotHalf;

  if (sv.state.track) drawTrack(sv, ctx, camPos);

  for (const s of sv.state.sats) {
    const shown =
      s.supplemental ||
      (!sv.state.newOnly && s.shell && sv.state.shells[s.shell.id]) ||
      (!sv.state.newOnly && !s.shell);
    if (!shown) continue;
    const p = placeOf(sv, s, f);
    if (!p || !L.facesCamera(camPos, p)) continue;
    const q = project(sv, p);
    if (!q || q.x < -10 || q.y < -10 || q.x > w + 10 || q.y > h + 10) continue;
    const at = { s, x: q.x, y: q.y };
    screen.push(at);
    if (sv.state.match && s.id === sv.state.match.norad_id) matchedAt = at;
    if (sv.state.selected && s.id === sv.state.selected) selectedAt = at;
    if (at === matchedAt || at === selectedAt) continue;
    if (s.supplemental) fresh.push(at);
    else {
      const key = s.shell?.id ?? 'none';
      if (!byShell.has(key)) byShell.set(key, []);
      byShell.get(key).push(at);
    }
  }
  sv.state.screen = screen;

  for (const [key, list] of byShell) {
    const shell = L.kShells.find((sh) => sh.id === key);
    ctx.fillStyle = rgba(shell ? shell.rgb : L.kUnknownShellRgb, 0.85);
    ctx.beginPath();
    for (const a of list) ctx.rect(a.x - g, a.y - g, 2 * g, 2 * g);
    ctx.fill();
  }
  if (fresh.length) {
    const wave = 0.5 + 0.5 * Math.sin(now / 600);
    const half = g * (1 + 0.2 * wave);
    ctx.fillStyle = rgba(L.kNewLaunchRgb, 0.7 + 0.3 * wave);
    ctx.beginPath();
    for (const a of fresh) ctx.rect(a.x - half, a.y - half, 2 * half, 2 * half);
    ctx.fill();
  }

  if (labelsOn) drawNames(sv, ctx, screen, scale.labelStrength);
  drawStations(sv, ctx, camPos, scale, labelsOn, w, h);
  if (selectedAt) drawSelected(sv, ctx, selectedAt);
  if (matchedAt) {
    drawLink(sv, ctx, camPos, matchedAt);
    drawMatched(sv, ctx, matchedAt);
  }
}

function drawNames(sv, ctx, screen, e) {
  const size = Math.round(7 + 3 * e);
  const dx = Math.round(4 + 3 * e);
  const colours = labelColours(sv);
  ctx.font = `${size}px monospace`;
  ctx.textBaseline = 'middle';
  const boxes = [];
  for (const a of screen) {
    const text = a.s.supplemental ? t('starlink.newSatellite', { name: a.s.name }) : a.s.name;
    const tw = ctx.measureText(text).width;
    const box = { x: a.x + dx - 5, y: a.y - size / 2 - 2, w: tw + 10, h: size + 4 };
    if (
      sv.state.follow &&
      boxes.some((b) => b.x < box.x + box.w && box.x < b.x + b.w && b.y < box.y + box.h && box.y < b.y + b.h)
    )
      continue;
    boxes.push(box);
    ctx.globalAlpha = 0.3 + 0.4 * e;
    ctx.fillStyle = colours.box;
    roundedBox(ctx, box.x, box.y, box.w, box.h, 3);
    ctx.fill();
    if (colours.border) {
      ctx.strokeStyle = colours.border;
      ctx.lineWidth = 1;
      ctx.stroke();
    }
    ctx.fillStyle = colours.text;
    ctx.fillText(text, a.x + dx, a.y);
  }
  ctx.globalAlpha = 1;
}

function antenna(ctx, x, y, s) {
  ctx.beginPath();
  ctx.moveTo(x, y);
  ctx.lineTo(x - s * 0.35, y - s * 0.1);
  ctx.moveTo(x, y);
  ctx.lineTo(x + s * 0.35, y - s * 0.1);
  ctx.moveTo(x, y);
  ctx.lineTo(x, y - s * 0.55);
  ctx.moveTo(x - s * 0.45, y - s * 0.9);
  ctx.quadraticCurveTo(x, y - s * 0.25, x + s * 0.45, y - s * 0.9);
  ctx.closePath();
}

function drawStations(sv, ctx, camPos, scale, labelsOn, w, h) {
  if (!sv.state.stations.length) return;
  const s = scale.iconSize;
  const towns = [];
  for (const st of sv.state.stations) {
    if (!L.facesCamera(camPos, st.point)) continue;
    const q = project(sv, st.point);
    if (!q || q.x < -10 || q.y < -10 || q.x > w + 10 || q.y > h + 10) continue;
    ctx.globalAlpha = st.operational ? 0.9 : 0.35;
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = st.operational ? 'rgba(16, 185, 129, 0.6)' : 'rgba(239, 68, 68, 0.6)';
    ctx.fillStyle = cssToken(st.operational ? '--color-sky-station' : '--color-sky-station-down');
    antenna(ctx, q.x, q.y, s);
    ctx.fill();
    ctx.stroke();
    towns.push({ town: st.town, x: q.x, y: q.y - s - 2 });
  }
  ctx.globalAlpha = 1;
  if (!labelsOn) return;
  const e = scale.labelStrength;
  ctx.font = `bold ${Math.round(9 + 3 * e)}px monospace`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'bottom';
  ctx.lineWidth = 3;
  ctx.strokeStyle = cssToken('--color-sky-town-outline');
  ctx.fillStyle = `rgba(255, 255, 255, ${0.5 + 0.4 * e})`;
  for (const tw of towns) {
    ctx.strokeText(tw.town, tw.x, tw.y);
    ctx.fillText(tw.town, tw.x, tw.y);
  }
  ctx.textAlign = 'left';
}

// A satellite's mark on the overlay: its rings, its dot, its name and a
// line below the name.
function drawMark(ctx, at, mark) {
  ctx.lineWidth = 1.5;
  for (const [radius, colour] of mark.rings) {
    ctx.strokeStyle = colour;
    ctx.beginPath();
    ctx.arc(at.x, at.y, radius, 0, Math.PI * 2);
    ctx.stroke();
  }
  ctx.fillStyle = mark.dot;
  ctx.beginPath();
  ctx.arc(at.x, at.y, mark.dotRadius, 0, Math.PI * 2);
  ctx.fill();
  ctx.textBaseline = 'alphabetic';
  ctx.font = mark.nameFont;
  ctx.fillText(at.s.name, at.x + mark.dx, at.y - 2);
  ctx.font = '9px monospace';
  if (mark.subColour) ctx.fillStyle = mark.subColour;
  ctx.fillText(mark.sub, at.x + mark.dx, at.y + mark.subDy);
}

function drawSelected(sv, ctx, at) {
  const c = selectionColours(sv);
  drawMark(ctx, at, {
    rings: [[12, c.ring]],
    dot: c.dot,
    dotRadius: 3.5,
    nameFont: 'bold 10px monospace',
    dx: 16,
    sub: `NORAD ${at.s.id}`,
    subColour: c.sub,
    subDy: 9,
  });
}

function drawMatched(sv, ctx, at) {
  drawMark(ctx, at, {
    rings: [
      [18, 'rgba(0, 255, 204, 0.2)'],
      [10, 'rgba(0, 255, 204, 0.5)'],
    ],
    dot: cssToken('--color-sky-matched'),
    dotRadius: 4,
    nameFont: 'bold 11px monospace',
    dx: 22,
    sub: `${t(`starlink.${(kBadge[sv.state.match.confidence] || kBadge.NoMatch)[0]}`)} · ${t('starlink.norad')} ${at.s.id}`,
    subDy: 10,
  });
}

function dishPoint(sv) {
  return C().Cartesian3.fromDegrees(sv.state.dish.lon, sv.state.dish.lat, 0);
}

function drawLink(sv, ctx, camPos, at) {
  if (!sv.state.dishKnown || privacyOn()) return;
  const d = dishPoint(sv);
  if (!L.facesCamera(camPos, d)) return;
  const q = project(sv, d);
  if (!q) return;
  const x = q.x;
  const y = q.y;
  ctx.save();
  const link = cssToken('--color-sky-link');
  ctx.strokeStyle = link;
  ctx.lineWidth = 3;
  ctx.shadowColor = link;
  ctx.shadowBlur = 8;
  ctx.beginPath();
  ctx.moveTo(x, y);
  ctx.lineTo(at.x, at.y);
  ctx.stroke();
  ctx.restore();
}

// ---- the selected satellite's track ----

function computeTrack(sv, s) {
  const sat = S();
  const Cz = C();
  const now = sv.d.now();
  const points = [];
  for (let sec = -45 * 60; sec <= 45 * 60; sec += 10) {
    const date = new Date(now + sec * 1000);
    const p = L.propagateOne(sat, s.satrec, date, sat.gstime(date));
    points.push(p ? { offsetMin: sec / 60, point: Cz.Cartesian3.fromDegrees(p.lon, p.lat, 0) } : null);
  }
  return { id: s.id, at: now, points };
}

function drawTrack(sv, ctx, camPos) {
  const s = sv.state.sats.find((x) => x.id === sv.state.track.id);
  if (!s) {
    sv.state.track = null;
    return;
  }
  if (sv.d.now() - sv.state.track.at > kTrackMaxAgeMs) sv.state.track = computeTrack(sv, s);
  const c = selectionColours(sv);
  const here = placeOf(
    sv,
    s,
    L.interpolationFactor(sv.d.now() - sv.state.propagatedAt, L.performanceMode(sv.state.perf).propagateMs),
    { x: 0, y: 0, z: 0 },
  );
  const hereXY = here && L.facesCamera(camPos, here) ? project(sv, here) : null;
  const cur = hereXY ? { x: hereXY.x, y: hereXY.y } : null;
  const sinceMin = (sv.d.now() - sv.state.track.at) / 60_000;
  const run = (past) => {
    ctx.beginPath();
    let pen = false;
    for (const p of sv.state.track.points) {
      if (!p) {
        pen = false;
        continue;
      }
      const off = p.offsetMin - sinceMin;
      if (past ? off > 0 : off < 0) continue;
      if (!L.facesCamera(camPos, p.point)) {
        pen = false;
        continue;
      }
      const q = project(sv, p.point);
      if (!q) {
        pen = false;
        continue;
      }
      if (pen) ctx.lineTo(q.x, q.y);
      else ctx.moveTo(q.x, q.y);
      pen = true;
    }
    if (past && pen && cur) ctx.lineTo(cur.x, cur.y);
    ctx.stroke();
  };
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = c.past;
  ctx.setLineDash([4, 4]);
  run(true);
  ctx.setLineDash([]);
  ctx.strokeStyle = c.future;
  if (cur) {
    ctx.beginPath();
    ctx.moveTo(cur.x, cur.y);
  }
  run(false);
  ctx.fillStyle = c.future;
  ctx.font = '8px monospace';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  for (const p of sv.state.track.points) {
    const label = p && L.trackMarker(p.offsetMin);
    if (!label || !L.facesCamera(camPos, p.point)) continue;
    const q = project(sv, p.point);
    if (!q) continue;
    ctx.beginPath();
    ctx.arc(q.x, q.y, 2.5, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillText(label, q.x, q.y - 5);
  }
  ctx.textAlign = 'left';
}

function pick(sv, position) {
  if (!position) return;
  let best = null;
  let bestD = kPickRadiusPx;
  for (const a of sv.state.screen) {
    const d = Math.hypot(a.x - position.x, a.y - position.y);
    if (d <= bestD) {
      bestD = d;
      best = a.s;
    }
  }
  if (!best) return;
  if (sv.state.selected === best.id) {
    sv.state.selected = null;
    sv.state.track = null;
  } else {
    sv.state.selected = best.id;
    sv.state.track = computeTrack(sv, best);
  }
  renderPrompt(sv);
}

// ---- camera ----

function flyTo(sv, lat, lon) {
  if (!sv.viewer) return;
  const Cz = C();
  stopFollowing(sv);
  sv.viewer.camera.cancelFlight();
  sv.state.flying = true;
  const done = () => {
    sv.state.flying = false;
    renderPrompt(sv);
  };
  sv.viewer.camera.flyTo({
    destination: Cz.Cartesian3.fromDegrees(lon, lat, kFlyHeightM),
    orientation: { heading: 0, pitch: -Math.PI / 2, roll: 0 },
    duration: 2.1,
    easingFunction: Cz.EasingFunction.QUADRATIC_IN_OUT,
    complete: done,
    cancel: done,
  });
}

// ---- dish position ----

function takePosition(sv, pos) {
  if (!pos) return;
  const lat = Number(pos.lat);
  const lon = Number(pos.lon);
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) return;
  sv.state.dish = { lat, lon, alt: Number(pos.alt) || 0 };
  sv.state.dishKnown = true;
  if (sv.dishEntity) sv.dishEntity.position = C().Cartesian3.fromDegrees(lon, lat, 0);
  for (const [id, v] of [
    ['starlink-dish-lat', lat],
    ['starlink-dish-lon', lon],
  ]) {
    const cell = $(sv, id);
    if (cell) cell.textContent = v.toFixed(4);
  }
  const centre = $(sv, 'starlink-centre-dish');
  if (centre) {
    centre.disabled = false;
    centre.removeAttribute('title');
  }
  if (!sv.state.flownToDish && sv.viewer) {
    sv.state.flownToDish = true;
    flyTo(sv, lat, lon);
  }
  renderPrompt(sv);
}

function onGpsUpdate(sv, update) {
  if (!update || typeof update !== 'object') return;
  if (update.lat != null && update.lon != null) return takePosition(sv, update);
  const answer = ['dishGetLocation', 'dish_get_location', 'getLocation', 'get_location']
    .map((k) => update[k])
    .find((v) => v?.lla);
  if (answer) takePosition(sv, answer.lla);
}

function markCentreUnavailable(sv) {
  const centre = $(sv, 'starlink-centre-dish');
  if (!centre) return;
  centre.disabled = !sv.state.dishKnown;
  if (!sv.state.dishKnown) centre.title = t('starlink.centreDishUnavailable');
}

// ---- matching, panel, sky plot, sparkline ----

function matchTick(sv) {
  drawStatus(sv);
  const st = sv.d.telemetry() || {};
  const online = Boolean(st.dishOnline);
  // A latency the dish has not measured (null) is a gap, not a point at 0.
  const latency = Number.isFinite(st.latency) ? st.latency : null;
  L.pushSpark(sv.state.spark, online ? latency : null, online ? Number(st.dropRate) || 0 : null);
  drawSpark(sv);
  const bs = L.boresightOf(st);
  sv.state.boresight = bs;
  // Without a known position the look angles would be taken from the
  // globe's origin; the match waits for a real one.
  if (!bs || !sv.state.dishKnown || !S()) {
    sv.state.match = null;
    sv.state.visible = [];
    renderSatPanel(sv, st);
    drawSky(sv);
    return;
  }
  const now = sv.d.now();
  sv.state.visible = L.visibleSatellites(S(), sv.state.sats, sv.state.dish, new Date(now));
  const m = L.matchSatellite(sv.state.visible, bs, now);
  sv.state.match = m;
  renderSatPanel(sv, st);
  drawSky(sv);
  if (m && m.norad_id !== sv.state.prevMatchId) {
    if (sv.state.prevMatchId !== null) {
      const closer =
        sv.state.prevSeparation == null ||
        m.angular_distance_deg == null ||
        m.angular_distance_deg < sv.state.prevSeparation;
      sv.state.spark.markers.push({ idx: sv.state.spark.latency.length - 1, closer });
    }
  }
  if (m) {
    sv.state.prevMatchId = m.norad_id;
    sv.state.prevSeparation = m.angular_distance_deg;
  }
  sv.viewer?.scene.requestRender();
}

const kBadge = {
  High: ['confidenceHigh', 'is-good'],
  Medium: ['confidenceMedium', 'is-warn'],
  Low: ['confidenceLow', 'is-bad'],
  NoMatch: ['confidenceNone', 'is-bad'],
};

function renderSatPanel(sv, st) {
  const name = $(sv, 'starlink-sat-name');
  const norad = $(sv, 'starlink-sat-norad');
  const grid = $(sv, 'starlink-sat-grid');
  if (!name || !norad || !grid) return;
  const m = sv.state.match;
  norad.replaceChildren();
  grid.replaceChildren();
  if (!m) {
    name.textContent = t('starlink.noMatch');
    norad.textContent = t(
      sv.state.elementsMissing
        ? 'starlink.elementsUnavailable'
        : st?.dishOnline
          ? 'starlink.searching'
          : 'starlink.waitingForDish',
    );
    return;
  }
  name.textContent = m.name;
  norad.append(el('span', 'starlink-norad-id', `${t('starlink.norad')} ${m.norad_id}`));
  const [key, tone] = kBadge[m.confidence] || kBadge.NoMatch;
  const badge = el('span', `starlink-badge ${tone}`, t(`starlink.${key}`));
  badge.dataset.confidence = m.confidence;
  norad.append(badge);
  const rtt = L.rttCheck(Number(st?.latency), m.slant_range_km, Boolean(st?.dishOnline));
  if (rtt && !rtt.ok) {
    const b = el('span', 'starlink-badge is-warn', 'RTT?');
    b.dataset.rtt = 'inconsistent';
    b.title = t('starlink.rttMismatch', { latency: num(rtt.latencyMs), min: num(rtt.expectedMinMs, 1) });
    norad.append(b);
  }
  const online = Boolean(st?.dishOnline);
  const dashed = (v, fmt) => (!online || !v ? '--' : fmt(v));
  const rows = [
    ['azimuth', `${num(m.azimuth_deg, 1)}°`],
    ['elevation', `${num(m.elevation_deg, 1)}°`],
    ['range', `${num(m.slant_range_km)} km`],
    ['separation', `${num(m.angular_distance_deg, 1)}°`],
    ['latency', dashed(Number(st?.latency), (v) => `${num(v)} ms`)],
    ['download', dashed(Number(st?.download), (v) => `${num(v)} Mbps`)],
    ['upload', dashed(Number(st?.upload), (v) => `${num(v)} Mbps`)],
  ];
  for (const [k, v] of rows) {
    const row = el('div', 'starlink-grid-row');
    row.append(el('dt', null, t(`starlink.${k}`)), el('dd', null, v));
    row.dataset.field = k;
    grid.append(row);
  }
}

function canvasFor(sv, id, w, h) {
  const c = $(sv, id);
  if (!c) return null;
  const r = globalThis.devicePixelRatio || 1;
  if (c.width !== Math.round(w * r)) {
    c.width = Math.round(w * r);
    c.height = Math.round(h * r);
    c.style.width = `${w}px`;
    c.style.height = `${h}px`;
  }
  const ctx = c.getContext('2d');
  ctx.setTransform(r, 0, 0, r, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

// The sky plot's own shades of the theme's disc, rings and satellites;
// the marks that matter come from the tokens.
function skyColours(light) {
  const tokens = {
    match: cssToken('--color-sky-match'),
    bore: cssToken('--color-sky-bore'),
    text: cssToken('--color-sky-text'),
  };
  return light
    ? { disc: 'rgba(203, 213, 225, 0.5)', ring: 'rgba(8, 145, 178, 0.4)', sat: 'rgba(37, 99, 235, 0.7)', ...tokens }
    : { disc: 'rgba(8, 12, 22, 0.6)', ring: 'rgba(100, 220, 255, 0.2)', sat: 'rgba(102, 170, 255, 0.7)', ...tokens };
}

// The disc, the 0°, 30° and 60° elevation rings, the cross, the compass
// points and the ring labels.
function drawSkyGrid(ctx, col) {
  const c = L.kSkyCentre;
  ctx.fillStyle = col.disc;
  ctx.beginPath();
  ctx.arc(c, c, 130, 0, Math.PI * 2);
  ctx.fill();
  ctx.strokeStyle = col.ring;
  ctx.lineWidth = 1;
  for (const e of [0, 30, 60]) {
    ctx.beginPath();
    ctx.arc(c, c, L.kSkyRadius * (1 - e / 90), 0, Math.PI * 2);
    ctx.stroke();
  }
  ctx.beginPath();
  ctx.moveTo(20, c);
  ctx.lineTo(260, c);
  ctx.moveTo(c, 20);
  ctx.lineTo(c, 260);
  ctx.stroke();
  ctx.fillStyle = col.text;
  ctx.font = '10px monospace';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(t('weather.compass.n'), c, 10);
  ctx.fillText(t('weather.compass.s'), c, 270);
  ctx.fillText(t('weather.compass.e'), 10, c);
  ctx.fillText(t('weather.compass.w'), 270, c);
  ctx.textAlign = 'left';
  ctx.font = '8px monospace';
  ctx.fillText('30°', c + 3, c - L.kSkyRadius * (2 / 3) + 7);
  ctx.fillText('60°', c + 3, c - L.kSkyRadius * (1 / 3) + 7);
  ctx.textAlign = 'center';
  ctx.fillText(t('starlink.zenith'), c, c + 10);
  ctx.textAlign = 'left';
}

// The satellite the dish is matched to: a ringed dot with its name.
function drawSkyMatch(ctx, col, m) {
  const p = L.skyXY(m.azimuth_deg, m.elevation_deg);
  ctx.strokeStyle = col.match;
  ctx.fillStyle = col.match;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.arc(p.x, p.y, 10, 0, Math.PI * 2);
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(p.x, p.y, 5, 0, Math.PI * 2);
  ctx.fill();
  ctx.font = 'bold 9px monospace';
  ctx.fillText(m.name, p.x + 13, p.y - 6);
}

// Where the dish points: a cross-hair, its angles in the corner.
function drawSkyBoresight(ctx, col, bs) {
  const p = L.skyXY(bs.az_deg, bs.el_deg);
  ctx.strokeStyle = col.bore;
  ctx.fillStyle = col.bore;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.arc(p.x, p.y, 8, 0, Math.PI * 2);
  ctx.moveTo(p.x - 12, p.y);
  ctx.lineTo(p.x + 12, p.y);
  ctx.moveTo(p.x, p.y - 12);
  ctx.lineTo(p.x, p.y + 12);
  ctx.stroke();
  ctx.font = '9px monospace';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'alphabetic';
  ctx.fillText(`${num(bs.az_deg, 1)}° / ${num(bs.el_deg, 1)}°`, 275, 275);
  ctx.textAlign = 'left';
}

function drawSky(sv) {
  const ctx = canvasFor(sv, 'starlink-polar-canvas', 280, 280);
  if (!ctx) return;
  const col = skyColours(isLight(sv));
  drawSkyGrid(ctx, col);
  ctx.fillStyle = col.sat;
  for (const v of sv.state.visible) {
    const p = L.skyXY(v.azimuth, v.elevation);
    ctx.fillRect(p.x - 1.5, p.y - 1.5, 3, 3);
  }
  if (sv.state.match) drawSkyMatch(ctx, col, sv.state.match);
  const bs = sv.state.boresight;
  $(sv, 'starlink-polar-boresight-label')?.classList.toggle('hidden', !bs);
  if (bs) drawSkyBoresight(ctx, col, bs);
}

function drawSpark(sv) {
  const ctx = canvasFor(sv, 'starlink-spark-canvas', L.kSparkWidth, 80);
  if (!ctx) return;
  const light = isLight(sv);
  const sp = sv.state.spark;
  ctx.strokeStyle = light ? 'rgba(0, 0, 0, 0.12)' : 'rgba(255, 255, 255, 0.12)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, 40);
  ctx.lineTo(L.kSparkWidth, 40);
  ctx.stroke();
  const line = (values, y, colour) => {
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    let pen = false;
    values.forEach((v, i) => {
      if (v == null) {
        pen = false;
        return;
      }
      const x = L.sparkX(i);
      if (pen) ctx.lineTo(x, y(v));
      else ctx.moveTo(x, y(v));
      pen = true;
    });
    ctx.stroke();
  };
  line(sp.latency, L.latencyY, cssToken('--color-sky-spark-latency'));
  line(sp.drops, L.dropY, cssToken('--color-sky-spark-drops'));
  for (const m of sp.markers) {
    const x = L.sparkX(m.idx);
    const rgb = m.closer ? [80, 220, 120] : [255, 180, 60];
    ctx.strokeStyle = rgba(rgb, 0.4);
    ctx.beginPath();
    ctx.moveTo(x, 14);
    ctx.lineTo(x, 80);
    ctx.stroke();
    ctx.fillStyle = rgba(rgb, 0.8);
    ctx.beginPath();
    if (m.closer) {
      ctx.moveTo(x - 3, 10);
      ctx.lineTo(x + 3, 10);
      ctx.lineTo(x, 14);
    } else {
      ctx.moveTo(x - 3, 14);
      ctx.lineTo(x + 3, 14);
      ctx.lineTo(x, 10);
    }
    ctx.fill();
  }
  ctx.font = '9px monospace';
  ctx.fillStyle = cssToken('--color-sky-text');
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  ctx.fillText(t('starlink.sparkLatency').toUpperCase(), 2, 2);
  ctx.fillText(t('starlink.sparkDrops').toUpperCase(), 2, 42);
  ctx.textAlign = 'right';
  const last = (a) => [...a].reverse().find((v) => v != null);
  const lat = last(sp.latency);
  const drop = last(sp.drops);
  if (lat != null) ctx.fillText(`${num(lat, 1)} ms`, L.kSparkWidth - 2, 2);
  if (drop != null) ctx.fillText(formatPercent(drop, 1), L.kSparkWidth - 2, 42);
  ctx.textAlign = 'left';
}

// ---- status bar, shells, elements ----

function drawStatus(sv) {
  const bar = $(sv, 'starlink-status-bar');
  if (!bar) return;
  const now = sv.d.now();
  const meta = sv.state.meta;
  const count = new Intl.NumberFormat(getLocale?.() || undefined).format(sv.state.counts.sats);
  const parts = [];
  const sats = el('span', 'starlink-status-item', `${count} ${t('starlink.statusSats')}`);
  sats.dataset.field = 'sats';
  if (sv.state.counts.fresh) sats.textContent += ` (${sv.state.counts.fresh} ${t('starlink.statusNew')})`;
  parts.push(sats);
  const age = L.tleAge(meta?.fetchedAt, now, timeAmount);
  const tle = el('span', 'starlink-status-item');
  tle.dataset.field = 'tle';
  const ageSpan = el('span', age.colour ? `starlink-age is-${age.colour}` : 'starlink-age', age.text);
  tle.append(`${t('starlink.tleAge')}: `, ageSpan);
  if (meta?.source) tle.append(` (${meta.source})`);
  parts.push(tle);
  const epoch = el(
    'span',
    'starlink-status-item',
    `${t('starlink.epochAge')}: ${L.epochAge(meta?.newestEpoch, now, timeAmount).text}`,
  );
  epoch.dataset.field = 'epoch';
  parts.push(epoch);
  const at = meta?.loadedAt ? new Date(meta.loadedAt) : null;
  const hm = at ? `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}` : '—';
  parts.push(el('span', 'starlink-status-item', `${t('starlink.lastChecked')}: ${hm}`));
  let refresh = bar.querySelector('.starlink-refresh');
  if (!refresh) {
    refresh = el('button', 'starlink-refresh', '↻');
    refresh.type = 'button';
    sv.scope.listen(refresh, 'click', async () => {
      if (refresh.classList.contains('is-spinning')) return;
      refresh.classList.add('is-spinning');
      try {
        await refreshElements(sv);
      } finally {
        refresh.classList.remove('is-spinning');
        drawStatus(sv);
      }
    });
  }
  refresh.title = t('starlink.refreshTle');
  refresh.setAttribute('aria-label', t('starlink.refreshTle'));
  bar.replaceChildren(...parts, refresh);
}

function recount(sv) {
  sv.state.counts = { sats: sv.state.sats.length, fresh: sv.state.sats.filter((s) => s.supplemental).length };
}

function buildShellButtons(sv) {
  const box = $(sv, 'starlink-bands');
  if (!box) return;
  box.replaceChildren();
  for (const shell of L.kShells) {
    const n = sv.state.sats.filter((s) => !s.supplemental && s.shell?.id === shell.id).length;
    const b = el('button', 'starlink-band', `${shell.label} · ${n}`);
    b.type = 'button';
    b.dataset.shell = String(shell.id);
    b.hidden = n === 0;
    b.style.background = rgba(shell.rgb, 0.2);
    b.style.color = rgba(shell.rgb, 1);
    b.style.borderColor = rgba(shell.rgb, 0.3);
    b.style.opacity = sv.state.shells[shell.id] ? '1' : '0.3';
    b.setAttribute('aria-pressed', String(Boolean(sv.state.shells[shell.id])));
    box.append(b);
  }
}

async function fetchElements(sv) {
  const answer = parseResult(await sv.d.invoke('fetch_tle_data'));
  const records = L.parseOMMJSON(answer?.records);
  return { answer, records };
}

async function loadElements(sv) {
  progress(sv, 'starlink.loadingSatellites');
  let records = [];
  try {
    const got = await fetchElements(sv);
    records = got.records;
    if (records.length) {
      const a = got.answer;
      sv.state.meta = {
        fetchedAt: Number(a.fetchedAt),
        loadedAt: sv.d.now(),
        newestEpoch: a.newestEpoch ?? null,
        source: a.source ?? null,
      };
      log(` Loaded ${records.length} sats from ${a.source} (${a.freshness})`);
    }
  } catch (err) {
    logError('IPC TLE fetch failed:', err);
    sv.state.meta = null;
    records = [];
  }
  // No elements: the panel says why the sky stays empty instead of searching.
  sv.state.elementsMissing = records.length === 0;
  progress(sv, 'starlink.loadingCount', { count: records.length });
  sv.state.sats = buildEntries(records);
  propagateAll(sv, { fresh: true });
  recount(sv);
  buildShellButtons(sv);
}

async function refreshElements(sv) {
  try {
    const { answer, records } = await fetchElements(sv);
    if (!records.length) return;
    const entries = buildEntries(records);
    if (!entries.length) return;
    sv.state.meta = {
      fetchedAt: Number(answer.fetchedAt),
      loadedAt: sv.d.now(),
      newestEpoch: answer.newestEpoch ?? null,
      source: answer.source ?? null,
    };
    sv.state.sats = entries;
    sv.state.elementsMissing = false;
    propagateAll(sv, { fresh: true });
    recount(sv);
    buildShellButtons(sv);
    sv.state.match = null;
    log(` Refreshed: ${entries.length} satellites from ${answer.source}`);
  } catch (err) {
    logError('TLE refresh failed:', err);
  }
}

const elementsStale = (sv) => !sv.state.meta || sv.d.now() - sv.state.meta.fetchedAt >= kStaleMs;

async function loadStations(sv) {
  try {
    const res = await sv.d.fetch('data/gateways.json');
    if (!res.ok) return;
    const list = await res.json();
    if (!Array.isArray(list)) return;
    const Cz = C();
    sv.state.stations = list
      .filter((g) => g && Number.isFinite(Number(g.lat)) && Number.isFinite(Number(g.lng)))
      .map((g) => ({
        town: String(g.town ?? ''),
        operational: Boolean(g.ka?.operational),
        eOperational: Boolean(g.e?.operational),
        point: Cz.Cartesian3.fromDegrees(Number(g.lng), Number(g.lat), 0),
      }));
  } catch {
    // without the file the globe simply has no stations
  }
}

// ---- timers ----

function startTimers(sv) {
  stopTimers(sv);
  const mode = L.performanceMode(sv.state.perf);
  sv.timers.propagate = setInterval(() => propagateAll(sv), mode.propagateMs);
  sv.timers.match = setInterval(() => matchTick(sv), mode.matchMs);
  sv.timers.refresh = setInterval(() => {
    if (elementsStale(sv)) refreshElements(sv);
  }, kRefreshCheckMs);
}

function stopTimers(sv) {
  for (const k of ['propagate', 'match', 'refresh']) {
    clearInterval(sv.timers[k]);
    sv.timers[k] = null;
  }
}

// ---- following new launches ----

function groupsNow(sv) {
  return L.launchGroups(sv.state.sats);
}

function membersPoints(sv, group, f) {
  const out = [];
  for (const s of group.members) {
    const p = placeOf(sv, s, f, { x: 0, y: 0, z: 0 });
    if (p) out.push(new (C().Cartesian3)(p.x, p.y, p.z));
  }
  return out;
}

function showFollowPanel(sv, text, { stop = true, next = false } = {}) {
  const panel = $(sv, 'starlink-follow');
  panel.classList.remove('hidden');
  ref(sv, 'follow-text').textContent = text;
  ref(sv, 'follow-stop').hidden = !stop;
  ref(sv, 'follow-next').hidden = !next;
}

function followText(group) {
  const n = group.members.length;
  const inc = group.members.reduce((a, s) => a + s.inclination, 0) / n;
  const alts = group.members.filter((s) => Number.isFinite(s.altKm));
  const alt = alts.length ? Math.round(alts.reduce((a, s) => a + s.altKm, 0) / alts.length) : 0;
  const stats = t('starlink.followStats', { count: n, inclination: num(inc, 1), altitude: num(alt) });
  return group.launch ? `${t('starlink.followLaunch', { launch: group.launch })} · ${stats}` : stats;
}

function follow(sv, index) {
  if (!sv.viewer) return;
  const groups = groupsNow(sv);
  if (!groups.length) {
    showFollowPanel(sv, t('starlink.followNone'), { stop: false });
    clearTimeout(sv.timers.followNone);
    sv.timers.followNone = setTimeout(() => $(sv, 'starlink-follow')?.classList.add('hidden'), 4000);
    return;
  }
  const i = ((index % groups.length) + groups.length) % groups.length;
  const group = groups[i];
  const Cz = C();
  const points = membersPoints(sv, group, 1);
  if (!points.length) return;
  sv.viewer.camera.cancelFlight();
  const sphere = Cz.BoundingSphere.fromPoints(points);
  const range = L.followRange(sphere.radius);
  const scene = sv.viewer.scene;
  scene.requestRenderMode = false;
  const ctl = scene.screenSpaceCameraController;
  ctl.enableRotate = ctl.enableTilt = ctl.enableLook = ctl.enableTranslate = false;
  sv.state.follow = { index: i, launch: group.launch, range, ready: false, frames: 0, missing: 0 };
  applyFrameRate(sv);
  const carto = Cz.Cartographic.fromCartesian(sphere.center);
  sv.state.flying = true;
  sv.viewer.camera.flyTo({
    destination: Cz.Cartesian3.fromRadians(carto.longitude, carto.latitude, range),
    orientation: { heading: 0, pitch: -Math.PI / 2, roll: 0 },
    duration: 2,
    complete: () => {
      sv.state.flying = false;
      if (sv.state.follow) sv.state.follow.ready = true;
    },
    cancel: () => (sv.state.flying = false),
  });
  const refreshPanel = () => {
    const g = groupsNow(sv).find((x) => x.launch === sv.state.follow?.launch);
    if (g) showFollowPanel(sv, followText(g), { stop: true, next: groupsNow(sv).length > 1 });
  };
  refreshPanel();
  clearInterval(sv.timers.follow);
  sv.timers.follow = setInterval(refreshPanel, 1000);
}

function followFrame(sv) {
  const fl = sv.state.follow;
  if (!fl || !fl.ready || !sv.viewer) return;
  const Cz = C();
  const group = groupsNow(sv).find((g) => g.launch === fl.launch);
  const f = L.interpolationFactor(sv.d.now() - sv.state.propagatedAt, L.performanceMode(sv.state.perf).propagateMs);
  const points = group ? membersPoints(sv, group, f) : [];
  if (!points.length) {
    fl.missing += 1;
    if (fl.missing >= 120) stopFollowing(sv);
    return;
  }
  fl.missing = 0;
  if (fl.frames > 0) fl.range = Math.min(20_000_000, Math.max(100_000, sv.viewer.camera.positionCartographic.height));
  fl.frames += 1;
  const sum = points.reduce((a, p) => ({ x: a.x + p.x, y: a.y + p.y, z: a.z + p.z }), { x: 0, y: 0, z: 0 });
  const centroid = new Cz.Cartesian3(sum.x / points.length, sum.y / points.length, sum.z / points.length);
  const carto = Cz.Cartographic.fromCartesian(centroid);
  if (!carto) return;
  sv.viewer.camera.setView({
    destination: Cz.Cartesian3.fromRadians(carto.longitude, carto.latitude, fl.range),
    orientation: { heading: 0, pitch: -Math.PI / 2, roll: 0 },
  });
}

function stopFollowing(sv) {
  clearInterval(sv.timers.follow);
  sv.timers.follow = null;
  if (!sv.state.follow) {
    return;
  }
  sv.state.follow = null;
  $(sv, 'starlink-follow')?.classList.add('hidden');
  if (!sv.viewer) return;
  const Cz = C();
  sv.viewer.camera.lookAtTransform(Cz.Matrix4.IDENTITY);
  const ctl = sv.viewer.scene.screenSpaceCameraController;
  ctl.enableRotate = ctl.enableTilt = ctl.enableLook = ctl.enableTranslate = true;
  applyPerformance(sv);
}

function toggleNewOnly(sv) {
  const btn = $(sv, 'starlink-toggle-new');
  sv.state.newOnly = !sv.state.newOnly;
  btn.classList.toggle('is-active', sv.state.newOnly);
  btn.setAttribute('aria-pressed', String(sv.state.newOnly));
  if (sv.state.newOnly) {
    sv.state.savedShells = { ...sv.state.shells };
    for (const k of Object.keys(sv.state.shells)) sv.state.shells[k] = false;
    buildShellButtons(sv);
    follow(sv, 0);
  } else {
    sv.state.shells = sv.state.savedShells
      ? { ...sv.state.savedShells }
      : Object.fromEntries(L.kShells.map((s) => [s.id, true]));
    sv.state.savedShells = null;
    buildShellButtons(sv);
    stopFollowing(sv);
  }
  renderPrompt(sv);
}

// ---- bus events ----

function showHint(sv, hint) {
  const box = $(sv, 'starlink-gps-hint');
  if (!hint) return;
  ref(sv, 'hint-message').textContent = hint.starlinkViewerMessage || hint.message || '';
  const link = ref(sv, 'hint-link');
  link.textContent = hint.linkText || '';
  link.hidden = !hint.linkText;
  link.onclick = () => {
    if (hint.isLocationPrompt) sv.d.bus.emit(EVENTS.SETTINGS_OPEN_GEOLOCATION);
    else if (hint.url) sv.d.plugins?.opener?.openUrl(hint.url)?.catch?.(() => {});
  };
  box.classList.remove('hidden');
}

function onTheme(sv) {
  const stored = storedImagery(sv);
  const themed = L.imageryDefault(isLight(sv));
  if (stored && stored !== 'local' && stored !== themed) {
    storeImagery(sv, themed);
    setImagery(sv, themed);
  }
  if (sv.viewer) {
    sv.viewer.scene.backgroundColor = C().Color.fromCssColorString(background());
    renderPrompt(sv);
  }
  drawSky(sv);
  drawSpark(sv);
}

// The globe's and the sky plot's own words are drawn, not translated with
// the page: drawn again in the new language.
function onLanguage(sv) {
  if (sv.dishEntity) sv.dishEntity.label.text = t('common.terminal');
  drawSky(sv);
  drawSpark(sv);
}

function subscribe(sv) {
  unsubscribe(sv);
  const s = (sv.subscriptions = sv.scope.child());
  s.on(EVENTS.LANGUAGE_CHANGED, () => onLanguage(sv));
  s.on(EVENTS.GPS_UPDATE, (update) => onGpsUpdate(sv, update));
  s.on(EVENTS.LOCATION_MANUAL_SET, (p) => takePosition(sv, p));
  s.on(EVENTS.THEME_CHANGE, () => onTheme(sv));
  s.on(EVENTS.GPS_HINT_SHOW, (h) => showHint(sv, h));
  s.on(EVENTS.GPS_HINT_HIDE, () => $(sv, 'starlink-gps-hint')?.classList.add('hidden'));
}

function unsubscribe(sv) {
  sv.subscriptions?.dispose();
  sv.subscriptions = null;
}

// ---- start, recovery, pause ----

async function start(sv) {
  progress(sv, 'starlink.loading');
  await loadLibraries();
  sv.state.perf = L.kPerformanceModes[sv.d.config.getStarlinkPerformance?.()]
    ? sv.d.config.getStarlinkPerformance()
    : 'balanced';
  progress(sv, 'starlink.loadingGlobe');
  buildGlobe(sv);
  // Left before the globe was built: it waits without drawing.
  if (sv.paused) sv.viewer.useDefaultRenderLoop = false;
  drawSky(sv);
  drawSpark(sv);
  await loadElements(sv);
  await loadStations(sv);
  const pos = sv.d.position();
  markCentreUnavailable(sv);
  if (pos) {
    takePosition(sv, pos);
    const { lat, lon } = sv.state.dish;
    if (sv.state.dishKnown) setTimeout(() => flyTo(sv, lat, lon), 500);
  }
  drawStatus(sv);
  subscribe(sv);
  const hint = sv.d.hint();
  if (hint) showHint(sv, hint);
  hideLoading(sv);
  sv.running = true;
  if (!sv.paused) startTimers(sv);
  matchTick(sv);
}

async function recover(sv) {
  if (sv.recovering) return;
  sv.recovering = true;
  try {
    stopTimers(sv);
    stopFollowing(sv);
    progress(sv, 'starlink.loadingGlobe');
    unsubscribe(sv);
    destroyGlobe(sv);
    await new Promise((r) => setTimeout(r, 1500));
    sv.state.flownToDish = false;
    await start(sv);
  } catch (err) {
    logError('Renderer recovery failed:', err);
    progress(sv, 'starlink.loadFailed', { error: err?.message || String(err) });
  } finally {
    sv.recovering = false;
  }
}

function closeInfoPanels(sv, except = null) {
  for (const name of kInfoPanels) {
    const open = name === except;
    $(sv, `starlink-${name}-info`)?.classList.toggle('hidden', !open);
    $(sv, `starlink-${name}-info-toggle`)?.setAttribute('aria-expanded', String(open));
  }
}

function toggleShell(sv, b) {
  const id = b.dataset.shell;
  sv.state.shells[id] = !sv.state.shells[id];
  b.style.opacity = sv.state.shells[id] ? '1' : '0.3';
  b.setAttribute('aria-pressed', String(sv.state.shells[id]));
  renderPrompt(sv);
}

async function choosePerformance(sv, b) {
  sv.state.perf = L.kPerformanceModes[b.dataset.perf] ? b.dataset.perf : 'balanced';
  applyPerformance(sv);
  if (sv.running && !sv.paused) startTimers(sv);
  try {
    sv.d.config.setStarlinkPerformance?.(sv.state.perf);
    await sv.d.config.saveConfig?.();
  } catch (err) {
    logError('Saving the performance mode failed:', err);
  }
}

// What listens on the page outside the panel does so only while the view
// is shown: a click elsewhere closes the info panels, Escape ends a follow.
function listenWhileShown(sv) {
  if (!sv.attached || sv.paused || sv.shown) return;
  sv.shown = sv.scope.child();
  sv.shown.listen(document, 'click', (e) => {
    if (!sv.root?.contains(e.target) || !e.target.closest('.starlink-info-panel')) closeInfoPanels(sv);
  });
  sv.shown.listen(document, 'keydown', (e) => {
    if (e.key === 'Escape' && sv.state.follow) stopFollowing(sv);
  });
}

function attachStarlinkViewerListeners(sv) {
  if (sv.attached || !sv.root) return;
  sv.attached = true;
  const { scope } = sv;
  for (const name of kInfoPanels) {
    scope.listen($(sv, `starlink-${name}-info-toggle`), 'click', (e) => {
      e.stopPropagation();
      const open = $(sv, `starlink-${name}-info`).classList.contains('hidden');
      closeInfoPanels(sv, open ? name : null);
    });
  }
  for (const a of sv.root.querySelectorAll('[data-external]')) {
    scope.listen(a, 'click', () => {
      const url = `${kDocsBaseUrl}/${sv.d.language()}/docs/satellite-viewer/`;
      sv.d.plugins?.opener?.openUrl(url)?.catch?.(() => {});
    });
  }
  for (const b of sv.root.querySelectorAll('.starlink-imagery-btn')) {
    scope.listen(b, 'click', () => {
      const id = L.normaliseImagery(b.dataset.imagery);
      storeImagery(sv, id);
      setImagery(sv, id);
    });
  }
  for (const b of sv.root.querySelectorAll('.starlink-perf-btn'))
    scope.listen(b, 'click', () => choosePerformance(sv, b));
  scope.listen($(sv, 'starlink-bands'), 'click', (e) => {
    const b = e.target.closest?.('.starlink-band');
    if (b) toggleShell(sv, b);
  });
  scope.listen($(sv, 'starlink-centre-dish'), 'click', () => {
    if (sv.state.dishKnown) flyTo(sv, sv.state.dish.lat, sv.state.dish.lon);
  });
  scope.listen($(sv, 'starlink-toggle-new'), 'click', () => toggleNewOnly(sv));
  scope.listen(ref(sv, 'follow-next'), 'click', () => follow(sv, (sv.state.follow?.index ?? -1) + 1));
  scope.listen(ref(sv, 'follow-stop'), 'click', () => stopFollowing(sv));
  listenWhileShown(sv);
}

// Off screen the globe draws nothing, so it asks for no imagery either.
function pauseStarlinkViewer(sv) {
  sv.paused = true;
  sv.shown?.dispose();
  sv.shown = null;
  stopFollowing(sv);
  stopTimers(sv);
  if (sv.viewer && !sv.viewer.isDestroyed?.()) sv.viewer.useDefaultRenderLoop = false;
}

function resumeStarlinkViewer(sv) {
  sv.paused = false;
  listenWhileShown(sv);
  if (sv.viewer && !sv.viewer.isDestroyed?.()) sv.viewer.useDefaultRenderLoop = true;
  if (!sv.running) return;
  propagateAll(sv, { fresh: true });
  const mode = L.performanceMode(sv.state.perf);
  stopTimers(sv);
  sv.timers.propagate = setInterval(() => propagateAll(sv), mode.propagateMs);
  sv.timers.match = setInterval(() => matchTick(sv), mode.matchMs);
  const restartCheck = () => {
    sv.timers.refresh = setInterval(() => {
      if (elementsStale(sv)) refreshElements(sv);
    }, kRefreshCheckMs);
  };
  if (elementsStale(sv)) refreshElements(sv).finally(restartCheck);
  else restartCheck();
  renderPrompt(sv);
}

export function initStarlinkViewer(panel, options = {}) {
  if (panel[kView]) return panel[kView].started;
  const sv = createRecord(panel, { ...defaults(), ...options });
  panel[kView] = sv;
  sv.started = start(sv).catch((err) => {
    logError('Init failed:', err);
    progress(sv, 'starlink.loadFailed', { error: err?.message || String(err) });
    $(sv, 'starlink-loading')?.classList.add('is-error');
  });
  return sv.started;
}

// The page's Satellites view, for the shell, the tests and the benchmark.
const pageView = () => document.getElementById('panel-starlink')?.[kView] ?? null;
const onPage =
  (step) =>
  (...args) => {
    const sv = pageView();
    return sv ? step(sv, ...args) : undefined;
  };
const pageAttach = onPage(attachStarlinkViewerListeners);
const pagePause = onPage(pauseStarlinkViewer);
const pageResume = onPage(resumeStarlinkViewer);
export {
  pageAttach as attachStarlinkViewerListeners,
  pagePause as pauseStarlinkViewer,
  pageResume as resumeStarlinkViewer,
};

// The dish's label on the globe as drawn (read by the page-language walk,
// which cannot read a canvas); null before the globe is built.
export const dishLabelText = () => pageView()?.dishEntity?.label?.text?.getValue?.() ?? null;

// For the tests and the benchmark: the viewer's state and its passes.
export const __viewer = {
  get state() {
    return pageView()?.state;
  },
  propagateAll: onPage((sv) => propagateAll(sv)),
  matchTick: onPage((sv) => matchTick(sv)),
  viewer: () => pageView()?.viewer ?? null,
  running: () => pageView()?.running ?? false,
  renderNow: onPage((sv) => renderPrompt(sv)),
};
