// Page side of preparing: loads photo files through the station's local-file address and hands
// the work to the preparing worker, one job at a time, photos before thumbnails.

import { localFileUrl, bytesToBase64 } from './image_rules.js';

const WORKER_START_MS = 4000;
// A job that takes longer than this means the worker is stuck or gone: it is replaced.
const JOB_TIMEOUT_MS = 180000;

export function createPreparer({ fetchImpl = (...a) => fetch(...a), workerUrl = new URL('./prepare_worker.js', import.meta.url) } = {}) {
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

  async function load(path) {
    const res = await fetchImpl(localFileUrl(path));
    if (!res.ok) return null;
    return res.arrayBuffer();
  }

  return {
    usesWorker: async () => Boolean(await (workerPromise ??= startWorker())),

    prepare(item, opts) {
      return enqueue('high', async () => {
        const t0 = performance.now();
        const buffer = await load(item.path);
        if (!buffer) return { ok: false, error: `Fotoğraf dosyası bulunamadı: ${item.path}` };
        const bytes = buffer.byteLength; // the buffer is handed over to the worker below
        const loaded = performance.now();
        const r = await runInWorkerOrPage('prepare', buffer, opts);
        // Whole-job times on the page's clock: reading the file, and everything up to the result.
        if (r.timings) r.timings = { load: Math.round(loaded - t0), ...r.timings, total: Math.round(performance.now() - t0) };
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
        if (source === 'original') return bytesToBase64(new Uint8Array(buffer));
        const r = await runInWorkerOrPage('slide', buffer, {});
        if (!r.ok) throw new Error(r.error || 'Baskı görseli oluşturulamadı');
        return r.b64;
      });
    },

    // A small thumbnail for a row on screen; `stillWanted` lets a scrolled-away row skip its turn.
    thumbnail(path, stillWanted = () => true) {
      return enqueue('low', async () => {
        if (!stillWanted()) return null;
        const buffer = await load(path);
        if (!buffer) return null;
        const r = await runInWorkerOrPage('thumb', buffer, {});
        return r.ok ? r.thumb : null;
      });
    },
  };
}
