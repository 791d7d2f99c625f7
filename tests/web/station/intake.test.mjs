import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ANNOUNCED_SETTLE_MS, createSettleTracker } from '../../../web/js/rules/settle.js';
import { SCAN_INTERVAL_MS, INCOMPLETE_MAX_ATTEMPTS, INCOMPLETE_RETRY_MS } from '../../../web/js/station.js';
import { bootStation, fakeNative } from '../fake_station.mjs';

const f = (name, size) => ({ name, path: `/hot/${name}`, size, mtime: 1, sig: `${name}_${size}` });
const ev = (name, event, size = 0) => ({ name, path: `/hot/${name}`, event, size, sig: size ? `${name}_${size}` : '' });

// Each step happens at `at` ms: an event from the station, or a scan listing files; `taken` is
// what that scan takes.
const cases = [
  {
    what: 'a file written in place is taken by the first scan 250 ms after its close',
    steps: [
      { at: 0, event: ev('a.jpg', 'changed', 5000) },
      { at: 50, scan: [f('a.jpg', 5000)], taken: [] },
      { at: 100, event: ev('a.jpg', 'closed', 9000) },
      { at: 360, scan: [f('a.jpg', 9000)], taken: ['a.jpg'] }, // one scan of this size is enough
    ],
  },
  {
    what: 'a scan sooner than 250 ms after the close does not take the file',
    steps: [
      { at: 0, event: ev('c.jpg', 'closed', 9000) },
      { at: 200, scan: [f('c.jpg', 9000)], taken: [] },
    ],
  },
  {
    what: 'a file renamed into the folder is taken after 250 ms without a second scan',
    steps: [
      { at: 0, event: ev('b.jpg', 'movedIn', 7000) },
      { at: ANNOUNCED_SETTLE_MS, scan: [f('b.jpg', 7000)], taken: ['b.jpg'] },
    ],
  },
  {
    what: 'a slow writer pausing between pieces is not taken before its close',
    steps: [
      { at: 0, event: ev('s.jpg', 'changed', 5000) },
      { at: 300, scan: [f('s.jpg', 5000)], taken: [] },
      { at: 900, event: ev('s.jpg', 'changed', 9000) },
      { at: 1000, scan: [f('s.jpg', 9000)], taken: [] },
      { at: 1900, event: ev('s.jpg', 'changed', 14000) },
      { at: 2000, event: ev('s.jpg', 'closed', 16000) },
      { at: 2100, scan: [f('s.jpg', 16000)], taken: [] },
      { at: 2300, scan: [f('s.jpg', 16000)], taken: ['s.jpg'] },
    ],
  },
  {
    what: 'a file written again after its close waits for the second close',
    steps: [
      { at: 0, event: ev('r.jpg', 'closed', 8000) },
      { at: 100, event: ev('r.jpg', 'changed', 3000) },
      { at: 300, scan: [f('r.jpg', 3000)], taken: [] },
      { at: 400, event: ev('r.jpg', 'closed', 9000) },
      { at: 500, scan: [f('r.jpg', 9000)], taken: [] },
      { at: 650, scan: [f('r.jpg', 9000)], taken: ['r.jpg'] },
    ],
  },
  {
    what: 'a scan that sees another size than announced leaves the file to the two-scan rule',
    steps: [
      { at: 0, event: ev('g.jpg', 'closed', 8000) },
      { at: 300, scan: [f('g.jpg', 12000)], taken: [] },
      { at: 600, scan: [f('g.jpg', 12000)], taken: ['g.jpg'] },
    ],
  },
  {
    what: 'a file deleted after its announcement is forgotten',
    steps: [
      { at: 0, event: ev('d.jpg', 'closed', 8000) },
      { at: 50, event: ev('d.jpg', 'deleted') },
      { at: 300, scan: [f('d.jpg', 8000)], taken: [] },
    ],
  },
  {
    what: 'a file never announced (a network share) still needs two scans',
    steps: [
      { at: 0, scan: [f('n.jpg', 8000)], taken: [] },
      { at: 2000, scan: [f('n.jpg', 8000)], taken: ['n.jpg'] },
    ],
  },
];

for (const c of cases) {
  test(`settle with events: ${c.what}`, () => {
    let clock = 0;
    const tracker = createSettleTracker({ now: () => clock });
    for (const [i, step] of c.steps.entries()) {
      clock = step.at;
      if (step.event) tracker.announce(step.event);
      else assert.deepEqual(tracker.observe(step.scan).map((e) => e.name), step.taken, `step ${i} at ${step.at} ms`);
    }
  });
}

