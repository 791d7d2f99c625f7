// The baseline of faces_bench: the same face library (the served ESM bundle), the same models and
// the same backend (TensorFlow.js WASM with SIMD, one thread, as in WebKitGTK's worker) in node 20,
// on the same RGBA pixels, with face-api's own composed calls (bench/faces_library_worker.js).
//
//   node bench/faces_node.mjs <vendor folder> <rounds> <raw RGBA file> <width> <height> [...]
// Prints one JSON line: {"loadMs": …, "photos": [{"file", "faces", "ms": [per round]}]}.

import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import { loadFaceLibrary, servedFiles } from '../tests/support/face_library_node.mjs';

const [vendorDir, roundsText, ...photoArgs] = process.argv.slice(2);
const rounds = Number(roundsText);
const vendor = pathToFileURL(`${vendorDir.replace(/\/$/, '')}/`);

const t0 = performance.now();
const faceapi = await loadFaceLibrary(servedFiles(vendor));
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
