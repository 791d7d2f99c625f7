// Writes the state files, one write per file at a time. Requests that arrive while a write runs are
// folded into one more write, which takes the state at the moment it starts; the promise of a
// request settles once a write that includes its change was tried.
//
// A journaled file (the lists that grow with the event) is not written whole for every change: the
// entries that changed since the last write are appended to its journal as lines, and the file is
// written whole (its journal then starts a new generation) only when the part outside the entries
// changed, or when the journal has grown past the file's own size. So a change costs about its own
// size, however long the event has been. Line format: state_files.js.
//
// A write that fails (a full disk) keeps what it would have written: the file stays due and is
// tried again every `retryMs` until it goes through.

export const JOURNAL_MIN_BYTES = 256 * 1024;
export const RETRY_MS = 5000;

export function createPersister(save, {
  onError, onSaved, journal = null, timers = globalThis, retryMs = RETRY_MS, journalMinBytes = JOURNAL_MIN_BYTES,
} = {}) {
  const producers = new Map();
  const journaled = new Map(); // file -> { spec, disk }
  const slots = new Map();

  function slot(file) {
    let s = slots.get(file);
    if (!s) {
      s = { dirty: false, running: false, waiters: [], failing: false, retryTimer: null };
      slots.set(file, s);
    }
    return s;
  }

  // What is on disk for a journaled file: the generation, the entries as last written (value
  // identity and, once known, their text), the part outside the entries, and the byte counts.
  // A file that is not on disk yet (`written` false) gets no header: its first write is a whole one.
  function freshDisk(spec, { generation = 0, snapshotBytes = 0, journalBytes = 0, written: onDisk = true } = {}) {
    const written = new Map();
    for (const [k, v] of spec.entries()) written.set(k, { value: v, text: undefined });
    const header = onDisk ? JSON.stringify(spec.produce(false)) : null;
    return { generation, snapshotBytes, journalBytes, written, header };
  }

  async function writeWhole(file, spec, disk) {
    const generation = disk.generation + 1;
    const header = JSON.stringify(spec.produce(false));
    const current = [...spec.entries()];
    const data = { ...spec.produce(true), journalGeneration: generation };
    const reply = await save(file, data);
    if (!reply || reply.ok !== true) return reply;
    disk.generation = generation;
    disk.header = header;
    disk.snapshotBytes = JSON.stringify(data).length;
    disk.journalBytes = 0;
    disk.written = new Map(current.map(([k, v]) => [k, { value: v, text: undefined }]));
    // Lines of the older generation are passed over when read; emptying the journal only saves room.
    await journal.clear(spec.journal).catch(() => null);
    return reply;
  }

  async function writeChanges(file, spec, disk) {
    const header = JSON.stringify(spec.produce(false));
    if (header !== disk.header || disk.journalBytes > Math.max(journalMinBytes, disk.snapshotBytes)) {
      return writeWhole(file, spec, disk);
    }
    const lines = [];
    const updates = [];
    const seen = new Set();
    for (const [k, v] of spec.entries()) {
      seen.add(k);
      const w = disk.written.get(k);
      if (w && w.value === v) continue;
      const rec = spec.encodeEntry(v);
      const text = JSON.stringify(rec);
      updates.push([k, { value: v, text }]);
      if (!w || w.text !== text) lines.push({ g: disk.generation, k, v: rec });
    }
    for (const k of disk.written.keys()) {
      if (seen.has(k)) continue;
      updates.push([k, null]);
      lines.push({ g: disk.generation, k, d: 1 });
    }
    let reply = { ok: true };
    if (lines.length) reply = await journal.append(spec.journal, lines);
    if (!reply || reply.ok !== true) return reply;
    for (const [k, w] of updates) {
      if (w) disk.written.set(k, w);
      else disk.written.delete(k);
    }
    for (const line of lines) disk.journalBytes += JSON.stringify(line).length + 1;
    return reply;
  }

  async function writeOnce(file) {
    const j = journaled.get(file);
    if (!j) return save(file, producers.get(file)());
    // Not read at start: nothing on disk is known, so the first write is a whole one.
    if (!j.disk) j.disk = { generation: 0, snapshotBytes: 0, journalBytes: 0, written: new Map(), header: null };
    return writeChanges(file, j.spec, j.disk);
  }

  function retryLater(file, s) {
    if (s.retryTimer !== null) return;
    s.retryTimer = timers.setTimeout(() => {
      s.retryTimer = null;
      if (s.failing) request(file);
    }, retryMs);
  }

  async function drain(file, s) {
    s.running = true;
    while (s.dirty) {
      s.dirty = false;
      const waiters = s.waiters;
      s.waiters = [];
      let reply;
      try {
        reply = await writeOnce(file);
      } catch (err) {
        reply = { ok: false, error: String(err?.message ?? err) };
      }
      if (reply && reply.ok === true) {
        if (s.failing) {
          s.failing = false;
          onSaved?.(file);
        }
      } else {
        s.failing = true;
        onError?.(file, reply ?? { ok: false });
        retryLater(file, s);
      }
      for (const w of waiters) w();
    }
    s.running = false;
  }

  function request(file) {
    if (!producers.has(file) && !journaled.has(file)) throw new Error(`persist: no producer for ${file}`);
    const s = slot(file);
    s.dirty = true;
    const done = new Promise((resolve) => s.waiters.push(resolve));
    if (!s.running) drain(file, s);
    return done;
  }

  return {
    register(file, produce) {
      producers.set(file, produce);
    },
    // spec: { journal: the journal's file name, produce(all): the whole file (all false: with no
    // entries), entries(): the entries now as [key text, value], encodeEntry(value): an entry as
    // the file keeps it }. Values are compared by identity first: replace an entry, do not mutate it.
    registerJournaled(file, spec) {
      if (!journal) throw new Error('persist: journaled files need journal.append and journal.clear');
      journaled.set(file, { spec, disk: null });
    },
    // After reading a journaled file at start: its entries as they are on disk now (no write needed).
    // `stale`: keys still on disk that the page no longer keeps; the next write removes them.
    prime(file, baseline, stale = []) {
      const j = journaled.get(file);
      j.disk = freshDisk(j.spec, baseline);
      for (const k of stale) if (!j.disk.written.has(k)) j.disk.written.set(k, { value: undefined, text: undefined });
    },
    request,
    idle() {
      return [...slots.values()].every((s) => !s.running && !s.dirty);
    },
    failing() {
      return [...slots.values()].some((s) => s.failing);
    },
    stop() {
      for (const s of slots.values()) {
        if (s.retryTimer !== null) timers.clearTimeout(s.retryTimer);
        s.retryTimer = null;
        s.failing = false;
      }
    },
  };
}
