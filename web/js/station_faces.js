// Faces found by the station ("findFaces"): it reads the photo's stored preview and answers the faces
// its networks found there, in pixels of the upright image; the page picks the ones that count and
// makes "facesJson" of them (face_rules.js) exactly as with its own worker's. The page's faces
// worker (faces.js), whose WASM heap keeps the web process a few hundred MB larger for as long as it
// lives, is then never started, not even loaded.
// A station without the command (or a page without a station), or a config with `stationPreparing`
// false, leaves faces to the worker as before. So does a station that cannot load its face models
// (`facesUnavailable`): from that photo on, for as long as the page runs.

import { FACE_MIN_SCORE, FACE_MIN_SIZE, FACE_TIME_LIMIT_MS, NO_FACES, facesJson, selectFaces } from './face_rules.js';
import { localFileUrl } from './image_rules.js';
import { stationHas, unknownCommand } from './station_commands.js';

const positive = (v) => Number.isFinite(v) && v > 0;

// `worker`: the page's face finder (faces.js), used only when the station does not find the faces.
export function createStationFaces({
  bridge,
  worker,
  enabled = () => true,
  timers = globalThis,
  clock = () => performance.now(),
  timeLimitMs = FACE_TIME_LIMIT_MS,
}) {
  const has = stationHas(bridge, 'findFaces');
  let modelsMissing = false; // the station could not load its models: the worker from then on

  // Whether faces go to the station now. Asked once (an empty request); a page without a station
  // behind it (the request cannot be posted) counts as a station without the command.
  async function byStation() {
    if (modelsMissing || !enabled()) return false;
    try {
      return await has();
    } catch {
      return false;
    }
  }

  // The station's reply, or {timedOut} when none came within the time limit (a late one is dropped).
  function ask(path) {
    return new Promise((resolve) => {
      const timer = timers.setTimeout(() => resolve({ ok: false, timedOut: true }), timeLimitMs);
      const done = (r) => {
        timers.clearTimeout(timer);
        resolve(r);
      };
      bridge.call('findFaces', { path, minScore: FACE_MIN_SCORE, minSize: FACE_MIN_SIZE })
        .then(done, (err) => done({ ok: false, error: String(err?.message ?? err) }));
    });
  }

  // The worker takes the preview's pixels when the page has them, else the stored preview's file.
  const toWorker = ({ pixels, previewFile }) => worker.find(pixels ? { pixels } : { url: localFileUrl(previewFile) });

  return {
    byStation,
    // Face data turned on (page start, or the setting): the worker loads its models then, unless
    // the station finds the faces.
    async load() {
      if (await byStation()) return { ok: true, station: true };
      return worker.load();
    },
    // The faces of one photo's upright preview: `previewFile` (its stored file; the station needs
    // it) and/or `pixels` (the preview's RGBA pixels, for the worker).
    // -> {facesJson, outcome: 'ok'|'failed'|'timeout'|'unavailable', ms, count}, as the worker's.
    async find(input) {
      if (!input.previewFile || !(await byStation())) return toWorker(input);
      const t0 = clock();
      const r = await ask(input.previewFile);
      const ms = Math.round(clock() - t0);
      if (r.facesUnavailable === true || unknownCommand(r)) {
        modelsMissing = true;
        return toWorker(input);
      }
      if (r.timedOut) return { facesJson: NO_FACES, outcome: 'timeout', ms, count: 0 };
      const size = { width: r.width, height: r.height };
      if (!r.ok || !Array.isArray(r.faces) || !positive(size.width) || !positive(size.height)) {
        return { facesJson: NO_FACES, outcome: 'failed', ms, count: 0 };
      }
      return { facesJson: facesJson(r.faces, size), outcome: 'ok', ms, count: selectFaces(r.faces, size).length };
    },
  };
}
