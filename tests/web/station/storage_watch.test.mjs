import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStation, SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { BLOB_RETRY_MS, createStorageWatch } from '../../../web/js/station/storage_watch.js';
import { watchText } from '../../../web/js/rules/texts.js';
import { bootStation, fakeNative, fakeTimers } from '../fake_station.mjs';

const CONFIG = { version: 1, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: true, parallelUploads: 2 };

const boot = (native) => bootStation(native, CONFIG, { keepStoredConfig: true, settle: false });

test('a full disk: the page says "Disk dolu", keeps its queue, and writes everything once there is room', async () => {
  const native = fakeNative();
  native.addHotFile('A.JPG', 9000);
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.equal(native.state.previews.length, 1);

  native.state.diskFull = true;
  for (const n of ['B.JPG', 'C.JPG', 'D.JPG']) native.addHotFile(n, 9000);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  const st = station.status();
  assert.equal(st.storage.diskFull, true);
  assert.match(st.storage.problem, /^Disk dolu/);
  assert.deepEqual(station.items().map((i) => [i.name, i.state]),
    [['A.JPG', 'done'], ['B.JPG', 'waiting'], ['C.JPG', 'waiting'], ['D.JPG', 'waiting']], 'kept in memory, none failed');
  // While the images cannot be written, photos are not prepared over and over.
  const prepares = native.state.nativePrepares.length;
  await timers.advance(BLOB_RETRY_MS * 6);
  assert.ok(native.state.nativePrepares.length - prepares <= 2 * 6, `prepares while full: ${native.state.nativePrepares.length - prepares}`);
  assert.ok(native.state.blobs.size === 0);

  native.state.diskFull = false;
  await timers.advance(SCAN_INTERVAL_MS * 15);
  assert.equal(station.status().storage.problem, '');
  assert.equal(station.status().storage.diskFull, false);
  assert.deepEqual(native.state.previews.map((p) => p.localFilename).sort(), ['A.JPG', 'B.JPG', 'C.JPG', 'D.JPG']);
  assert.equal(native.state.originals.length, 4);
  assert.equal(Object.keys(native.json('processed_files.json').files).length, 4, 'nothing lost on disk');
  assert.equal(native.json('offline_queue.json').items.length, 0);
  station.stop();

  // What is on disk is the whole story: a restart knows all four.
  const again = await boot(native);
  assert.equal(again.station.counts().done, 4);
  again.station.stop();
});

test('the hot folder goes away and comes back: one clear status, nothing failed, watching resumes by itself', async () => {
  const native = fakeNative();
  native.addHotFile('A.JPG', 9000);
  native.addHotFile('B.JPG', 9000, { complete: false });
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.equal(native.state.previews.length, 1);

  // The card is pulled: its files are gone with it.
  native.state.missingFolders.add('/hot');
  const cardFiles = new Map([...native.state.hot].filter(([p]) => p.startsWith('/hot/')));
  for (const p of cardFiles.keys()) native.state.hot.delete(p);
  const statuses = [''];
  station.on((kind, detail) => { if (kind === 'status') statuses.push(detail.storage.hotFolderMissing); });
  await timers.advance(SCAN_INTERVAL_MS * 20);
  const st = station.status();
  assert.equal(st.storage.hotFolderMissing, '/hot');
  assert.equal(st.scanError, '', 'no errors piling up');
  assert.equal(statuses.filter((s, i) => i > 0 && s !== statuses[i - 1]).length, 1, 'the status changed once, not on every scan');
  assert.deepEqual(station.items().map((i) => [i.name, i.state]), [['A.JPG', 'done'], ['B.JPG', 'waiting']],
    'the photo on the card waits instead of failing');

  // The card is back, with one more photo on it.
  native.state.missingFolders.delete('/hot');
  for (const [p, f] of cardFiles) native.state.hot.set(p, { ...f, complete: true });
  native.addHotFile('C.JPG', 9000);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.equal(station.status().storage.hotFolderMissing, '');
  assert.deepEqual(native.state.previews.map((p) => p.localFilename).sort(), ['A.JPG', 'B.JPG', 'C.JPG']);
  station.stop();
});

