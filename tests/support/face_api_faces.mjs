// The faces face-api finds in an image's RGBA pixels, in node (the test oracle for the station's
// own face finding, format version 1): face-api's composed calls on TensorFlow.js's WASM backend, the installed
// library and models, and the page's rules for which faces count and how they are written.
//
//   node tests/support/face_api_faces.mjs <node_modules folder> <raw RGBA file> <width> <height>
// Prints one JSON line: {"facesJson": "…"}.

import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import { installedFiles, loadFaceLibrary } from './face_library_node.mjs';
import { FACE_MIN_SCORE, FIRST_FACE_FORMAT_VERSION, facesJson } from '../../web/js/rules/face_rules.js';

const [modulesDir, rawFile, widthText, heightText] = process.argv.slice(2);
const [width, height] = [Number(widthText), Number(heightText)];
const faceapi = await loadFaceLibrary(installedFiles(pathToFileURL(`${modulesDir.replace(/\/$/, '')}/`)));
const raw = await readFile(rawFile);
const input = faceapi.tf.browser.fromPixels({ width, height, data: new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength) }, 3);
const options = new faceapi.SsdMobilenetv1Options({ minConfidence: FACE_MIN_SCORE, maxResults: 100 });
const found = await faceapi.detectAllFaces(input, options).withFaceLandmarks().withFaceDescriptors();
input.dispose();
const faces = found.map((f) => ({ box: f.detection.box, score: f.detection.score, landmarks: f.landmarks.positions, descriptor: f.descriptor }));
// face-api's own steps are format version 1.
process.stdout.write(`${JSON.stringify({ facesJson: facesJson(faces, { width, height }, FIRST_FACE_FORMAT_VERSION) })}\n`);
