import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStation, SCAN_INTERVAL_MS } from '../../web/js/station.js';
import { fakeFaceFinder, fakeNative, fakePreparer, fakeTimers } from './fake_station.mjs';
import { localFileUrl } from '../../web/js/image_rules.js';

const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: false, parallelUploads: 2 };
const facesOf = (name) => JSON.stringify([{ v: 1, of: name }]);

async function boot(native, { config = CONFIG, faces = fakeFaceFinder(), withPixels = true } = {}) {
  if (config && !native.state.files.has('config.json')) native.state.files.set('config.json', JSON.stringify(config));
  const timers = fakeTimers();
  const preparer = fakePreparer(native);
  preparer.withPixels = withPixels;
  const events = [];
  const station = createStation({ bridge: native.connect(), preparer, faces, timers, now: timers.now, random: () => 0, win: {} });
  station.on((kind, detail) => { if (kind === 'faces') events.push(detail); });
  await station.start();
  return { station, timers, faces, events };
}

const sent = (native) => Object.fromEntries(native.state.previews.map((p) => [p.localFilename, p.facesJson]));
const queuedFaces = (native) => Object.fromEntries(
  native.json('offline_queue.json').items.map((i) => [i.name, i.facesJson]),
);

test('each photo is published with its own faces, found once in the preview\'s pixels', async () => {
  const native = fakeNative();
  for (const n of ['A.jpg', 'B.jpg', 'C.jpg']) native.addHotFile(n, 5000);
  const { station, timers, faces } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 6);
  assert.deepEqual(sent(native), { 'A.jpg': facesOf('A.jpg'), 'B.jpg': facesOf('B.jpg'), 'C.jpg': facesOf('C.jpg') });
  assert.deepEqual(faces.calls.sort(), ['A.jpg', 'B.jpg', 'C.jpg']);
  assert.equal(faces.loads, 1, 'the models are loaded once, at start');
  station.stop();
});

test('faces wait in the queue file with their photo; a restart sends them without finding them again', async () => {
  const native = fakeNative();
  for (const n of ['A.jpg', 'B.jpg']) native.addHotFile(n, 5000);
  native.state.service = 'down';
  let { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 4);
  assert.deepEqual(queuedFaces(native), { 'A.jpg': facesOf('A.jpg'), 'B.jpg': facesOf('B.jpg') });
  native.kill();
  station.stop();

  native.state.service = 'up';
  const again = fakeFaceFinder();
  ({ station, timers } = await boot(native, { faces: again }));
  await timers.advance(SCAN_INTERVAL_MS * 40);
  assert.deepEqual(sent(native), { 'A.jpg': facesOf('A.jpg'), 'B.jpg': facesOf('B.jpg') });
  assert.deepEqual(again.calls, [], 'nothing found again');
  assert.equal(native.json('offline_queue.json').items.length, 0, 'published: the faces left the queue file');
  station.stop();
});

test('face data off: "[]" is sent and no face is looked for; stored faces stay home', async () => {
  const native = fakeNative();
  native.addHotFile('A.jpg', 5000);
  const { station, timers, faces } = await boot(native, { config: { ...CONFIG, sendFaces: false } });
  await timers.advance(SCAN_INTERVAL_MS * 6);
  assert.deepEqual(sent(native), { 'A.jpg': '[]' });
  assert.deepEqual(faces.calls, []);
  assert.equal(faces.loads, 0);
  station.stop();

  // Found while on, turned off before publishing: not sent.
  const second = fakeNative();
  second.addHotFile('B.jpg', 5000);
  second.state.service = 'down';
  const run = await boot(second);
  await run.timers.advance(SCAN_INTERVAL_MS * 4);
  assert.deepEqual(queuedFaces(second), { 'B.jpg': facesOf('B.jpg') });
  await run.station.saveSettings({ ...run.station.settings(), sendFaces: false });
  assert.equal(second.json('config.json').sendFaces, false, 'the setting is stored in config.json');
  second.state.service = 'up';
  run.station.retryNow();
  await run.timers.advance(SCAN_INTERVAL_MS * 40);
  assert.deepEqual(sent(second), { 'B.jpg': '[]' });
  run.station.stop();
});

