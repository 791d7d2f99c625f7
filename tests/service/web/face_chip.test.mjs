// The guests' page's chip rules (service/guest/face_chip.js): the same cases as the station's own
// (tests/unit/face_chip_test.cpp); that both give the same descriptor for the same pixels is shown
// in the real engines (tests/service/gui/selfie_search_test.cpp, tests/e2e/guest_faces_chromium_test.py).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ALIGNED_CROP_GROWTH, CHIP_SIZE, CHIP_TEMPLATE, alignedFaceCrop, chipPlacement, chipTransform, fitSimilarity, onImage,
  sampleSquare, uprightFaceCrop,
} from '../../../service/guest/face_chip.js';

const turned = (degrees, scale, tx, ty) => {
  const r = (degrees * Math.PI) / 180;
  return { a: scale * Math.cos(r), b: scale * Math.sin(r), tx, ty };
};
const landmarksOf = (t) => {
  const marks = Array.from({ length: 68 }, () => ({ x: 1e6, y: -1e6 }));
  for (const p of CHIP_TEMPLATE) {
    const [x, y] = onImage(t, p.x, p.y);
    marks[p.landmark] = { x, y };
  }
  return marks;
};
const near = (a, b, limit, what) => assert.ok(Math.abs(a - b) <= limit, `${what}: ${a} against ${b}`);

test('the template: 33 landmarks, the eyes level', () => {
  assert.equal(CHIP_TEMPLATE.length, 33);
  const eye = (from) => CHIP_TEMPLATE.filter((p) => p.landmark >= from && p.landmark < from + 6).reduce((s, p) => s + p.y, 0) / 6;
  near(eye(36), eye(42), 1e-9, 'eyes level');
});

test('the fit recovers the turn, scale and shift that made the points', () => {
  for (const [what, made] of [
    ['unchanged', { a: 1, b: 0, tx: 0, ty: 0 }],
    ['turned 20 degrees', turned(20, 1, 0, 0)],
    ['turned -20 degrees, half size', turned(-20, 0.5, 800, 600)],
    ['upside down, 6 times larger', turned(180, 6, 1200, 900)],
  ]) {
    const fit = chipPlacement(landmarksOf(made));
    for (const k of ['a', 'b']) near(fit[k], made[k], 1e-9, `${what} ${k}`);
    for (const k of ['tx', 'ty']) near(fit[k], made[k], 1e-6, `${what} ${k}`);
  }
  assert.equal(chipPlacement(landmarksOf({ a: 0, b: 0, tx: 5, ty: 5 })), null, 'every landmark in one place');
  assert.equal(fitSimilarity([{ x: 1, y: 1 }], [{ x: 2, y: 2 }]), null);
  const mirrored = fitSimilarity([{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 0, y: 10 }, { x: 10, y: 10 }],
    [{ x: 10, y: 0 }, { x: 0, y: 0 }, { x: 10, y: 10 }, { x: 0, y: 10 }]);
  near(mirrored.a, 0, 1e-12, 'no mirror');
  near(mirrored.b, 0, 1e-12, 'no mirror');
});

const image = (width, height, f) => {
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) for (let c = 0; c < 4; c += 1) data[(y * width + x) * 4 + c] = c === 3 ? 255 : f(x, y, c);
  }
  return { data, channels: 4, left: 0, top: 0, width, height, imageWidth: width, imageHeight: height };
};
const at = (chip, size, u, v, c) => chip[(v * size + u) * 3 + c];

test('the chip: bilinear reads at its points, black outside the image', () => {
  const ramp = image(400, 300, (x, y, c) => (c === 0 ? Math.floor(x / 2) : c === 1 ? Math.floor(y / 2) : 77));
  const stretch = CHIP_SIZE / (CHIP_SIZE - 1);
  const chip = sampleSquare(ramp, chipTransform({ a: 1, b: 0, tx: 100.25, ty: 50.5 }), CHIP_SIZE);
  const lerp = (p) => {
    const f = Math.floor(p);
    return Math.floor(f / 2) + (Math.floor((f + 1) / 2) - Math.floor(f / 2)) * (p - f);
  };
  for (const [u, v] of [[0, 0], [10, 20], [149, 149], [75, 3]]) {
    assert.equal(at(chip, CHIP_SIZE, u, v, 0), Math.floor(lerp(u * stretch + 100.25) + 0.5), `${u},${v}`);
    assert.equal(at(chip, CHIP_SIZE, u, v, 1), Math.floor(lerp(v * stretch + 50.5) + 0.5), `${u},${v}`);
    assert.equal(at(chip, CHIP_SIZE, u, v, 2), 77);
  }
  const corner = sampleSquare(ramp, chipTransform({ a: 1, b: 0, tx: -20, ty: -20 }), CHIP_SIZE);
  assert.equal(at(corner, CHIP_SIZE, 5, 5, 2), 0);
  assert.equal(at(corner, CHIP_SIZE, 100, 100, 2), 77);
});

test('a large face is shrunk without aliasing', () => {
  const stripes = image(800, 800, (x) => (x % 2 ? 255 : 0));
  const chip = sampleSquare(stripes, { a: 4, b: 0, tx: 50, ty: 50 }, CHIP_SIZE);
  for (let u = 0; u < CHIP_SIZE; u += 7) {
    const g = at(chip, CHIP_SIZE, u, 60, 0);
    assert.ok(g >= 120 && g <= 135, `${u}: ${g}`);
  }
});

test('the upright crop sits on the box and turns as the face does', () => {
  const crop = uprightFaceCrop({ x: 100, y: 200, width: 80, height: 120 }, turned(15, 0.8, 0, 0), 112);
  const [mx, my] = onImage(crop, 56, 56);
  near(mx, 140, 1e-9, 'middle x');
  near(my, 260, 1e-9, 'middle y');
  near(Math.atan2(crop.b, crop.a), (15 * Math.PI) / 180, 1e-12, 'turn');
  near(Math.hypot(crop.a, crop.b), 120 / 112, 1e-12, 'the longer side over 112 px');
});

test('the aligned crop puts every face at the same place in it, whatever its turn, size and place', () => {
  // Where a point of the image lies in the crop: the crop's transform undone.
  const inCrop = (crop, [x, y]) => {
    const k = crop.a * crop.a + crop.b * crop.b;
    const dx = x - crop.tx, dy = y - crop.ty;
    return [(crop.a * dx + crop.b * dy) / k, (crop.a * dy - crop.b * dx) / k];
  };
  const step = (ALIGNED_CROP_GROWTH * CHIP_SIZE) / 112;
  for (const placement of [turned(0, 1, 0, 0), turned(15, 0.8, 40, 90), turned(-30, 3.5, 900, -20)]) {
    const crop = alignedFaceCrop(placement, 112);
    near(Math.atan2(crop.b, crop.a), Math.atan2(placement.b, placement.a), 1e-12, 'turn');
    for (const p of CHIP_TEMPLATE) {
      const [u, v] = inCrop(crop, onImage(placement, p.x, p.y));
      near(u, 56 + (p.x - CHIP_SIZE / 2) / step, 1e-9, `landmark ${p.landmark} x`);
      near(v, 56 + (p.y - CHIP_SIZE / 2) / step, 1e-9, `landmark ${p.landmark} y`);
    }
  }
});
