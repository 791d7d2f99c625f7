// RAW photos and RAW + JPEG pairs from the hot folder, on the station's fake (which answers RAW
// files when a request asks for "raw", and keeps one photo id per file name as the service does):
// one photo per pair whichever file comes first, the camera's JPEG published, the chosen original,
// a RAW alone published after the window, and restarts in between.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { RAW_PAIR_WINDOW_MS } from '../../../web/js/rules/raw_pairs.js';
import { bootStation, fakeNative } from '../fake_station.mjs';

const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: true, parallelUploads: 2 };

// What the service holds: photo id -> the name it knows and the file whose preview it shows last.
function servicePhotos(native) {
  const photos = new Map();
  for (const p of native.state.previews) {
    photos.set(p.photoId, { name: p.localFilename, from: Buffer.from(p.preview, 'base64').toString().split(':')[0] });
  }
  return Object.fromEntries(photos);
}
const originals = (native) => native.state.originals.map((o) => `${o.photoId}:${o.localPath.split('/').pop()}`);
const rows = (station) => station.items().map((i) => `${i.name}:${i.state}`);

test('station: the scan and the watch (and so drops) ask for RAW files while the setting is on', async () => {
  const native = fakeNative();
  const { station, timers } = await bootStation(native, CONFIG);
  await timers.advance(SCAN_INTERVAL_MS);
  assert.deepEqual(native.state.scanRequests.at(-1).alsoExtensions, ['raw'], 'on by default');
  assert.deepEqual(native.state.watchRequests.at(-1).alsoExtensions, ['raw'], 'the watch says drops take RAW files');
  await station.saveSettings({ ...station.settings(), rawPhotos: false, heicPhotos: true });
  await timers.advance(SCAN_INTERVAL_MS);
  assert.deepEqual(native.state.scanRequests.at(-1).alsoExtensions, ['heic', 'heif']);
  assert.deepEqual(native.state.watchRequests.at(-1).alsoExtensions, ['heic', 'heif']);
  native.addHotFile('IMG_0001.CR3', 9000);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(rows(station), [], 'off: no RAW file is taken');
  station.stop();
});

test('station: a RAW alone waits for its JPEG during the window, then is published from its own preview', async () => {
  const native = fakeNative();
  native.addHotFile('IMG_0001.CR3', 9000);
  const { station, timers } = await bootStation(native, CONFIG);
  await timers.advance(SCAN_INTERVAL_MS * 2); // taken by the second scan, at 2 s
  assert.deepEqual(rows(station), ['IMG_0001.CR3:waiting']);
  assert.equal(station.items()[0].pairHoldUntil, SCAN_INTERVAL_MS + RAW_PAIR_WINDOW_MS);
  await timers.advance(RAW_PAIR_WINDOW_MS - SCAN_INTERVAL_MS - 100);
  assert.deepEqual(native.state.nativePrepares, [], 'not even prepared while its JPEG may come');
  await timers.advance(200);
  assert.deepEqual(servicePhotos(native), { 101: { name: 'IMG_0001.CR3', from: 'IMG_0001.CR3' } });
  assert.deepEqual(originals(native), ['101:IMG_0001.CR3'], 'its own original, whatever the setting');
  assert.deepEqual(rows(station), ['IMG_0001.CR3:done']);
  station.stop();
});

