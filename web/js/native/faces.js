// Faces found by the station ("findFaces"): it reads the photo's stored preview and answers the faces
// its networks found there, in pixels of the upright image; the page picks the ones that count and
// makes "facesJson" of them (face_rules.js). A station that cannot load its face models
// (`facesUnavailable`) is not asked again for as long as the page runs: photos then go without faces
// and the page says so once (`onUnavailable`).

import {
  FACE_FORMAT_VERSION, FACE_MIN_SCORE, FACE_MIN_SIZE, FACE_TIME_LIMIT_MS, FIRST_FACE_FORMAT_VERSION, NO_FACES, facesJson,
  selectFaces,
} from '../rules/face_rules.js';

const positive = (v) => Number.isFinite(v) && v > 0;

export function createStationFaces({
  bridge,
  timers = globalThis,
  clock = () => performance.now(),
  timeLimitMs = FACE_TIME_LIMIT_MS,
  onUnavailable = () => {},
}) {
  let unavailable = ''; // why the station cannot find faces, once it said so

  // The station's reply, or {timedOut} when none came within the time limit (a late one is dropped).
  function ask(path) {
    return new Promise((resolve) => {
      const timer = timers.setTimeout(() => resolve({ ok: false, timedOut: true }), timeLimitMs);
      const done = (r) => {
        timers.clearTimeout(timer);
        resolve(r);
      };
      bridge.call('findFaces', { path, minScore: FACE_MIN_SCORE, minSize: FACE_MIN_SIZE, version: FACE_FORMAT_VERSION })
        .then(done, (err) => done({ ok: false, error: String(err?.message ?? err) }));
    });
  }

  return {
    // The faces of one photo's stored upright preview (`previewFile`).
    // -> {facesJson, outcome: 'ok'|'failed'|'timeout'|'unavailable', ms, count}.
    async find({ previewFile }) {
      if (unavailable) return { facesJson: NO_FACES, outcome: 'unavailable', ms: 0, count: 0 };
      const t0 = clock();
      const r = await ask(previewFile);
      const ms = Math.round(clock() - t0);
      if (r.facesUnavailable === true) {
        unavailable = r.error || 'Yüz modelleri yüklenemedi';
        onUnavailable(unavailable);
        return { facesJson: NO_FACES, outcome: 'unavailable', ms, count: 0 };
      }
      if (r.timedOut) return { facesJson: NO_FACES, outcome: 'timeout', ms, count: 0 };
      const size = { width: r.width, height: r.height };
      if (!r.ok || !Array.isArray(r.faces) || !positive(size.width) || !positive(size.height)) {
        return { facesJson: NO_FACES, outcome: 'failed', ms, count: 0 };
      }
      const version = Number.isInteger(r.version) ? r.version : FIRST_FACE_FORMAT_VERSION;
      return { facesJson: facesJson(r.faces, size, version), outcome: 'ok', ms, count: selectFaces(r.faces, size).length };
    },
    unavailable: () => unavailable,
  };
}
