// face-api in a worker: the library, its WASM backend and its three models, loaded once; and the
// worker's message loop. Used by the faces worker.
//
// Messages: {id, op, ...} -> {id, result}; a job that throws answers {ok: false, error}.

// face-api finds no environment of its own in a worker: it gets one made of what a worker has.
function workerEnv() {
  return {
    Canvas: OffscreenCanvas,
    CanvasRenderingContext2D: OffscreenCanvasRenderingContext2D,
    Image: ImageBitmap,
    ImageData,
    Video: class NoVideo {},
    createCanvasElement: () => new OffscreenCanvas(1, 1),
    createImageElement: () => { throw new Error('no image elements in a worker'); },
    createVideoElement: () => { throw new Error('no video elements in a worker'); },
    fetch: (url, init) => self.fetch(url, init),
    readFile: () => { throw new Error('no files in a worker'); },
  };
}

// `base`: the served vendor folder; `threads`: how many threads the WASM backend computes with
// (absent: the backend's own choice, half the logical cores, at least one; it can use more than one
// only where the engine offers SharedArrayBuffer). -> face-api's module, ready.
export async function loadFaceLibrary(base, { threads } = {}) {
  const lib = await import(new URL('face-api/face-api.esm.js', base).href);
  lib.env.setEnv(workerEnv());
  lib.tf.setWasmPaths(new URL('tfjs-backend-wasm/', base).href);
  if (threads) lib.tf.setThreadsCount(threads);
  if (!(await lib.tf.setBackend('wasm'))) throw new Error('the WASM backend did not start');
  await lib.tf.ready();
  // face-api joins model addresses itself and keeps only http(s) ones whole: the models are asked
  // for by their path on this (the page's own) origin.
  const models = new URL('face-api/model/', base).pathname;
  await Promise.all([
    lib.nets.ssdMobilenetv1.loadFromUri(models),
    lib.nets.faceLandmark68Net.loadFromUri(models),
    lib.nets.faceRecognitionNet.loadFromUri(models),
  ]);
  return lib;
}

// Answers the page's jobs: `jobs` maps an op to an async function of the message.
export function answerJobs(jobs) {
  self.onmessage = async (e) => {
    const message = e.data;
    let result;
    try {
      const job = jobs[message.op];
      result = job ? await job(message) : { ok: false, error: `unknown job ${message.op}` };
    } catch (err) {
      result = { ok: false, error: String(err?.message ?? err) };
    }
    self.postMessage({ id: message.id, result });
  };
}
