// Taking photos in: files the photographer adds, and the hot folder, found by the station's scans
// and its notifications of changes ("scanHotFolder", "watchHotFolder"), each file taken once it has
// settled; HEIC/HEIF photos only with their setting on. A photo's file that is rewritten before it
// is published is followed, not taken twice; a hot folder that went away (a card pulled) is waited
// for.

import { newItem } from '../rules/queue.js';
import { fileKey } from '../rules/settle.js';
import { HEIC_EXTENSIONS, isHeicName } from '../rules/image_rules.js';
import { FILES } from '../rules/state_files.js';

export const SCAN_INTERVAL_MS = 2000;

export function createIntake(ctx) {
  const { bridge, timers, now, settle, storage } = ctx;
  let scanTimer = null;
  let scanAt = 0;
  let scanning = false;
  let lastScanError = '';
  const watch = { folder: '', heic: false, watching: false, asking: false };

  // The file of a photo not yet published has another size than when it was taken: it was still
  // being written. The item follows the file instead of a second item being made.
  function followResizedFile(qid, size) {
    const item = ctx.get(qid);
    const key = fileKey({ path: item.path, name: item.name, size });
    if (ctx.sessionKeys.get(item.key) === qid) ctx.sessionKeys.delete(item.key);
    if (item.state === 'preparing') {
      ctx.put({ ...item, size, key });
    } else {
      ctx.move(qid, 'fileChanged', { size, key });
    }
  }

  function unpublishedItemAt(path) {
    const item = ctx.get(ctx.pathIndex.get(path));
    return item && ['waiting', 'preparing', 'ready', 'review'].includes(item.state) ? item : null;
  }

  const known = (f) => ctx.processed.has(fileKey(f)) || ctx.sessionKeys.has(fileKey(f));

  // entries: {path, name, size} or hot-folder entries. Returns how many joined and how many were known.
  async function addFiles(entries, source) {
    let added = 0;
    let knownCount = 0;
    let changed = false;
    for (const e of entries) {
      if (!e || typeof e.path !== 'string') continue;
      if (known(e)) {
        knownCount += 1;
        continue;
      }
      const same = source === 'hot' ? unpublishedItemAt(e.path) : null;
      if (same) {
        followResizedFile(same.qid, e.size);
        knownCount += 1;
        changed = true;
        continue;
      }
      const item = ctx.put(newItem({ path: e.path, name: e.name, size: e.size, key: fileKey(e), source }, now()));
      ctx.emit('item', item);
      added += 1;
    }
    if (added || changed) {
      await ctx.save(FILES.queue);
      ctx.emit('status', ctx.status());
      ctx.pump();
    }
    return { added, known: knownCount };
  }

  function scheduleScan(delay) {
    if (ctx.stopped || !ctx.started) return;
    if (scanTimer !== null) timers.clearTimeout(scanTimer);
    scanAt = now() + delay;
    scanTimer = timers.setTimeout(() => {
      scanTimer = null;
      scanOnce().finally(() => {
        // A photo announced by the station is confirmed by the first scan its settle time allows.
        const due = settle.nextDue();
        scheduleScan(due === null ? ctx.scanIntervalMs : Math.min(ctx.scanIntervalMs, Math.max(0, due - now())));
        if (!watch.watching) watchFolder();
      });
    }, delay);
  }

  // HEIC/HEIF photos are taken only with the setting on: the scan and the folder's events then
  // report them too (`alsoExtensions`); without the setting both are asked exactly as documented.
  const takesHeic = () => ctx.settings.heicPhotos;
  const withHeic = (params, on) => (on ? { ...params, alsoExtensions: [...HEIC_EXTENSIONS] } : params);

  // The station's notifications for the hot folder ("watchHotFolder"); without them (a folder that
  // cannot be watched) the scans alone find the photos.
  async function watchFolder() {
    const folder = ctx.settings.hotFolder;
    const withHeicPhotos = Boolean(folder) && takesHeic();
    if (watch.asking) return;
    if (folder === watch.folder && withHeicPhotos === watch.heic && (watch.watching || !folder)) return;
    Object.assign(watch, { folder, heic: withHeicPhotos, watching: false, asking: true });
    try {
      const r = await bridge.call('watchHotFolder', withHeic({ path: folder }, withHeicPhotos));
      watch.watching = Boolean(r.ok && r.watching);
    } finally {
      watch.asking = false;
    }
    // The settings changed meanwhile.
    if (ctx.settings.hotFolder !== watch.folder || (Boolean(watch.folder) && takesHeic()) !== watch.heic) watchFolder();
  }

  bridge.onHotFolderEvent((event) => {
    if (!watch.watching || event.path !== `${watch.folder.replace(/\/+$/, '')}/${event.name}`) return;
    const whole = settle.announce(event);
    if (whole) {
      // Known whole: taken now, as a scan would list it.
      if (!takesHeic() && isHeicName(whole.name)) return;
      if (!known(whole)) addFiles([whole], 'hot').catch(() => {});
      return;
    }
    const due = settle.nextDue();
    if (due !== null && !scanning && (scanTimer === null || scanAt > due)) scheduleScan(Math.max(0, due - now()));
  });

  async function scanOnce() {
    const folder = ctx.settings.hotFolder;
    if (!folder || scanning) return;
    scanning = true;
    try {
      const r = await bridge.call('scanHotFolder', withHeic({ path: folder }, takesHeic()));
      if (folder !== ctx.settings.hotFolder) return;
      const files = Array.isArray(r.files) ? r.files : [];
      // An empty answer may be a folder that is gone (a card reader pulled, a share unmounted):
      // then nothing is taken or forgotten, and the next scans look again until it is back.
      let missing = false;
      if (!files.length) {
        const seen = await bridge.call('hotFolderState', { path: folder });
        if (folder !== ctx.settings.hotFolder) return;
        missing = seen.ok === true && seen.state !== 'present';
      }
      const wasMissing = storage.folderMissing(folder);
      storage.folderSeen(folder, missing);
      if (missing) return;
      // Back: the photos that waited for it go on (those its events brought in meanwhile too).
      if (wasMissing) ctx.pump();
      let settled = settle.observe(files);
      // Turned off while this scan was on its way: its HEIC/HEIF photos are not taken.
      if (!takesHeic()) settled = settled.filter((f) => !isHeicName(f.name));
      const fresh = settled.filter((f) => !known(f));
      lastScanError = '';
      if (fresh.length) await addFiles(fresh, 'hot');
    } catch (err) {
      lastScanError = String(err?.message ?? err);
    } finally {
      scanning = false;
    }
  }

  // A photo's file could not be read: is the whole hot folder gone (a card pulled mid-way)? Then
  // the photo waits for it instead of failing.
  async function hotFolderGone(item) {
    if (!ctx.inHotFolder(item)) return false;
    const folder = ctx.settings.hotFolder;
    const seen = await bridge.call('hotFolderState', { path: folder }).catch(() => null);
    const missing = seen?.ok === true && seen.state !== 'present';
    if (missing) storage.folderSeen(folder, true);
    return missing;
  }

  ctx.followResizedFile = followResizedFile;
  ctx.hotFolderGone = hotFolderGone;
  ctx.scanError = () => lastScanError;
  return {
    addFiles,
    scanOnce,
    scheduleScan,
    watchFolder,
    stop() {
      if (scanTimer !== null) timers.clearTimeout(scanTimer);
    },
  };
}
