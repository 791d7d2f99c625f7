// Faces found by the station ("findFaces") in each photo's stored preview: what the page makes of
// its answer, when it asks, what waits in the queue file, and what happens when it fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { FACE_FORMAT_VERSION, FACE_MIN_SCORE, FACE_MIN_SIZE, FACE_TIME_LIMIT_MS, facesJson } from '../../../web/js/rules/face_rules.js';
import { FAKE_PREVIEW, bootStation, fakeFace, fakeNative, stationFacesOf } from '../fake_station.mjs';

const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: false, parallelUploads: 2 };

async function boot(native, config = CONFIG) {
  const { station, timers } = await bootStation(native, config, { keepStoredConfig: true });
  const events = [];
  const unavailable = [];
  station.on((kind, detail) => {
    if (kind === 'faces') events.push(detail);
    if (kind === 'facesUnavailable') unavailable.push(detail.error);
  });
  return { station, timers, events, unavailable };
}

const sent = (native) => Object.fromEntries(native.state.previews.map((p) => [p.localFilename, p.facesJson]));
const queuedFaces = (native) => Object.fromEntries(native.json('offline_queue.json').items.map((i) => [i.name, i.facesJson]));
const found = (name) => facesJson(stationFacesOf(name), FAKE_PREVIEW);
const previewOf = (station, name) => `/data/Quorvel/queue_blobs/${station.items().find((i) => i.name === name).qid}_prev.jpg`;
const askedFor = (station, name) => ({ path: previewOf(station, name), minScore: FACE_MIN_SCORE, minSize: FACE_MIN_SIZE, version: FACE_FORMAT_VERSION });
const outcomes = (events) => Object.fromEntries(events.map((e) => [e.name, [e.outcome, e.count]]));
const byPath = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

test('each photo is published with its own faces, asked of the station once for its stored preview', async () => {
  const native = fakeNative();
  for (const n of ['A.jpg', 'B.jpg']) native.addHotFile(n, 5000);
  const { station, timers, events } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 6);
  await station.saveSettings({ ...station.settings(), sendFaces: false });
  await station.saveSettings({ ...station.settings(), sendFaces: true });
  native.addHotFile('C.jpg', 5000);
  await timers.advance(SCAN_INTERVAL_MS * 6);

  const names = ['A.jpg', 'B.jpg', 'C.jpg'];
  assert.deepEqual(sent(native), Object.fromEntries(names.map((n) => [n, found(n)])));
  assert.deepEqual(outcomes(events), Object.fromEntries(names.map((n) => [n, ['ok', 1]])));
  for (const e of events) assert.deepEqual(Object.keys(e).sort(), ['count', 'ms', 'name', 'outcome', 'qid'], 'counts and times only');
  assert.deepEqual([...native.state.faceRequests].sort(byPath), names.map((n) => askedFor(station, n)).sort(byPath));
  station.stop();
});

test('from what the station found, the page keeps the faces that count, largest first', async () => {
  const native = fakeNative();
  native.addHotFile('GROUP.jpg', 5000);
  const tiny = fakeFace({ x: 10, y: 10, size: 18, score: 0.99, seed: 1 }); // 18 x 21.6 px: under 1.5 % of 1600 px
  const small = fakeFace({ x: 700, y: 300, size: 60, score: 0.7, seed: 2 });
  const unsure = fakeFace({ x: 900, y: 300, size: 300, score: 0.4, seed: 3 });
  const large = fakeFace({ x: 200, y: 200, size: 240, score: 0.8, seed: 4 });
  native.state.faceReplies.set('GROUP.jpg', [tiny, small, unsure, large]);
  const { station, timers, events } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 6);

  const json = sent(native)['GROUP.jpg'];
  assert.equal(json, facesJson([large, small], FAKE_PREVIEW));
  const got = JSON.parse(json);
  assert.deepEqual(got.map((f) => f.score), [0.8, 0.7]);
  assert.deepEqual(got[0].box, [0.125, 0.1874, 0.15, 0.2699]);
  assert.deepEqual(outcomes(events), { 'GROUP.jpg': ['ok', 2] });
  station.stop();
});

test('faces wait in the queue file with their photo; a restart sends them without finding them again', async () => {
  const native = fakeNative();
  for (const n of ['A.jpg', 'B.jpg']) native.addHotFile(n, 5000);
  native.state.service = 'down';
  let { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 4);
  assert.deepEqual(queuedFaces(native), { 'A.jpg': found('A.jpg'), 'B.jpg': found('B.jpg') });
  native.kill();
  station.stop();

  native.state.service = 'up';
  const asked = native.state.faceRequests.length;
  ({ station, timers } = await boot(native));
  await timers.advance(SCAN_INTERVAL_MS * 40);
  assert.deepEqual(sent(native), { 'A.jpg': found('A.jpg'), 'B.jpg': found('B.jpg') });
  assert.equal(native.state.faceRequests.length, asked, 'nothing found again');
  assert.equal(native.json('offline_queue.json').items.length, 0, 'published: the faces left the queue file');
  station.stop();
});

