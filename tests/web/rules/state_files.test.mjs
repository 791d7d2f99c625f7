import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  STATE_VERSION, encodeConfig, decodeConfig, encodeQueue, decodeQueue,
  encodeOriginals, decodeOriginals, encodeProcessed, decodeProcessed,
} from '../../../web/js/rules/state_files.js';
import { newItem, applyEvent } from '../../../web/js/rules/queue.js';
import { DEFAULT_SETTINGS } from '../../../web/js/rules/settings.js';

// What the native side stores is JSON text; every round trip goes through it.
const viaJson = (v) => JSON.parse(JSON.stringify(v));

const item = (name, events = []) => events.reduce(
  (it, [ev, data]) => applyEvent(it, ev, data),
  newItem({ path: `/hot/${name}`, name, size: 5000, key: `/hot/${name}|${name}_5000`, source: 'hot' }, 1000),
);

test('every file carries the version; the growing lists are one JSON text each', () => {
  assert.equal(encodeConfig({}).version, STATE_VERSION);
  assert.equal(encodeQueue([]).version, STATE_VERSION);
  assert.equal(encodeOriginals(new Map()).version, STATE_VERSION);
  assert.equal(encodeProcessed(new Map()).version, STATE_VERSION);
  assert.deepEqual(JSON.parse(encodeQueue([item('a.jpg')]).items).map((r) => r.name), ['a.jpg']);
  assert.deepEqual(JSON.parse(encodeOriginals(new Map([[7, { path: '/a', sent: true }]])).originals), { 7: { path: '/a', sent: true } });
  assert.deepEqual(Object.keys(JSON.parse(encodeProcessed(new Map([['k', { name: 'a', path: '/a', photoId: 1, at: 2 }]])).files)), ['k']);
});

test('files an older page wrote (version 1: the lists as plain JSON values) are read as before', () => {
  const queue = decodeQueue({ version: 1, items: [{ qid: 'q1', path: '/hot/a.jpg', name: 'a.jpg', size: 10, state: 'ready', previewFile: '/p', slideFile: '/s' }] });
  assert.deepEqual(queue.map((i) => [i.qid, i.state, i.previewFile]), [['q1', 'ready', '/p']]);
  const originals = decodeOriginals({ version: 1, originals: { 42: { path: '/hot/a.jpg', sent: true } } });
  assert.deepEqual([...originals], [[42, { path: '/hot/a.jpg', sent: true }]]);
  const processed = decodeProcessed({ version: 1, files: { '/hot/a.jpg|a.jpg_10': { name: 'a.jpg', path: '/hot/a.jpg', photoId: 42, at: 5 } } });
  assert.deepEqual([...processed], [['/hot/a.jpg|a.jpg_10', { name: 'a.jpg', path: '/hot/a.jpg', photoId: 42, at: 5 }]]);
});

test('a list whose JSON text is damaged or of the wrong kind reads as empty', () => {
  for (const text of ['{"cut off', '', '42', 'null', '"a text"']) {
    assert.deepEqual(decodeQueue({ version: 2, items: text }), [], `queue ${JSON.stringify(text)}`);
    assert.equal(decodeOriginals({ version: 2, originals: text }).size, 0, `originals ${JSON.stringify(text)}`);
    assert.equal(decodeProcessed({ version: 2, files: text }).size, 0, `processed ${JSON.stringify(text)}`);
  }
  assert.deepEqual(decodeQueue({ version: 2, items: '{"qid":"q1","path":"/a.jpg"}' }), [], 'an object is not a list');
  assert.equal(decodeProcessed({ version: 2, files: '[1,2]' }).size, 0, 'a list is not a map');
});

test('the native defaults of a fresh station read as empty state', () => {
  assert.deepEqual(decodeConfig({}), DEFAULT_SETTINGS);
  assert.deepEqual(decodeQueue([]), []);
  assert.equal(decodeOriginals({}).size, 0);
  assert.equal(decodeProcessed({}).size, 0);
});

test('config round trip', () => {
  const s = { ...DEFAULT_SETTINGS, apiUrl: 'https://a/u', eventSlug: 'e', hotFolder: '/h', parallelUploads: 4, uploadOriginals: false };
  assert.deepEqual(decodeConfig(viaJson(encodeConfig(s))), s);
  assert.deepEqual(decodeConfig(['a list']), DEFAULT_SETTINGS);
});

test('queue round trip keeps order, ids, blobs and photo ids; drops finished photos', () => {
  const prepared = [['prepareStart'], ['prepared', { previewFile: '/qb/b_prev.jpg', slideFile: '/qb/b_slide.jpg' }]];
  const items = [
    item('a.jpg'),
    item('b.jpg', prepared),
    item('c.jpg', [...prepared, ['uploadStart'], ['uploadOk', { photoId: 7 }]]),
    item('d.jpg', [...prepared, ['uploadStart'], ['uploadOk', { photoId: 8 }], ['finish']]),
    item('e.jpg', [['prepareStart'], ['prepareFailed', { error: 'Fotoğraf açılamadı' }]]),
  ];
  const back = decodeQueue(viaJson(encodeQueue(items)));
  assert.deepEqual(back.map((i) => i.name), ['a.jpg', 'b.jpg', 'c.jpg', 'e.jpg']);
  assert.deepEqual(back.map((i) => i.state), ['waiting', 'ready', 'uploaded', 'failed']);
  assert.equal(back[0].qid, items[0].qid);
  assert.equal(back[1].previewFile, '/qb/b_prev.jpg');
  assert.equal(back[2].photoId, 7);
  assert.equal(back[3].error, 'Fotoğraf açılamadı');
  assert.equal(back[3].failedStage, 'prepare');
  assert.equal(back[0].photoId, null);
});

