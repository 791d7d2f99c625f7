import { test } from 'node:test';
import assert from 'node:assert/strict';
import { retryDelayMs, RETRY_MAX_MS } from '../../../web/js/rules/retry.js';

test('delays grow from two seconds and stop at a minute', () => {
  const plain = [0, 1, 2, 3, 4, 5, 6, 20, 1000].map((a) => retryDelayMs(a));
  assert.deepEqual(plain, [2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000]);
});

test('odd attempts read as the first', () => {
  for (const a of [-1, 1.5, NaN, undefined, '3']) assert.equal(retryDelayMs(a), 2000);
});

test('jitter only shortens a delay, by at most a fifth', () => {
  for (let a = 0; a < 8; a += 1) {
    const plain = retryDelayMs(a);
    for (const j of [0, 0.3, 0.99, 5]) {
      const d = retryDelayMs(a, j);
      assert.ok(d <= plain && d >= plain * 0.8 - 1, `attempt ${a} jitter ${j}: ${d}`);
      assert.ok(d <= RETRY_MAX_MS);
    }
  }
});