for (const sendOriginalAs of ['jpeg', 'raw']) {
  test(`station: RAW first, its JPEG within the window: one photo, the JPEG published, the ${sendOriginalAs} as original`, async () => {
    const native = fakeNative();
    native.addHotFile('IMG_0002.CR3', 9000);
    const { station, timers } = await bootStation(native, { ...CONFIG, sendOriginalAs });
    await timers.advance(SCAN_INTERVAL_MS * 2);
    native.addHotFile('IMG_0002.JPG', 7000);
    native.folderEvent('IMG_0002.JPG', 'closed');
    await timers.advance(RAW_PAIR_WINDOW_MS * 3);
    assert.deepEqual(servicePhotos(native), { 101: { name: 'IMG_0002.JPG', from: 'IMG_0002.JPG' } });
    assert.deepEqual(native.state.nativePrepares, ['/hot/IMG_0002.JPG'], 'the RAW is never prepared');
    assert.deepEqual(originals(native), [sendOriginalAs === 'raw' ? '101:IMG_0002.CR3' : '101:IMG_0002.JPG']);
    assert.deepEqual(rows(station), ['IMG_0002.JPG:done'], 'one row');
    station.stop();
  });

  test(`station: JPEG first, its RAW after: one photo published at once, the ${sendOriginalAs} as original`, async () => {
    const native = fakeNative();
    native.addHotFile('IMG_0003.JPG', 7000);
    const { station, timers } = await bootStation(native, { ...CONFIG, sendOriginalAs });
    native.folderEvent('IMG_0003.JPG', 'closed');
    await timers.advance(400);
    assert.deepEqual(servicePhotos(native), { 101: { name: 'IMG_0003.JPG', from: 'IMG_0003.JPG' } }, 'the JPEG does not wait');
    native.addHotFile('IMG_0003.CR3', 9000);
    native.folderEvent('IMG_0003.CR3', 'closed');
    await timers.advance(RAW_PAIR_WINDOW_MS * 3);
    assert.equal(native.state.previews.length, 1, 'the RAW is no second photo');
    assert.deepEqual(originals(native), [sendOriginalAs === 'raw' ? '101:IMG_0003.CR3' : '101:IMG_0003.JPG'],
      'with "RAW" the JPEG\'s original waits for its RAW');
    assert.deepEqual(rows(station), ['IMG_0003.JPG:done']);
    const processed = native.json('processed_files.json').files;
    assert.deepEqual(processed['/hot/IMG_0003.CR3|IMG_0003.CR3_9000'], {
      name: 'IMG_0003.CR3', path: '/hot/IMG_0003.CR3', photoId: 101, at: processed['/hot/IMG_0003.CR3|IMG_0003.CR3_9000'].at,
      sameAs: '/hot/IMG_0003.JPG|IMG_0003.JPG_7000',
    });
    station.stop();
  });

  test(`station: a JPEG after its RAW was published replaces it under the RAW's name (${sendOriginalAs} original)`, async () => {
    const native = fakeNative();
    native.addHotFile('IMG_0004.NEF', 9000);
    const { station, timers } = await bootStation(native, { ...CONFIG, sendOriginalAs });
    await timers.advance(SCAN_INTERVAL_MS * 2 + RAW_PAIR_WINDOW_MS + 500);
    assert.deepEqual(servicePhotos(native), { 101: { name: 'IMG_0004.NEF', from: 'IMG_0004.NEF' } });
    native.addHotFile('IMG_0004.JPG', 7000);
    native.folderEvent('IMG_0004.JPG', 'closed');
    await timers.advance(SCAN_INTERVAL_MS * 2);
    assert.deepEqual(servicePhotos(native), { 101: { name: 'IMG_0004.NEF', from: 'IMG_0004.JPG' } },
      'the same photo: the service replaces its preview and slide');
    assert.equal(native.state.previews.length, 2);
    // With "JPEG" the camera's JPEG replaces the RAW as the original; with "RAW" the RAW is not sent twice.
    assert.deepEqual(originals(native), sendOriginalAs === 'raw' ? ['101:IMG_0004.NEF'] : ['101:IMG_0004.NEF', '101:IMG_0004.JPG']);
    assert.deepEqual(rows(station), ['IMG_0004.JPG:done']);
    station.stop();
  });
}

test('station: a JPEG whose RAW is on its way to the service is taken once that upload is answered', async () => {
  const native = fakeNative();
  native.addHotFile('IMG_0005.CR3', 9000);
  const { station, timers } = await bootStation(native, { ...CONFIG, rawPairWindowMs: 0 });
  native.state.hold = true;
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.deepEqual(rows(station), ['IMG_0005.CR3:uploading']);
  native.addHotFile('IMG_0005.JPG', 7000);
  native.folderEvent('IMG_0005.JPG', 'closed');
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.deepEqual(rows(station), ['IMG_0005.CR3:uploading']);
  native.state.hold = false;
  native.release();
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.deepEqual(servicePhotos(native), { 101: { name: 'IMG_0005.CR3', from: 'IMG_0005.JPG' } });
  assert.deepEqual(rows(station), ['IMG_0005.JPG:done']);
  station.stop();
});

