// The guests' page's selfie step (service/guest/selfie.js) in node, as the page runs it in a phone's
// browser: face-api (its ESM bundle as installed), TensorFlow.js's WASM backend, one thread. Before
// faces of format version 2 (face-api's composed calls with descriptors) against now: the face and
// its landmarks, then the version-2 descriptor (landmarks again upright, the chip read in JavaScript,
// the recognition net), and both versions for an event that holds both. Rounds alternate.
//
//   node bench/selfie_node.mjs <node_modules folder> <rounds> <raw RGBA file> <width> <height>
// Prints medians (ms) and ratios against the step before version 2.

import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import { installedFiles, loadFaceLibrary } from '../tests/support/face_library_node.mjs';
import { faceDescriptor, facesIn } from '../service/guest/selfie.js';

const [modulesDir, roundsText, file, widthText, heightText] = process.argv.slice(2);
const [rounds, width, height] = [Number(roundsText), Number(widthText), Number(heightText)];
const faceapi = await loadFaceLibrary(installedFiles(pathToFileURL(`${modulesDir.replace(/\/$/, '')}/`)));
const raw = await readFile(file);
const rgba = new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
// The page's canvas, as far as the chip reads it.
const canvas = {
  width,
  height,
  getContext: () => ({
    getImageData: (left, top, w, h) => {
      const data = new Uint8ClampedArray(w * h * 4);
      for (let y = 0; y < h; y += 1) data.set(rgba.subarray(((top + y) * width + left) * 4, ((top + y) * width + left + w) * 4), y * w * 4);
      return { data };
    },
  }),
};

async function before() {
  const input = faceapi.tf.browser.fromPixels({ width, height, data: rgba }, 3);
  const found = await faceapi.detectAllFaces(input, new faceapi.SsdMobilenetv1Options({ minConfidence: 0.5 }))
    .withFaceLandmarks().withFaceDescriptors();
  input.dispose();
  return found.length;
}

async function now(versions) {
  const pixels = faceapi.tf.browser.fromPixels({ width, height, data: rgba }, 3);
  const faces = await facesIn(faceapi, pixels);
  for (const v of versions) await faceDescriptor(faceapi, { canvas, pixels }, faces[0], v);
  pixels.dispose();
  return faces.length;
}

const runs = { before: [], v2: [], both: [] };
await before();
await now([2, 1]);
for (let r = 0; r < rounds; r += 1) {
  for (const [name, step] of [['before', before], ['v2', () => now([2])], ['both', () => now([2, 1])]]) {
    const t = performance.now();
    if ((await step()) !== 1) throw new Error('the selfie must show one face');
    runs[name].push(performance.now() - t);
  }
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const m = Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, median(v)]));
process.stdout.write(`selfie ${width}x${height}, ${rounds} rounds: before version 2 ${m.before.toFixed(0)} ms; `
  + `version 2 ${m.v2.toFixed(0)} ms (${(m.v2 / m.before).toFixed(2)}x); `
  + `versions 2 and 1 ${m.both.toFixed(0)} ms (${(m.both / m.before).toFixed(2)}x)\n`);
