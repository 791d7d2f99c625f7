// iPhone photos (HEIC/HEIF) from the hot folder, behind the "HEIC/HEIF fotoğraflarını da al"
// setting: the station's fake answers the scan and the folder's events as the native side does
// (only the four photo extensions, plus "heic"/"heif" when a request lists them in `alsoExtensions`).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ANNOUNCED_SETTLE_MS } from '../../../web/js/rules/settle.js';
import { SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { normalizeSettings, validateSettings } from '../../../web/js/rules/settings.js';
import { decodeConfig, encodeConfig } from '../../../web/js/rules/state_files.js';
import { isHeicName } from '../../../web/js/rules/image_rules.js';
import { bootStation, fakeNative } from '../fake_station.mjs';

// RAW photos off: these requests are about HEIC/HEIF alone (raw_photos.test.mjs has both).
const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: true, parallelUploads: 2, rawPhotos: false };

const boot = bootStation;

const published = (native) => native.state.previews.map((p) => p.localFilename).sort();
const asksForHeic = (request) => 'alsoExtensions' in request;

test('settings: HEIC/HEIF photos are off by default, stored in config.json, and an older file reads as off', () => {
  assert.equal(normalizeSettings({}).heicPhotos, false);
  const older = { version: 2, apiUrl: 'https://ornek.com/api/upload.php', eventSlug: 'dugun', hotFolder: '/hot', sendFaces: true };
  assert.equal(decodeConfig(older).heicPhotos, false);
  for (const [stored, read] of [[true, true], [false, false], ['true', false], [1, false], [null, false]]) {
    assert.equal(decodeConfig({ ...older, heicPhotos: stored }).heicPhotos, read, `stored ${JSON.stringify(stored)}`);
  }
  const written = encodeConfig({ ...older, heicPhotos: true });
  assert.equal(written.heicPhotos, true);
  assert.equal(decodeConfig(JSON.parse(JSON.stringify(written))).heicPhotos, true);
  assert.equal(validateSettings({ ...older, heicPhotos: true }).value.heicPhotos, true);
});

test('image rules: .heic and .heif names, in any letter case, are HEIC/HEIF photos', () => {
  const names = ['IMG_0001.HEIC', 'a.heif', 'b.HeIf', 'a.jpg', 'x.heics', 'heic', 'x.heic.part', '/p.heic/a.jpg'];
  assert.deepEqual(names.map(isHeicName), [true, true, true, false, false, false, false, false]);
});

test('station: the scan and the watch ask for HEIC/HEIF photos only while the setting is on', async () => {
  const native = fakeNative();
  const { station, timers } = await boot(native, CONFIG);
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.ok(native.state.scanRequests.length >= 2);
  assert.ok(!native.state.scanRequests.some(asksForHeic), 'off: the documented scan to the letter');
  assert.deepEqual(native.state.watchRequests.map((m) => [m.path, asksForHeic(m)]), [['/hot', false]]);

  await station.saveSettings({ ...station.settings(), heicPhotos: true });
  const scansBefore = native.state.scanRequests.length;
  await timers.advance(SCAN_INTERVAL_MS * 2);
  const onScans = native.state.scanRequests.slice(scansBefore);
  assert.ok(onScans.length >= 2);
  for (const m of onScans) assert.deepEqual(m.alsoExtensions, ['heic', 'heif']);
  assert.deepEqual(native.state.watchRequests.at(-1).alsoExtensions, ['heic', 'heif']);
  assert.equal(native.state.watchRequests.at(-1).path, '/hot');
  assert.equal(JSON.parse(native.state.files.get('config.json')).heicPhotos, true);

  await station.saveSettings({ ...station.settings(), heicPhotos: false });
  const scansOn = native.state.scanRequests.length;
  await timers.advance(SCAN_INTERVAL_MS * 2);
  assert.ok(!native.state.scanRequests.slice(scansOn).some(asksForHeic));
  assert.ok(!asksForHeic(native.state.watchRequests.at(-1)), 'the watch is asked again without them');
  station.stop();
});

