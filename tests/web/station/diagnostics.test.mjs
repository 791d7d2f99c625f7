import { test } from 'node:test';
import assert from 'node:assert/strict';
import { percentile, summarize, startDiagnostics } from '../../../web/js/station/diagnostics.js';
import { fakeTimers } from '../fake_station.mjs';

test('percentiles by the nearest rank', () => {
  const s = Array.from({ length: 100 }, (_, i) => i + 1);
  assert.deepEqual([50, 95, 99, 100].map((p) => percentile(s, p)), [50, 95, 99, 100]);
  assert.equal(percentile([7], 99), 7);
  assert.equal(percentile([], 99), 0);
  assert.deepEqual(summarize([3, 1, 2]), { count: 3, p50: 2, p95: 3, p99: 3, max: 3 });
});

test('round trips and prepare times are measured and written to diagnostics.json', async () => {
  const timers = fakeTimers();
  const calls = [];
  let clock = 0;
  const bridge = {
    call: async (cmd, params) => {
      calls.push({ cmd, params });
      clock += cmd === 'scanHotFolder' ? 4 : 0; // every round trip takes 4 ms
      return { ok: true, files: [] };
    },
  };
  const listeners = new Set();
  const station = { on: (fn) => { listeners.add(fn); return () => listeners.delete(fn); }, counts: () => ({ waiting: 1, uploading: 0, done: 2, failed: 0 }) };
  const stop = startDiagnostics({ bridge, station, timers, clock: () => clock, pingMs: 500, writeMs: 5000 });
  for (const fn of listeners) fn('prepared', { name: 'a.jpg', timings: { decode: 10, slide: 20 } });
  await timers.advance(5000);
  const pings = calls.filter((c) => c.cmd === 'scanHotFolder');
  assert.ok(pings.length >= 10);
  assert.deepEqual(pings[0].params, { path: '' }, 'the trivial request: a scan the dispatcher answers at once');
  const write = calls.find((c) => c.cmd === 'saveFileState');
  assert.equal(write.params.file, 'diagnostics.json');
  assert.equal(write.params.data.version, 2);
  assert.equal(typeof write.params.data.detail, 'string', 'the measurements travel as one text');
  const detail = JSON.parse(write.params.data.detail);
  assert.equal(detail.writtenAt, write.params.data.writtenAt);
  assert.equal(detail.roundTripMs.p99, 4);
  assert.deepEqual(detail.prepareMs, [{ name: 'a.jpg', decode: 10, slide: 20 }]);
  stop();
  const n = calls.length;
  await timers.advance(20000);
  assert.ok(calls.length <= n + 1, 'stopped');
});

test('late ping timers and each photo\'s first arrival in each state are kept with wall-clock times', async () => {
  const timers = fakeTimers();
  let stall = 0; // how long the page's thread was busy past a timer's due time
  let wall = 1_000_000;
  const calls = [];
  const bridge = { call: async (cmd, params) => { calls.push({ cmd, params }); return { ok: true, files: [] }; } };
  const listeners = new Set();
  const station = { on: (fn) => { listeners.add(fn); return () => listeners.delete(fn); }, counts: () => ({}) };
  const stop = startDiagnostics({ bridge, station, timers, clock: () => timers.now() + stall, wallClock: () => wall, pingMs: 500, writeMs: 5000 });
  const item = (state, at) => {
    wall = at;
    for (const fn of listeners) fn('item', { qid: 'q1', name: 'a.jpg', state });
  };
  item('waiting', 2_000_000);
  item('preparing', 2_000_500);
  item('waiting', 2_001_000); // prepared again later: the first arrival stays
  item('preparing', 2_003_000);
  item('ready', 2_004_000);
  item('sendingOriginal', 2_005_000); // not a timeline state
  await timers.advance(400);
  stall = 300;
  await timers.advance(4700);
  const data = JSON.parse(calls.find((c) => c.cmd === 'saveFileState').params.data.detail);
  assert.deepEqual(data.timeline, { q1: { name: 'a.jpg', waiting: 2_000_000, preparing: 2_000_500, ready: 2_004_000 } });
  assert.equal(data.timerLateSamples[0], 0);
  assert.equal(data.timerLateSamples[1], 300, 'the second ping ran 300 ms after it was due');
  assert.ok(data.timerLateSamples.slice(2).every((v) => v === 0));
  assert.equal(data.timerLateMs.max, 300);
  assert.equal(data.roundTripAt.length, data.roundTripSamples.length);
  assert.deepEqual(data.roundTripAt.slice(0, 2), [1_000_000, 2_005_000]);
  stop();
});
