// Faces found by the station ("findFaces") against faces found by the page's worker: which one finds
// a photo's faces, what the page makes of the station's answer, and what happens when it fails. The
// page's own face finder (faces.js) runs here with a stand-in for the Web Worker node lacks, so that
// every worker it starts is seen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStation, SCAN_INTERVAL_MS } from '../../web/js/station.js';
import { createFaceFinder } from '../../web/js/faces.js';
import { createStationFaces } from '../../web/js/station_faces.js';
import { stationHas } from '../../web/js/station_commands.js';
import { FACE_MIN_SCORE, FACE_MIN_SIZE, FACE_TIME_LIMIT_MS, facesJson } from '../../web/js/face_rules.js';
import { localFileUrl } from '../../web/js/image_rules.js';
import { FAKE_PREVIEW, fakeFace, fakeNative, fakePreparer, fakeTimers, stationFacesOf } from './fake_station.mjs';

const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: false, parallelUploads: 2 };

// What the worker stand-in answers for a photo: a text naming what it was given.
const workerJson = (seen) => JSON.stringify([{ v: 1, worker: seen }]);

// The page's faces worker (faces.js, the real one) over stand-in workers: `warmUps` holds, for every
// worker started, whether it ran its networks on blank input first; `photos` what each photo was
// given as (the preview's address, or "pixels of" the photo).
function workerFaces(timers) {
  const warmUps = [];
  const photos = [];
  const finder = createFaceFinder({
    timers,
    clock: timers.now,
    vendorUrl: 'qvapp://local/vendor/',
    workerUrl: 'qvapp://local/js/faces_worker.js',
    makeWorker: () => {
      const w = {
        postMessage(message) {
          let result;
          if (message.op === 'init') {
            warmUps.push(Boolean(message.warmUp));
            result = { ok: true, backend: 'wasm', threads: 1, ms: 1 };
          } else {
            const seen = message.url ?? `pixels of ${message.pixels.data.photo}`;
            photos.push(seen);
            result = { ok: true, facesJson: workerJson(seen), count: 1 };
          }
          setImmediate(() => w.onmessage?.({ data: { id: message.id, result } }));
        },
        terminate() {},
      };
      return w;
    },
  });
  return { finder, warmUps, photos };
}

async function boot(native, config = CONFIG) {
  native.state.files.set('config.json', JSON.stringify(config));
  const timers = fakeTimers();
  const worker = workerFaces(timers);
  const preparer = fakePreparer(native);
  const events = [];
  const station = createStation({ bridge: native.connect(), preparer, faces: worker.finder, timers, now: timers.now, random: () => 0, win: {} });
  station.on((kind, detail) => { if (kind === 'faces') events.push(detail); });
  await station.start();
  await timers.advance(0);
  return { station, timers, worker, preparer, events };
}

const sent = (native) => Object.fromEntries(native.state.previews.map((p) => [p.localFilename, p.facesJson]));
const previewOf = (station, name) => `/data/Quorvel/queue_blobs/${station.items().find((i) => i.name === name).qid}_prev.jpg`;
const askedFor = (station, name) => ({ path: previewOf(station, name), minScore: FACE_MIN_SCORE, minSize: FACE_MIN_SIZE });
const outcomes = (events) => Object.fromEntries(events.map((e) => [e.name, [e.outcome, e.count]]));
const byPath = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