test('station: with the setting on, HEIC/HEIF photos flow as JPEGs do: prepared by the station, published, originals sent', async () => {
  const native = fakeNative();
  native.addHotFile('IMG_0001.HEIC', 8000);
  const { station, timers } = await boot(native, { ...CONFIG, heicPhotos: true });
  native.addHotFile('IMG_0002.heif', 9000);
  native.folderEvent('IMG_0002.heif', 'movedIn');
  native.addHotFile('DSC_0003.JPG', 7000);
  native.folderEvent('DSC_0003.JPG', 'closed');
  await timers.advance(ANNOUNCED_SETTLE_MS + 50);
  for (const name of ['DSC_0003.JPG', 'IMG_0002.heif']) assert.ok(published(native).includes(name), `${name}, announced, at once`);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.deepEqual(published(native), ['DSC_0003.JPG', 'IMG_0001.HEIC', 'IMG_0002.heif'], 'the one found by scans too');
  assert.deepEqual(native.state.originals.map((o) => o.localPath).sort(), ['/hot/DSC_0003.JPG', '/hot/IMG_0001.HEIC', '/hot/IMG_0002.heif']);
  assert.deepEqual(native.state.nativePrepares.sort(), ['/hot/DSC_0003.JPG', '/hot/IMG_0001.HEIC', '/hot/IMG_0002.heif']);
  assert.ok(station.items().every((i) => i.state === 'done'));
  station.stop();
});

test('station: with the setting off, HEIC/HEIF photos are never taken, announced or not', async () => {
  const native = fakeNative();
  native.addHotFile('IMG_0001.HEIC', 8000);
  native.addHotFile('DSC_0002.JPG', 7000);
  const { station, timers } = await boot(native, CONFIG);
  native.addHotFile('IMG_0003.heic', 9000);
  native.folderEvent('IMG_0003.heic', 'closed');
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(published(native), ['DSC_0002.JPG']);
  assert.deepEqual(station.items().map((i) => i.name), ['DSC_0002.JPG']);
  station.stop();
});

test('station: a row\'s thumbnail is made by the station from a file', async () => {
  const native = fakeNative();
  native.addHotFile('IMG_0001.HEIC', 8000);
  const { station } = await boot(native, { ...CONFIG, heicPhotos: true });
  const blob = await station.stationThumbnail('/hot/IMG_0001.HEIC');
  assert.equal(blob.type, 'image/jpeg');
  assert.equal(Buffer.from(await blob.arrayBuffer()).toString(), 'thumb:IMG_0001.HEIC');
  assert.equal(await station.stationThumbnail('/hot/gone.heic'), null, 'a refusal is no thumbnail');
  assert.deepEqual(native.state.thumbnailRequests, ['/hot/IMG_0001.HEIC', '/hot/gone.heic']);
  station.stop();
});

test('station: thumbnails are asked of the station one at a time, and one no longer wanted is not asked for', async () => {
  const native = fakeNative();
  for (const n of [1, 2, 3]) native.addHotFile(`IMG_000${n}.HEIC`, 8000 + n);
  const { station } = await boot(native, { ...CONFIG, heicPhotos: true });
  native.state.holdThumbnails = true;
  const photo = (n) => `/hot/IMG_000${n}.HEIC`;
  let secondWanted = true;
  const asked = [
    station.stationThumbnail(photo(1)),
    station.stationThumbnail(photo(2), () => secondWanted),
    station.stationThumbnail(photo(3)),
  ];
  const settle = () => new Promise((resolve) => setTimeout(resolve, 5));
  await settle();
  assert.deepEqual(native.state.thumbnailRequests, ['/hot/IMG_0001.HEIC'], 'the others wait for the first');
  secondWanted = false; // scrolled out of view while it waited
  native.state.heldThumbnails.shift()();
  await settle();
  assert.deepEqual(native.state.thumbnailRequests, ['/hot/IMG_0001.HEIC', '/hot/IMG_0003.HEIC']);
  native.state.heldThumbnails.shift()();
  const [first, second, third] = await Promise.all(asked);
  assert.equal(Buffer.from(await first.arrayBuffer()).toString(), 'thumb:IMG_0001.HEIC');
  assert.equal(second, null);
  assert.equal(Buffer.from(await third.arrayBuffer()).toString(), 'thumb:IMG_0003.HEIC');
  station.stop();
});
