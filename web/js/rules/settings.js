// The station's settings: defaults, reading what was stored, and checking what the user typed.

import { RAW_PAIR_WINDOW_MAX_MS } from './raw_pairs.js';

export const PARALLEL_MIN = 1;
export const PARALLEL_MAX = 6;

export const DEFAULT_SETTINGS = Object.freeze({
  apiUrl: '',
  eventSlug: '',
  eventUrl: '',
  serviceKey: '', // "Servis anahtarı": the event's station key, sent with every upload
  hotFolder: '',
  printer: '',
  silentPrint: false,
  printSource: 'slide',
  uploadOriginals: true,
  parallelUploads: 2,
  diagnostics: false,
  sendFaces: true, // "Yüz verisi gönder": each photo's faces go with it (face_rules.js)
  heicPhotos: false, // "HEIC/HEIF fotoğraflarını da al": iPhone photos from the hot folder too
  rawPhotos: true, // "RAW fotoğraflarını da al": the cameras' RAW files too (raw_pairs.js)
  sendOriginalAs: 'jpeg', // "Orijinal olarak gönder": 'jpeg' or 'raw', for a photo shot as RAW + JPEG
  // Control over publishing and printing (web/README.md).
  publishingPaused: false,
  approvalMode: false,
  autoPrint: false,
  autoPrintWhen: 'published',
  printLayout: 'fit',
  eventName: '',
  eventDate: '',
  printLogo: '',
  // The venue screen ("Ekran" in the settings, web/README.md).
  screenMonitor: '', // "Gösteri ekranı": a monitor's id from "listMonitors"; '': the one the station is not on
  screenPaceSeconds: 7,
  screenRecent: 200,
  screenCorner: true,
  screenShowOpen: false, // the show was open when the station stopped: it opens again at start
});

export const SCREEN_PACE_MIN = 0.2;
export const SCREEN_PACE_MAX = 600;
export const SCREEN_RECENT_MIN = 1;
export const SCREEN_RECENT_MAX = 5000;

const SLUG_RE = /^[a-z0-9][a-z0-9_-]{0,63}$/;

// Turns any stored value into a complete settings object; unknown or mistyped members take defaults.
export function normalizeSettings(raw) {
  const src = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const out = { ...DEFAULT_SETTINGS };
  for (const key of ['apiUrl', 'eventSlug', 'eventUrl', 'serviceKey', 'hotFolder', 'printer', 'eventName', 'eventDate', 'printLogo',
    'screenMonitor']) {
    if (typeof src[key] === 'string') out[key] = src[key].trim();
  }
  for (const key of ['silentPrint', 'uploadOriginals', 'diagnostics', 'publishingPaused', 'approvalMode', 'autoPrint', 'sendFaces',
    'heicPhotos', 'rawPhotos', 'screenCorner', 'screenShowOpen']) {
    if (typeof src[key] === 'boolean') out[key] = src[key];
  }
  if (src.sendOriginalAs === 'jpeg' || src.sendOriginalAs === 'raw') out.sendOriginalAs = src.sendOriginalAs;
  // Diagnostics only (not in the form): how long a RAW waits for its JPEG; absent, the default.
  if (Number.isInteger(src.rawPairWindowMs) && src.rawPairWindowMs >= 0 && src.rawPairWindowMs <= RAW_PAIR_WINDOW_MAX_MS) {
    out.rawPairWindowMs = src.rawPairWindowMs;
  }
  if (src.printSource === 'original' || src.printSource === 'slide') out.printSource = src.printSource;
  if (src.autoPrintWhen === 'published' || src.autoPrintWhen === 'approved') out.autoPrintWhen = src.autoPrintWhen;
  if (src.printLayout === 'fit' || src.printLayout === 'framed') out.printLayout = src.printLayout;
  const n = Number(src.parallelUploads);
  if (Number.isInteger(n) && n >= PARALLEL_MIN && n <= PARALLEL_MAX) out.parallelUploads = n;
  const pace = src.screenPaceSeconds;
  if (typeof pace === 'number' && pace >= SCREEN_PACE_MIN && pace <= SCREEN_PACE_MAX) out.screenPaceSeconds = pace;
  const recent = src.screenRecent;
  if (Number.isInteger(recent) && recent >= SCREEN_RECENT_MIN && recent <= SCREEN_RECENT_MAX) out.screenRecent = recent;
  return out;
}

