import { test } from 'node:test';
import assert from 'node:assert/strict';
import { percentile, summarize, startDiagnostics } from '../../web/js/diagnostics.js';
import { fakeTimers } from './fake_station.mjs';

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
  assert.equal(write.params.data.version, 1);
  assert.equal(write.params.data.roundTripMs.p99, 4);
  assert.deepEqual(write.params.data.prepareMs, [{ name: 'a.jpg', decode: 10, slide: 20 }]);
  stop();
  const n = calls.length;
  await timers.advance(20000);
  assert.ok(calls.length <= n + 1, 'stopped');
});
