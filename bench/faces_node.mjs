// The baseline of faces_bench: the same face library (the served ESM bundle), the same models and
// the same backend (TensorFlow.js WASM with SIMD, one thread, as in WebKitGTK's worker) in node 20,
// on the same RGBA pixels, with the same calls as web/js/faces_worker.js.
//
//   node bench/faces_node.mjs <vendor folder> <rounds> <raw RGBA file> <width> <height> [...]
// Prints one JSON line: {"loadMs": …, "photos": [{"file", "faces", "ms": [per round]}]}.
//
// The bundle is made for browsers: node is hidden from it while it loads (it would pick its node
// platform, whose file and thread helpers the browser bundle leaves out), and it gets a small
// platform and face-api environment of its own. Files are read from disk instead of fetched.

import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';

const [vendorDir, roundsText, ...photoArgs] = process.argv.slice(2);
const rounds = Number(roundsText);
const vendor = pathToFileURL(`${vendorDir.replace(/\/$/, '')}/`);

const versions = process.versions;
Object.defineProperty(process, 'versions', { value: { ...versions, node: undefined }, configurable: true, writable: true });

const readUrl = async (url) => {
  const body = await readFile(new URL(String(url)));
  const bytes = body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength);
  return { ok: true, status: 200, arrayBuffer: async () => bytes, json: async () => JSON.parse(body.toString()), text: async () => body.toString() };
};

const t0 = performance.now();
const faceapi = await import(new URL('face-api/face-api.esm.js', vendor).href);
class Absent {}
faceapi.env.setEnv({
  Canvas: Absent, CanvasRenderingContext2D: Absent, Image: Absent, ImageData: Absent, Video: Absent,
  createCanvasElement: () => { throw new Error('no canvas'); },
  createImageElement: () => { throw new Error('no image'); },
  createVideoElement: () => { throw new Error('no video'); },
  fetch: readUrl,
  readFile: () => { throw new Error('no files'); },
});
faceapi.tf.setPlatform('bench', {
  fetch: readUrl,
  now: () => performance.now(),
  encode: (text) => new TextEncoder().encode(text),
  decode: (bytes, encoding) => new TextDecoder(encoding).decode(bytes),
  isTypedArray: (a) => ArrayBuffer.isView(a) && !(a instanceof DataView),
  setTimeoutCustom: (fn, ms) => setTimeout(fn, ms),
});
faceapi.tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false); // as in the worker: no SharedArrayBuffer there
faceapi.tf.setWasmPaths(new URL('tfjs-backend-wasm/', vendor).href, true);
if (!(await faceapi.tf.setBackend('wasm'))) throw new Error('the WASM backend did not start');
await faceapi.tf.ready();
const models = new URL('face-api/model/', vendor).href;
await Promise.all([
  faceapi.nets.ssdMobilenetv1.loadFromUri(models),
  faceapi.nets.faceLandmark68Net.loadFromUri(models),
  faceapi.nets.faceRecognitionNet.loadFromUri(models),
]);
const loadMs = performance.now() - t0;
const simd = await faceapi.tf.env().getAsync('WASM_HAS_SIMD_SUPPORT');

const photos = [];
for (let i = 0; i + 2 < photoArgs.length; i += 3) {
  const [file, width, height] = [photoArgs[i], Number(photoArgs[i + 1]), Number(photoArgs[i + 2])];
  const raw = await readFile(file);
  const ms = [];
  let faces = 0;
  for (let r = 0; r < rounds; r += 1) {
    const t1 = performance.now();
    const input = faceapi.tf.browser.fromPixels({ width, height, data: new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength) }, 3);
    const options = new faceapi.SsdMobilenetv1Options({ minConfidence: 0.5, maxResults: 100 });
    const found = await faceapi.detectAllFaces(input, options).withFaceLandmarks().withFaceDescriptors();
    input.dispose();
    ms.push(performance.now() - t1);
    faces = found.length;
  }
  photos.push({ file, faces, ms });
}
process.stdout.write(`${JSON.stringify({ loadMs, simd, threads: faceapi.tf.getThreadsCount?.() ?? null, photos })}\n`);
