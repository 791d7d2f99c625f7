// The event's station key ("Servis anahtarı"): sent with both upload stages when set, never when not;
// a refused key fails every photo with the service's text (not offline), and after the key is
// corrected "Tekrar dene" sends each photo once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { bootStation, fakeNative, UNAUTHORIZED_ANSWER } from '../fake_station.mjs';

const CONFIG = { version: 3, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: true, parallelUploads: 2 };
const PHOTOS = ['DSC_0001.JPG', 'DSC_0002.JPG', 'DSC_0003.JPG'];

async function run(native, config) {
  for (const n of PHOTOS) native.addHotFile(n, 8000);
  const booted = await bootStation(native, config, { keepStoredConfig: true, settle: false });
  await booted.timers.advance(0);
  await booted.timers.advance(SCAN_INTERVAL_MS);
  await booted.timers.advance(SCAN_INTERVAL_MS * 5);
  return booted;
}

test('station key: both stages carry it when set; without one the requests hold no such member', async () => {
  const keyed = fakeNative();
  await run(keyed, { ...CONFIG, serviceKey: '  K3y-_9  ' });
  assert.equal(keyed.state.previews.length, 3);
  assert.deepEqual([...keyed.state.previews, ...keyed.state.originals].map((u) => u.serviceKey), Array(6).fill('K3y-_9'));

  const plain = fakeNative();
  await run(plain, CONFIG);
  assert.equal(plain.state.previews.length, 3);
  assert.deepEqual([...plain.state.previews, ...plain.state.originals].map((u) => u.serviceKey), Array(6).fill(undefined));
});

test('station key: a wrong key fails every photo with the service\'s text; corrected, "Tekrar dene" sends each once', async () => {
  const native = fakeNative();
  native.state.stationKey = 'right';
  const { station, timers } = await run(native, { ...CONFIG, serviceKey: 'wrong' });
  assert.deepEqual(station.items().map((i) => [i.state, i.error]), PHOTOS.map(() => ['failed', UNAUTHORIZED_ANSWER]));
  assert.equal(station.status().online, true, 'a refusal, not a lost connection');
  assert.equal(native.state.previews.length, 0);

  await station.saveSettings({ ...station.settings(), serviceKey: 'right' });
  assert.equal(await station.retryAllFailed(), 3);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(native.state.previews.map((p) => p.localFilename).sort(), PHOTOS);
  assert.equal(native.state.originals.length, 3);
  assert.deepEqual(station.counts(), { waiting: 0, uploading: 0, done: 3, failed: 0 });
  assert.equal(JSON.parse(native.state.files.get('config.json')).serviceKey, 'right');
});