test('settle with events: the next check is due 250 ms after the oldest waiting announcement', () => {
  let clock = 1000;
  const tracker = createSettleTracker({ now: () => clock });
  assert.equal(tracker.nextDue(), null);
  tracker.announce(ev('a.jpg', 'closed', 8000));
  clock = 1100;
  tracker.announce(ev('b.jpg', 'movedIn', 8000));
  assert.equal(tracker.nextDue(), 1000 + ANNOUNCED_SETTLE_MS);
  clock = 1300;
  tracker.observe([f('a.jpg', 8000), f('b.jpg', 8000)]);
  assert.equal(tracker.nextDue(), 1100 + ANNOUNCED_SETTLE_MS, 'b.jpg still waits');
  tracker.reset();
  assert.equal(tracker.nextDue(), null);
});

const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: true, parallelUploads: 2 };

const boot = (native, config = CONFIG) => bootStation(native, config);

const published = (native) => native.state.previews.map((p) => p.localFilename).sort();

test('station: photos written in place, renamed in and written slowly are taken once each, soon after they are whole', async () => {
  const native = fakeNative();
  const { station, timers } = await boot(native);
  let thumbs = 0;
  station.on((kind) => { if (kind === 'thumb') thumbs += 1; });
  assert.equal(native.state.watching, '/hot');

  native.addHotFile('inplace.jpg', 8000);
  native.folderEvent('inplace.jpg', 'closed');
  native.addHotFile('renamed.jpg', 9000);
  native.folderEvent('renamed.jpg', 'movedIn');
  native.addHotFile('slow.jpg', 5000, { complete: false });
  native.folderEvent('slow.jpg', 'changed');
  await timers.advance(ANNOUNCED_SETTLE_MS + 50);
  assert.deepEqual(published(native), ['inplace.jpg', 'renamed.jpg'], 'announced photos published well before a second scan');

  for (const size of [9000, 14000]) {
    native.addHotFile('slow.jpg', size, { complete: false });
    native.folderEvent('slow.jpg', 'changed');
    await timers.advance(700);
  }
  assert.ok(!published(native).includes('slow.jpg'), 'nothing half-written is published');
  native.addHotFile('slow.jpg', 16000);
  native.folderEvent('slow.jpg', 'closed');
  await timers.advance(SCAN_INTERVAL_MS * 4);
  assert.deepEqual(published(native), ['inplace.jpg', 'renamed.jpg', 'slow.jpg']);
  assert.equal(native.state.previews.find((p) => p.localFilename === 'slow.jpg').preview,
    Buffer.from('slow.jpg:16000:complete').toString('base64'), 'the whole file');
  assert.equal(thumbs, 3, 'a thumbnail with each answer');
  assert.equal(native.state.blobs.size, 0);
  station.stop();
});

test('station: a photo the station announces complete is taken at once; one cut off after a close waits for the rest', async () => {
  const native = fakeNative();
  const { station, timers } = await boot(native);
  native.addHotFile('whole.jpg', 8000);
  native.folderEvent('whole.jpg', 'complete');
  await timers.advance(0);
  assert.deepEqual(station.items().map((i) => i.name), ['whole.jpg'], 'taken without a scan or the 250 ms check');
  await timers.advance(20);
  assert.deepEqual(published(native), ['whole.jpg']);
  assert.deepEqual(native.state.nativePrepares, ['/hot/whole.jpg']);

  // A writer that closed after half of the photo and opens it again.
  native.addHotFile('half.jpg', 5000, { complete: false });
  native.folderEvent('half.jpg', 'complete');
  await timers.advance(20);
  assert.ok(!published(native).includes('half.jpg'), 'never published cut off');
  native.folderEvent('half.jpg', 'changed');
  native.addHotFile('half.jpg', 9000);
  native.folderEvent('half.jpg', 'complete');
  await timers.advance(INCOMPLETE_RETRY_MS + SCAN_INTERVAL_MS * 2);
  assert.deepEqual(published(native), ['half.jpg', 'whole.jpg']);
  assert.equal(native.state.previews.find((p) => p.localFilename === 'half.jpg').preview,
    Buffer.from('half.jpg:9000:complete').toString('base64'), 'the whole file, once');
  assert.equal(station.items().filter((i) => i.name === 'whole.jpg').length, 1, 'the scans do not take it again');
  station.stop();
});