const failureCases = [
  { what: 'the face step throws', outcome: 'throw', counted: 'failed' },
  { what: 'the face step fails', outcome: 'failed', counted: 'failed' },
  { what: 'the face step runs over its time limit', outcome: 'timeout', counted: 'timeout' },
  { what: 'the models could not be loaded', outcome: 'unavailable', counted: 'unavailable' },
];

for (const c of failureCases) {
  test(`${c.what}: that photo goes with "[]", the queue goes on, and the outcome is counted`, async () => {
    const native = fakeNative();
    for (const n of ['BAD.jpg', 'GOOD.jpg']) native.addHotFile(n, 5000);
    const faces = fakeFaceFinder();
    faces.outcomes.set('BAD', c.outcome);
    const { station, timers, events } = await boot(native, { faces });
    await timers.advance(SCAN_INTERVAL_MS * 6);
    assert.deepEqual(sent(native), { 'BAD.jpg': '[]', 'GOOD.jpg': facesOf('GOOD.jpg') });
    assert.deepEqual(station.counts(), { waiting: 0, uploading: 0, done: 2, failed: 0 });
    const byName = Object.fromEntries(events.map((e) => [e.name, e.outcome]));
    assert.deepEqual(byName, { 'BAD.jpg': c.counted, 'GOOD.jpg': 'ok' });
    for (const e of events) assert.deepEqual(Object.keys(e).sort(), ['count', 'ms', 'name', 'outcome', 'qid'], 'counts and times only');
    station.stop();
  });
}

test('a preview prepared without its pixels at hand is read from its stored file', async () => {
  const native = fakeNative();
  native.addHotFile('A.jpg', 5000);
  const { station, timers, faces } = await boot(native, { withPixels: false });
  await timers.advance(SCAN_INTERVAL_MS * 6);
  assert.equal(faces.calls.length, 1);
  assert.match(faces.calls[0], /^qvapp:\/\/local\/__localfile\?path=/);
  const previewPath = decodeURIComponent(faces.calls[0].split('path=')[1]);
  assert.equal(faces.calls[0], localFileUrl(previewPath));
  assert.match(previewPath, /_prev\.jpg$/);
  assert.deepEqual(sent(native), { 'A.jpg': facesOf(previewPath.split('/').pop()) });
  station.stop();
});

// The station prepares the photo: with "previewFirst" it announces the stored preview before it
// answers, and faces start on that preview while the slide is still being made.
const orderCases = [
  { what: 'the station announces the preview: faces start before its answer', config: {}, asked: true, announces: true, early: true },
  { what: 'previewFirst switched off in config.json: faces wait for the answer', config: { previewFirst: false }, asked: false, announces: true, early: false },
  { what: 'a station that does not announce the preview: faces after the answer', config: {}, asked: true, announces: false, early: false },
];

for (const c of orderCases) {
  test(`faces of a photo the station prepares: ${c.what}`, async () => {
    const native = fakeNative({ stationCommands: true });
    native.addHotFile('A.jpg', 5000);
    native.state.announcePreviews = c.announces;
    native.state.holdPrepares = true;
    const { station, timers, faces } = await boot(native, { config: { ...CONFIG, ...c.config } });
    await timers.advance(SCAN_INTERVAL_MS * 3);
    assert.equal(native.state.heldPrepares.length, 1, 'the station is still making the slide');
    assert.equal(native.state.prepareRequests[0].previewFirst, c.asked ? true : undefined);
    const previewName = `${native.state.prepareRequests[0].qid}_prev.jpg`;
    const previewUrl = localFileUrl(`/data/Quorvel/queue_blobs/${previewName}`);
    assert.deepEqual(faces.calls, c.early ? [previewUrl] : []);

    native.state.holdPrepares = false;
    native.state.heldPrepares.splice(0).forEach((answer) => answer());
    await timers.advance(SCAN_INTERVAL_MS * 3);
    assert.deepEqual(faces.calls, [previewUrl], 'the faces of the preview, found once');
    assert.deepEqual(sent(native), { 'A.jpg': facesOf(previewName) });
    station.stop();
  });
}
