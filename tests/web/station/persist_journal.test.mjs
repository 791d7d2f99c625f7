import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPersister } from '../../../web/js/station/persist.js';
import { createStation, SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { FILES, decodeProcessed, decodeQueue, journalName, withJournal } from '../../../web/js/rules/state_files.js';
import { bootStation, fakeNative, fakeTimers } from '../fake_station.mjs';

const CONFIG = { version: 1, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: true, parallelUploads: 2 };
const noTimers = { setTimeout: () => 0, clearTimeout() {} };

// A journaled map on a fake disk: the whole file and its journal lines, as the native side keeps them.
function disk() {
  const d = { file: null, lines: [], wholeWrites: 0, fail: false };
  d.save = async (file, data) => {
    if (d.fail) return { ok: false, error: 'Disk dolu', diskFull: true };
    d.file = JSON.parse(JSON.stringify(data));
    d.wholeWrites += 1;
    return { ok: true };
  };
  d.journal = {
    append: async (file, lines) => {
      if (d.fail) return { ok: false, error: 'Disk dolu', diskFull: true };
      d.lines.push(...JSON.parse(JSON.stringify(lines)));
      return { ok: true };
    },
    clear: async () => {
      d.lines = [];
      return { ok: true };
    },
  };
  d.readBack = () => decodeProcessed(withJournal(FILES.processed, d.file, d.lines));
  return d;
}

function processedPersister(d, map, extra = {}) {
  const header = { note: 'a' };
  const p = createPersister(d.save, { journal: d.journal, timers: noTimers, ...extra });
  p.registerJournaled(FILES.processed, {
    journal: journalName(FILES.processed),
    produce: (all) => {
      const files = {};
      if (all) for (const [k, v] of map) files[k] = v;
      return { version: 3, note: header.note, files: JSON.stringify(files) };
    },
    entries: () => map.entries(),
    encodeEntry: (v) => v,
  });
  return { p, header };
}

const rec = (i, photoId = i) => ({ name: `P${i}.jpg`, path: `/hot/P${i}.jpg`, photoId, at: i });

test('a journaled file: changes go out as lines, the file is written whole only when it has to be', async () => {
  const d = disk();
  const map = new Map();
  const { p, header } = processedPersister(d, map);
  const steps = [
    { what: 'first write is whole (nothing on disk is known)', run: () => map.set('a', rec(1)), whole: 1, lines: 0 },
    { what: 'a new entry is one line', run: () => map.set('b', rec(2)), whole: 1, lines: 1 },
    { what: 'an entry replaced by an equal one writes nothing', run: () => map.set('b', rec(2)), whole: 1, lines: 1 },
    { what: 'a changed entry is one more line', run: () => map.set('a', rec(1, 99)), whole: 1, lines: 2 },
    { what: 'a removed entry is a removal line', run: () => map.delete('b'), whole: 1, lines: 3 },
    { what: 'a change outside the entries writes the file whole and starts a new journal', run: () => { header.note = 'b'; }, whole: 2, lines: 0 },
    { what: 'and lines go on after it', run: () => map.set('c', rec(3)), whole: 2, lines: 1 },
  ];
  for (const s of steps) {
    s.run();
    await p.request(FILES.processed);
    assert.equal(d.wholeWrites, s.whole, s.what);
    assert.equal(d.lines.length, s.lines, s.what);
    assert.deepEqual(d.readBack(), new Map([...map].map(([k, v]) => [k, { ...v }])), `${s.what}: read back as kept`);
  }
  assert.equal(d.file.journalGeneration, 2);
});

test('the journal is folded into the file once it outgrows it, and reads back the same', async () => {
  const d = disk();
  const map = new Map();
  const { p } = processedPersister(d, map, { journalMinBytes: 2000 });
  for (let i = 0; i < 200; i += 1) {
    map.set(`k${i}`, rec(i));
    if (i % 7 === 3) map.delete(`k${i - 2}`);
    await p.request(FILES.processed);
    assert.deepEqual(d.readBack(), map, `after change ${i}`);
  }
  assert.ok(d.wholeWrites > 1, 'folded at least once');
  assert.ok(JSON.stringify(d.lines).length < 2 * Math.max(2000, JSON.stringify(d.file).length), 'the journal stays bounded');
});

test('lines older than the file (a stop between writing it whole and emptying the journal) are passed over', () => {
  const file = { version: 3, journalGeneration: 4, files: JSON.stringify({ a: rec(1, 10) }) };
  const lines = [
    { g: 3, k: 'a', d: 1 }, // already in the file: the entry was removed, then added again
    { g: 3, k: 'old', v: rec(5) },
    { g: 4, k: 'b', v: rec(2) },
    { g: 4, k: 'a', v: rec(1, 11) },
    { k: 'no-generation', v: rec(6) }, // generation 0
  ];
  assert.deepEqual(decodeProcessed(withJournal(FILES.processed, file, lines)), new Map([['a', rec(1, 11)], ['b', rec(2)]]));
  // A file written before journals existed has generation 0, and every line counts.
  const older = { version: 2, files: JSON.stringify({ a: rec(1) }) };
  assert.deepEqual([...decodeProcessed(withJournal(FILES.processed, older, [{ k: 'b', v: rec(2) }])).keys()], ['a', 'b']);
  // The queue keeps its order: new items at the end, a changed one in its place, removed ones gone.
  const queue = { version: 3, items: JSON.stringify([{ qid: 'q1', path: '/p1' }, { qid: 'q2', path: '/p2' }]) };
  const merged = withJournal(FILES.queue, queue, [
    { k: 'q3', v: { qid: 'q3', path: '/p3' } }, { k: 'q1', v: { qid: 'q1', path: '/p1', state: 'ready' } }, { k: 'q2', d: 1 },
  ]);
  assert.deepEqual(decodeQueue(merged).map((q) => [q.qid, q.state]), [['q1', 'ready'], ['q3', 'waiting']]);
});

test('a write that fails keeps its changes and writes them once the disk takes them again', async () => {
  const d = disk();
  const map = new Map([['a', rec(1)]]);
  const timers = fakeTimers();
  const errors = [];
  const saved = [];
  const { p } = processedPersister(d, map, { timers, onError: (f, r) => errors.push(r.error), onSaved: (f) => saved.push(f) });
  await p.request(FILES.processed);
  d.fail = true;
  map.set('b', rec(2));
  await p.request(FILES.processed);
  map.set('c', rec(3));
  await p.request(FILES.processed);
  assert.deepEqual(errors, ['Disk dolu', 'Disk dolu']);
  assert.equal(p.failing(), true);
  assert.deepEqual([...d.readBack().keys()], ['a'], 'nothing half-written');
  d.fail = false;
  await timers.advance(5000);
  assert.equal(p.failing(), false);
  assert.deepEqual(saved, [FILES.processed]);
  assert.deepEqual(d.readBack(), map, 'everything written once there is room');
  p.stop();
});

const boot = (native) => bootStation(native, CONFIG, { keepStoredConfig: true, settle: false });

// A long event's processed files and originals, in the form an earlier page wrote them.
function seedLongEvent(native, count) {
  const files = {};
  const originals = {};
  for (let i = 0; i < count; i += 1) {
    const name = `OLD_${i}.JPG`;
    files[`/hot/${name}|${name}_9000`] = { name, path: `/hot/${name}`, photoId: 10000 + i, at: i };
    originals[String(10000 + i)] = { path: `/hot/${name}`, sent: true };
  }
  native.state.files.set('processed_files.json', JSON.stringify({ version: 2, files: JSON.stringify(files) }));
  native.state.files.set('local_originals_map.json', JSON.stringify({ version: 2, originals: JSON.stringify(originals) }));
}

async function bytesPerPhoto(processedBefore) {
  const native = fakeNative();
  seedLongEvent(native, processedBefore);
  const { station, timers } = await boot(native);
  const batch = Array.from({ length: 20 }, (_, i) => `NEW_${i}.JPG`);
  for (const n of batch) native.addHotFile(n, 9000);
  native.state.written = [];
  await timers.advance(SCAN_INTERVAL_MS * 30);
  assert.equal(native.state.previews.length, batch.length);
  const bytes = native.state.written.filter((w) => w.file !== 'config.json').reduce((n, w) => n + w.bytes, 0);
  station.stop();
  return { bytes: bytes / batch.length, native };
}

test('a photo costs the same bytes to record after 200 photos as after 4,000, and all of it reads back', async () => {
  const short = await bytesPerPhoto(200);
  const long = await bytesPerPhoto(4000);
  assert.ok(long.bytes < 1.5 * short.bytes, `bytes per photo: ${short.bytes} after 200, ${long.bytes} after 4000`);

  // The restarted station knows every photo, old and new, from the files and their journals.
  const { station } = await boot(long.native);
  assert.equal(station.counts().done, 4020);
  assert.equal(Object.keys(long.native.json('processed_files.json').files).length, 4020);
  assert.equal(Object.values(long.native.json('local_originals_map.json').originals).filter((o) => o.sent).length, 4020);
  station.stop();
});

test('restart after a kill: the journals bring back what the files alone do not know', async () => {
  const native = fakeNative();
  const first = ['A.JPG', 'B.JPG', 'C.JPG'];
  for (const n of first) native.addHotFile(n, 9000);
  let { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.equal(native.state.previews.length, 3);
  native.state.hold = true;
  native.addHotFile('D.JPG', 9000);
  await timers.advance(SCAN_INTERVAL_MS * 3);
  assert.ok(native.state.journals.get('processed_files.journal')?.length, 'published photos went to the journal');
  native.kill();
  station.stop();

  native.state.hold = false;
  ({ station, timers } = await boot(native));
  assert.equal(station.counts().done, 3, 'the three published before the kill are known');
  await timers.advance(SCAN_INTERVAL_MS * 10);
  assert.deepEqual(native.state.previews.map((p) => p.localFilename).sort(), ['A.JPG', 'B.JPG', 'C.JPG', 'D.JPG']);
  assert.equal(native.state.originals.length, 4);
  station.stop();
});

test('a state file that is not on disk yet is written whole at its first write, then journaled', async () => {
  const native = fakeNative();
  native.addHotFile('A.JPG', 9000);
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 10);
  for (const file of ['offline_queue.json', 'processed_files.json', 'local_originals_map.json']) {
    assert.ok(native.state.files.has(file), `${file} exists`);
    assert.equal(JSON.parse(native.state.files.get(file)).version, 3, file);
  }
  assert.ok(native.state.journals.get('processed_files.journal')?.length || native.state.journals.get('offline_queue.journal')?.length,
    'later changes went to the journals');
  station.stop();
});
