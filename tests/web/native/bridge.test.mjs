import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBridge, stationPost } from '../../../web/js/native/bridge.js';

function setup() {
  const sent = [];
  const bridge = createBridge({ post: (m) => sent.push(m), idPrefix: 't-' });
  return { bridge, sent };
}

test('each request carries cmd, its parameters and a fresh reqId', () => {
  const { bridge, sent } = setup();
  bridge.call('scanHotFolder', { path: '/h' });
  bridge.call('scanHotFolder', { path: '/h' });
  assert.deepEqual(sent[0], { path: '/h', reqId: 't-1', cmd: 'scanHotFolder' });
  assert.notEqual(sent[0].reqId, sent[1].reqId);
  assert.equal(bridge.pendingCount(), 2);
});

test('parameters cannot override the envelope', () => {
  const { bridge, sent } = setup();
  bridge.call('getSystemState', { reqId: 'x', cmd: 'evil' });
  assert.equal(sent[0].cmd, 'getSystemState');
  assert.equal(sent[0].reqId, 't-1');
});

test('replies arriving out of order resolve their own requests', async () => {
  const { bridge, sent } = setup();
  const a = bridge.call('uploadStage1', {});
  const b = bridge.call('uploadStage1', {});
  assert.equal(bridge.handleReply(sent[1].reqId, { ok: true, id: 2 }), true);
  assert.equal(bridge.handleReply(sent[0].reqId, { ok: false, offline: true }), true);
  assert.deepEqual(await a, { ok: false, offline: true });
  assert.deepEqual(await b, { ok: true, id: 2 });
  assert.equal(bridge.pendingCount(), 0);
});

test('a reply nobody waits for, or a second reply, is ignored', async () => {
  const { bridge, sent } = setup();
  const p = bridge.call('refreshPrinters');
  assert.equal(bridge.handleReply('unknown', { ok: true }), false);
  assert.equal(bridge.handleReply(sent[0].reqId, { ok: true, printers: [] }), true);
  assert.equal(bridge.handleReply(sent[0].reqId, { ok: false }), false);
  assert.deepEqual(await p, { ok: true, printers: [] });
});

test('a payload that is not an object reads as a failure', async () => {
  const { bridge, sent } = setup();
  const p = bridge.call('openFolder', { path: '/x' });
  bridge.handleReply(sent[0].reqId, null);
  assert.deepEqual(await p, { ok: false });
});

test('a transport that throws rejects the call and leaves nothing pending', async () => {
  const bridge = createBridge({ post: () => { throw new Error('no handler'); } });
  await assert.rejects(bridge.call('getSystemState'), /no handler/);
  assert.equal(bridge.pendingCount(), 0);
});

test('installed hooks route replies, progress and drops', async () => {
  const { bridge, sent } = setup();
  const win = {};
  bridge.install(win);
  const progress = [];
  const drops = [];
  bridge.onUploadProgress((...a) => progress.push(a));
  bridge.onFinderDrop((d) => drops.push(d));
  const p = bridge.call('pickFolder');
  win.__qvNativeReply(sent[0].reqId, { ok: true, path: '/a' });
  assert.deepEqual(await p, { ok: true, path: '/a' });
  win.__qvUploadProgress('q1:preview:1', 10, 100);
  assert.deepEqual(progress, [['q1:preview:1', 10, 100]]);
  win.__qvHandleFinderDrop({ folders: ['/f', 3], files: [{ path: '/x.jpg', name: 'x.jpg', size: 5 }, { name: 'no-path' }] });
  win.__qvHandleFinderDrop({});
  assert.deepEqual(drops, [
    { folders: ['/f'], files: [{ path: '/x.jpg', name: 'x.jpg', size: 5 }] },
    { folders: [], files: [] },
  ]);
});

test('reqIds of two page loads differ', () => {
  const a = [];
  const b = [];
  createBridge({ post: (m) => a.push(m) }).call('getSystemState');
  createBridge({ post: (m) => b.push(m) }).call('getSystemState');
  assert.notEqual(a[0].reqId, b[0].reqId);
});

test('stationPost uses the qvNative handler when there is one', () => {
  assert.equal(stationPost({}), null);
  const got = [];
  const post = stationPost({ webkit: { messageHandlers: { qvNative: { postMessage: (m) => got.push(m) } } } });
  post({ cmd: 'x' });
  assert.deepEqual(got, [{ cmd: 'x' }]);
});
