import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStation, SCAN_INTERVAL_MS, PREPARING_AT_ONCE } from '../../../web/js/station.js';
import { bootStation, fakeNative, fakeTimers } from '../fake_station.mjs';
import { STATE_VERSION } from '../../../web/js/rules/state_files.js';

const CONFIG = { version: 1, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: true, parallelUploads: 2 };

const boot = (native, { config = CONFIG, win = {} } = {}) => bootStation(native, config, { win, keepStoredConfig: true, settle: false });

const names = (list) => list.map((p) => p.localFilename).sort();
const countBy = (list, key) => list.reduce((m, x) => m.set(x[key], (m.get(x[key]) ?? 0) + 1), new Map());

function assertOnceEach(native, expected) {
  assert.deepEqual(names(native.state.previews), [...expected].sort(), 'every photo published once');
  assert.deepEqual([...countBy(native.state.originals, 'localPath').values()].filter((n) => n !== 1), [], 'no original twice');
  assert.equal(native.state.originals.length, expected.length, 'every original sent');
}

test('photos in the hot folder are prepared, published and their originals sent, once each', async () => {
  const native = fakeNative();
  for (const n of ['DSC_0001.JPG', 'DSC_0002.JPG', 'DSC_0003.JPG']) native.addHotFile(n, 8000);
  const { station, timers } = await boot(native);

  await timers.advance(0); // first scan: seen once, not yet taken
  assert.equal(station.items().length, 0);
  await timers.advance(SCAN_INTERVAL_MS);
  await timers.advance(SCAN_INTERVAL_MS * 5);

  assertOnceEach(native, ['DSC_0001.JPG', 'DSC_0002.JPG', 'DSC_0003.JPG']);
  const p = native.state.previews[0];
  assert.deepEqual([p.eventSlug, p.machineId], ['dugun', 'TEST-MACHINE']);
  assert.equal(JSON.parse(p.facesJson).length, 1, 'the face the station found in its preview');
  assert.deepEqual(station.counts(), { waiting: 0, uploading: 0, done: 3, failed: 0 });
  assert.equal(native.json('offline_queue.json').items.length, 0);
  assert.equal(Object.keys(native.json('processed_files.json').files).length, 3);
  const originals = native.json('local_originals_map.json').originals;
  assert.deepEqual(Object.values(originals).map((o) => o.sent), [true, true, true]);
  assert.equal(native.state.blobs.size, 0, 'blob store empty at the end');
  assert.ok(native.state.progressEvents >= 6);

  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.equal(native.state.previews.length, 3, 'later scans take nothing again');
  station.stop();
});

test('a file still being copied is taken only when its size stays the same', async () => {
  const native = fakeNative();
  native.addHotFile('IMG_1.JPG', 5000);
  const { station, timers } = await boot(native);
  await timers.advance(0);
  native.addHotFile('IMG_1.JPG', 9000);
  await timers.advance(SCAN_INTERVAL_MS);
  native.addHotFile('IMG_1.JPG', 12000);
  await timers.advance(SCAN_INTERVAL_MS);
  assert.equal(station.items().length, 0, 'not taken while growing');
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.equal(native.state.previews.length, 1);
  assert.equal(native.state.previews[0].preview, Buffer.from('IMG_1.JPG:12000:complete').toString('base64'));
  station.stop();
});

test('a file whose size paused but whose image is cut off waits and is prepared once whole', async () => {
  const native = fakeNative();
  native.addHotFile('IMG_2.JPG', 6000, { complete: false });
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(station.items()[0].state, 'waiting');
  assert.equal(native.state.previews.length, 0);
  native.addHotFile('IMG_2.JPG', 6000, { complete: true });
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(native.state.previews.length, 1);
  assert.ok(native.state.nativePrepares.length >= 2);
  assert.equal(station.items().length, 1, 'the same queue item, not a second one');
  station.stop();
});