test('station: a photo found cut off at its writer\'s first close is prepared again at its next close, not after the wait', async () => {
  const native = fakeNative();
  const { station, timers } = await boot(native);
  native.addHotFile('reopened.jpg', 5000, { complete: false });
  native.folderEvent('reopened.jpg', 'complete');
  await timers.advance(20);
  assert.equal(station.items()[0].state, 'waiting');
  assert.ok(station.items()[0].notBefore > 0, 'refused as cut off: it waits');
  native.folderEvent('reopened.jpg', 'changed');
  await timers.advance(100);
  native.addHotFile('reopened.jpg', 9000);
  native.folderEvent('reopened.jpg', 'complete');
  await timers.advance(20);
  assert.ok(20 + 100 + 20 < INCOMPLETE_RETRY_MS);
  assert.deepEqual(published(native), ['reopened.jpg'], 'taken at the close that made it whole');
  assert.deepEqual(native.state.nativePrepares, ['/hot/reopened.jpg', '/hot/reopened.jpg']);
  assert.equal(native.state.previews[0].preview, Buffer.from('reopened.jpg:9000:complete').toString('base64'));

  // A scan finding the file grown is no close: the wait stands.
  native.addHotFile('grown.jpg', 5000, { complete: false });
  native.folderEvent('grown.jpg', 'complete');
  await timers.advance(20);
  native.addHotFile('grown.jpg', 9000);
  await timers.advance(SCAN_INTERVAL_MS + 20);
  assert.ok(!published(native).includes('grown.jpg'), 'still waiting after a scan');
  await timers.advance(INCOMPLETE_RETRY_MS + SCAN_INTERVAL_MS * 2);
  assert.deepEqual(published(native), ['grown.jpg', 'reopened.jpg']);
  station.stop();
});

test('station: the list\'s thumbnail comes with the station\'s answer; without it, none is made then', async () => {
  for (const thumbs of [true, false]) {
    const native = fakeNative();
    native.state.thumbs = thumbs;
    const { station, timers } = await boot(native);
    const shown = [];
    station.on((kind, detail) => { if (kind === 'thumb') shown.push(detail.blob); });
    native.addHotFile('a.jpg', 8000);
    native.folderEvent('a.jpg', 'closed');
    await timers.advance(ANNOUNCED_SETTLE_MS + 50);
    assert.deepEqual(published(native), ['a.jpg']);
    assert.equal(shown.length, thumbs ? 1 : 0, `station's thumbnail: ${thumbs}`);
    if (thumbs) {
      assert.equal(shown[0].type, 'image/jpeg');
      assert.equal(Buffer.from(await shown[0].arrayBuffer()).toString(), 'thumb:a.jpg', 'the bytes the station sent');
    }
    assert.deepEqual(native.state.thumbnailRequests, [], 'the row asks for one when it is shown');
    station.stop();
  }
});

test('station: a file the station finds cut off waits, and fails with words once the waits run out', async () => {
  const native = fakeNative();
  native.addHotFile('cut.jpg', 8000, { complete: false });
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS);
  assert.equal(station.items().length, 1, 'taken by the two-scan rule');
  await timers.advance(INCOMPLETE_RETRY_MS * 3);
  assert.equal(station.items()[0].state, 'waiting');
  await timers.advance(INCOMPLETE_RETRY_MS * (INCOMPLETE_MAX_ATTEMPTS + 2));
  assert.equal(station.items()[0].state, 'failed');
  assert.equal(station.items()[0].error, 'Fotoğraf dosyası henüz tamamlanmadı');
  assert.equal(native.state.previews.length, 0, 'never published cut off');
  station.stop();
});

test('station: a hot folder the station cannot watch is found by the scans and the two-scan rule', async () => {
  const native = fakeNative();
  native.state.unwatchable = true;
  native.addHotFile('a.jpg', 8000);
  const { station, timers } = await boot(native);
  native.folderEvent('a.jpg', 'closed');
  await timers.advance(SCAN_INTERVAL_MS * 3);
  native.addHotFile('b.jpg', 8000);
  await timers.advance(SCAN_INTERVAL_MS);
  assert.deepEqual(published(native), ['a.jpg'], 'b.jpg seen once: not taken yet');
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.deepEqual(published(native), ['a.jpg', 'b.jpg']);
  assert.deepEqual(native.state.nativePrepares, ['/hot/a.jpg', '/hot/b.jpg']);
  station.stop();
});

test('station: choosing another hot folder moves the watch; clearing it stops it', async () => {
  const native = fakeNative();
  const { station, timers } = await boot(native);
  await station.saveSettings({ ...station.settings(), hotFolder: '/other' });
  await timers.advance(0);
  assert.equal(native.state.watching, '/other');
  await station.saveSettings({ ...station.settings(), hotFolder: '' });
  await timers.advance(0);
  assert.equal(native.state.watching, '');
  station.stop();
});
