import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fitInBox, fitLongEdge, looksComplete, bytesToBase64, localFileUrl, isPhotoName, extensionOf } from '../../web/js/image_rules.js';

const fixture = (name) => new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));

test('fitLongEdge keeps the aspect ratio and never enlarges', () => {
  const table = [
    [6000, 4000, 2560, 2560, 1707],
    [4000, 6000, 2560, 1707, 2560],
    [6000, 4000, 1600, 1600, 1067],
    [5000, 5000, 1600, 1600, 1600],
    [1200, 800, 2560, 1200, 800],
    [10000, 10, 1600, 1600, 2],
    [10000, 1, 1600, 1600, 1],
    [0, 100, 1600, 0, 0],
  ];
  for (const [w, h, edge, ew, eh] of table) assert.deepEqual(fitLongEdge(w, h, edge), { width: ew, height: eh }, `${w}x${h}@${edge}`);
});

test('fitInBox fits both edges, keeps the aspect ratio and never enlarges', () => {
  const table = [
    [1600, 1067, 1300, 236, 354, 236], // landscape under the review strip: the height decides
    [1067, 1600, 1300, 236, 157, 236], // portrait
    [1600, 200, 400, 236, 400, 50], // a panorama: the width decides
    [300, 200, 1300, 236, 300, 200], // smaller than the box: as it is
    [1600, 1067, 0, 236, 0, 0],
    [0, 1067, 1300, 236, 0, 0],
  ];
  for (const [w, h, bw, bh, ew, eh] of table) assert.deepEqual(fitInBox(w, h, bw, bh), { width: ew, height: eh }, `${w}x${h} in ${bw}x${bh}`);
});

test('looksComplete: whole files pass, cut-off files do not', () => {
  for (const name of ['small.jpg', 'small.png', 'small.webp']) {
    const bytes = fixture(name);
    assert.equal(looksComplete(bytes), true, name);
    for (const cut of [20, Math.floor(bytes.length / 2), bytes.length - 1]) {
      assert.equal(looksComplete(bytes.subarray(0, cut)), false, `${name} cut at ${cut}`);
    }
  }
});

test('looksComplete: a JPEG with padding after its end marker is whole', () => {
  const jpg = fixture('small.jpg');
  const padded = new Uint8Array(jpg.length + 6);
  padded.set(jpg);
  padded.fill(0xff, jpg.length, jpg.length + 3);
  assert.equal(looksComplete(padded), true);
  assert.equal(looksComplete(new Uint8Array(10)), false, 'too short to be anything');
});

test('bytesToBase64 matches the standard encoding for every length', () => {
  const big = new Uint8Array(100003).map((_, i) => (i * 7919) & 255);
  for (const n of [0, 1, 2, 3, 4, 5, 30719, 30720, 30721, 61441, 100003]) {
    const bytes = big.subarray(0, n);
    assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString('base64'), `length ${n}`);
  }
});

test('bytesToBase64 without btoa gives the same text', () => {
  const saved = globalThis.btoa;
  globalThis.btoa = undefined;
  try {
    const bytes = new Uint8Array(1000).map((_, i) => (i * 31) & 255);
    for (const n of [0, 1, 2, 3, 998, 999, 1000]) {
      assert.equal(bytesToBase64(bytes.subarray(0, n)), Buffer.from(bytes.subarray(0, n)).toString('base64'));
    }
  } finally {
    globalThis.btoa = saved;
  }
});

test('localFileUrl encodes the whole path as one query value', () => {
  assert.equal(localFileUrl('/home/a b/Düğün #1/x+y&z.JPG'),
    'qvapp://local/__localfile?path=%2Fhome%2Fa%20b%2FD%C3%BC%C4%9F%C3%BCn%20%231%2Fx%2By%26z.JPG');
  const back = new URL(localFileUrl('/t/ç ş+.jpg')).searchParams.get('path');
  assert.equal(back, '/t/ç ş+.jpg');
});

test('photo names by extension, any letter case', () => {
  assert.deepEqual(['a.JPG', 'b.jpeg', 'c.Png', 'd.webp', 'e.tif', 'f', '.jpg.txt', 'dir.jpg/x'].map(isPhotoName),
    [true, true, true, true, false, false, false, false]);
  assert.equal(extensionOf('/a.b/c'), '');
});