test('offline: uploads pause, retry after growing delays, and everything arrives when the service is back', async () => {
  const native = fakeNative();
  native.state.service = 'down';
  for (const n of ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg']) native.addHotFile(n, 7000);
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS);
  assert.equal(station.status().online, false);
  assert.ok(station.status().retryAt > timers.now());

  // Probe times while the service stays down: each wait longer than the one before, capped at a minute.
  const probes = [];
  for (let t = 0; t < 200000; t += 500) {
    const before = station.status().retryAt;
    await timers.advance(500);
    if (station.status().retryAt !== before && !station.status().online) probes.push(timers.now());
  }
  const gaps = probes.slice(1).map((t, i) => t - probes[i]);
  assert.ok(gaps.length >= 4, `probes: ${probes}`);
  for (let i = 1; i < gaps.length; i += 1) assert.ok(gaps[i] >= gaps[i - 1], `gaps grow: ${gaps}`);
  assert.ok(Math.max(...gaps) <= 60000 + 2500, `gaps capped: ${gaps}`);
  assert.ok(gaps.some((g) => g >= 32000), `gaps reach the long delays: ${gaps}`);
  assert.equal(native.state.previews.length, 0);
  assert.ok(native.state.maxInFlight <= 2);
  assert.deepEqual(station.counts().failed, 0, 'being offline is no failure');

  native.state.service = 'up';
  await timers.advance(61000);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.equal(station.status().online, true);
  assertOnceEach(native, ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg']);
  station.stop();
});

test('"retry now" skips the wait', async () => {
  const native = fakeNative();
  native.state.service = 'down';
  native.addHotFile('a.jpg', 7000);
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.equal(station.status().online, false);
  native.state.service = 'up';
  station.retryNow();
  await timers.advance(0);
  assert.equal(station.status().online, true);
  assert.equal(native.state.previews.length, 1);
  station.stop();
});

test('missing blobs: the photo is prepared again from its original and published once', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  const { station, timers } = await boot(native, { config: { ...CONFIG, apiUrl: '' } });
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.equal(station.items()[0].state, 'ready', 'no service yet: prepared and waiting');
  native.state.blobs.clear(); // someone emptied the blob folder
  await station.saveSettings({ ...station.settings(), apiUrl: CONFIG.apiUrl });
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.equal(native.state.nativePrepares.length, 2);
  assert.equal(native.state.previews.length, 1);
  assert.equal(station.items()[0].state, 'done');
  station.stop();
});

test('a service error is shown on the item and retried by the user', async () => {
  const native = fakeNative();
  native.state.service = 'error';
  native.addHotFile('a.jpg', 7000);
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  const item = station.items()[0];
  assert.equal(item.state, 'failed');
  assert.equal(item.error, '{"ok":false,"error":"disk full"}');
  assert.equal(station.status().online, true, 'an answering service is online');
  assert.deepEqual(station.counts(), { waiting: 0, uploading: 0, done: 0, failed: 1 });
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.equal(native.state.previews.length, 0, 'not retried on its own');
  assert.equal(native.json('offline_queue.json').items[0].error, item.error, 'the error survives a restart');

  native.state.service = 'up';
  assert.equal(await station.retry(item.qid), true);
  await timers.advance(SCAN_INTERVAL_MS);
  assert.equal(native.state.previews.length, 1);
  assert.equal(station.item(item.qid).state, 'done');
  station.stop();
});

test('a failed original is sent again alone on retry', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  native.state.hold = true;
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 2);
  native.release(); // the preview goes up, the original starts and hangs
  await timers.advance(10);
  assert.equal(native.state.previews.length, 1);
  assert.equal(station.items()[0].state, 'sendingOriginal');
  native.state.service = 'error';
  native.release();
  await timers.advance(10);
  const item = station.items()[0];
  assert.deepEqual([item.state, item.failedStage, item.error], ['failed', 'original', 'Yükleme doğrulanamadı']);

  native.state.hold = false;
  native.state.service = 'up';
  await station.retry(item.qid);
  await timers.advance(SCAN_INTERVAL_MS);
  assert.equal(native.state.previews.length, 1, 'the preview is not sent again');
  assert.equal(native.state.originals.length, 1);
  assert.equal(station.item(item.qid).state, 'done');
  station.stop();
});

