// What the station's stages share: the session's list of photos and the ways to change it, the
// settings and the station's identity, the state files' writer, and the events the view listens
// to. Each stage adds the few functions the others call (`pump`, `status`, ...).

import { applyEvent, canApply } from '../rules/queue.js';
import { createSettleTracker } from '../rules/settle.js';
import { normalizeSettings, uploadTarget } from '../rules/settings.js';
import { pairKeyOf } from '../rules/raw_pairs.js';
import { createStorageWatch } from './storage_watch.js';

export function createContext({ bridge, timers, now, random, win, scanIntervalMs, readFile }) {
  const listeners = new Set();
  const byQid = new Map();

  const ctx = {
    bridge, timers, now, random, win, scanIntervalMs, readFile,
    items: [], // the session's list, oldest first, finished photos included
    sessionKeys: new Map(), // file key -> qid
    pathIndex: new Map(), // file path -> qid of the newest item for it
    pairIndex: new Map(), // a RAW's or JPEG's folder and base name -> qid of the newest item for it (raw_pairs.js)
    processed: new Map(),
    originals: new Map(),
    settings: normalizeSettings({}),
    system: { machineId: '', machineName: '', printers: [], defaultPrinter: '', appSupportPath: '' },
    started: false,
    configStored: false,
    stopped: false,
    preparing: 0, // photos in preparing now
    inFlight: { preview: 0, original: 0 }, // uploads on their way, by stage
    settle: createSettleTracker({ now }),
    // A full disk or a vanished hot folder: what the page shows about them, and when to try again.
    storage: createStorageWatch({ now, onChange: () => ctx.emit('status', ctx.status()) }),

    emit(kind, detail) {
      for (const fn of listeners) fn(kind, detail);
    },
    on(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },

    get(qid) {
      return byQid.get(qid)?.item;
    },
    put(item) {
      const idx = byQid.get(item.qid)?.index;
      if (idx === undefined) {
        byQid.set(item.qid, { index: ctx.items.length, item });
        ctx.items.push(item);
      } else {
        ctx.items[idx] = item;
        byQid.get(item.qid).item = item;
      }
      ctx.sessionKeys.set(item.key, item.qid);
      if (item.rawKey) ctx.sessionKeys.set(item.rawKey, item.qid);
      ctx.pathIndex.set(item.path, item.qid);
      const pairKey = pairKeyOf(item.path);
      if (pairKey) ctx.pairIndex.set(pairKey, item.qid);
      return item;
    },
    // A photo's next state, when `event` may happen to it now; the view hears of it.
    move(qid, event, data) {
      const item = ctx.get(qid);
      if (!item || !canApply(item, event)) return null;
      const next = ctx.put(applyEvent(item, event, data));
      ctx.emit('item', next);
      return next;
    },

    // Where uploads go, with the station's identity.
    target() {
      const t = uploadTarget(ctx.settings, ctx.win);
      return { ...t, machineId: ctx.system.machineId };
    },
    inHotFolder: (item) => Boolean(ctx.settings.hotFolder) && item.path.startsWith(`${ctx.settings.hotFolder}/`),
  };
  return ctx;
}
