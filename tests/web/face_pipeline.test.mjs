// The faces worker's pipeline against face-api's own composed calls, both on the real library, its
// models and its WASM backend in node: the same faces with the same numbers (the detector's fused
// layers round differently in the last bits: boxes and landmarks agree to a thousandth of a pixel,
// the descriptors and the JSON sent to the service are the same), and no landmarks or descriptors
// for faces too small to count. Photos: face-api's sample photos and a landscape of the
// page's demo, turned into preview-size RGBA pixels with ImageMagick by the test.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { detectorInput, facesInPixels, warmUp } from '../../web/js/face_pipeline.js';
import { FACE_MIN_SCORE, bigEnough, facesJson, selectFaces } from '../../web/js/face_rules.js';
import { installedFiles, loadFaceLibrary } from '../support/face_library_node.mjs';

const web = new URL('../../web/', import.meta.url);
const nodeModules = new URL('node_modules/', web);
const samples = new URL('@vladmandic/face-api/demo/', nodeModules);

// RGBA pixels of `file` after ImageMagick's `ops` (arguments between reading and writing).
function pixels(file, ops) {
  const path = fileURLToPath(file);
  const [width, height] = execFileSync('convert', [path, ...ops, '-format', '%w %h', 'info:']).toString().split(' ').map(Number);
  const data = new Uint8Array(execFileSync('convert', [path, ...ops, '-depth', '8', 'rgba:-'], { maxBuffer: 64 << 20 }));
  assert.equal(data.length, width * height * 4);
  return { width, height, data };
}

let faceapi;
before(async () => {
  assert.ok(existsSync(samples), 'web/node_modules is missing: run scripts/setup');
  faceapi = await loadFaceLibrary(installedFiles(nodeModules));
  // As the faces worker does when it starts: what the networks keep for good is made here.
  await warmUp(faceapi);
});

// face-api's own way: an int32 tensor of the whole image through its composed calls.
async function composed({ width, height, data }) {
  const input = faceapi.tf.browser.fromPixels({ width, height, data }, 3);
  try {
    const options = new faceapi.SsdMobilenetv1Options({ minConfidence: FACE_MIN_SCORE, maxResults: 100 });
    const found = await faceapi.detectAllFaces(input, options).withFaceLandmarks().withFaceDescriptors();
    return found.map((f) => ({ box: f.detection.box, score: f.detection.score, landmarks: f.landmarks.positions, descriptor: f.descriptor }));
  } finally {
    input.dispose();
  }
}

// The two lists of faces agree: same count and order, boxes and landmarks within 0.001 px, scores
// within 1e-5, descriptors within 0.001 of each other (the service matches faces at distances of
// tenths).
function assertSameFaces(mine, theirs, what) {
  assert.equal(mine.length, theirs.length, what);
  const near = (a, b, limit, label) => assert.ok(Math.abs(a - b) <= limit, `${what}: ${label} ${a} against ${b}`);
  mine.forEach((f, i) => {
    const t = theirs[i];
    for (const k of ['x', 'y', 'width', 'height']) near(f.box[k], t.box[k], 1e-3, `face ${i} box ${k}`);
    near(f.score, t.score, 1e-5, `face ${i} score`);
    assert.equal(f.landmarks.length, 68);
    f.landmarks.forEach((p, j) => {
      near(p.x, t.landmarks[j].x, 1e-3, `face ${i} landmark ${j} x`);
      near(p.y, t.landmarks[j].y, 1e-3, `face ${i} landmark ${j} y`);
    });
    assert.equal(f.descriptor.length, 128);
    near(Math.hypot(...Array.from(f.descriptor, (v, k) => v - t.descriptor[k])), 0, 1e-3, `face ${i} descriptor distance`);
  });
}

// `keep`: which detected faces go on to landmarks and descriptors (default: the size rule).
const photos = [
  { what: 'four people, landscape preview', file: new URL('sample4.jpg', samples), ops: ['-resize', '1600x1600'], faces: 4 },
  { what: 'five people, portrait preview', file: new URL('sample5.jpg', samples), ops: ['-resize', '1000x1000', '-background', 'gray', '-gravity', 'center', '-extent', '1000x1500', '-resize', '1600x1600'], faces: 5 },
  { what: 'three people, smaller than the preview size', file: new URL('sample1.jpg', samples), ops: ['-resize', '700x700'], faces: 3 },
  { what: 'a landscape with nobody in it', file: new URL('demo/demo_sample_1.jpg', web), ops: ['-resize', '1600x1600'], faces: 0 },
  {
    what: 'faces the rule leaves out get no landmarks and no descriptor',
    file: new URL('sample6.jpg', samples),
    ops: ['-resize', '1600x1600'],
    keep: (box, size) => box.x + box.width / 2 < size.width / 2, // the left half only
    faces: 2,
  },
];

