import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStation, SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { afterPrepared, createApprovalClock, isPauseShortcut, isScreenShortcut, nextCurrent, placesAround, publishOrder, publishingNotice, rejectedItems, reviewKeyAction } from '../../../web/js/rules/control.js';
import { normalizeSettings } from '../../../web/js/rules/settings.js';
import { bootStation, fakeNative, fakeTimers } from '../fake_station.mjs';

const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: true, parallelUploads: 2 };

const boot = (native, config = CONFIG) => bootStation(native, config, { now: (t) => 1e12 + t, keepStoredConfig: true, settle: false });

// The station stops (its page and replies are gone) and starts again on the same state files.
async function restart(native, station) {
  native.kill();
  station.stop();
  return boot(native, null);
}

const published = (native) => native.state.previews.map((p) => p.localFilename);
const byName = (station, name) => station.items().find((i) => i.name === name);
const statesOf = (station) => Object.fromEntries(station.items().map((i) => [i.name, i.state]));

function addPhotos(native, names) {
  for (const n of names) native.addHotFile(n, 7000);
}

// --- the rules ---------------------------------------------------------------------------------

test('where a prepared photo goes', () => {
  const cases = [
    { approvalMode: false, approvedAt: 0, want: 'ready' },
    { approvalMode: true, approvedAt: 0, want: 'review' },
    { approvalMode: true, approvedAt: 5, want: 'ready' }, // prepared again after its blobs were lost
    { approvalMode: false, approvedAt: 5, want: 'ready' },
  ];
  for (const c of cases) {
    assert.equal(afterPrepared({ approvedAt: c.approvedAt }, normalizeSettings({ approvalMode: c.approvalMode })), c.want, JSON.stringify(c));
  }
});

test('approved photos go out in the order approved, before the rest (which keep queue order)', () => {
  const items = [
    { qid: 'a', state: 'ready', approvedAt: 0 },
    { qid: 'b', state: 'ready', approvedAt: 30 },
    { qid: 'c', state: 'review', approvedAt: 0 },
    { qid: 'd', state: 'ready', approvedAt: 10 },
    { qid: 'e', state: 'ready', approvedAt: 0 },
    { qid: 'f', state: 'rejected', approvedAt: 0 },
    { qid: 'g', state: 'uploading', approvedAt: 1 },
  ];
  assert.deepEqual(publishOrder(items).map((i) => i.qid), ['d', 'b', 'a', 'e']);
});

test('approval stamps keep rising, across a restart whose clock went back', () => {
  let t = 1000;
  const stamp = createApprovalClock(() => t);
  const first = [stamp(), stamp(), stamp()];
  assert.deepEqual(first, [1000, 1001, 1002]);
  t = 500; // the clock was set back while the station was off
  const again = createApprovalClock(() => t, [{ approvedAt: 1002 }, { approvedAt: 0 }]);
  assert.ok(again() > 1002);
});

test('the review strip keeps a current photo after one leaves it', () => {
  const cases = [
    { list: ['a', 'b', 'c'], index: 1, want: 1 },
    { list: ['a', 'b'], index: 2, want: 1 }, // the last one left: the one before it
    { list: [], index: 0, want: -1 },
    { list: ['a'], index: -1, want: 0 },
  ];
  for (const c of cases) assert.equal(nextCurrent(c.list, c.index), c.want, JSON.stringify(c));
});

test('the photos around the current one whose large previews are kept ready', () => {
  const cases = [
    { index: 5, count: 100, before: 1, after: 3, want: { start: 4, end: 9 } },
    { index: 0, count: 100, before: 1, after: 3, want: { start: 0, end: 4 } }, // nothing before the first
    { index: 98, count: 100, before: 1, after: 3, want: { start: 97, end: 100 } }, // nothing after the last
    { index: 0, count: 1, before: 2, after: 5, want: { start: 0, end: 1 } },
    { index: 7, count: 3, before: 1, after: 3, want: { start: 1, end: 3 } }, // the list shrank under the index
    { index: -1, count: 10, before: 1, after: 3, want: { start: 0, end: 0 } }, // no current photo
    { index: 0, count: 0, before: 1, after: 3, want: { start: 0, end: 0 } },
  ];
  for (const c of cases) assert.deepEqual(placesAround(c.index, c.count, c.before, c.after), c.want, JSON.stringify(c));
});