test('restart: the queue resumes where it stood, nothing is lost or published twice', async () => {
  const native = fakeNative();
  const all = Array.from({ length: 12 }, (_, i) => `P_${String(i).padStart(2, '0')}.jpg`);
  for (const n of all) native.addHotFile(n, 9000 + 1);
  native.state.hold = true; // uploads hang until released
  let { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 2);
  native.release(); // the first two go through
  await timers.advance(100);
  native.release();
  await timers.advance(100);
  const before = native.state.previews.length;
  assert.ok(before > 0 && before < all.length, `part done before the kill: ${before}`);
  native.kill();
  station.stop();

  native.state.hold = false;
  ({ station, timers } = await boot(native));
  const restored = station.items();
  assert.equal(restored.length, all.length, 'the whole session is back in the list');
  assert.equal(restored.filter((i) => i.state === 'done').length + restored.filter((i) => i.state !== 'done').length, all.length);
  await timers.advance(SCAN_INTERVAL_MS * 20);
  assertOnceEach(native, all);
  assert.equal(station.counts().done, all.length);
  assert.equal(native.state.blobs.size, 0);
  station.stop();
});

test('originals off: done once published, the map keeps them; turning originals on sends them', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  native.addHotFile('b.jpg', 7000);
  const { station, timers } = await boot(native, { config: { ...CONFIG, uploadOriginals: false } });
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(station.counts().done, 2);
  assert.equal(native.state.originals.length, 0);
  const map = native.json('local_originals_map.json').originals;
  assert.deepEqual(Object.values(map).map((o) => [o.path, o.sent]).sort(), [['/hot/a.jpg', false], ['/hot/b.jpg', false]]);

  await station.saveSettings({ ...station.settings(), uploadOriginals: true });
  await timers.advance(SCAN_INTERVAL_MS);
  assert.deepEqual(native.state.originals.map((o) => o.localPath).sort(), ['/hot/a.jpg', '/hot/b.jpg']);
  assert.equal(native.state.previews.length, 2);
  station.stop();
});

test('no more uploads run at once than the settings allow', async () => {
  for (const parallel of [1, 3]) {
    const native = fakeNative();
    for (let i = 0; i < 10; i += 1) native.addHotFile(`x${i}.jpg`, 7000);
    const { station, timers } = await boot(native, { config: { ...CONFIG, parallelUploads: parallel } });
    native.state.hold = true;
    await timers.advance(SCAN_INTERVAL_MS * 2);
    for (let round = 0; round < 40; round += 1) {
      native.release();
      await timers.advance(50);
    }
    assert.equal(native.state.maxInFlight, parallel, `parallel ${parallel}`);
    assert.equal(native.state.previews.length, 10);
    station.stop();
  }
});

test('picked and dropped photos join the queue; known ones are counted, not added', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000, { folder: '/cards' });
  native.addHotFile('b.jpg', 7000, { folder: '/cards' });
  const { station, timers } = await boot(native, { config: { ...CONFIG, hotFolder: '' } });
  const entries = [{ path: '/cards/a.jpg', name: 'a.jpg', size: 7000 }, { path: '/cards/b.jpg', name: 'b.jpg', size: 7000 }];
  assert.deepEqual(await station.addFiles(entries, 'manual'), { added: 2, known: 0 });
  assert.deepEqual(await station.addFiles(entries, 'manual'), { added: 0, known: 2 });
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.equal(native.state.previews.length, 2);
  assert.deepEqual(await station.addFiles([entries[0]], 'manual'), { added: 0, known: 1 });
  station.stop();
});

