// Taking photos in: files the photographer adds, and the hot folder, found by the station's scans
// and its notifications of changes ("scanHotFolder", "watchHotFolder"), each file taken once it has
// settled; HEIC/HEIF and RAW photos only with their settings on, a RAW and its JPEG as one photo
// (pairing.js). A photo's file that is rewritten before it is published is followed, not taken
// twice; a hot folder that went away (a card pulled) is waited for.

import { newItem } from '../rules/queue.js';
import { fileKey } from '../rules/settle.js';
import { HEIC_EXTENSIONS, isHeicName } from '../rules/image_rules.js';
import { isRawName } from '../rules/raw_pairs.js';
import { FILES } from '../rules/state_files.js';

export const SCAN_INTERVAL_MS = 2000;

export function createIntake(ctx) {
  const { bridge, timers, now, settle, storage } = ctx;
  let scanTimer = null;
  let scanAt = 0;
  let scanning = false;
  let lastScanError = '';
  const watch = { folder: '', also: '', watching: false, asking: false };

  // The file of a photo not yet published has another size than when it was taken: it was still
  // being written. The item follows the file instead of a second item being made. `whole`: the
  // station announced the file complete at this size, so a wait for a file still being written
  // (preparing found it cut off) is over.
  function followResizedFile(qid, size, whole = false) {
    const item = ctx.get(qid);
    const key = fileKey({ path: item.path, name: item.name, size });
    if (ctx.sessionKeys.get(item.key) === qid) ctx.sessionKeys.delete(item.key);
    if (item.state === 'preparing') {
      ctx.put({ ...item, size, key });
    } else {
      const next = ctx.move(qid, 'fileChanged', { size, key });
      if (whole && next?.state === 'waiting' && next.notBefore) ctx.put({ ...next, notBefore: 0 });
    }
  }

  function unpublishedItemAt(path) {
    const item = ctx.get(ctx.pathIndex.get(path));
    // (A RAW's path may name the photo its JPEG took over: that photo's file is the JPEG.)
    return item && item.path === path && ['waiting', 'preparing', 'ready', 'review'].includes(item.state) ? item : null;
  }

  const known = (f) => ctx.processed.has(fileKey(f)) || ctx.sessionKeys.has(fileKey(f));

  // entries: {path, name, size} or hot-folder entries. Returns how many joined and how many were known.
  // `whole`: the station announced these files complete.
  async function addFiles(entries, source, { whole = false } = {}) {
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
        followResizedFile(same.qid, e.size, whole);
        knownCount += 1;
        changed = true;
        continue;
      }
      const paired = await ctx.pairing.take(e);
      if (paired !== 'alone') {
        knownCount += 1;
        changed ||= paired === 'joined';
        continue;
      }
      const item = ctx.put(ctx.pairing.newPhoto(newItem({ path: e.path, name: e.name, size: e.size, key: fileKey(e), source }, now())));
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

  // HEIC/HEIF and RAW photos are taken only with their settings on: the scan and the folder's
  // events then report them too (`alsoExtensions`, "raw" for the RAW extensions; the watch's also
  // sets what file-manager drops take); without either both are asked exactly as documented.
  const alsoExtensions = () => [...(ctx.settings.heicPhotos ? HEIC_EXTENSIONS : []), ...(ctx.settings.rawPhotos ? ['raw'] : [])];
  const withExtensions = (params, also) => (also.length ? { ...params, alsoExtensions: also } : params);
  const taken = (f) => (ctx.settings.heicPhotos || !isHeicName(f.name)) && (ctx.settings.rawPhotos || !isRawName(f.name));
  const watchedAlso = () => alsoExtensions().join(',');

  // The station's notifications for the hot folder ("watchHotFolder"); without them (a folder that
  // cannot be watched) the scans alone find the photos.
  async function watchFolder() {
    const folder = ctx.settings.hotFolder;
    const also = watchedAlso();
    if (watch.asking) return;
    if (folder === watch.folder && also === watch.also && (watch.watching || !folder)) return;
    Object.assign(watch, { folder, also, watching: false, asking: true });
    try {
      const r = await bridge.call('watchHotFolder', withExtensions({ path: folder }, also ? also.split(',') : []));
      watch.watching = Boolean(r.ok && r.watching);
    } finally {
      watch.asking = false;
    }
    // The settings changed meanwhile.
    if (ctx.settings.hotFolder !== watch.folder || watchedAlso() !== watch.also) watchFolder();
  }

  bridge.onHotFolderEvent((event) => {
    if (!watch.watching || event.path !== `${watch.folder.replace(/\/+$/, '')}/${event.name}`) return;
    const whole = settle.announce(event);
    if (whole) {
      // Known whole: taken now, as a scan would list it.
      if (!taken(whole)) return;
      if (!known(whole)) addFiles([whole], 'hot', { whole: true }).catch(() => {});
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
      const r = await bridge.call('scanHotFolder', withExtensions({ path: folder }, alsoExtensions()));
      if (folder !== ctx.settings.hotFolder) return;
      const files = Array.isArray(r.files) ? r.files : [];
      // An empty answer may be a folder that is gone (a card reader pulled, a share unmounted):
      // then nothing is taken or forgotten, and the next scans look again until it is back.
      if (!files.length) {
        const seen = await bridge.call('hotFolderState', { path: folder });
        if (folder !== ctx.settings.hotFolder) return;
        const missing = seen.ok === true && seen.state !== 'present';
        storage.folderSeen(folder, missing);
        if (missing) return;
      } else {
        // Back (a card put in again): the photos on it that waited for it may be prepared now,
        // among them any its events announced before this scan saw the folder.
        const wasMissing = storage.folderMissing(folder);
        storage.folderSeen(folder, false);
        if (wasMissing) ctx.pump();
      }
      let settled = settle.observe(files);
      // Turned off while this scan was on its way: its HEIC/HEIF or RAW photos are not taken.
      settled = settled.filter(taken);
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