test('station: restarts between the two files of a pair: one photo each, nothing twice, nothing lost', async () => {
  const native = fakeNative();
  // A: the RAW is taken, the station stops inside the window, its JPEG lands after the restart.
  native.addHotFile('A.CR3', 9000);
  // B: the JPEG is published, the station stops, its RAW lands after the restart.
  native.addHotFile('B.JPG', 7000);
  const config = { ...CONFIG, sendOriginalAs: 'raw' };
  const first = await bootStation(native, config);
  await first.timers.advance(SCAN_INTERVAL_MS * 2);
  assert.deepEqual(servicePhotos(native), { 101: { name: 'B.JPG', from: 'B.JPG' } });
  assert.deepEqual(originals(native), [], 'B\'s original waits for its RAW');
  first.station.stop();
  native.kill();

  // Started again 1 s later: A still waits for its JPEG, until the same moment as before.
  native.addHotFile('A.JPG', 7000);
  let offset = first.timers.now() + 1000;
  const second = await bootStation(native, config, { keepStoredConfig: true, now: (t) => t + offset });
  native.folderEvent('A.JPG', 'closed');
  native.addHotFile('B.CR3', 9000);
  native.folderEvent('B.CR3', 'closed');
  await second.timers.advance(SCAN_INTERVAL_MS * 2 + RAW_PAIR_WINDOW_MS);
  assert.deepEqual(servicePhotos(native), { 101: { name: 'B.JPG', from: 'B.JPG' }, 102: { name: 'A.JPG', from: 'A.JPG' } });
  assert.deepEqual(originals(native).sort(), ['101:B.CR3', '102:A.CR3']);
  assert.deepEqual(native.state.nativePrepares.sort(), ['/hot/A.JPG', '/hot/B.JPG'], 'no RAW prepared');
  assert.deepEqual(rows(second.station).sort(), ['A.JPG:done', 'B.JPG:done']);
  second.station.stop();
  native.kill();

  // Once more: every file is known, one row per photo.
  offset += second.timers.now() + 1000;
  const third = await bootStation(native, config, { keepStoredConfig: true, now: (t) => t + offset });
  await third.timers.advance(SCAN_INTERVAL_MS * 4 + RAW_PAIR_WINDOW_MS);
  assert.equal(native.state.previews.length, 2);
  assert.equal(native.state.originals.length, 2);
  assert.deepEqual(rows(third.station).sort(), ['A.JPG:done', 'B.JPG:done']);
  third.station.stop();
});

test('station: a RAW taken before a restart whose JPEG never comes is published once, after the window', async () => {
  const native = fakeNative();
  native.addHotFile('C.DNG', 9000);
  const first = await bootStation(native, CONFIG);
  await first.timers.advance(SCAN_INTERVAL_MS * 2);
  assert.deepEqual(rows(first.station), ['C.DNG:waiting']);
  first.station.stop();
  native.kill();
  const offset = first.timers.now() + 1000;
  const second = await bootStation(native, CONFIG, { keepStoredConfig: true, now: (t) => t + offset });
  // Taken at 2 s, stopped at 4 s, started again at 5 s: it waits until 7 s.
  await second.timers.advance(RAW_PAIR_WINDOW_MS - 3000 - 200);
  assert.deepEqual(native.state.previews, [], 'the window counts from when it was taken, not from the restart');
  await second.timers.advance(SCAN_INTERVAL_MS);
  assert.deepEqual(servicePhotos(native), { 101: { name: 'C.DNG', from: 'C.DNG' } });
  assert.deepEqual(rows(second.station), ['C.DNG:done']);
  second.station.stop();
});

test('station: a photo published again when its JPEG takes its RAW\'s place is printed once', async () => {
  const native = fakeNative();
  native.addHotFile('IMG_0006.CR3', 9000);
  const { station, timers } = await bootStation(native, { ...CONFIG, autoPrint: true, printer: 'Foto', rawPairWindowMs: 0 });
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(native.state.printFileRequests.length, 1);
  native.addHotFile('IMG_0006.JPG', 7000);
  native.folderEvent('IMG_0006.JPG', 'closed');
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.deepEqual(servicePhotos(native), { 101: { name: 'IMG_0006.CR3', from: 'IMG_0006.JPG' } });
  assert.equal(native.state.printFileRequests.length, 1, 'not printed twice');
  station.stop();
});

// A file the camera writes into the hot folder, announced complete by the folder's watch.
function land(native, name, size) {
  native.addHotFile(name, size);
  native.folderEvent(name, 'closed');
}

// The station of `run` stopped, and started again 1 s later on the state it wrote.
async function restarted(native, run, config) {
  run.station.stop();
  native.kill();
  const offset = run.timers.now() + 1000;
  return bootStation(native, config, { keepStoredConfig: true, now: (t) => t + offset });
}