test('the paused notice says when the pause was carried over a restart', () => {
  assert.equal(publishingNotice(normalizeSettings({})), '');
  assert.match(publishingNotice(normalizeSettings({ publishingPaused: true })), /duraklatıldı/);
  assert.match(publishingNotice(normalizeSettings({ publishingPaused: true }), { restoredPaused: true }), /yeniden başlatılmadan önce duraklatılmıştı/);
  assert.deepEqual(rejectedItems([{ state: 'rejected', rejectedAt: 1, n: 1 }, { state: 'review' }, { state: 'rejected', rejectedAt: 9, n: 2 }]).map((i) => i.n), [2, 1]);
});

// --- pause ---------------------------------------------------------------------------------------

test('paused: photos are taken in and prepared, nothing goes out; a restart stays paused; resume sends each once', async () => {
  const native = fakeNative();
  let { station, timers } = await boot(native);
  await station.setPaused(true);
  assert.equal(native.json('config.json').publishingPaused, true, 'the pause is written before anything else happens');
  const names = ['A.jpg', 'B.jpg', 'C.jpg', 'D.jpg', 'E.jpg', 'F.jpg', 'G.jpg', 'H.jpg'];
  addPhotos(native, names);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.deepEqual(published(native), []);
  assert.equal(native.state.originals.length, 0, 'no originals either');
  assert.deepEqual(Object.values(statesOf(station)), names.map(() => 'ready'), 'all prepared, more than the usual read-ahead');
  assert.equal(station.status().control.paused, true);

  ({ station, timers } = await restart(native, station));
  assert.equal(station.status().control.paused, true);
  assert.match(station.status().control.pausedNotice, /yeniden başlatılmadan önce/);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.deepEqual(published(native), [], 'nothing goes out after the restart');

  await station.setPaused(false);
  assert.equal(station.status().control.pausedNotice, '');
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.deepEqual(published(native).sort(), names);
  assert.equal(native.state.originals.length, names.length);
  assert.equal(native.json('config.json').publishingPaused, false);
  station.stop();
});

test('pausing while uploads run: the ones on the wire finish, no new one starts', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg', 'B.jpg', 'C.jpg', 'D.jpg']);
  native.state.hold = true;
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  const onTheWire = native.state.held.length;
  assert.ok(onTheWire > 0);
  await station.setPaused(true);
  native.state.hold = false;
  native.release();
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.equal(published(native).length, onTheWire);
  assert.ok(station.items().some((i) => i.state === 'ready'), 'the rest wait');
  station.stop();
});

// --- review before publishing ---------------------------------------------------------------------

test('review: only approved photos go out, in the order approved; the rejected never, also after restarts', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg', 'B.jpg', 'C.jpg', 'D.jpg']);
  let { station, timers } = await boot(native, { ...CONFIG, approvalMode: true, parallelUploads: 1 });
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(statesOf(station), { 'A.jpg': 'review', 'B.jpg': 'review', 'C.jpg': 'review', 'D.jpg': 'review' });
  assert.deepEqual(published(native), []);
  assert.equal(station.status().control.review, 4);

  // Approved while paused, so that the order is the order approved and not the order they arrive.
  await station.setPaused(true);
  await station.approve([byName(station, 'D.jpg').qid, byName(station, 'B.jpg').qid]);
  await station.reject([byName(station, 'C.jpg').qid]);
  assert.deepEqual(statesOf(station), { 'A.jpg': 'review', 'B.jpg': 'ready', 'C.jpg': 'rejected', 'D.jpg': 'ready' });

  // Restart in every state at once: review, approved and waiting, rejected.
  ({ station, timers } = await restart(native, station));
  assert.deepEqual(statesOf(station), { 'A.jpg': 'review', 'B.jpg': 'ready', 'C.jpg': 'rejected', 'D.jpg': 'ready' });
  await station.setPaused(false);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.deepEqual(published(native), ['D.jpg', 'B.jpg']);
  assert.equal(byName(station, 'A.jpg').state, 'review', 'undecided photos keep waiting');

  // The rejected file is seen in the hot folder on every scan, and never taken again.
  ({ station, timers } = await restart(native, station));
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.equal(station.items().filter((i) => i.name === 'C.jpg').length, 1);
  assert.equal(station.status().control.rejected, 1);
  assert.deepEqual(published(native), ['D.jpg', 'B.jpg']);

  // Restored from "Reddedilenler": back in review, then it may be approved.
  await station.restore([byName(station, 'C.jpg').qid]);
  assert.equal(byName(station, 'C.jpg').state, 'review');
  await station.approve([byName(station, 'C.jpg').qid, byName(station, 'C.jpg').qid]);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(published(native), ['D.jpg', 'B.jpg', 'C.jpg'], 'approving twice sends it once');
  station.stop();
});

