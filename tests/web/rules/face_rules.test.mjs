import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FACE_MAX, FACE_MIN_SCORE, FACE_MIN_SIZE, NO_FACES, facesForUpload, facesJson, fivePoints, roundTo, selectFaces,
  storedFacesJson,
} from '../../../web/js/rules/face_rules.js';

const W = 1600;
const H = 1000;

// A detector result: a face box in pixels, its 68 points spread over the box, a descriptor.
function found({ x = 100, y = 100, size = 100, score = 0.9, seed = 1 } = {}) {
  const landmarks = Array.from({ length: 68 }, (_, i) => ({ x: x + (size * (i % 10)) / 10, y: y + (size * Math.floor(i / 10)) / 7 }));
  const descriptor = Float32Array.from({ length: 128 }, (_, i) => Math.sin(seed * 7 + i) / 5);
  return { box: { x, y, width: size, height: size * 1.2 }, score, landmarks, descriptor };
}

test('facesJson: one face in its sent form, as fractions of the image, rounded', () => {
  const face = found({ x: 400, y: 250, size: 160, score: 0.987654 });
  face.landmarks[36] = { x: 430, y: 300 };
  face.landmarks[39] = { x: 450, y: 300 }; // left eye: middle of points 36-41
  face.landmarks[30] = { x: 480.123456, y: 340.98765 };
  const [sent] = JSON.parse(facesJson([face], { width: W, height: H }));
  assert.deepEqual(Object.keys(sent), ['v', 'box', 'score', 'landmarks', 'descriptor']);
  assert.equal(sent.v, 2);
  assert.equal(JSON.parse(facesJson([face], { width: W, height: H }, 1))[0].v, 1, 'a version-1 reply writes version 1');
  assert.deepEqual(sent.box, [0.25, 0.25, 0.1, 0.192]);
  assert.equal(sent.score, 0.988);
  assert.equal(sent.landmarks.length, 5);
  assert.deepEqual(sent.landmarks[2], [0.3001, 0.341]); // nose tip, point 30
  const eyeX = (430 + 450 + face.landmarks[37].x + face.landmarks[38].x + face.landmarks[40].x + face.landmarks[41].x) / 6;
  assert.equal(sent.landmarks[0][0], roundTo(eyeX / W, 4));
  assert.equal(sent.descriptor.length, 128);
  sent.descriptor.forEach((d, i) => {
    assert.equal(d, roundTo(face.descriptor[i], 5));
    assert.ok(Math.abs(d - face.descriptor[i]) <= 0.000005 + 1e-12);
    assert.ok(String(d).replace(/^-?0\./, '').length <= 5, `${d} has more than 5 decimals`);
  });
});

test('facesJson: a box reaching over the edge is cut to the image', () => {
  const face = found({ x: -20, y: H - 50, size: 100 });
  const [sent] = JSON.parse(facesJson([face], { width: W, height: H }));
  assert.deepEqual(sent.box, [0, 0.95, roundTo(80 / W, 4), 0.05]);
  for (const [x, y] of sent.landmarks) assert.ok(x >= 0 && x <= 1 && y >= 0 && y <= 1);
});

const minEdge = FACE_MIN_SIZE * Math.max(W, H); // 24 px
const sized = (width, height, seed) => {
  const f = found({ seed });
  return { ...f, box: { ...f.box, width, height } };
};