test('with the station\'s "findFaces" no faces worker is started: not at start, not when face data is turned on again, not for photos', async () => {
  const native = fakeNative({ stationCommands: true, findFaces: true });
  for (const n of ['A.jpg', 'B.jpg']) native.addHotFile(n, 5000);
  const { station, timers, worker, preparer, events } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 6);
  await station.saveSettings({ ...station.settings(), sendFaces: false });
  await station.saveSettings({ ...station.settings(), sendFaces: true });
  native.addHotFile('C.jpg', 5000);
  await timers.advance(SCAN_INTERVAL_MS * 6);

  assert.deepEqual(worker.warmUps, [], 'no worker was ever started');
  assert.deepEqual(worker.photos, []);
  assert.deepEqual(preparer.facePixelsFor, []);
  const names = ['A.jpg', 'B.jpg', 'C.jpg'];
  assert.deepEqual(sent(native), Object.fromEntries(names.map((n) => [n, facesJson(stationFacesOf(n), FAKE_PREVIEW)])));
  assert.deepEqual(outcomes(events), Object.fromEntries(names.map((n) => [n, ['ok', 1]])));
  // Asked once whether it has the command, then once per photo for the photo's stored preview.
  const [question, ...photos] = native.state.faceRequests;
  assert.deepEqual(question, {});
  assert.deepEqual(photos.sort(byPath), names.map((n) => askedFor(station, n)).sort(byPath));
  station.stop();
});

