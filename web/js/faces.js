// Page side of face finding: one faces worker, started with the page, its library and models
// loaded once; photos go to it one at a time. Used only when the station does not find the faces
// itself ("findFaces", station_faces.js). A photo's face step that fails or takes longer
// than FACE_TIME_LIMIT_MS gives "[]" for that photo (a stuck worker is replaced); when the library
// or its models cannot be loaded, every photo gives "[]" and `unavailable` says why.
// A worker with nothing to do for FACE_IDLE_RELEASE_MS is stopped, which gives its memory (the
// WASM heap, a few hundred MB, that never shrinks while the worker lives) back to the system; the
// next photo starts a new one and waits for its models (about a second).

import { FACE_TIME_LIMIT_MS, NO_FACES } from './face_rules.js';

// Loading the library and the three models: about a third of a second on an idle machine.
const INIT_TIME_LIMIT_MS = 60000;
export const FACE_IDLE_RELEASE_MS = 120000;

export function createFaceFinder({
  workerUrl = new URL('./faces_worker.js', import.meta.url),
  vendorUrl = new URL('../vendor/', import.meta.url),
  threads = undefined, // how many threads the worker's WASM backend uses (absent: its own choice)
  timeLimitMs = FACE_TIME_LIMIT_MS,
  initTimeLimitMs = INIT_TIME_LIMIT_MS,
  idleReleaseMs = FACE_IDLE_RELEASE_MS,
  warmUpOnLoad = true, // load() also runs the networks once on blank input
  makeWorker = (url) => new Worker(url, { type: 'module' }),
  timers = globalThis,
  clock = () => performance.now(),
  onUnavailable = () => {},
} = {}) {
  let worker = null;
  let ready = null; // Promise<{ok, error?}> of the current worker's start
  let unavailable = '';
  let jobSeq = 0;
  const waiting = new Map();
  let line = Promise.resolve();
  let queued = 0; // photos given to find() and not answered yet
  let idleTimer = null;

  // Called whenever the worker may have become idle: it is stopped once nothing has come for
  // idleReleaseMs. A photo waiting or being worked on keeps it; the end of each photo starts the
  // wait anew.
  function idleFrom() {
    if (idleTimer !== null) timers.clearTimeout(idleTimer);
    idleTimer = null;
    if (!worker) return;
    const idle = worker;
    idleTimer = timers.setTimeout(() => {
      idleTimer = null;
      if (queued === 0) drop(idle);
    }, idleReleaseMs);
  }

  function post(message, transfer, limitMs) {
    jobSeq += 1;
    const id = jobSeq;
    const current = worker;
    return new Promise((resolve) => {
      const timer = timers.setTimeout(() => {
        waiting.delete(id);
        drop(current);
        resolve({ ok: false, timedOut: true, error: 'time limit' });
      }, limitMs);
      waiting.set(id, (result) => {
        timers.clearTimeout(timer);
        resolve(result ?? { ok: false, error: 'no answer' });
      });
      try {
        current.postMessage({ ...message, id }, transfer);
      } catch (err) {
        waiting.get(id)?.({ ok: false, error: String(err?.message ?? err) });
        waiting.delete(id);
      }
    });
  }

  function drop(gone) {
    if (!gone || gone !== worker) return;
    try { gone.terminate(); } catch { /* already gone */ }
    worker = null;
    ready = null;
    for (const [id, resolve] of waiting) {
      waiting.delete(id);
      resolve({ ok: false, error: 'the faces worker stopped' });
    }
  }

  // `warm`: the new worker also runs its networks once (page start, when no photo waits for it).
  function start(warm = false) {
    if (ready) return ready;
    ready = (async () => {
      try {
        worker = makeWorker(workerUrl);
      } catch (err) {
        return { ok: false, error: String(err?.message ?? err) };
      }
      const own = worker;
      own.onmessage = (e) => {
        const resolve = waiting.get(e.data?.id);
        waiting.delete(e.data?.id);
        resolve?.(e.data?.result);
      };
      own.onerror = (e) => {
        e?.preventDefault?.();
        drop(own);
      };
      const r = await post({ op: 'init', base: new URL(vendorUrl).href, threads, warmUp: warm }, [], initTimeLimitMs);
      if (!r.ok) drop(own);
      return r;
    })();
    return ready;
  }

  // Once the library or its models could not be loaded, they are not tried again until the page
  // starts anew: every photo goes on without faces.
  function giveUp(error) {
    if (unavailable) return;
    unavailable = error || 'yüklenemedi';
    onUnavailable(unavailable);
  }

  // Starts the worker, loads the models and runs them once on blank input (so the first photo does
  // not pay for their first use); resolves to {ok, backend, threads, ms} or {ok: false, error}.
  // A worker started by a photo (after an idle stop) skips that run: the photo itself is the first use.
  async function load() {
    if (unavailable) return { ok: false, error: unavailable };
    const r = await start(warmUpOnLoad);
    if (!r.ok) giveUp(r.error);
    idleFrom();
    return r.ok ? { ok: true, backend: r.backend, threads: r.threads, ms: r.ms } : { ok: false, error: unavailable };
  }

  // The faces of one upright preview: `pixels` {width, height, data (RGBA, handed over)} or the
  // preview's `url`. -> {facesJson, outcome: 'ok'|'failed'|'timeout'|'unavailable', ms, count}
  function find(input) {
    queued += 1;
    const job = line.then(async () => {
      const t0 = clock();
      if (unavailable) return { facesJson: NO_FACES, outcome: 'unavailable', ms: 0, count: 0 };
      const started = await start();
      if (!started.ok) {
        giveUp(started.error);
        return { facesJson: NO_FACES, outcome: 'unavailable', ms: Math.round(clock() - t0), count: 0 };
      }
      const transfer = input.pixels?.data?.buffer ? [input.pixels.data.buffer] : [];
      const r = await post({ op: 'faces', ...input }, transfer, timeLimitMs);
      const ms = Math.round(clock() - t0);
      if (r.ok) return { facesJson: r.facesJson, outcome: 'ok', ms, count: r.count };
      return { facesJson: NO_FACES, outcome: r.timedOut ? 'timeout' : 'failed', ms, count: 0 };
    });
    line = job.catch(() => {}).then(() => {
      queued -= 1;
      idleFrom();
    });
    return job;
  }

  return {
    load,
    find,
    unavailable: () => unavailable,
    stop() {
      if (idleTimer !== null) timers.clearTimeout(idleTimer);
      idleTimer = null;
      drop(worker);
    },
  };
}