const selectionCases = [
  { what: 'no faces', input: [], kept: [] },
  { what: 'largest first, whatever the detector\'s order', input: [found({ size: 50, seed: 1 }), found({ size: 200, seed: 2 }), found({ size: 90, seed: 3 })], kept: [2, 3, 1] },
  { what: 'same size: the higher score first', input: [found({ size: 80, score: 0.7, seed: 1 }), found({ size: 80, score: 0.95, seed: 2 })], kept: [2, 1] },
  { what: 'a face just at the minimum size (its longer side) stays, one just under it goes', input: [sized(10, minEdge, 1), sized(minEdge - 0.5, minEdge - 0.5, 2), sized(minEdge, 12, 3)], kept: [3, 1] },
  { what: 'a score just at the minimum stays, one just under it goes', input: [found({ score: FACE_MIN_SCORE, seed: 1 }), found({ score: FACE_MIN_SCORE - 0.001, seed: 2 })], kept: [1] },
  { what: 'a face without a full descriptor goes', input: [{ ...found({ seed: 1 }), descriptor: new Float32Array(127) }, found({ seed: 2 })], kept: [2] },
  { what: 'a face with a NaN in it goes', input: [{ ...found({ seed: 1 }), score: Number.NaN }, found({ seed: 2 })], kept: [2] },
  { what: 'a face without its 68 points goes', input: [{ ...found({ seed: 1 }), landmarks: [] }, found({ seed: 2 })], kept: [2] },
];

for (const c of selectionCases) {
  test(`selectFaces: ${c.what}`, () => {
    // `kept`: which of the input faces (counted from 1) are kept, in the order kept.
    const kept = selectFaces(c.input, { width: W, height: H }).map((f) => c.input.indexOf(f) + 1);
    assert.deepEqual(kept, c.kept);
  });
}

test('selectFaces: at most 64 faces, the 64 largest', () => {
  const many = Array.from({ length: 100 }, (_, i) => found({ size: 30 + i, seed: i }));
  const kept = selectFaces(many, { width: W, height: H });
  assert.equal(kept.length, FACE_MAX);
  assert.equal(kept[0].box.width, 129);
  assert.equal(kept[FACE_MAX - 1].box.width, 129 - FACE_MAX + 1);
  assert.equal(JSON.parse(facesJson(many, { width: W, height: H })).length, FACE_MAX);
});

test('facesJson: "[]" when nothing counts or the image has no size', () => {
  assert.equal(facesJson([], { width: W, height: H }), NO_FACES);
  assert.equal(facesJson([found({ score: 0.1 })], { width: W, height: H }), NO_FACES);
  assert.equal(facesJson([found()], { width: 0, height: H }), NO_FACES);
  assert.equal(facesJson(undefined, { width: W, height: H }), NO_FACES);
});

test('fivePoints: eyes are the middle of their six points; nose tip and mouth corners are single points', () => {
  const pts = Array.from({ length: 68 }, (_, i) => [i, 2 * i]);
  assert.deepEqual(fivePoints(pts), [[38.5, 77], [44.5, 89], [30, 60], [48, 96], [54, 108]]);
  assert.equal(fivePoints(pts.slice(1)), null);
});

const face = JSON.stringify([{ v: 1, box: [0.1, 0.1, 0.2, 0.2] }]);
const uploadCases = [
  { what: 'face data on, faces stored', item: { facesJson: face }, settings: { sendFaces: true }, sent: face },
  { what: 'face data on, no faces in the photo', item: { facesJson: '[]' }, settings: { sendFaces: true }, sent: '[]' },
  { what: 'face data off: nothing of the stored faces goes out', item: { facesJson: face }, settings: { sendFaces: false }, sent: '[]' },
  { what: 'faces never computed (prepared while face data was off)', item: {}, settings: { sendFaces: true }, sent: '[]' },
  { what: 'a damaged stored value', item: { facesJson: '[{"v":1,' }, settings: { sendFaces: true }, sent: '[]' },
  { what: 'a stored value that is no list', item: { facesJson: '{"v":1}' }, settings: { sendFaces: true }, sent: '[]' },
  { what: 'a stored value that is no text', item: { facesJson: [{ v: 1 }] }, settings: { sendFaces: true }, sent: '[]' },
];

for (const c of uploadCases) {
  test(`facesForUpload: ${c.what}`, () => {
    assert.equal(facesForUpload(c.item, c.settings), c.sent);
  });
}

test('storedFacesJson keeps a list text as it is and refuses anything else', () => {
  assert.equal(storedFacesJson(face), face);
  for (const bad of [undefined, null, 3, '', 'null', '{}', '[', '"[]"']) assert.equal(storedFacesJson(bad), null, String(bad));
});
