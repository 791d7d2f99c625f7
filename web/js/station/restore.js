// The state files: what is written where (config.json, and the queue, the originals' map and the
// processed files, each a file and the journal of lines it gathered since it was last written
// whole), and the session read back from them at start, mended where a sudden stop left them
// disagreeing.

import { newItem } from '../rules/queue.js';
import {
  FILES, decodeConfig, decodeOriginals, decodeProcessed, decodePrintJobs, decodeQueue,
  encodeConfig, encodeOriginal, encodeOriginals, encodeProcessed, encodeProcessedEntry, encodeQueue, encodeQueueItem,
  journalBaseline, journalName, withJournal,
} from '../rules/state_files.js';
import { createPersister } from './persist.js';

const JOURNALED = [FILES.queue, FILES.originals, FILES.processed];

// Sets `ctx.persister` and `ctx.save(file)` (written, or on its way, once the promise settles).
export function createStateFiles(ctx) {
  const { bridge, timers, storage } = ctx;
  const persister = createPersister((file, data) => bridge.call('saveFileState', { file, data }), {
    journal: {
      append: (file, lines) => bridge.call('appendStateJournal', { file, lines }),
      clear: (file) => bridge.call('clearStateJournal', { file }),
    },
    timers,
    onError: (file, reply) => storage.saveFailed(file, reply),
    onSaved: (file) => storage.saved(file),
  });
  persister.register(FILES.config, () => encodeConfig(ctx.settings));
  persister.registerJournaled(FILES.queue, {
    journal: journalName(FILES.queue),
    produce: (all) => encodeQueue(all ? ctx.items : [], ctx.printQueue.jobs()),
    * entries() {
      for (const i of ctx.items) if (i.state !== 'done') yield [i.qid, i];
    },
    encodeEntry: encodeQueueItem,
  });
  persister.registerJournaled(FILES.originals, {
    journal: journalName(FILES.originals),
    produce: (all) => encodeOriginals(all ? ctx.originals : new Map()),
    * entries() {
      for (const [id, entry] of ctx.originals) yield [String(id), entry];
    },
    encodeEntry: encodeOriginal,
  });
  persister.registerJournaled(FILES.processed, {
    journal: journalName(FILES.processed),
    produce: (all) => encodeProcessed(all ? ctx.processed : new Map()),
    entries: () => ctx.processed.entries(),
    encodeEntry: encodeProcessedEntry,
  });
  ctx.persister = persister;
  ctx.save = (file) => persister.request(file);
}

export function createRestore(ctx) {
  const { bridge, now, persister } = ctx;

  // Reads the session from "getSystemState"'s reply `st` and the journals. Returns the photos still
  // queued.
  async function restore(st) {
    // Each growing file with the lines its journal gathered since it was last written whole.
    const rawOf = { [FILES.queue]: st.offlineQueue, [FILES.originals]: st.originalsMap, [FILES.processed]: st.processedFiles };
    const journals = await Promise.all(JOURNALED.map((file) => bridge.call('readStateJournal', { file: journalName(file) })
      .catch(() => null)));
    const merged = {};
    JOURNALED.forEach((file, i) => {
      merged[file] = withJournal(file, rawOf[file], journals[i]?.ok ? journals[i].lines : []);
    });
    ctx.processed = decodeProcessed(merged[FILES.processed]);
    ctx.originals = decodeOriginals(merged[FILES.originals]);
    const decodedQueue = decodeQueue(merged[FILES.queue]);
    const queued = decodedQueue.filter((q) => !ctx.processed.has(q.key) || q.photoId !== null);
    const dropped = decodedQueue.filter((q) => !queued.includes(q)).map((q) => q.qid);
    // A RAW of a photo shot as RAW + JPEG is no row of its own: its photo's row holds it.
    const queuedKeys = new Set(queued.flatMap((q) => (q.rawKey ? [q.key, q.rawKey] : [q.key])));
    const rawOfPhoto = new Map();
    for (const [key, rec] of ctx.processed) if (rec.sameAs) rawOfPhoto.set(rec.sameAs, { rawPath: rec.path, rawKey: key });
    const done = [...ctx.processed.entries()]
      .filter(([key, rec]) => !queuedKeys.has(key) && !rec.sameAs)
      .sort((a, b) => a[1].at - b[1].at);
    for (const [key, rec] of done) {
      ctx.put({
        ...newItem({ path: rec.path, name: rec.name, size: 0, key, source: 'hot' }, rec.at),
        qid: `d-${key}`, state: 'done', photoId: rec.photoId, localFilename: rec.localFilename || '', ...rawOfPhoto.get(key),
      });
    }
    for (const q of queued) ctx.put({ ...q, progress: null });
    ctx.pairing.restored(queued);
    ctx.printQueue.restore(decodePrintJobs(st.offlineQueue));
    JOURNALED.forEach((file, i) => {
      const stale = file === FILES.queue ? dropped : [];
      persister.prime(file, { ...journalBaseline(file, rawOf[file]), journalBytes: journals[i]?.bytes ?? 0 }, stale);
    });
    if (dropped.length) ctx.save(FILES.queue);
    if (repairAfterStop(queued)) {
      ctx.save(FILES.processed);
      ctx.save(FILES.originals);
    }
    return queued;
  }

  // A photo published just before the station stopped may be known to one state file and not yet
  // to the others; whatever one of them knows is made known to all.
  function repairAfterStop(queued) {
    let changed = false;
    for (const q of queued) {
      if (q.photoId === null) continue;
      if (!ctx.processed.has(q.key)) {
        ctx.processed.set(q.key, { name: q.name, path: q.path, photoId: q.photoId, at: now(), localFilename: q.localFilename || '' });
        changed = true;
      }
      if (q.rawKey && !ctx.processed.has(q.rawKey)) changed = ctx.pairing.recordRaw(q) || changed;
    }
    for (const [, rec] of ctx.processed) {
      if (rec.photoId !== null && !ctx.originals.has(rec.photoId)) {
        ctx.originals.set(rec.photoId, { path: rec.path, sent: false });
        changed = true;
      }
    }
    return changed;
  }

  // Originals recorded as not sent (uploads of originals were off) go out once they are on again.
  function requeueUnsentOriginals() {
    let any = false;
    for (const item of ctx.items) {
      if (item.state !== 'done' || item.photoId === null) continue;
      const rec = ctx.originals.get(item.photoId);
      if (rec && !rec.sent) {
        ctx.move(item.qid, 'resendOriginal');
        any = true;
      }
    }
    if (any) ctx.save(FILES.queue);
  }

  return { restore, requeueUnsentOriginals };
}