test('work that was in flight is stored as its settled state', () => {
  const prepared = [['prepareStart'], ['prepared', { previewFile: '/p', slideFile: '/s' }]];
  const items = [item('a.jpg', [['prepareStart']]), item('b.jpg', [...prepared, ['uploadStart']]),
    item('c.jpg', [...prepared, ['uploadStart'], ['uploadOk', { photoId: 3 }], ['originalStart']])];
  const rec = viaJson(encodeQueue(items));
  assert.deepEqual(JSON.parse(rec.items).map((i) => i.state), ['waiting', 'ready', 'uploaded']);
});

test('damaged queue entries are skipped, the rest kept', () => {
  const raw = {
    version: 1,
    items: [null, 5, { qid: 'q1' }, { path: '/x.jpg' }, { qid: 'q2', path: '/hot/x.jpg', size: 'big', state: 'nonsense', photoId: 'seven' },
      { qid: 'q2', path: '/hot/dupe.jpg' }],
  };
  const back = decodeQueue(raw);
  assert.equal(back.length, 1);
  assert.deepEqual([back[0].qid, back[0].name, back[0].size, back[0].state, back[0].photoId, back[0].key],
    ['q2', 'x.jpg', 0, 'waiting', null, '/hot/x.jpg|x.jpg_0']);
});

test('a future version with more fields is read by the fields this page knows', () => {
  const back = decodeQueue({ version: 3, items: [{ qid: 'q9', path: '/h/a.jpg', name: 'a.jpg', size: 10, state: 'ready', previewFile: '/p', slideFile: '/s', extra: { x: 1 } }] });
  assert.equal(back[0].state, 'ready');
});

test('originals map round trip, and the bare photo id -> path form', () => {
  const m = new Map([[7, { path: '/hot/a.jpg', sent: true }], [8, { path: '/hot/b.jpg', sent: false }]]);
  const back = decodeOriginals(viaJson(encodeOriginals(m)));
  assert.deepEqual([...back], [...m]);
  const bare = decodeOriginals({ 12: '/hot/c.jpg', x: '/bad', 13: { nopath: 1 } });
  assert.deepEqual([...bare], [[12, { path: '/hot/c.jpg', sent: false }]]);
});

test('processed files round trip', () => {
  const m = new Map([['/hot/a.jpg|a.jpg_5000', { name: 'a.jpg', path: '/hot/a.jpg', photoId: 7, at: 1234 }],
    ['/hot/b.jpg|b.jpg_6000', { name: 'b.jpg', path: '/hot/b.jpg', photoId: null, at: 1300 }]]);
  assert.deepEqual([...decodeProcessed(viaJson(encodeProcessed(m)))], [...m]);
  assert.equal(decodeProcessed([1, 2]).size, 0);
  assert.equal(decodeProcessed({ files: { k: 'bad' } }).size, 0);
});

test('review, rejection and print jobs survive the queue file; damaged print jobs are left out', async () => {
  const { decodePrintJobs } = await import('../../../web/js/rules/state_files.js');
  const reviewed = { ...item('r.jpg', [['prepareStart'], ['prepared', { previewFile: '/p', slideFile: '/s' }], ['holdForReview']]) };
  const approved = item('a.jpg', [['prepareStart'], ['prepared', { previewFile: '/p2', slideFile: '/s2' }], ['holdForReview'], ['approve', { approvedAt: 77 }]]);
  const rejected = item('x.jpg', [['prepareStart'], ['prepared', { previewFile: '/p3', slideFile: '/s3' }], ['holdForReview'], ['reject', { rejectedAt: 99 }]]);
  const jobs = [
    { id: 'j1', qid: 'q1', name: 'a.jpg', path: '/hot/a.jpg', slideFile: '/s2', state: 'sending', addedAt: 5, error: '' },
    { id: 'j2', qid: 'q2', name: 'b.jpg', path: '/hot/b.jpg', slideFile: '', state: 'queued', addedAt: 6, error: '' },
  ];
  const file = viaJson(encodeQueue([reviewed, approved, rejected], jobs));
  assert.deepEqual(decodeQueue(file).map((i) => [i.name, i.state, i.approvedAt, i.rejectedAt]),
    [['r.jpg', 'review', 0, 0], ['a.jpg', 'ready', 77, 0], ['x.jpg', 'rejected', 0, 99]]);
  assert.deepEqual(decodePrintJobs(file).map((j) => [j.id, j.state, j.path]), [['j1', 'sending', '/hot/a.jpg'], ['j2', 'queued', '/hot/b.jpg']]);
  assert.equal(encodeQueue([reviewed]).prints, undefined, 'no member while no job waits');

  const cases = [
    { what: 'no prints member (an older page)', raw: { version: 2, items: '[]' }, want: [] },
    { what: 'a bare list queue', raw: [], want: [] },
    { what: 'text that does not parse', raw: { prints: '[{' }, want: [] },
    { what: 'jobs without id or path, repeated ids, unknown state', raw: { prints: JSON.stringify([{ id: 'a' }, { path: '/p' }, { id: 'b', path: '/p', state: 'odd' }, { id: 'b', path: '/q' }]) }, want: [['b', 'queued', '/p']] },
  ];
  for (const c of cases) assert.deepEqual(decodePrintJobs(c.raw).map((j) => [j.id, j.state, j.path]), c.want, c.what);
});