test('station: a camera writing RAW only: the first RAW waits the window, the next ones (and a restart) do not', async () => {
  const native = fakeNative();
  const first = await bootStation(native, CONFIG);
  land(native, 'R1.CR3', 9000);
  await first.timers.advance(1000);
  land(native, 'R2.CR3', 9000); // within R1's window: it waits with it
  await first.timers.advance(RAW_PAIR_WINDOW_MS - 1000 - 100);
  assert.deepEqual(native.state.nativePrepares, [], 'nothing tells yet that the camera writes RAW only');
  await first.timers.advance(400);
  // R1's window is over without a JPEG: R2 does not wait out its own.
  assert.deepEqual(servicePhotos(native), { 101: { name: 'R1.CR3', from: 'R1.CR3' }, 102: { name: 'R2.CR3', from: 'R2.CR3' } });
  land(native, 'R3.CR3', 9000);
  await first.timers.advance(400);
  assert.equal(servicePhotos(native)[103]?.from, 'R3.CR3', 'published at once');
  const second = await restarted(native, first, CONFIG);
  land(native, 'R4.CR3', 9000);
  await second.timers.advance(400);
  assert.equal(servicePhotos(native)[104]?.from, 'R4.CR3', 'after a restart too');
  assert.deepEqual(rows(second.station), ['R1.CR3:done', 'R2.CR3:done', 'R3.CR3:done', 'R4.CR3:done']);
  assert.deepEqual(originals(native), ['101:R1.CR3', '102:R2.CR3', '103:R3.CR3', '104:R4.CR3']);
  second.station.stop();
});

test('station: a camera switched to RAW + JPEG mid-event pairs again, and still does after a restart', async () => {
  const native = fakeNative();
  const first = await bootStation(native, CONFIG);
  land(native, 'S1.CR3', 9000);
  await first.timers.advance(RAW_PAIR_WINDOW_MS + 500);
  land(native, 'S2.CR3', 9000); // shot RAW only: published at once
  await first.timers.advance(400);
  // The camera writes RAW + JPEG from here on. The first pair's RAW is published at once; its JPEG
  // replaces it under the RAW's name.
  land(native, 'S3.CR3', 9000);
  await first.timers.advance(400);
  land(native, 'S3.JPG', 7000);
  await first.timers.advance(400);
  assert.deepEqual(servicePhotos(native), {
    101: { name: 'S1.CR3', from: 'S1.CR3' }, 102: { name: 'S2.CR3', from: 'S2.CR3' }, 103: { name: 'S3.CR3', from: 'S3.JPG' },
  });
  // The folder writes pairs again: the next RAW waits for its JPEG.
  land(native, 'S4.CR3', 9000);
  await first.timers.advance(1500);
  assert.deepEqual(rows(first.station).at(-1), 'S4.CR3:waiting');
  land(native, 'S4.JPG', 7000);
  await first.timers.advance(400);
  assert.deepEqual(servicePhotos(native)[104], { name: 'S4.JPG', from: 'S4.JPG' }, 'the JPEG published as soon as it is there');
  const second = await restarted(native, first, CONFIG);
  land(native, 'S5.CR3', 9000);
  await second.timers.advance(1500);
  land(native, 'S5.JPG', 7000);
  await second.timers.advance(RAW_PAIR_WINDOW_MS);
  assert.deepEqual(servicePhotos(native)[105], { name: 'S5.JPG', from: 'S5.JPG' }, 'still pairs after the restart');
  assert.equal(native.state.previews.length, 6, 'S3 twice (its RAW, then its JPEG), the others once');
  assert.deepEqual(native.state.nativePrepares.filter((p) => p.endsWith('.CR3')), ['/hot/S1.CR3', '/hot/S2.CR3', '/hot/S3.CR3'],
    'no RAW prepared once the folder pairs');
  assert.deepEqual(rows(second.station), ['S1.CR3:done', 'S2.CR3:done', 'S3.JPG:done', 'S4.JPG:done', 'S5.JPG:done']);
  second.station.stop();
});

for (const restart of [false, true]) {
  test(`station: a RAW approved and printed, then taken over by its JPEG and approved again, is printed once${restart ? ' (a restart in between)' : ''}`, async () => {
    const native = fakeNative();
    const config = {
      ...CONFIG, approvalMode: true, autoPrint: true, autoPrintWhen: 'approved', printer: 'Foto', publishingPaused: true, rawPairWindowMs: 0,
    };
    let run = await bootStation(native, config);
    land(native, 'P.CR3', 9000);
    await run.timers.advance(400);
    assert.deepEqual(rows(run.station), ['P.CR3:review']);
    assert.equal(await run.station.approve([run.station.items()[0].qid]), 1);
    await run.timers.advance(400);
    assert.equal(native.state.printFileRequests.length, 1, 'approved: printed');
    if (restart) run = await restarted(native, run, config);
    land(native, 'P.JPG', 7000);
    await run.timers.advance(400);
    assert.deepEqual(rows(run.station), ['P.JPG:review'], 'the JPEG is what is approved now');
    assert.equal(await run.station.approve([run.station.items()[0].qid]), 1);
    await run.station.setPaused(false);
    await run.timers.advance(SCAN_INTERVAL_MS * 2);
    assert.deepEqual(servicePhotos(native), { 101: { name: 'P.JPG', from: 'P.JPG' } });
    assert.equal(native.state.printFileRequests.length, 1, 'not printed twice');
    run.station.stop();
  });
}