for (const photo of photos) {
  test(`the worker's pipeline finds what face-api finds, with the same numbers up to rounding: ${photo.what}`, async () => {
    const image = pixels(photo.file, photo.ops);
    const size = { width: image.width, height: image.height };
    const keep = (box) => (photo.keep ?? bigEnough)(box, size);
    const theirs = await composed(image);
    const tensorsBefore = faceapi.tf.memory().numTensors;
    const mine = await facesInPixels(faceapi, image, { minScore: FACE_MIN_SCORE, keep });
    assert.equal(faceapi.tf.memory().numTensors, tensorsBefore, 'every tensor made for the photo is released');
    // Every face kept; nothing computed for the others.
    assertSameFaces(mine, theirs.filter((f) => keep(f.box)), photo.what);
    assert.equal(selectFaces(mine, size).length, photo.faces);
    if (!photo.keep) assert.equal(facesJson(mine, size), facesJson(theirs, size));
    else assert.ok(theirs.length > mine.length, `face-api found ${theirs.length}, the pipeline kept ${mine.length}`);
  });
}

test('warming the networks up on blank input leaves no tensor behind and changes no photo\'s faces', async () => {
  const image = pixels(photos[0].file, photos[0].ops);
  const size = { width: image.width, height: image.height };
  const options = { minScore: FACE_MIN_SCORE, keep: (box) => bigEnough(box, size) };
  const found = facesJson(await facesInPixels(faceapi, image, options), size);
  const tensorsBefore = faceapi.tf.memory().numTensors;
  await warmUp(faceapi);
  assert.equal(faceapi.tf.memory().numTensors, tensorsBefore);
  assert.equal(facesJson(await facesInPixels(faceapi, image, options), size), found);
});

test('the detector\'s input is face-api\'s to the bit: padded to a square and resized, whatever the shape', async () => {
  const cases = [
    { what: 'landscape', w: 1600, h: 1067 },
    { what: 'portrait', w: 1067, h: 1600 },
    { what: 'square', w: 777, h: 777 },
    { what: 'smaller than the input', w: 301, h: 200 },
    { what: 'one row', w: 640, h: 1 },
  ];
  for (const c of cases) {
    const data = new Uint8Array(c.w * c.h * 4);
    for (let i = 0; i < data.length; i += 1) data[i] = (i * 7919 + (i >> 11) * 31) & 255;
    const input = faceapi.tf.browser.fromPixels({ width: c.w, height: c.h, data }, 3);
    const netInput = await faceapi.toNetInput(input);
    const batch = netInput.toBatchTensor(512, false);
    const theirs = batch.dataSync();
    batch.dispose();
    input.dispose();
    const mine = detectorInput(data, c.w, c.h);
    assert.equal(mine.length, theirs.length, c.what);
    let differing = 0;
    for (let i = 0; i < mine.length; i += 1) if (mine[i] !== theirs[i]) differing += 1;
    assert.equal(differing, 0, `${c.what}: ${differing} values differ`);
  }
});

// RGBA pixels of face-api's six sample photos side by side, three to a row, at preview size.
function groupPhoto() {
  const row = (files) => ['(', ...files.flatMap((f) => [fileURLToPath(new URL(f, samples)), '-resize', '533x400^', '-gravity', 'center', '-extent', '533x400']), '+append', ')'];
  const args = [...row(['sample1.jpg', 'sample2.jpg', 'sample3.jpg']), ...row(['sample4.jpg', 'sample5.jpg', 'sample6.jpg']), '-append'];
  const data = new Uint8Array(execFileSync('convert', [...args, '-depth', '8', 'rgba:-'], { maxBuffer: 64 << 20 }));
  assert.equal(data.length, 1599 * 800 * 4);
  return { width: 1599, height: 800, data };
}

test('a group photo takes no more of the faces worker\'s memory than a photo of four', async () => {
  // WASM memory, once grown, is never given back while the worker lives.
  const heapBytes = () => faceapi.tf.backend().wasm.HEAPU8.buffer.byteLength;
  const four = pixels(photos[0].file, photos[0].ops);
  const options = { minScore: FACE_MIN_SCORE, keep: () => true };
  await warmUp(faceapi);
  for (let i = 0; i < 2; i += 1) assert.equal((await facesInPixels(faceapi, four, options)).length, 4);
  const settled = heapBytes();
  const group = await facesInPixels(faceapi, groupPhoto(), options);
  assert.ok(group.length >= 15, `${group.length} faces in the group photo`);
  assert.equal(heapBytes(), settled, `grown by ${((heapBytes() - settled) / 1048576).toFixed(0)} MB for ${group.length} faces`);
});
