// The faces worker: finds the faces of a photo with face-api (TensorFlow.js on its WASM backend),
// away from the page's thread. The library and its models are loaded once, by "init".
//
// Messages: {id, op: 'init', base, threads?, warmUp?} -> {ok, backend, threads, ms} | {ok: false, error}
//             (warmUp: the detector also runs once on blank input, so the first photo finds it ready;
//             the two face networks always do)
//           {id, op: 'faces', pixels: {width, height, data}} | {id, op: 'faces', url}
//             -> {ok, facesJson, count, ms} | {ok: false, error}
// Descriptors never leave this worker other than inside "facesJson".

import { FACE_MIN_SCORE, bigEnough, facesJson, selectFaces } from './face_rules.js';
import { facesInPixels, warmUp, warmUpFaceNets } from './face_pipeline.js';
import { answerJobs, loadFaceLibrary } from './face_library.js';

let faceapi = null;

async function init({ base, threads, warmUp: warm }) {
  const t0 = performance.now();
  faceapi = await loadFaceLibrary(base, { threads });
  // A worker started for a waiting photo still sets up the two face networks first (see
  // warmUpFaceNets: it keeps the worker's memory lower for its whole life); the photo then pays only
  // for the detector's first use.
  await (warm ? warmUp(faceapi) : warmUpFaceNets(faceapi));
  return { ok: true, backend: faceapi.tf.getBackend(), threads: faceapi.tf.getThreadsCount(), ms: Math.round(performance.now() - t0) };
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
  const size = { width, height };
  // Only faces large enough to count get landmarks and a descriptor.
  const raw = await facesInPixels(faceapi, { width, height, data }, { minScore: FACE_MIN_SCORE, keep: (box) => bigEnough(box, size) });
  return {
    ok: true,
    facesJson: facesJson(raw, size),
    count: selectFaces(raw, size).length,
    ms: Math.round(performance.now() - t0),
  };
}

answerJobs({ init, faces: findFaces });
