import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyEvent, canApply, restoreState, counterOf, newItem, newQid, STATES } from '../../../web/js/rules/queue.js';

const base = () => newItem({ path: '/hot/a.jpg', name: 'a.jpg', size: 5000, key: '/hot/a.jpg|a.jpg_5000', source: 'hot' }, 1000);

function run(item, events) {
  return events.reduce((it, [ev, data]) => applyEvent(it, ev, data), item);
}

test('the whole road of a photo with its original', () => {
  const it = run(base(), [
    ['prepareStart'], ['prepared', { previewFile: '/b/q_prev.jpg', slideFile: '/b/q_slide.jpg' }],
    ['uploadStart'], ['uploadOk', { photoId: 42 }], ['originalStart'], ['originalOk'],
  ]);
  assert.equal(it.state, 'done');
  assert.equal(it.photoId, 42);
  assert.equal(it.previewFile, '', 'blobs are gone once the service confirmed them');
  assert.equal(it.prepareAttempts, 1);
});

const paths = [
  { what: 'offline during the preview upload goes back to ready', events: ['prepareStart', 'prepared', 'uploadStart', 'offline'], state: 'ready' },
  { what: 'offline during the original goes back to uploaded', events: ['prepareStart', 'prepared', 'uploadStart', 'uploadOk', 'originalStart', 'offline'], state: 'uploaded' },
  { what: 'missing blobs send the photo back to preparing', events: ['prepareStart', 'prepared', 'uploadStart', 'missingBlob'], state: 'waiting' },
  { what: 'a file still being written waits', events: ['prepareStart', 'prepareLater'], state: 'waiting' },
  { what: 'without originals a published photo finishes', events: ['prepareStart', 'prepared', 'uploadStart', 'uploadOk', 'finish'], state: 'done' },
  { what: 'a finished photo can send its original later', events: ['prepareStart', 'prepared', 'uploadStart', 'uploadOk', 'finish', 'resendOriginal'], state: 'uploaded' },
];
for (const p of paths) {
  test(`queue: ${p.what}`, () => {
    const data = { prepared: { previewFile: '/p', slideFile: '/s' }, uploadOk: { photoId: 1 } };
    assert.equal(run(base(), p.events.map((e) => [e, data[e]])).state, p.state);
  });
}

const retries = [
  { what: 'a preparing failure prepares again', events: [['prepareStart'], ['prepareFailed', { error: 'bozuk' }]], back: 'waiting' },
  { what: 'a service error on the preview uploads the stored blobs again', events: [['prepareStart'], ['prepared', { previewFile: '/p', slideFile: '/s' }], ['uploadStart'], ['uploadFailed', { error: '{"ok":false}' }]], back: 'ready' },
  { what: 'a failed original sends only the original again', events: [['prepareStart'], ['prepared', { previewFile: '/p', slideFile: '/s' }], ['uploadStart'], ['uploadOk', { photoId: 9 }], ['originalStart'], ['originalFailed', { error: 'Yükleme doğrulanamadı' }]], back: 'uploaded' },
];
for (const r of retries) {
  test(`queue retry: ${r.what}`, () => {
    const failed = run(base(), r.events);
    assert.equal(failed.state, 'failed');
    assert.ok(failed.error);
    const again = applyEvent(failed, 'retry');
    assert.equal(again.state, r.back);
    assert.equal(again.error, '');
  });
}

test('events a state does not take are refused and leave the item alone', () => {
  const it = base();
  assert.throws(() => applyEvent(it, 'uploadStart'), /uploadStart in state waiting/);
  assert.equal(it.state, 'waiting');
  for (const s of STATES) {
    assert.equal(canApply({ ...it, state: s }, 'nonsense'), false);
  }
  assert.equal(canApply({ ...it, state: 'done' }, 'retry'), false);
  assert.equal(canApply({ ...it, state: 'uploading' }, 'uploadStart'), false, 'no second upload of the same photo');
});

test('applyEvent does not change the item it was given', () => {
  const it = base();
  const next = applyEvent(it, 'prepareStart');
  assert.equal(it.state, 'waiting');
  assert.equal(it.prepareAttempts, 0);
  assert.equal(next.state, 'preparing');
});

test('work in flight restarts from its last settled state', () => {
  const table = { waiting: 'waiting', preparing: 'waiting', ready: 'ready', uploading: 'ready', uploaded: 'uploaded', sendingOriginal: 'uploaded', done: 'done', failed: 'failed', review: 'review', rejected: 'rejected', bogus: 'waiting' };
  for (const [from, to] of Object.entries(table)) assert.equal(restoreState(from), to, from);
});

test('counters group the states', () => {
  assert.deepEqual(STATES.map(counterOf), ['waiting', 'waiting', 'waiting', 'uploading', 'waiting', 'uploading', 'done', 'failed', 'waiting', 'rejected']);
});

test('queue ids are unique and safe as file names', () => {
  const ids = new Set();
  for (let i = 0; i < 2000; i += 1) ids.add(newQid(1700000000000));
  assert.equal(ids.size, 2000);
  for (const id of ids) assert.match(id, /^[a-z0-9-]+$/);
});

test('a RAW\'s JPEG takes the photo over: from any state but those in flight and rejected, back to waiting, its id kept', () => {
  const jpeg = { path: '/hot/a.JPG', name: 'a.JPG', key: '/hot/a.JPG|a.JPG_7', size: 7, rawPath: '/hot/a.CR3', rawKey: 'k', localFilename: 'a.CR3' };
  const raw = () => newItem({ path: '/hot/a.CR3', name: 'a.CR3', size: 9, key: 'k', source: 'hot' }, 1000);
  const published = run(raw(), [['prepareStart'], ['prepared', { previewFile: '/p', slideFile: '/s' }], ['uploadStart'], ['uploadOk', { photoId: 5 }], ['finish']]);
  const taken = applyEvent({ ...published, approvedAt: 3 }, 'takeJpeg', jpeg);
  assert.equal(taken.state, 'waiting');
  assert.deepEqual([taken.path, taken.name, taken.key, taken.size, taken.rawPath, taken.localFilename, taken.photoId, taken.approvedAt],
    ['/hot/a.JPG', 'a.JPG', '/hot/a.JPG|a.JPG_7', 7, '/hot/a.CR3', 'a.CR3', 5, 0]);
  for (const state of STATES) {
    const takes = !['preparing', 'uploading', 'sendingOriginal', 'rejected'].includes(state);
    assert.equal(canApply({ ...raw(), state }, 'takeJpeg'), takes, state);
  }
});
