import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPersister } from '../../../web/js/station/persist.js';

function controlledSave() {
  const writes = [];
  const save = (file, data) => new Promise((resolve) => writes.push({ file, data, done: () => resolve({ ok: true }) }));
  return { writes, save };
}
const tick = () => new Promise((r) => setImmediate(r));

test('a request is written at once; requests during a write fold into one more write', async () => {
  const { writes, save } = controlledSave();
  const p = createPersister(save);
  let state = 1;
  p.register('offline_queue.json', () => ({ state }));
  const first = p.request('offline_queue.json');
  assert.equal(writes.length, 1);
  assert.deepEqual(writes[0].data, { state: 1 });
  state = 2;
  const second = p.request('offline_queue.json');
  state = 3;
  const third = p.request('offline_queue.json');
  assert.equal(writes.length, 1, 'one write at a time per file');
  let secondDone = false;
  second.then(() => { secondDone = true; });
  writes[0].done();
  await first;
  await tick();
  assert.equal(secondDone, false, 'the second request waits for a write that holds its change');
  assert.equal(writes.length, 2);
  assert.deepEqual(writes[1].data, { state: 3 }, 'the folded write takes the newest state');
  writes[1].done();
  await Promise.all([second, third]);
  assert.equal(writes.length, 2);
  assert.equal(p.idle(), true);
});

test('different files are written independently', async () => {
  const { writes, save } = controlledSave();
  const p = createPersister(save);
  p.register('a.json', () => ({ a: 1 }));
  p.register('b.json', () => ({ b: 1 }));
  const a = p.request('a.json');
  const b = p.request('b.json');
  assert.deepEqual(writes.map((w) => w.file), ['a.json', 'b.json']);
  writes[1].done();
  await b;
  assert.equal(p.idle(), false);
  writes[0].done();
  await a;
  assert.equal(p.idle(), true);
});

test('a refused or failed write is reported and does not block the next', async () => {
  const errors = [];
  let n = 0;
  const p = createPersister(async () => {
    n += 1;
    if (n === 1) throw new Error('bridge gone');
    if (n === 2) return { ok: false };
    return { ok: true };
  }, { onError: (file, reply) => errors.push([file, reply]), timers: { setTimeout: () => 0, clearTimeout() {} } });
  p.register('config.json', () => ({}));
  await p.request('config.json');
  await p.request('config.json');
  await p.request('config.json');
  assert.deepEqual(errors, [['config.json', { ok: false, error: 'bridge gone' }], ['config.json', { ok: false }]]);
  assert.equal(p.failing(), false);
  assert.throws(() => p.request('other.json'), /no producer/);
});