test('face data off: "[]" is sent and no face is looked for; stored faces stay home', async () => {
  const native = fakeNative();
  native.addHotFile('A.jpg', 5000);
  const { station, timers } = await boot(native, { ...CONFIG, sendFaces: false });
  await timers.advance(SCAN_INTERVAL_MS * 6);
  assert.deepEqual(sent(native), { 'A.jpg': '[]' });
  assert.deepEqual(native.state.faceRequests, []);
  assert.equal(native.state.prepareRequests[0].previewFirst, undefined, 'the preview is not announced for nothing');
  station.stop();

  // Found while on, turned off before publishing: not sent.
  const second = fakeNative();
  second.addHotFile('B.jpg', 5000);
  second.state.service = 'down';
  const run = await boot(second);
  await run.timers.advance(SCAN_INTERVAL_MS * 4);
  assert.deepEqual(queuedFaces(second), { 'B.jpg': found('B.jpg') });
  await run.station.saveSettings({ ...run.station.settings(), sendFaces: false });
  assert.equal(second.json('config.json').sendFaces, false, 'the setting is stored in config.json');
  second.state.service = 'up';
  run.station.retryNow();
  await run.timers.advance(SCAN_INTERVAL_MS * 40);
  assert.deepEqual(sent(second), { 'B.jpg': '[]' });
  run.station.stop();
});

const failures = [
  { what: 'the station cannot read the preview', reply: { ok: false, error: 'Fotoğraf dosyası okunamadı: /x' }, outcome: 'failed' },
  { what: 'the preview looks cut off', reply: { ok: false, incomplete: true, error: 'Fotoğraf dosyası henüz tamamlanmadı' }, outcome: 'failed' },
  { what: 'an answer without the image\'s size', reply: { ok: true, faces: stationFacesOf('BAD.jpg'), ms: 30 }, outcome: 'failed' },
  { what: 'no answer within the time limit', reply: 'never', outcome: 'timeout' },
];

for (const c of failures) {
  test(`${c.what}: that photo goes with "[]", the others go on, and the outcome is counted`, async () => {
    const native = fakeNative();
    for (const n of ['BAD.jpg', 'GOOD.jpg']) native.addHotFile(n, 5000);
    native.state.faceReplies.set('BAD.jpg', c.reply);
    const { station, timers, events, unavailable } = await boot(native);
    await timers.advance(FACE_TIME_LIMIT_MS + SCAN_INTERVAL_MS * 6);
    assert.deepEqual(sent(native), { 'BAD.jpg': '[]', 'GOOD.jpg': found('GOOD.jpg') });
    assert.deepEqual(station.counts(), { waiting: 0, uploading: 0, done: 2, failed: 0 });
    assert.deepEqual(outcomes(events), { 'BAD.jpg': [c.outcome, 0], 'GOOD.jpg': ['ok', 1] });
    assert.deepEqual(unavailable, []);
    station.stop();
  });
}

test('a station that cannot load its face models: photos go with "[]", it is not asked again, the page is told once', async () => {
  const native = fakeNative();
  native.state.faceModelsMissing = true;
  native.addHotFile('A.jpg', 5000);
  const { station, timers, events, unavailable } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 6);
  native.addHotFile('B.jpg', 5000);
  await timers.advance(SCAN_INTERVAL_MS * 6);

  assert.deepEqual(sent(native), { 'A.jpg': '[]', 'B.jpg': '[]' });
  assert.deepEqual(native.state.faceRequests, [askedFor(station, 'A.jpg')], 'the next photo is not asked of the station');
  assert.deepEqual(outcomes(events), { 'A.jpg': ['unavailable', 0], 'B.jpg': ['unavailable', 0] });
  assert.deepEqual(unavailable, ['Yüz modelleri yüklenemedi']);
  assert.equal(station.facesUnavailable(), 'Yüz modelleri yüklenemedi');
  assert.deepEqual(station.counts(), { waiting: 0, uploading: 0, done: 2, failed: 0 });
  station.stop();
});

// With "previewFirst" the station announces the stored preview before it answers, and faces start on
// that preview while the slide is still being made.
const orderCases = [
  { what: 'the station announces the preview: faces start before its answer', announces: true, early: true },
  { what: 'a station that does not announce the preview: faces after the answer', announces: false, early: false },
];

for (const c of orderCases) {
  test(`faces of a photo the station prepares: ${c.what}`, async () => {
    const native = fakeNative();
    native.addHotFile('A.jpg', 5000);
    native.state.announcePreviews = c.announces;
    native.state.holdPrepares = true;
    const { station, timers } = await boot(native);
    await timers.advance(SCAN_INTERVAL_MS * 3);
    assert.equal(native.state.heldPrepares.length, 1, 'the station is still making the slide');
    assert.equal(native.state.prepareRequests[0].previewFirst, true);
    assert.deepEqual(native.state.faceRequests, c.early ? [askedFor(station, 'A.jpg')] : []);

    native.state.holdPrepares = false;
    native.state.heldPrepares.splice(0).forEach((answer) => answer());
    await timers.advance(SCAN_INTERVAL_MS * 3);
    assert.deepEqual(native.state.faceRequests, [askedFor(station, 'A.jpg')], 'the faces of the preview, found once');
    assert.deepEqual(sent(native), { 'A.jpg': found('A.jpg') });
    station.stop();
  });
}
