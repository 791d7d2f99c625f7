import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createDesktopNotices, noticesFor, lowDisks, sizeText, OFFLINE_NOTICE_AFTER_MS, DISK_CHECK_EVERY_MS, CHECK_EVERY_MS,
} from '../../../web/js/station/desktop_notices.js';
import { createStation, SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { bootStation, fakeNative, fakeTimers } from '../fake_station.mjs';

const CONFIG = { version: 1, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: false, parallelUploads: 2 };
const GB = 1024 ** 3;

async function boot(native) {
  const { station, timers, bridge } = await bootStation(native, CONFIG, { settle: false });
  const notices = createDesktopNotices({
    bridge, station, timers, now: timers.now,
    folders: () => [station.system().appSupportPath, station.settings().hotFolder],
  });
  notices.start();
  return { station, timers, notices };
}

const log = (native) => native.state.notices.map((n) => `${n.cmd} ${n.id}`);

test('the service away for a minute raises one offline notice, withdrawn when it answers again', async () => {
  const native = fakeNative();
  native.state.service = 'down';
  native.addHotFile('DSC_0001.JPG', 8000);
  const { station, timers, notices } = await boot(native);

  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(station.status().online, false, 'the upload found the service away');
  assert.deepEqual(log(native), [], 'not at once');
  await timers.advance(OFFLINE_NOTICE_AFTER_MS - SCAN_INTERVAL_MS * 3 - CHECK_EVERY_MS);
  assert.deepEqual(log(native), [], 'not before a minute');
  await timers.advance(CHECK_EVERY_MS * 2);
  assert.deepEqual(log(native), ['show offline']);
  assert.match(native.state.notices[0].title, /ulaşılamıyor/);
  await timers.advance(OFFLINE_NOTICE_AFTER_MS * 3);
  assert.deepEqual(log(native), ['show offline'], 'raised once while it lasts');

  native.state.service = 'up';
  await timers.advance(OFFLINE_NOTICE_AFTER_MS + CHECK_EVERY_MS * 2);
  assert.equal(station.status().online, true);
  assert.deepEqual(log(native), ['show offline', 'withdraw offline']);
  assert.equal(native.state.previews.length, 1);
  notices.stop();
  station.stop();
});

test('an outage shorter than a minute raises nothing', async () => {
  const native = fakeNative();
  native.state.service = 'down';
  native.addHotFile('DSC_0001.JPG', 8000);
  const { station, timers, notices } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.equal(station.status().online, false);
  await timers.advance(20_000); // the station retries after 2, 4, 8, 16 s: back online about 30 s in
  native.state.service = 'up';
  await timers.advance(OFFLINE_NOTICE_AFTER_MS * 2);
  assert.equal(station.status().online, true);
  assert.deepEqual(log(native), []);
  notices.stop();
  station.stop();
});

test('failed photos raise a notice that follows their number and goes when they are sent', async () => {
  const native = fakeNative();
  native.state.service = 'error';
  native.addHotFile('DSC_0001.JPG', 8000);
  const { station, timers, notices } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 3 + CHECK_EVERY_MS);
  assert.equal(station.counts().failed, 1);
  assert.deepEqual(log(native), ['show failed']);
  assert.equal(native.state.notices[0].title, 'Bir fotoğraf gönderilemedi');

  native.addHotFile('DSC_0002.JPG', 8000);
  await timers.advance(SCAN_INTERVAL_MS * 3 + CHECK_EVERY_MS);
  assert.equal(station.counts().failed, 2);
  assert.deepEqual(log(native), ['show failed', 'show failed']);
  assert.equal(native.state.notices[1].title, '2 fotoğraf gönderilemedi');

  native.state.service = 'up';
  await station.retryAllFailed();
  await timers.advance(SCAN_INTERVAL_MS * 3 + CHECK_EVERY_MS);
  assert.equal(station.counts().failed, 0);
  assert.deepEqual(log(native), ['show failed', 'show failed', 'withdraw failed']);
  notices.stop();
  station.stop();
});

test('a disk nearly full raises a notice until there is room again, without flapping at the line', async () => {
  const native = fakeNative();
  native.state.diskFree.set('/data/Quorvel', 0.5 * GB);
  const { station, timers, notices } = await boot(native);
  await timers.advance(CHECK_EVERY_MS);
  assert.deepEqual(log(native), ['show disk']);
  assert.match(native.state.notices[0].body, /\/data\/Quorvel: 512 MB boş/);

  native.state.diskFree.set('/data/Quorvel', 1.2 * GB); // above the line, below the all-clear
  await timers.advance(DISK_CHECK_EVERY_MS + CHECK_EVERY_MS);
  assert.deepEqual(log(native), ['show disk', 'show disk'], 'its text follows the free space');
  assert.match(native.state.notices[1].body, /1,2 GB boş/);

  native.state.diskFree.set('/data/Quorvel', 20 * GB);
  await timers.advance(DISK_CHECK_EVERY_MS + CHECK_EVERY_MS);
  assert.deepEqual(log(native), ['show disk', 'show disk', 'withdraw disk']);
  notices.stop();
  station.stop();
});

test('noticesFor: which notices a state calls for', () => {
  const ok = { online: true, counts: { failed: 0 } };
  const cases = [
    { what: 'all well', input: { status: ok, offlineSince: 0, now: 1e6, low: new Map() }, ids: [] },
    { what: 'offline 59 s', input: { status: { ...ok, online: false }, offlineSince: 1e6 - 59_000, now: 1e6, low: new Map() }, ids: [] },
    { what: 'offline 60 s', input: { status: { ...ok, online: false }, offlineSince: 1e6 - 60_000, now: 1e6, low: new Map() }, ids: ['offline'] },
    { what: 'online again', input: { status: ok, offlineSince: 1e6 - 600_000, now: 1e6, low: new Map() }, ids: [] },
    { what: 'one failed', input: { status: { ...ok, counts: { failed: 1 } }, offlineSince: 0, now: 1e6, low: new Map() }, ids: ['failed'] },
    { what: 'low disk', input: { status: ok, offlineSince: 0, now: 1e6, low: new Map([['/d', 5]]) }, ids: ['disk'] },
    { what: 'everything at once', input: { status: { online: false, counts: { failed: 3 } }, offlineSince: 1, now: 1e6, low: new Map([['/d', 5]]) }, ids: ['offline', 'failed', 'disk'] },
  ];
  for (const c of cases) {
    const got = noticesFor(c.input);
    assert.deepEqual([...got.keys()], c.ids, c.what);
    for (const n of got.values()) assert.ok(n.title && n.body, c.what);
  }
  const two = noticesFor({ status: { online: false, counts: { failed: 0 } }, offlineSince: 1, now: 1 + 150_000, low: new Map() });
  assert.match(two.get('offline').body, /2 dakikadır/);
});

test('lowDisks and sizeText', () => {
  const space = new Map([['/a', 0.9 * GB], ['/b', 1.2 * GB], ['/c', 2 * GB], ['/d', NaN]]);
  assert.deepEqual([...lowDisks(space, new Set()).keys()], ['/a']);
  assert.deepEqual([...lowDisks(space, new Set(['/a', '/b', '/c'])).keys()], ['/a', '/b']);
  assert.equal(sizeText(0.5 * GB), '512 MB');
  assert.equal(sizeText(1.25 * GB), '1,3 GB');
  assert.equal(sizeText(-5), '0 MB');
});
