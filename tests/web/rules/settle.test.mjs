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

test('settle: a file the station says is whole is taken at once, as a scan lists it', () => {
  const settle = createSettleTracker({ now: () => 0 });
  const event = { name: 'a.jpg', path: '/hot/a.jpg', event: 'complete', size: 5000, mtime: 7, sig: 'a.jpg_5000' };
  assert.deepEqual(settle.announce(event), { name: 'a.jpg', path: '/hot/a.jpg', size: 5000, mtime: 7, sig: 'a.jpg_5000' });
  const cases = [
    ['closed (the 250 ms check)', { ...event, event: 'closed' }],
    ['movedIn (the 250 ms check)', { ...event, event: 'movedIn' }],
    ['changed', { ...event, event: 'changed' }],
    ['too small to be a photo', { ...event, size: 4096, sig: 'a.jpg_4096' }],
    ['without a sig', { ...event, sig: '' }],
    ['size not an integer', { ...event, size: '5000' }],
    ['no name', { ...event, name: undefined }],
  ];
  for (const [what, e] of cases) assert.equal(settle.announce(e), null, what);
  // Without mtime (a station that leaves it out) the entry says 0.
  assert.equal(settle.announce({ ...event, mtime: undefined }).mtime, 0);
});

test('settle: a complete event ends the wait of an earlier close of the same file', () => {
  let t = 0;
  const settle = createSettleTracker({ now: () => t });
  settle.announce({ name: 'a.jpg', path: '/hot/a.jpg', event: 'closed', size: 5000, sig: 'a.jpg_5000' });
  assert.equal(settle.nextDue(), 250);
  settle.announce({ name: 'a.jpg', path: '/hot/a.jpg', event: 'complete', size: 5000, mtime: 1, sig: 'a.jpg_5000' });
  assert.equal(settle.nextDue(), null);
});
