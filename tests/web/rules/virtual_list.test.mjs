import { test } from 'node:test';
import assert from 'node:assert/strict';
import { syncRows, visibleRange } from '../../../web/js/rules/virtual_list.js';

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

test('nodes follow the rows on screen: made once when a row comes into view, kept while it stays, dropped when it leaves', () => {
  const nodes = new Map();
  const log = [];
  const rows = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];
  const render = (range) => syncRows(nodes, range, {
    make: (i) => {
      log.push(`make ${i}`);
      return { made: i, shows: '' };
    },
    fill: (node, i) => { node.shows = rows[i]; },
    drop: (node) => log.push(`drop ${node.made}`),
  });
  const shown = () => [...nodes].sort((x, y) => x[0] - y[0]).map(([i, n]) => `${i}:${n.made}:${n.shows}`);
  const table = [
    // range on screen, what the list changed before it, nodes after (index:made for:shows), makes and drops
    [{ start: 0, end: 3 }, null, ['0:0:a', '1:1:b', '2:2:c'], ['make 0', 'make 1', 'make 2']],
    [{ start: 0, end: 3 }, () => rows.splice(1, 1), ['0:0:a', '1:1:c', '2:2:d'], []],
    [{ start: 2, end: 5 }, null, ['2:2:d', '3:3:e', '4:4:f'], ['drop 0', 'drop 1', 'make 3', 'make 4']],
    [{ start: 6, end: 7 }, null, ['6:6:h'], ['drop 2', 'drop 3', 'drop 4', 'make 6']],
    [{ start: 0, end: 0 }, () => rows.splice(0), [], ['drop 6']],
  ];
  for (const [range, change, want, wantLog] of table) {
    change?.();
    log.length = 0;
    render(range);
    assert.deepEqual(shown(), want, JSON.stringify(range));
    assert.deepEqual(log, wantLog, JSON.stringify(range));
  }
});

test('nodes kept by key stay with their rows when a row before them leaves: only the row coming into view is made', () => {
  const nodes = new Map();
  const log = [];
  const rows = ['a', 'b', 'c', 'd', 'e', 'f'];
  const render = (range) => syncRows(nodes, range, {
    keyOf: (i) => rows[i],
    make: (i) => {
      log.push(`make ${rows[i]}`);
      return { made: rows[i], at: -1 };
    },
    fill: (node, i) => { node.at = i; },
    drop: (node) => log.push(`drop ${node.made}`),
  });
  const shown = () => [...nodes.values()].sort((x, y) => x.at - y.at).map((n) => `${n.at}:${n.made}`);
  const table = [
    // range on screen, what the list changed before it, nodes after (place:row made for), makes and drops
    [{ start: 0, end: 3 }, null, ['0:a', '1:b', '2:c'], ['make a', 'make b', 'make c']],
    [{ start: 0, end: 3 }, () => rows.splice(1, 1), ['0:a', '1:c', '2:d'], ['drop b', 'make d']],
    [{ start: 0, end: 3 }, () => rows.splice(0, 2), ['0:d', '1:e', '2:f'], ['drop a', 'drop c', 'make e', 'make f']],
    [{ start: 1, end: 3 }, () => rows.unshift('z'), ['1:d', '2:e'], ['drop f']],
    [{ start: 0, end: 0 }, () => rows.splice(0), [], ['drop d', 'drop e']],
  ];
  for (const [range, change, want, wantLog] of table) {
    change?.();
    log.length = 0;
    render(range);
    assert.deepEqual(shown(), want, JSON.stringify(range));
    assert.deepEqual(log, wantLog, JSON.stringify(range));
  }
});
