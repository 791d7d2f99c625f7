import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bytesToBase64, localFileUrl, isPhotoName, extensionOf, isHeicName } from '../../../web/js/rules/image_rules.js';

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
