// faces_bench's baseline in the web view: a faces worker that hands the whole preview to face-api's
// own composed calls (`detectAllFaces(tensor).withFaceLandmarks().withFaceDescriptors()` on an int32
// tensor of the pixels), with the same library loading and messages as web/js/faces_worker.js.
// The bench copies it beside the page's modules; the station never serves it.

import { FACE_MIN_SCORE, facesJson, selectFaces } from './face_rules.js';
import { answerJobs, loadFaceLibrary } from './face_library.js';

let faceapi = null;

async function findFaces({ pixels: { width, height, data } }) {
  const t0 = performance.now();
  const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  const input = faceapi.tf.browser.fromPixels({ width, height, data: bytes }, 3);
  let found;
  try {
    const options = new faceapi.SsdMobilenetv1Options({ minConfidence: FACE_MIN_SCORE, maxResults: 100 });
    found = await faceapi.detectAllFaces(input, options).withFaceLandmarks().withFaceDescriptors();
  } finally {
    input.dispose();
  }
  const raw = found.map((f) => ({ box: f.detection.box, score: f.detection.score, landmarks: f.landmarks.positions, descriptor: f.descriptor }));
  const size = { width, height };
  return { ok: true, facesJson: facesJson(raw, size), count: selectFaces(raw, size).length, ms: Math.round(performance.now() - t0) };
}

answerJobs({
  init: async ({ base }) => {
    faceapi = await loadFaceLibrary(base);
    return { ok: true, backend: faceapi.tf.getBackend() };
  },
  faces: findFaces,
});
