// Page side of preparing: loads photo files through the station's local-file address and hands
// the work to the preparing worker, one job at a time, photos before thumbnails.

import { localFileUrl, bytesToBase64, needsStationPreparing } from './image_rules.js';

const WORKER_START_MS = 4000;
// A job that takes longer than this means the worker is stuck or gone: it is replaced.
const JOB_TIMEOUT_MS = 180000;

// `runJob(op, buffer, opts)` does the image work; by default the preparing worker does it (or the
// page itself, when no worker starts).
export function createPreparer({
  fetchImpl = (...a) => fetch(...a), workerUrl = new URL('./prepare_worker.js', import.meta.url), runJob = null,
} = {}) {
  let workerPromise = null;
  let inline = null;
  let jobSeq = 0;
  const waiting = new Map();
  const queues = { high: [], low: [] };
  let busy = false;

  function startWorker() {
    return new Promise((resolve) => {
      let worker;
      const fail = () => {
        try { worker?.terminate(); } catch { /* already gone */ }
        resolve(null);
      };
      const timer = setTimeout(fail, WORKER_START_MS);
      try {
        worker = new Worker(workerUrl, { type: 'module' });
      } catch {
        clearTimeout(timer);
        resolve(null);
        return;
      }
      worker.onerror = () => {
        clearTimeout(timer);
        fail();
      };
      worker.onmessage = (e) => {
        if (e.data?.id === 0) {
          clearTimeout(timer);
          worker.onmessage = (ev) => {
            const w = waiting.get(ev.data.id);
            waiting.delete(ev.data.id);
            w?.(ev.data.result);
          };
          worker.onerror = null;
          resolve(e.data.result?.ok ? worker : null);
        }
      };
      worker.postMessage({ id: 0, op: 'ping' });
    });
  }

  function dropWorker(worker) {
    try { worker.terminate(); } catch { /* already gone */ }
    workerPromise = null;
    for (const [id, resolve] of waiting) {
      waiting.delete(id);
      resolve({ ok: false, error: 'Hazırlama yarıda kaldı' });
    }
  }

  async function runInWorkerOrPage(op, buffer, opts) {
    workerPromise ??= startWorker();
    const worker = await workerPromise;
    if (worker) {
      jobSeq += 1;
      const id = jobSeq;
      worker.onerror = () => dropWorker(worker);
      return new Promise((resolve) => {
        const timer = setTimeout(() => dropWorker(worker), JOB_TIMEOUT_MS);
        waiting.set(id, (result) => {
          clearTimeout(timer);
          resolve(result);
        });
        worker.postMessage({ id, op, buffer, opts }, [buffer]);
      });
    }
    inline ??= await import('./image_pipeline.js');
    return inline.runJob(op, buffer, opts);
  }

  const run = runJob ?? runInWorkerOrPage;

  function enqueue(priority, job) {
    return new Promise((resolve, reject) => {
      queues[priority].push({ job, resolve, reject });
      drain();
    });
  }

  async function drain() {
    if (busy) return;
    busy = true;
    while (queues.high.length || queues.low.length) {
      const next = queues.high.shift() ?? queues.low.shift();
      try {
        next.resolve(await next.job());
      } catch (err) {
        next.reject(err);
      }
    }
    busy = false;
  }

  async function fetchFile(path) {
    const res = await fetchImpl(localFileUrl(path));
    if (!res.ok) return null;
    return res.arrayBuffer();
  }

  // Files are read one at a time, in the order asked. The station hands a file's bytes over at a
  // set pace (16 MB/s), so a photo's file is read ahead, while the worker is busy with the photo
  // before.
  let loadLine = Promise.resolve();
  function loadInTurn(path) {
    const loaded = loadLine.then(async () => {
      const t0 = performance.now();
      const buffer = await fetchFile(path);
      return { buffer, ms: performance.now() - t0 };
    });
    loadLine = loaded.catch(() => {});
    return loaded;
  }

  async function load(path) {
    return (await loadInTurn(path)).buffer;
  }

  return {
    usesWorker: async () => Boolean(await (workerPromise ??= startWorker())),

    // The file starts loading now, even while the worker still prepares an earlier photo.
    prepare(item, opts) {
      const loading = loadInTurn(item.path);
      loading.catch(() => {}); // a failed read is reported by the job below
      return enqueue('high', async () => {
        const { buffer, ms: loadMs } = await loading;
        if (!buffer) return { ok: false, error: `Fotoğraf dosyası bulunamadı: ${item.path}` };
        const bytes = buffer.byteLength; // the buffer is handed over to the worker below
        const t0 = performance.now();
        const r = await run('prepare', buffer, opts);
        // Times on the page's clock: reading the file, and preparing it (not the wait in between).
        if (r.timings) r.timings = { load: Math.round(loadMs), ...r.timings, total: Math.round(loadMs + performance.now() - t0) };
        return { ...r, bytes };
      });
    },

    // The print image as base64: the original file, or the slide (the stored one while it exists).
    printImage(item, source) {
      return enqueue('high', async () => {
        if (source !== 'original' && item.slideFile) {
          const stored = await load(item.slideFile);
          if (stored) return bytesToBase64(new Uint8Array(stored));
        }
        const buffer = await load(item.path);
        if (!buffer) throw new Error(`Fotoğraf dosyası bulunamadı: ${item.path}`);
        // The page cannot decode an iPhone's HEIC/HEIF: the station prints its original itself.
        if (source === 'original' || needsStationPreparing(item.name)) return bytesToBase64(new Uint8Array(buffer));
        const r = await run('slide', buffer, {});
        if (!r.ok) throw new Error(r.error || 'Baskı görseli oluşturulamadı');
        return r.b64;
      });
    },

    // A small thumbnail for a row on screen, from the first of `paths` that can be read (the
    // stored preview, then the original: a preview's file is gone once the photo is published);
    // `stillWanted` lets a scrolled-away row skip its turn.
    thumbnail(paths, stillWanted = () => true) {
      return enqueue('low', async () => {
        if (!stillWanted()) return null;
        for (const path of [paths].flat().filter(Boolean)) {
          const buffer = await load(path);
          if (!buffer) continue;
          const r = await run('thumb', buffer, {});
          return r.ok ? r.thumb : null;
        }
        return null;
      });
    },

    // A photo's file decoded and scaled to fit `box` ({width, height} in device pixels), as an
    // ImageBitmap for the page to draw, or null. Only from the worker: made on the page's own
    // thread it would cost the page more than showing the file itself does.
    view(path, box, stillWanted = () => true) {
      return enqueue('low', async () => {
        if (!path || !stillWanted()) return null;
        if (!runJob && !(await (workerPromise ??= startWorker()))) return null;
        const buffer = await load(path);
        if (!buffer || !stillWanted()) return null;
        const r = await run('view', buffer, { width: box.width, height: box.height });
        return r.ok ? r.view : null;
      });
    },
  };
}
