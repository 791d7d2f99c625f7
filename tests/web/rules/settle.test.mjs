import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSettleTracker, fileKey } from '../../../web/js/rules/settle.js';

const f = (name, size) => ({ name, path: `/hot/${name}`, size, mtime: 1, sig: `${name}_${size}` });

const cases = [
  {
    what: 'a file is taken on the second scan with the same sig',
    scans: [[f('a.jpg', 5000)], [f('a.jpg', 5000)]],
    taken: [[], ['a.jpg']],
  },
  {
    what: 'a file that grows between scans waits until it stops growing',
    scans: [[f('a.jpg', 5000)], [f('a.jpg', 9000)], [f('a.jpg', 12000)], [f('a.jpg', 12000)]],
    taken: [[], [], [], ['a.jpg']],
  },
  {
    what: 'a file missing from one scan starts over',
    scans: [[f('a.jpg', 5000)], [], [f('a.jpg', 5000)], [f('a.jpg', 5000)]],
    taken: [[], [], [], ['a.jpg']],
  },
  {
    what: 'files settle independently, in scan order',
    scans: [[f('a.jpg', 5000), f('b.jpg', 6000)], [f('a.jpg', 5000), f('b.jpg', 7000), f('c.jpg', 8000)], [f('a.jpg', 5000), f('b.jpg', 7000), f('c.jpg', 8000)]],
    taken: [[], ['a.jpg'], ['a.jpg', 'b.jpg', 'c.jpg']],
  },
  {
    what: 'entries without path or sig are ignored',
    scans: [[{ name: 'x' }, null, f('a.jpg', 5000)], [{ name: 'x' }, f('a.jpg', 5000)]],
    taken: [[], ['a.jpg']],
  },
];

for (const c of cases) {
  test(`settle: ${c.what}`, () => {
    const tracker = createSettleTracker();
    c.scans.forEach((scan, i) => {
      assert.deepEqual(tracker.observe(scan).map((e) => e.name), c.taken[i], `scan ${i}`);
    });
  });
}

test('settle: reset forgets the previous scan (another hot folder was chosen)', () => {
  const tracker = createSettleTracker();
  tracker.observe([f('a.jpg', 5000)]);
  tracker.reset();
  assert.deepEqual(tracker.observe([f('a.jpg', 5000)]), []);
});

test('fileKey: a hot-folder entry and a picked entry of the same file share a key', () => {
  assert.equal(fileKey(f('a.jpg', 5000)), '/hot/a.jpg|a.jpg_5000');
  assert.equal(fileKey({ path: '/hot/a.jpg', name: 'a.jpg', size: 5000 }), '/hot/a.jpg|a.jpg_5000');
  assert.notEqual(fileKey(f('a.jpg', 5000)), fileKey(f('a.jpg', 5001)));
});