function checkHttpUrl(text, { allowQuery }) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return 'Geçerli bir adres değil. Örnek: https://ornek.com/api/upload.php';
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return 'Adres http:// ya da https:// ile başlamalı.';
  if (!url.hostname) return 'Adreste sunucu adı eksik.';
  if (!allowQuery && (url.search || text.includes('?'))) return 'Adres soru işareti (?) ile bir sorgu içermemeli; istasyon kendisi ekler.';
  if (url.hash) return 'Adres # ile bir parça içermemeli.';
  return null;
}

// Checks a settings form. Returns {ok, errors: {field: text}, value: normalized settings}.
// An empty apiUrl is allowed: the station then uses the local trial service when one is running.
export function validateSettings(input) {
  const value = normalizeSettings(input);
  const errors = {};
  if (value.apiUrl) {
    const problem = checkHttpUrl(value.apiUrl, { allowQuery: false });
    if (problem) errors.apiUrl = problem;
  }
  if (!value.eventSlug) {
    if (value.apiUrl) errors.eventSlug = 'Etkinlik kodu gerekli (örnek: ayse-ve-mehmet-2026).';
  } else if (!SLUG_RE.test(value.eventSlug)) {
    errors.eventSlug = 'Etkinlik kodu yalnızca küçük harf (a-z), rakam, tire (-) ve alt çizgi (_) içerebilir, en çok 64 karakter.';
  }
  if (value.eventUrl) {
    const problem = checkHttpUrl(value.eventUrl, { allowQuery: true });
    if (problem) errors.eventUrl = problem;
  }
  if (value.hotFolder && !value.hotFolder.startsWith('/')) {
    errors.hotFolder = 'Hot folder tam bir klasör yolu olmalı (/ ile başlar).';
  }
  const n = Number(input?.parallelUploads);
  if (input && input.parallelUploads !== undefined && input.parallelUploads !== '' &&
      !(Number.isInteger(n) && n >= PARALLEL_MIN && n <= PARALLEL_MAX)) {
    errors.parallelUploads = `Aynı anda yükleme sayısı ${PARALLEL_MIN} ile ${PARALLEL_MAX} arasında bir tam sayı olmalı.`;
  } else if (Number.isInteger(n) && n >= PARALLEL_MIN && n <= PARALLEL_MAX) {
    value.parallelUploads = n;
  }
  const pace = input?.screenPaceSeconds;
  if (pace !== undefined && !(typeof pace === 'number' && pace >= SCREEN_PACE_MIN && pace <= SCREEN_PACE_MAX)) {
    errors.screenPaceSeconds = `Fotoğraf başına süre ${SCREEN_PACE_MIN} ile ${SCREEN_PACE_MAX} saniye arasında olmalı.`;
  }
  const recent = input?.screenRecent;
  if (recent !== undefined && !(Number.isInteger(recent) && recent >= SCREEN_RECENT_MIN && recent <= SCREEN_RECENT_MAX)) {
    errors.screenRecent = `Gösterilen son fotoğraf sayısı ${SCREEN_RECENT_MIN} ile ${SCREEN_RECENT_MAX} arasında bir tam sayı olmalı.`;
  }
  return { ok: Object.keys(errors).length === 0, errors, value };
}

// Address of the reference service that the run script starts when no web service is configured.
export function defaultServiceUrl(win = globalThis) {
  const url = win?.__qvDefaultApiUrl;
  return typeof url === 'string' && url.trim() ? url.trim() : '';
}

export const TRIAL_EVENT_SLUG = 'deneme';

// Where uploads go: the configured web service, or the local trial service when none is configured.
export function uploadTarget(settings, win = globalThis) {
  if (settings.apiUrl) return { apiUrl: settings.apiUrl, eventSlug: settings.eventSlug, local: false };
  const url = defaultServiceUrl(win);
  return { apiUrl: url, eventSlug: settings.eventSlug || (url ? TRIAL_EVENT_SLUG : ''), local: Boolean(url) };
}

// The event's page for guests: the configured address, or one the web service derives from the event code,
// with the event's guest token when the service gave one (the guest link, native/guest_link.js).
export function eventPageUrl(settings, apiUrl, guestToken = '') {
  if (settings.eventUrl) return settings.eventUrl;
  if (!apiUrl || !settings.eventSlug) return '';
  const page = `${apiUrl}?action=event_page&event_slug=${encodeURIComponent(settings.eventSlug)}`;
  return guestToken ? `${page}&token=${encodeURIComponent(guestToken)}` : page;
}
