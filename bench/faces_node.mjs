// The baseline of faces_bench: face-api (its ESM bundle as installed), the same models and
// TensorFlow.js's WASM backend (SIMD, one thread) in node 20, on the same RGBA pixels, with
// face-api's own composed calls.
//
//   node bench/faces_node.mjs <node_modules folder> <rounds> <raw RGBA file> <width> <height> [...]
// Prints one JSON line: {"loadMs": …, "photos": [{"file", "faces", "ms": [per round]}]}.

import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import { installedFiles, loadFaceLibrary } from '../tests/support/face_library_node.mjs';

const [modulesDir, roundsText, ...photoArgs] = process.argv.slice(2);
const rounds = Number(roundsText);
const modules = pathToFileURL(`${modulesDir.replace(/\/$/, '')}/`);

const t0 = performance.now();
const faceapi = await loadFaceLibrary(installedFiles(modules));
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