test('turning review on holds photos prepared but not yet sent; turning it off lets only new ones through', async () => {
  const native = fakeNative();
  const { station, timers } = await boot(native);
  await station.setPaused(true);
  addPhotos(native, ['A.jpg', 'B.jpg']);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  await station.saveSettings({ ...station.settings(), approvalMode: true });
  assert.deepEqual(statesOf(station), { 'A.jpg': 'review', 'B.jpg': 'review' });
  await station.setPaused(false);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(published(native), []);

  await station.saveSettings({ ...station.settings(), approvalMode: false });
  addPhotos(native, ['C.jpg']);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(published(native), ['C.jpg'], 'what waits for a decision is not published behind the photographer\'s back');
  station.stop();
});

test('an approved photo whose blobs were lost is prepared again and goes out without a second review', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg']);
  const { station, timers } = await boot(native, { ...CONFIG, approvalMode: true });
  await timers.advance(SCAN_INTERVAL_MS * 4);
  const a = byName(station, 'A.jpg');
  native.state.blobs.clear();
  await station.approve([a.qid]);
  await timers.advance(SCAN_INTERVAL_MS * 4);
  assert.deepEqual(published(native), ['A.jpg']);
  station.stop();
});

test('a file rewritten while in review is prepared again and reviewed again', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg']);
  const { station, timers } = await boot(native, { ...CONFIG, approvalMode: true });
  await timers.advance(SCAN_INTERVAL_MS * 4);
  native.addHotFile('A.jpg', 9100);
  await timers.advance(SCAN_INTERVAL_MS * 4);
  const items = station.items();
  assert.equal(items.length, 1, 'the same item follows the file');
  assert.deepEqual([items[0].state, items[0].size], ['review', 9100]);
  station.stop();
});

test('state files an older page wrote (no review, no pause) read as before', async () => {
  const native = fakeNative();
  native.state.files.set('offline_queue.json', JSON.stringify({ version: 2, items: JSON.stringify([{ qid: 'q1', path: '/hot/A.jpg', name: 'A.jpg', size: 7000, state: 'ready', previewFile: '/data/Quorvel/queue_blobs/q1_prev.jpg', slideFile: '/data/Quorvel/queue_blobs/q1_slide.jpg' }]) }));
  native.state.blobs.set('/data/Quorvel/queue_blobs/q1_prev.jpg', 'x');
  native.state.blobs.set('/data/Quorvel/queue_blobs/q1_slide.jpg', 'x');
  addPhotos(native, ['A.jpg']);
  const { station, timers } = await boot(native, { version: 1, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot' });
  assert.deepEqual([station.status().control.paused, station.settings().approvalMode, station.settings().autoPrint], [false, false, false]);
  await timers.advance(SCAN_INTERVAL_MS * 4);
  assert.deepEqual(published(native), ['A.jpg']);
  station.stop();
});

test('keys of the review strip', () => {
  const cases = [
    [{ key: 'ArrowRight' }, { kind: 'move', by: 1, extend: false }],
    [{ key: 'ArrowDown' }, { kind: 'move', by: 1, extend: false }],
    [{ key: 'ArrowLeft', shiftKey: true }, { kind: 'move', by: -1, extend: true }],
    [{ key: 'Home' }, { kind: 'first', extend: false }],
    [{ key: 'End', shiftKey: true }, { kind: 'last', extend: true }],
    [{ key: 'Enter' }, { kind: 'approve' }],
    [{ key: 'Enter', ctrlKey: true }, { kind: 'approveSelection' }],
    [{ key: 'Delete' }, { kind: 'reject' }],
    [{ key: 'Backspace' }, { kind: 'reject' }],
    [{ key: ' ' }, { kind: 'toggle' }],
    [{ key: 'a', ctrlKey: true }, { kind: 'selectAll' }],
    [{ key: 'a' }, null],
    [{ key: 'x' }, null],
    [{ key: 'e' }, { kind: 'offScreen' }],
    [{ key: 'E', shiftKey: true }, { kind: 'offScreen' }],
    [{ key: 'e', ctrlKey: true }, null],
  ];
  for (const [event, want] of cases) assert.deepEqual(reviewKeyAction(event), want, JSON.stringify(event));
  assert.equal(isPauseShortcut({ key: 'P', ctrlKey: true, shiftKey: true }), true);
  assert.equal(isPauseShortcut({ key: 'p', ctrlKey: true }), false, 'Ctrl+P stays the print shortcut');
  assert.equal(isScreenShortcut({ key: 'E', ctrlKey: true, shiftKey: true }), true);
  assert.equal(isScreenShortcut({ key: 'e', ctrlKey: true }), false);
});