test('printing sends the chosen printer, silent flag and print image', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  const { station, timers } = await boot(native, { config: { ...CONFIG, printer: 'Foto', silentPrint: true, printSource: 'original' } });
  await timers.advance(SCAN_INTERVAL_MS * 2);
  const r = await station.print(station.items()[0].qid);
  assert.equal(r.ok, true);
  const { reqId, ...sent } = native.state.printFileRequests[0];
  assert.deepEqual(sent, { cmd: 'printPhotoFile', silent: true, printerName: 'Foto', path: '/hot/a.jpg', slideFile: '', source: 'original' });
  assert.equal(native.state.prints[0].imageB64, Buffer.from('original:a.jpg').toString('base64'));
  await station.saveSettings({ ...station.settings(), printer: '', silentPrint: false });
  await station.print(station.items()[0].qid);
  assert.equal('printerName' in native.state.prints[1], false, 'no printer chosen: the default one prints');
  assert.equal(native.state.prints[1].silent, false);
  station.stop();
});

test('no service configured: the local trial service is used and said so', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  const win = { __qvDefaultApiUrl: 'http://127.0.0.1:8765/api' };
  const { station, timers } = await boot(native, { config: null, win });
  assert.equal(station.configStored(), false);
  assert.equal(station.status().localService, true);
  assert.equal(station.status().problem, '');
  await station.saveSettings({ ...station.settings(), hotFolder: '/hot' });
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(native.state.previews.length, 1);
  assert.equal(native.state.previews[0].eventSlug, 'deneme');
  assert.equal(native.json('config.json').version, STATE_VERSION);
  station.stop();
});

test('no service at all: photos are prepared but not uploaded, and the page says why', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  const { station, timers } = await boot(native, { config: { ...CONFIG, apiUrl: '' } });
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(station.status().problem, 'Web servisi adresi ayarlanmadı');
  assert.equal(station.items()[0].state, 'ready');
  assert.equal(native.state.previews.length, 0);
  station.stop();
});

test('a photo whose file vanished fails with words, the others go on', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  native.addHotFile('b.jpg', 7000);
  const { station, timers } = await boot(native, { config: { ...CONFIG, hotFolder: '' } });
  await station.addFiles([{ path: '/hot/a.jpg', name: 'a.jpg', size: 7000 }, { path: '/gone/x.jpg', name: 'x.jpg', size: 7000 }, { path: '/hot/b.jpg', name: 'b.jpg', size: 7000 }], 'manual');
  await timers.advance(SCAN_INTERVAL_MS * 3);
  const x = station.items().find((i) => i.name === 'x.jpg');
  assert.equal(x.state, 'failed');
  assert.match(x.error, /bulunamadı: \/gone\/x\.jpg/);
  assert.equal(native.state.previews.length, 2);
  station.stop();
});

test('progress events reach the item being uploaded', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  const { station, timers } = await boot(native);
  const seen = [];
  station.on((kind, item) => {
    if (kind === 'progress') seen.push([item.state, item.progress.stage, item.progress.sent, item.progress.total]);
  });
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.deepEqual(seen, [['uploading', 'preview', 50, 100], ['sendingOriginal', 'original', 50, 100]]);
  station.stop();
});