test('a photo announced whole while the folder still counts as gone is prepared once a scan sees the folder', async () => {
  const native = fakeNative();
  native.addHotFile('A.JPG', 9000);
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 2);
  native.state.missingFolders.add('/hot');
  native.state.hot.delete('/hot/A.JPG');
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(station.status().storage.hotFolderMissing, '/hot');

  // The card is back and its watch announces a new photo before the next scan has looked.
  native.state.missingFolders.delete('/hot');
  native.addHotFile('A.JPG', 9000);
  native.addHotFile('C.JPG', 9000);
  native.folderEvent('C.JPG', 'complete');
  await timers.advance(1);
  assert.equal(station.items().find((i) => i.name === 'C.JPG')?.state, 'waiting', 'held while the folder counts as gone');
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(station.status().storage.hotFolderMissing, '');
  assert.deepEqual(native.state.previews.map((p) => p.localFilename).sort(), ['A.JPG', 'C.JPG']);
  station.stop();
});

test('an original deleted before its upload: that photo fails once with its path, the rest go on', async () => {
  const native = fakeNative();
  for (const n of ['A.JPG', 'B.JPG', 'C.JPG']) native.addHotFile(n, 9000);
  native.state.hold = true;
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  native.state.hot.delete('/hot/B.JPG'); // moved away after its preview was made
  native.state.hold = false;
  native.release();
  await timers.advance(SCAN_INTERVAL_MS * 30);
  const b = station.items().find((i) => i.name === 'B.JPG');
  assert.equal(b.state, 'failed');
  assert.equal(b.error, 'Yerel orijinal dosya diskte bulunamadı: /hot/B.JPG');
  assert.deepEqual(native.state.originals.map((o) => o.localPath).sort(), ['/hot/A.JPG', '/hot/C.JPG']);
  const tries = native.state.written.length;
  await timers.advance(SCAN_INTERVAL_MS * 30);
  assert.equal(native.state.written.length, tries, 'no endless retries');
  station.stop();
});

test('what the page says about the disk and the hot folder', () => {
  const rows = [
    { what: 'watching', st: { hotFolder: '/hot', scanError: '', storage: { hotFolderMissing: '' } }, text: /^İzlenen klasör: \/hot$/ },
    { what: 'folder gone', st: { hotFolder: '/hot', scanError: '', storage: { hotFolderMissing: '/hot' } }, text: /^Hot folder bulunamadı: \/hot .*kendiliğinden sürecek\.$/ },
    { what: 'another folder was missing before the settings changed', st: { hotFolder: '/new', scanError: '', storage: { hotFolderMissing: '/hot' } }, text: /^İzlenen klasör: \/new$/ },
    { what: 'none chosen', st: { hotFolder: '', storage: { hotFolderMissing: '' } }, text: /^Hot folder seçilmedi/ },
  ];
  for (const r of rows) assert.match(watchText(r.st), r.text, r.what);

  const watch = createStorageWatch({ now: () => 0 });
  assert.deepEqual(watch.status(), { diskFull: false, problem: '', hotFolderMissing: '' });
  watch.saveFailed('offline_queue.json', { ok: false, error: 'Durum dosyası yazılamadı' });
  assert.equal(watch.status().problem, 'Durum dosyası kaydedilemedi: offline_queue.json (Durum dosyası yazılamadı). Yeniden denenecek.');
  watch.blobsFailed({ ok: false, error: 'Disk dolu', diskFull: true });
  assert.equal(watch.status().diskFull, true, 'a full disk is named first, whichever write found it');
  assert.match(watch.status().problem, /^Disk dolu: /);
  watch.blobsSaved();
  watch.saved('offline_queue.json');
  assert.deepEqual(watch.status(), { diskFull: false, problem: '', hotFolderMissing: '' });
});
