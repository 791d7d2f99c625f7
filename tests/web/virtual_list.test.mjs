import { test } from 'node:test';
import assert from 'node:assert/strict';
import { visibleRange } from '../../web/js/virtual_list.js';

test('only the rows on screen and a few around them are made', () => {
  const table = [
    [{ scrollTop: 0, viewportHeight: 840, rowHeight: 84, count: 5000 }, { start: 0, end: 15 }],
    [{ scrollTop: 84 * 2500, viewportHeight: 840, rowHeight: 84, count: 5000 }, { start: 2496, end: 2515 }],
    [{ scrollTop: 84 * 4995, viewportHeight: 840, rowHeight: 84, count: 5000 }, { start: 4991, end: 5000 }],
    [{ scrollTop: 0, viewportHeight: 840, rowHeight: 84, count: 3 }, { start: 0, end: 3 }],
    [{ scrollTop: 99999, viewportHeight: 840, rowHeight: 84, count: 3 }, { start: 0, end: 3 }],
    [{ scrollTop: 0, viewportHeight: 840, rowHeight: 84, count: 0 }, { start: 0, end: 0 }],
    [{ scrollTop: -50, viewportHeight: 0, rowHeight: 84, count: 10, overscan: 0 }, { start: 0, end: 1 }],
  ];
  for (const [input, want] of table) assert.deepEqual(visibleRange(input), want, JSON.stringify(input));
});

test('the number of rows made does not grow with the list', () => {
  const sizes = [100, 5000, 50000].map((count) => {
    const r = visibleRange({ scrollTop: 84 * (count / 2), viewportHeight: 900, rowHeight: 84, count });
    return r.end - r.start;
  });
  assert.equal(new Set(sizes).size, 1);
});