test('a stop between the state files: whatever one file knows of a published photo, none is published twice', async () => {
  const key = (n) => `/hot/${n}|${n}_7000`;
  const cases = [
    {
      what: 'queue knows the photo id, processed and originals do not',
      queue: [{ qid: 'qa', key: key('a.jpg'), path: '/hot/a.jpg', name: 'a.jpg', size: 7000, source: 'hot', state: 'uploaded', photoId: 7 }],
      processed: {},
      originals: {},
      photoId: 7,
    },
    {
      what: 'processed knows it, the queue still has the item waiting for its upload',
      queue: [{ qid: 'qa', key: key('a.jpg'), path: '/hot/a.jpg', name: 'a.jpg', size: 7000, source: 'hot', state: 'ready', previewFile: '/gone_prev.jpg', slideFile: '/gone_slide.jpg' }],
      processed: { [key('a.jpg')]: { name: 'a.jpg', path: '/hot/a.jpg', photoId: 8, at: 1 } },
      originals: {},
      photoId: 8,
    },
  ];
  for (const c of cases) {
    const native = fakeNative();
    native.addHotFile('a.jpg', 7000);
    native.state.files.set('offline_queue.json', JSON.stringify({ version: 1, items: c.queue }));
    native.state.files.set('processed_files.json', JSON.stringify({ version: 1, files: c.processed }));
    native.state.files.set('local_originals_map.json', JSON.stringify({ version: 1, originals: c.originals }));
    const { station, timers } = await boot(native);
    await timers.advance(SCAN_INTERVAL_MS * 4);
    assert.equal(native.state.previews.length, 0, `${c.what}: not published again`);
    assert.deepEqual(native.state.originals, [{ photoId: c.photoId, localPath: '/hot/a.jpg' }], `${c.what}: original sent once`);
    assert.equal(station.items().length, 1, c.what);
    assert.equal(station.items()[0].state, 'done', c.what);
    assert.ok(native.json('processed_files.json').files[key('a.jpg')], `${c.what}: processed`);
    assert.equal(native.json('local_originals_map.json').originals[String(c.photoId)].sent, true, c.what);
    assert.equal(native.json('offline_queue.json').items.length, 0, c.what);
    station.stop();
  }
});

test('a file taken while still being written is published once, with its final content', async () => {
  const native = fakeNative();
  native.addHotFile('DSC_0002.JPG', 50000); // a pause in the copy: the same size on two scans
  const { station, timers } = await boot(native);
  let grown = false;
  native.state.onPrepare = () => {
    if (!grown) native.addHotFile('DSC_0002.JPG', 101000); // the copy went on meanwhile
    grown = true;
  };
  await timers.advance(SCAN_INTERVAL_MS * 8);
  assert.equal(native.state.previews.length, 1);
  assert.equal(native.state.previews[0].preview, Buffer.from('DSC_0002.JPG:101000:complete').toString('base64'));
  assert.equal(station.items().length, 1);
  assert.deepEqual(Object.keys(native.json('processed_files.json').files), ['/hot/DSC_0002.JPG|DSC_0002.JPG_101000']);
  station.stop();
});

test('a prepared photo whose file changes before it is published is prepared again, not queued twice', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  const { station, timers } = await boot(native, { config: { ...CONFIG, apiUrl: '' } });
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.equal(station.items()[0].state, 'ready');
  native.addHotFile('a.jpg', 9000);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(station.items().length, 1);
  assert.equal(native.state.nativePrepares.length, 2);
  await station.saveSettings({ ...station.settings(), apiUrl: CONFIG.apiUrl });
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.deepEqual(native.state.previews.map((p) => p.preview), [Buffer.from('a.jpg:9000:complete').toString('base64')]);
  station.stop();
});

test('a published file that is written again under the same name and size is not taken again', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 7000);
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  native.addHotFile('a.jpg', 7000); // rewritten: same sig
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(native.state.previews.length, 1);
  station.stop();
});

test('two photos are in preparing at once, so the next file is read while one is worked on', async () => {
  const native = fakeNative();
  for (const n of ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg']) native.addHotFile(n, 6000);
  native.state.holdPrepares = true;
  const held = native.state.heldPrepares;
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 2);
  const preparing = () => station.items().filter((i) => i.state === 'preparing').length;
  assert.equal(PREPARING_AT_ONCE, 2);
  assert.equal(held.length, 2);
  assert.equal(preparing(), 2);
  held[0]();
  await timers.advance(0);
  assert.equal(held.length, 3, 'the next photo starts when one is done');
  assert.equal(preparing(), 2);
  held[1]();
  await timers.advance(0);
  assert.equal(held.length, 4);
  held[2]();
  held[3]();
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assertOnceEach(native, ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg']);
  station.stop();
});
