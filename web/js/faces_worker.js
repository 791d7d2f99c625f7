// The faces worker: finds the faces of a photo with face-api (TensorFlow.js on its WASM backend),
// away from the page's thread. The library and its models are loaded once, by "init".
//
// Messages: {id, op: 'init', base} -> {ok, backend, ms} | {ok: false, error}
//           {id, op: 'faces', pixels: {width, height, data}} | {id, op: 'faces', url}
//             -> {ok, facesJson, count, ms} | {ok: false, error}
// Descriptors never leave this worker other than inside "facesJson".

import { FACE_MIN_SCORE, facesJson, selectFaces } from './face_rules.js';

let faceapi = null;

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

async function init(base) {
  const t0 = performance.now();
  const lib = await import(new URL('face-api/face-api.esm.js', base).href);
  lib.env.setEnv(workerEnv());
  lib.tf.setWasmPaths(new URL('tfjs-backend-wasm/', base).href);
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
  faceapi = lib;
  return { ok: true, backend: lib.tf.getBackend(), ms: Math.round(performance.now() - t0) };
}

async function pixelsOf(message) {
  if (message.pixels) return message.pixels;
  const res = await self.fetch(message.url);
  if (!res.ok) throw new Error(`preview not readable (${res.status})`);
  const bitmap = await createImageBitmap(await res.blob());
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  const image = ctx.getImageData(0, 0, canvas.width, canvas.height);
  return { width: image.width, height: image.height, data: image.data };
}

async function findFaces(message) {
  if (!faceapi) throw new Error('the face library is not loaded');
  const t0 = performance.now();
  const { width, height, data } = await pixelsOf(message);
  const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  // RGBA pixels straight into a tensor: no canvas, no second decode.
  const input = faceapi.tf.browser.fromPixels({ width, height, data: bytes }, 3);
  let found;
  try {
    const options = new faceapi.SsdMobilenetv1Options({ minConfidence: FACE_MIN_SCORE, maxResults: 100 });
    found = await faceapi.detectAllFaces(input, options).withFaceLandmarks().withFaceDescriptors();
  } finally {
    input.dispose();
  }
  const raw = found.map((f) => ({
    box: f.detection.box,
    score: f.detection.score,
    landmarks: f.landmarks.positions,
    descriptor: f.descriptor,
  }));
  const size = { width, height };
  return {
    ok: true,
    facesJson: facesJson(raw, size),
    count: selectFaces(raw, size).length,
    ms: Math.round(performance.now() - t0),
  };
}

self.onmessage = async (e) => {
  const message = e.data;
  let result;
  try {
    if (message.op === 'init') result = await init(message.base);
    else if (message.op === 'faces') result = await findFaces(message);
    else result = { ok: false, error: `unknown job ${message.op}` };
  } catch (err) {
    result = { ok: false, error: String(err?.message ?? err) };
  }
  self.postMessage({ id: message.id, result });
};
