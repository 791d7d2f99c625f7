// face-api (the ESM bundle the station serves) on TensorFlow.js's WASM backend in node, as the faces
// worker runs it in the web view: SIMD, one thread (a worker has no SharedArrayBuffer), the three
// models loaded once. For the node tests and faces_bench's node baseline.
//
// The bundle is made for browsers: node is hidden from it while it loads (it would pick its node
// platform, whose file and thread helpers the browser bundle leaves out), and it gets a small
// platform and face-api environment of its own. Files are read from disk instead of fetched.

import { readFile } from 'node:fs/promises';

const readUrl = async (url) => {
  const body = await readFile(new URL(String(url)));
  const bytes = body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength);
  return { ok: true, status: 200, arrayBuffer: async () => bytes, json: async () => JSON.parse(body.toString()), text: async () => body.toString() };
};

// `files`: file: URLs of the bundle, the model folder and the folder of the .wasm files (each folder
// URL ending in "/"). -> the loaded library (face-api's module).
export async function loadFaceLibrary({ bundle, models, wasm }) {
  const versions = process.versions;
  Object.defineProperty(process, 'versions', { value: { ...versions, node: undefined }, configurable: true, writable: true });
  try {
    return await load(await import(String(bundle)), models, wasm);
  } finally {
    Object.defineProperty(process, 'versions', { value: versions, configurable: true, writable: true });
  }
}

async function load(faceapi, models, wasm) {
  class Absent {}
  faceapi.env.setEnv({
    Canvas: Absent, CanvasRenderingContext2D: Absent, Image: Absent, ImageData: Absent, Video: Absent,
    createCanvasElement: () => { throw new Error('no canvas'); },
    createImageElement: () => { throw new Error('no image'); },
    createVideoElement: () => { throw new Error('no video'); },
    fetch: readUrl,
    readFile: () => { throw new Error('no files'); },
  });
  faceapi.tf.setPlatform('qv-node', {
    fetch: readUrl,
    now: () => performance.now(),
    encode: (text) => new TextEncoder().encode(text),
    decode: (bytes, encoding) => new TextDecoder(encoding).decode(bytes),
    isTypedArray: (a) => ArrayBuffer.isView(a) && !(a instanceof DataView),
    setTimeoutCustom: (fn, ms) => setTimeout(fn, ms),
  });
  faceapi.tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
  faceapi.tf.setWasmPaths(String(wasm), true);
  if (!(await faceapi.tf.setBackend('wasm'))) throw new Error('the WASM backend did not start');
  await faceapi.tf.ready();
  await Promise.all([
    faceapi.nets.ssdMobilenetv1.loadFromUri(String(models)),
    faceapi.nets.faceLandmark68Net.loadFromUri(String(models)),
    faceapi.nets.faceRecognitionNet.loadFromUri(String(models)),
  ]);
  return faceapi;
}

// The served layout (the service's build/service/face/) or the installed packages (web/node_modules/).
export const servedFiles = (vendor) => ({
  bundle: new URL('face-api/face-api.esm.js', vendor),
  models: new URL('face-api/model/', vendor),
  wasm: new URL('tfjs-backend-wasm/', vendor),
});
export const installedFiles = (nodeModules) => ({
  bundle: new URL('@vladmandic/face-api/dist/face-api.esm.js', nodeModules),
  models: new URL('@vladmandic/face-api/model/', nodeModules),
  wasm: new URL('@tensorflow/tfjs-backend-wasm/dist/', nodeModules),
});