test('from what the station found, the page keeps the faces that count, largest first', async () => {
  const native = fakeNative({ stationCommands: true, findFaces: true });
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

const failures = [
  { what: 'the station cannot read the preview', reply: { ok: false, error: 'Fotoğraf dosyası okunamadı: /x' }, outcome: 'failed' },
  { what: 'the preview looks cut off', reply: { ok: false, incomplete: true, error: 'Fotoğraf dosyası henüz tamamlanmadı' }, outcome: 'failed' },
  { what: 'an answer without the image\'s size', reply: { ok: true, faces: stationFacesOf('BAD.jpg'), ms: 30 }, outcome: 'failed' },
  { what: 'no answer within the time limit', reply: 'never', outcome: 'timeout' },
];

for (const c of failures) {
  test(`${c.what}: that photo goes with "[]", the others go on, and no worker is started`, async () => {
    const native = fakeNative({ stationCommands: true, findFaces: true });
    for (const n of ['BAD.jpg', 'GOOD.jpg']) native.addHotFile(n, 5000);
    native.state.faceReplies.set('BAD.jpg', c.reply);
    const { station, timers, worker, events } = await boot(native);
    await timers.advance(FACE_TIME_LIMIT_MS + SCAN_INTERVAL_MS * 6);
    assert.deepEqual(sent(native), { 'BAD.jpg': '[]', 'GOOD.jpg': facesJson(stationFacesOf('GOOD.jpg'), FAKE_PREVIEW) });
    assert.deepEqual(station.counts(), { waiting: 0, uploading: 0, done: 2, failed: 0 });
    assert.deepEqual(outcomes(events), { 'BAD.jpg': [c.outcome, 0], 'GOOD.jpg': ['ok', 1] });
    assert.deepEqual(worker.warmUps, []);
    station.stop();
  });
}

test('a station that cannot load its face models: that photo and every later one go to the worker, started then', async () => {
  const native = fakeNative({ stationCommands: true, findFaces: true });
  native.state.faceModelsMissing = true;
  native.addHotFile('A.jpg', 5000);
  const { station, timers, worker, events } = await boot(native);
  assert.deepEqual(worker.warmUps, [], 'not started with the page: the station has the command');
  await timers.advance(SCAN_INTERVAL_MS * 6);
  native.addHotFile('B.jpg', 5000);
  await timers.advance(SCAN_INTERVAL_MS * 6);

  const urls = ['A.jpg', 'B.jpg'].map((n) => localFileUrl(previewOf(station, n)));
  assert.deepEqual(worker.photos, urls);
  assert.deepEqual(worker.warmUps, [false], 'one worker, started by the photo waiting for it');
  assert.deepEqual(sent(native), { 'A.jpg': workerJson(urls[0]), 'B.jpg': workerJson(urls[1]) });
  assert.deepEqual(native.state.faceRequests, [{}, askedFor(station, 'A.jpg')], 'the next photo is not asked of the station');
  assert.deepEqual(outcomes(events), { 'A.jpg': ['ok', 1], 'B.jpg': ['ok', 1] });
  station.stop();
});

// Who finds the faces, by station: the station from the stored preview, or the worker as before
// (loaded and warmed up with the page; the preview's pixels when the page prepared the photo).
const finders = [
  {
    what: 'a station with "findFaces" that leaves preparing to the page: the preview "saveQueueBlobs" stored',
    native: { findFaces: true }, config: {}, by: 'station',
  },
  { what: 'a station without "findFaces": the worker, on the preview the station stored', native: { stationCommands: true }, config: {}, by: 'worker', seen: 'file' },
  { what: 'an older station, without either: the worker, on the preview\'s pixels', native: {}, config: {}, by: 'worker', seen: 'pixels' },
  {
    what: 'stationPreparing false in config.json: the worker, and the station is not even asked',
    native: { stationCommands: true, findFaces: true }, config: { stationPreparing: false }, by: 'worker', seen: 'pixels',
  },
];

for (const c of finders) {
  test(`who finds the faces: ${c.what}`, async () => {
    const native = fakeNative(c.native);
    native.addHotFile('A.jpg', 5000);
    const { station, timers, worker, preparer } = await boot(native, { ...CONFIG, ...c.config });
    await timers.advance(SCAN_INTERVAL_MS * 6);
    if (c.by === 'station') {
      assert.deepEqual(worker.warmUps, []);
      assert.deepEqual(preparer.facePixelsFor, [], 'no pixels are made for a worker that is not there');
      assert.deepEqual(native.state.faceRequests, [{}, askedFor(station, 'A.jpg')]);
      assert.deepEqual(sent(native), { 'A.jpg': facesJson(stationFacesOf('A.jpg'), FAKE_PREVIEW) });
    } else {
      const seen = c.seen === 'file' ? localFileUrl(previewOf(station, 'A.jpg')) : 'pixels of A.jpg';
      assert.deepEqual(worker.warmUps, [true], 'loaded with the page, its networks run once before any photo');
      assert.deepEqual(worker.photos, [seen]);
      assert.deepEqual(native.state.faceRequests, []);
      assert.deepEqual(sent(native), { 'A.jpg': workerJson(seen) });
    }
    station.stop();
  });
}

test('whether the station has a command: one empty request, shared by those asking meanwhile, its answer kept', async () => {
  const cases = [
    { reply: { ok: false, error: 'Eksik veri' }, has: true },
    { reply: { ok: false, error: 'Bilinmeyen komut: findFaces' }, has: false },
    { reply: { ok: false, error: 'Yüz modelleri yüklenemedi', facesUnavailable: true }, has: true },
  ];
  for (const c of cases) {
    const asked = [];
    const has = stationHas({ call: async (cmd, params) => { asked.push([cmd, params]); return c.reply; } }, 'findFaces');
    assert.deepEqual(await Promise.all([has(), has()]), [c.has, c.has], c.reply.error);
    assert.equal(await has(), c.has);
    assert.deepEqual(asked, [['findFaces', {}]], c.reply.error);
  }
});

test('a page without a station behind it (nothing can be posted) leaves faces to the worker', async () => {
  const bridge = { call: async () => { throw new Error('Köprü yok'); } };
  const given = [];
  const worker = {
    load: async () => ({ ok: true, backend: 'wasm' }),
    find: async (input) => {
      given.push(input);
      return { facesJson: '[1]', outcome: 'ok', ms: 5, count: 1 };
    },
  };
  const faces = createStationFaces({ bridge, worker });
  assert.deepEqual(await faces.load(), { ok: true, backend: 'wasm' });
  assert.deepEqual(await faces.find({ previewFile: '/q/a_prev.jpg' }), { facesJson: '[1]', outcome: 'ok', ms: 5, count: 1 });
  assert.deepEqual(given, [{ url: localFileUrl('/q/a_prev.jpg') }]);
});
