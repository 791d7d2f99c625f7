// The page's side of the faces worker: when it stops an idle worker and starts a new one. Node has no
// Web Worker: a fake stands for it here (answers "init" and "faces" as the worker does; a photo's
// answer can be held back). The real worker in the real web view: tests/gui/faces_test.cpp.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFaceFinder } from '../../web/js/faces.js';
import { fakeTimers, turns } from './fake_station.mjs';

const IDLE_MS = 1000;

function fakeWorkers() {
  const made = [];
  const warmUps = []; // each init's warmUp
  return {
    made,
    warmUps,
    holdPhotos: false,
    make() {
      const workers = this;
      const w = {
        terminated: false,
        held: [],
        postMessage(message) {
          if (message.op === 'init') warmUps.push(Boolean(message.warmUp));
          const answer = () => w.onmessage?.({ data: { id: message.id, result: message.op === 'init'
            ? { ok: true, backend: 'wasm', threads: 1, ms: 1 }
            : { ok: true, facesJson: `[${made.indexOf(w)}]`, count: 1 } } });
          if (message.op === 'faces' && workers.holdPhotos) w.held.push(answer);
          else setImmediate(answer);
        },
        terminate() { w.terminated = true; },
      };
      made.push(w);
      return w;
    },
  };
}

function finder() {
  const timers = fakeTimers();
  const workers = fakeWorkers();
  const faces = createFaceFinder({ makeWorker: () => workers.make(), timers, clock: timers.now, idleReleaseMs: IDLE_MS, vendorUrl: 'qvapp://local/vendor/', workerUrl: 'qvapp://local/js/faces_worker.js' });
  return { timers, workers, faces };
}

const alive = (workers) => workers.made.map((w) => !w.terminated);

test('a worker idle for the release time is stopped; the next photo starts a new one and gets its faces', async () => {
  const { timers, workers, faces } = finder();
  assert.equal((await faces.load()).ok, true);
  await timers.advance(IDLE_MS - 1);
  assert.deepEqual(alive(workers), [true]);
  await timers.advance(1);
  assert.deepEqual(alive(workers), [false]);
  const found = await faces.find({ url: 'qvapp://local/p.jpg' });
  assert.deepEqual({ outcome: found.outcome, facesJson: found.facesJson }, { outcome: 'ok', facesJson: '[1]' });
  assert.deepEqual(alive(workers), [false, true]);
  assert.equal(faces.unavailable(), '', 'a stopped idle worker is not a failure');
  // The worker started with the page runs its networks once before any photo; one started by a
  // photo does not (the photo is their first use).
  assert.deepEqual(workers.warmUps, [true, false]);
  await timers.advance(IDLE_MS);
  assert.deepEqual(alive(workers), [false, false]);
  faces.stop();
});

test('every photo starts the idle time anew', async () => {
  const { timers, workers, faces } = finder();
  await faces.load();
  for (let i = 0; i < 3; i += 1) {
    await timers.advance(IDLE_MS - 10);
    assert.equal((await faces.find({ url: 'qvapp://local/p.jpg' })).facesJson, '[0]');
  }
  await timers.advance(IDLE_MS - 10);
  assert.deepEqual(alive(workers), [true]);
  await timers.advance(10);
  assert.deepEqual(alive(workers), [false]);
  faces.stop();
});

test('photos still waiting or being worked on keep the worker, however long they take', async () => {
  const { timers, workers, faces } = finder();
  await faces.load();
  workers.holdPhotos = true;
  const first = faces.find({ url: 'qvapp://local/a.jpg' });
  const second = faces.find({ url: 'qvapp://local/b.jpg' });
  await timers.advance(IDLE_MS * 3);
  assert.deepEqual(alive(workers), [true]);
  workers.made[0].held.shift()();
  assert.equal((await first).outcome, 'ok');
  await timers.advance(IDLE_MS * 3);
  assert.deepEqual(alive(workers), [true], 'the second photo is still being worked on');
  await turns();
  workers.made[0].held.shift()();
  assert.equal((await second).outcome, 'ok');
  await timers.advance(IDLE_MS);
  assert.deepEqual(alive(workers), [false]);
  faces.stop();
});
