// The station's workflow without any DOM: restore the session, watch the hot folder, prepare
// and upload every photo, survive lost connections and restarts. The page's view listens to it.

import { applyEvent, canApply, counterOf, newItem } from './queue.js';
import { createSettleTracker, fileKey } from './settle.js';
import { createNativePreparer } from './native/prepare.js';
import { createStationFaces } from './native/faces.js';
import { missingCommandsNotice, readCapabilities } from './native/capabilities.js';
import { readLocalFile } from './native/local_file.js';
import { retryDelayMs } from './retry.js';
import { normalizeSettings, uploadTarget } from './settings.js';
import { createPersister } from './persist.js';
import { afterPrepared, createApprovalClock, publishOrder, publishingNotice, uploadsAllowed } from './control.js';
import { createPrintQueue, printsOn } from './print_queue.js';
import { printPhotoFile } from './native/print.js';
import { NO_FACES, facesForUpload } from './face_rules.js';
import { isHeicName, HEIC_EXTENSIONS } from './image_rules.js';
import { layoutParams } from './print_layout.js';
import {
  FILES, decodeConfig, decodeOriginals, decodeProcessed, decodePrintJobs, decodeQueue,
  encodeConfig, encodeOriginal, encodeOriginals, encodeProcessed, encodeProcessedEntry, encodeQueue, encodeQueueItem,
  journalBaseline, journalName, withJournal,
} from './state_files.js';
import { createStorageWatch } from './storage_watch.js';

export const SCAN_INTERVAL_MS = 2000;
// A hot-folder file that still looks cut off is looked at again this often, this many times,
// before it is prepared as it is.
export const INCOMPLETE_RETRY_MS = 2000;
export const INCOMPLETE_MAX_ATTEMPTS = 30;
// Prepared photos kept ready ahead of the uploads while the service answers.
export const READY_AHEAD = 6;
// Two photos in preparing at once: the second one's file is read while the first one is worked on.
export const PREPARING_AT_ONCE = 2;

const photoIdOf = (reply) => {
  for (const k of ['photo_id', 'id', 'photoId']) {
    const n = Number(reply?.[k]);
    if (reply?.[k] !== undefined && reply?.[k] !== null && reply?.[k] !== '' && Number.isInteger(n)) return n;
  }
  return null;
};

export function createStation({
  bridge,
  timers = globalThis,
  now = () => Date.now(),
  random = Math.random,
  win = globalThis,
  scanIntervalMs = SCAN_INTERVAL_MS,
  // A file's bytes as base64 (the print logo), read through the station's local-file address.
  readFile = readLocalFile,
}) {
  const items = []; // the session's list, oldest first, finished photos included
  const byQid = new Map();
  const sessionKeys = new Map(); // file key -> qid
  const pathIndex = new Map(); // file path -> qid of the newest item for it
  const uploadToQid = new Map();
  const listeners = new Set();
  const settle = createSettleTracker({ now });
  const nativePreparer = createNativePreparer({ bridge });
  // Faces: found by the station in the stored preview ("findFaces").
  const faceFinder = createStationFaces({
    bridge, timers, clock: now, onUnavailable: (error) => emit('facesUnavailable', { error }),
  });
  let missingCommands = []; // commands the page needs that the station does not report
  let processed = new Map();
  let originals = new Map();
  let settings = normalizeSettings({});
  let system = { machineId: '', machineName: '', printers: [], defaultPrinter: '', appSupportPath: '' };
  let started = false;
  let configStored = false;
  let stopped = false;

  const net = { online: true, attempt: 0, pausedUntil: 0, timer: null, lastError: '' };
  let preparing = 0;
  let stage1InFlight = 0;
  let originalsInFlight = 0;
  let scanTimer = null;
  let scanAt = 0;
  const watch = { folder: '', heic: false, watching: false, asking: false };
  let scanning = false;
  let laterTimer = null;
  let lastScanError = '';
  let uploadSeq = 0;

  // A full disk or a vanished hot folder: what the page shows about them, and when to try again.
  const storage = createStorageWatch({ now, onChange: () => emit('status', status()) });
  const persister = createPersister((file, data) => bridge.call('saveFileState', { file, data }), {
    journal: {
      append: (file, lines) => bridge.call('appendStateJournal', { file, lines }),
      clear: (file) => bridge.call('clearStateJournal', { file }),
    },
    timers,
    onError: (file, reply) => storage.saveFailed(file, reply),
    onSaved: (file) => storage.saved(file),
  });
  persister.register(FILES.config, () => encodeConfig(settings));
  persister.registerJournaled(FILES.queue, {
    journal: journalName(FILES.queue),
    produce: (all) => encodeQueue(all ? items : [], printQueue.jobs()),
    * entries() {
      for (const i of items) if (i.state !== 'done') yield [i.qid, i];
    },
    encodeEntry: encodeQueueItem,
  });
  persister.registerJournaled(FILES.originals, {
    journal: journalName(FILES.originals),
    produce: (all) => encodeOriginals(all ? originals : new Map()),
    * entries() {
      for (const [id, entry] of originals) yield [String(id), entry];
    },
    encodeEntry: encodeOriginal,
  });
  persister.registerJournaled(FILES.processed, {
    journal: journalName(FILES.processed),
    produce: (all) => encodeProcessed(all ? processed : new Map()),
    entries: () => processed.entries(),
    encodeEntry: encodeProcessedEntry,
  });
  const JOURNALED = [FILES.queue, FILES.originals, FILES.processed];

  let restoredPaused = false;
  let approvalStamp = createApprovalClock(now);
  const printQueue = createPrintQueue({
    bridge,
    layout: () => layoutParams(settings, readFile),
    settings: () => settings,
    system: () => system,
    persist: () => persister.request(FILES.queue),
    timers,
    now,
    onChange: () => emit('status', status()),
  });

  function emit(kind, detail) {
    for (const fn of listeners) fn(kind, detail);
  }

  function put(item) {
    const idx = byQid.get(item.qid)?.index;
    if (idx === undefined) {
      const entry = { index: items.length, item };
      items.push(item);
      byQid.set(item.qid, entry);
    } else {
      items[idx] = item;
      byQid.get(item.qid).item = item;
    }
    sessionKeys.set(item.key, item.qid);
    pathIndex.set(item.path, item.qid);
    return item;
  }

  // The file of a photo not yet published has another size than when it was taken: it was still
  // being written. The item follows the file instead of a second item being made.
  function followResizedFile(qid, size) {
    const item = get(qid);
    const key = fileKey({ path: item.path, name: item.name, size });
    if (sessionKeys.get(item.key) === qid) sessionKeys.delete(item.key);
    if (item.state === 'preparing') {
      put({ ...item, size, key });
    } else {
      move(qid, 'fileChanged', { size, key });
    }
  }

  function unpublishedItemAt(path) {
    const item = get(pathIndex.get(path));
    return item && ['waiting', 'preparing', 'ready', 'review'].includes(item.state) ? item : null;
  }

  function get(qid) {
    return byQid.get(qid)?.item;
  }

  function move(qid, event, data) {
    const item = get(qid);
    if (!item || !canApply(item, event)) return null;
    const next = put(applyEvent(item, event, data));
    emit('item', next);
    return next;
  }

  function target() {
    const t = uploadTarget(settings, win);
    return { ...t, machineId: system.machineId };
  }

  // --- start and settings ---------------------------------------------------------------

  async function start() {
    const st = await bridge.call('getSystemState');
    system = {
      machineId: String(st.machineId ?? ''),
      machineName: String(st.machineName ?? ''),
      printers: Array.isArray(st.printers) ? st.printers.filter((p) => typeof p === 'string') : [],
      defaultPrinter: typeof st.defaultPrinter === 'string' ? st.defaultPrinter : '',
      appSupportPath: String(st.appSupportPath ?? ''),
    };
    settings = decodeConfig(st.config);
    configStored = Boolean(st.config && typeof st.config === 'object' && 'version' in st.config);
    // A station without a command the page needs: the page says which, and takes no photos.
    missingCommands = readCapabilities(st).missing();
    if (missingCommands.length) {
      emit('status', status());
      return status();
    }
    // Each growing file with the lines its journal gathered since it was last written whole.
    const rawOf = { [FILES.queue]: st.offlineQueue, [FILES.originals]: st.originalsMap, [FILES.processed]: st.processedFiles };
    const journals = await Promise.all(JOURNALED.map((file) => bridge.call('readStateJournal', { file: journalName(file) })
      .catch(() => null)));
    const merged = {};
    JOURNALED.forEach((file, i) => {
      merged[file] = withJournal(file, rawOf[file], journals[i]?.ok ? journals[i].lines : []);
    });
    processed = decodeProcessed(merged[FILES.processed]);
    originals = decodeOriginals(merged[FILES.originals]);
    const decodedQueue = decodeQueue(merged[FILES.queue]);
    const queued = decodedQueue.filter((q) => !processed.has(q.key) || q.photoId !== null);
    const dropped = decodedQueue.filter((q) => !queued.includes(q)).map((q) => q.qid);
    const queuedKeys = new Set(queued.map((q) => q.key));
    const done = [...processed.entries()]
      .filter(([key]) => !queuedKeys.has(key))
      .sort((a, b) => a[1].at - b[1].at);
    for (const [key, rec] of done) {
      put({ ...newItem({ path: rec.path, name: rec.name, size: 0, key, source: 'hot' }, rec.at), qid: `d-${key}`, state: 'done', photoId: rec.photoId });
    }
    for (const q of queued) put({ ...q, progress: null });
    printQueue.restore(decodePrintJobs(st.offlineQueue));
    JOURNALED.forEach((file, i) => {
      const stale = file === FILES.queue ? dropped : [];
      persister.prime(file, { ...journalBaseline(file, rawOf[file]), journalBytes: journals[i]?.bytes ?? 0 }, stale);
    });
    if (dropped.length) persister.request(FILES.queue);
    approvalStamp = createApprovalClock(now, queued);
    restoredPaused = settings.publishingPaused;
    if (repairAfterStop(queued)) {
      persister.request(FILES.processed);
      persister.request(FILES.originals);
    }
    started = true;
    if (settings.uploadOriginals) requeueUnsentOriginals();
    emit('reset', null);
    emit('status', status());
    watchFolder();
    scheduleScan(0);
    pump();
    printQueue.kick();
    return status();
  }

  // A photo published just before the station stopped may be known to one state file and not yet
  // to the others; whatever one of them knows is made known to all.
  function repairAfterStop(queued) {
    let changed = false;
    for (const q of queued) {
      if (q.photoId === null) continue;
      if (!processed.has(q.key)) {
        processed.set(q.key, { name: q.name, path: q.path, photoId: q.photoId, at: now() });
        changed = true;
      }
    }
    for (const [, rec] of processed) {
      if (rec.photoId !== null && !originals.has(rec.photoId)) {
        originals.set(rec.photoId, { path: rec.path, sent: false });
        changed = true;
      }
    }
    return changed;
  }

  async function saveSettings(next) {
    const before = settings;
    settings = normalizeSettings(next);
    if (settings.hotFolder !== before.hotFolder) settle.reset();
    await persister.request(FILES.config);
    if (settings.uploadOriginals && !before.uploadOriginals) requeueUnsentOriginals();
    if (settings.approvalMode && !before.approvalMode) holdUnapprovedForReview();
    emit('status', status());
    watchFolder();
    scheduleScan(0);
    pump();
    printQueue.kick();
  }

  // Originals recorded as not sent (uploads of originals were off) go out once they are on again.
  function requeueUnsentOriginals() {
    let any = false;
    for (const item of items) {
      if (item.state !== 'done' || item.photoId === null) continue;
      const rec = originals.get(item.photoId);
      if (rec && !rec.sent) {
        move(item.qid, 'resendOriginal');
        any = true;
      }
    }
    if (any) persister.request(FILES.queue);
  }

  async function refreshPrinters() {
    const r = await bridge.call('refreshPrinters');
    if (r.ok) {
      system.printers = Array.isArray(r.printers) ? r.printers.filter((p) => typeof p === 'string') : [];
      system.defaultPrinter = typeof r.defaultPrinter === 'string' ? r.defaultPrinter : '';
      emit('status', status());
    }
    return system.printers;
  }

  // --- taking files -----------------------------------------------------------------------

  // entries: {path, name, size} or hot-folder entries. Returns how many joined and how many were known.
  async function addFiles(entries, source) {
    let added = 0;
    let known = 0;
    let changed = false;
    for (const e of entries) {
      if (!e || typeof e.path !== 'string') continue;
      const key = fileKey(e);
      if (processed.has(key) || sessionKeys.has(key)) {
        known += 1;
        continue;
      }
      const same = source === 'hot' ? unpublishedItemAt(e.path) : null;
      if (same) {
        followResizedFile(same.qid, e.size);
        known += 1;
        changed = true;
        continue;
      }
      const item = put(newItem({ path: e.path, name: e.name, size: e.size, key, source }, now()));
      emit('item', item);
      added += 1;
    }
    if (added || changed) {
      await persister.request(FILES.queue);
      emit('status', status());
      pump();
    }
    return { added, known };
  }

  function scheduleScan(delay) {
    if (stopped || !started) return;
    if (scanTimer !== null) timers.clearTimeout(scanTimer);
    scanAt = now() + delay;
    scanTimer = timers.setTimeout(() => {
      scanTimer = null;
      scanOnce().finally(() => {
        // A photo announced by the station is confirmed by the first scan its settle time allows.
        const due = settle.nextDue();
        scheduleScan(due === null ? scanIntervalMs : Math.min(scanIntervalMs, Math.max(0, due - now())));
        if (!watch.watching) watchFolder();
      });
    }, delay);
  }

  // HEIC/HEIF photos are taken only with the setting on: the scan and the folder's events then
  // report them too (`alsoExtensions`); without the setting both are asked exactly as documented.
  const takesHeic = () => settings.heicPhotos;
  const withHeic = (params, on) => (on ? { ...params, alsoExtensions: [...HEIC_EXTENSIONS] } : params);

  // The station's notifications for the hot folder ("watchHotFolder"); without them (a folder that
  // cannot be watched) the scans alone find the photos.
  const wantedWatch = () => settings.hotFolder;
  async function watchFolder() {
    const folder = wantedWatch();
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
    if (wantedWatch() !== watch.folder || (Boolean(watch.folder) && takesHeic()) !== watch.heic) watchFolder();
  }

  bridge.onHotFolderEvent((event) => {
    if (!watch.watching || event.path !== `${watch.folder.replace(/\/+$/, '')}/${event.name}`) return;
    settle.announce(event);
    const due = settle.nextDue();
    if (due !== null && !scanning && (scanTimer === null || scanAt > due)) scheduleScan(Math.max(0, due - now()));
  });

  async function scanOnce() {
    const folder = settings.hotFolder;
    if (!folder || scanning) return;
    scanning = true;
    try {
      const r = await bridge.call('scanHotFolder', withHeic({ path: folder }, takesHeic()));
      if (folder !== settings.hotFolder) return;
      const files = Array.isArray(r.files) ? r.files : [];
      // An empty answer may be a folder that is gone (a card reader pulled, a share unmounted):
      // then nothing is taken or forgotten, and the next scans look again until it is back.
      if (!files.length) {
        const seen = await bridge.call('hotFolderState', { path: folder });
        if (folder !== settings.hotFolder) return;
        const missing = seen.ok === true && seen.state !== 'present';
        storage.folderSeen(folder, missing);
        if (missing) return;
      } else {
        storage.folderSeen(folder, false);
      }
      let settled = settle.observe(files);
      // Turned off while this scan was on its way: its HEIC/HEIF photos are not taken.
      if (!takesHeic()) settled = settled.filter((f) => !isHeicName(f.name));
      const fresh = settled.filter((f) => !processed.has(fileKey(f)) && !sessionKeys.has(fileKey(f)));
      lastScanError = '';
      if (fresh.length) await addFiles(fresh, 'hot');
    } catch (err) {
      lastScanError = String(err?.message ?? err);
    } finally {
      scanning = false;
    }
  }

  // --- the pump: starts whatever work may start now ----------------------------------------

  function pump() {
    if (!started || stopped) return;
    const t = target();
    const canUpload = Boolean(t.apiUrl && t.eventSlug && system.machineId);
    const waitingNet = !net.online && now() < net.pausedUntil;
    const limit = net.online ? settings.parallelUploads : 1; // one probe while offline
    const publishing = canUpload && uploadsAllowed(settings);
    let readyCount = 0;
    let nextLater = Infinity;

    for (const item of items) {
      if (item.state === 'ready') readyCount += 1;
    }

    // Preview images cannot be written (a full disk): preparing waits, and is tried again later.
    const holdUntil = storage.prepareHoldUntil();
    if (holdUntil > now()) nextLater = Math.min(nextLater, holdUntil);
    const folderGone = storage.folderMissing(settings.hotFolder);
    for (const item of items) {
      if (preparing >= PREPARING_AT_ONCE || holdUntil > now()) break;
      if (item.state !== 'waiting') continue;
      // A photo on the hot folder's card waits while the card is out, instead of failing.
      if (folderGone && inHotFolder(item)) continue;
      if (item.notBefore && item.notBefore > now()) {
        nextLater = Math.min(nextLater, item.notBefore);
        continue;
      }
      if (net.online && publishing && readyCount >= READY_AHEAD) break;
      prepare(item.qid);
    }

    if (publishing && !waitingNet) {
      for (const item of publishOrder(items)) {
        if (stage1InFlight + originalsInFlight >= limit) break;
        uploadStage1(item.qid, t);
      }
      const originalLimit = Math.max(1, limit - 1);
      for (const item of items) {
        if (stage1InFlight + originalsInFlight >= limit || originalsInFlight >= originalLimit) break;
        if (item.state !== 'uploaded') continue;
        if (!settings.uploadOriginals || item.photoId === null) finish(item.qid);
        else if (!(folderGone && inHotFolder(item))) uploadOriginal(item.qid, t);
      }
    }

    if (nextLater !== Infinity && laterTimer === null) {
      laterTimer = timers.setTimeout(() => {
        laterTimer = null;
        pump();
      }, Math.max(0, nextLater - now()));
    }
  }

  const inHotFolder = (item) => Boolean(settings.hotFolder) && item.path.startsWith(`${settings.hotFolder}/`);

  // A photo's file could not be read: is the whole hot folder gone (a card pulled mid-way)? Then
  // the photo waits for it instead of failing.
  async function hotFolderGone(item) {
    if (!inHotFolder(item)) return false;
    const folder = settings.hotFolder;
    const seen = await bridge.call('hotFolderState', { path: folder }).catch(() => null);
    const missing = seen?.ok === true && seen.state !== 'present';
    if (missing) storage.folderSeen(folder, true);
    return missing;
  }

  async function prepare(qid) {
    const item = move(qid, 'prepareStart');
    if (!item) return;
    preparing += 1;
    try {
      const requireComplete = item.source === 'hot' && item.prepareAttempts <= INCOMPLETE_MAX_ATTEMPTS;
      const wantFaces = settings.sendFaces;
      // Faces start on the preview the station stored while it still makes the slide.
      let early = null;
      const onPreview = (e) => { early ??= findFaces(qid, item.name, e.previewFile); };
      const r = await nativePreparer.prepare(item, wantFaces ? { onPreview } : {});
      const current = get(qid);
      const resized = current.source === 'hot' && Number.isInteger(r.bytes) && r.bytes !== current.size;
      if (resized) followResizedFile(qid, r.bytes);
      if (r.incomplete && !requireComplete && !resized) {
        // Still cut off after every wait: the station never publishes a half-grey photo.
        move(qid, 'prepareFailed', { error: r.error || 'Fotoğraf dosyası henüz tamamlanmadı' });
        await persister.request(FILES.queue);
        return;
      }
      if (r.incomplete || resized) {
        const later = move(qid, 'prepareLater');
        if (later) put({ ...later, notBefore: now() + INCOMPLETE_RETRY_MS });
        if (resized) await persister.request(FILES.queue);
        return;
      }
      if (!r.ok && r.diskFull) {
        // The station prepared the photo but had no room for its images: it waits in the queue
        // and is prepared again later.
        storage.blobsFailed(r);
        move(qid, 'prepareLater');
        return;
      }
      if (!r.ok && await hotFolderGone(item)) {
        move(qid, 'prepareLater');
        return;
      }
      if (!r.ok) {
        move(qid, 'prepareFailed', { error: r.error || 'Fotoğraf hazırlanamadı' });
        await persister.request(FILES.queue);
        return;
      }
      if (r.thumb) emit('thumb', { qid, blob: r.thumb });
      emit('prepared', { qid, name: item.name, timings: r.timings });
      storage.blobsSaved();
      const facesJson = wantFaces ? await (early ?? findFaces(qid, item.name, r.previewFile)) : '';
      let next = move(qid, 'prepared', { previewFile: r.previewFile, slideFile: r.slideFile, facesJson });
      if (next && afterPrepared(next, settings) === 'review') next = move(qid, 'holdForReview');
      if (next) put({ ...next, notBefore: 0 });
      await persister.request(FILES.queue);
    } catch (err) {
      move(qid, 'prepareFailed', { error: String(err?.message ?? err) });
    } finally {
      preparing -= 1;
      emit('status', status());
      pump();
    }
  }

  // The faces of a prepared photo as "facesJson"; a failure or a time-out gives "[]" (never an error).
  async function findFaces(qid, name, previewFile) {
    let f;
    try {
      f = await faceFinder.find({ previewFile });
    } catch (err) {
      f = { facesJson: NO_FACES, outcome: 'failed', ms: 0, count: 0 };
    }
    emit('faces', { qid, name, outcome: f.outcome, ms: f.ms, count: f.count });
    return f.facesJson;
  }

  function newUploadId(qid, stage) {
    uploadSeq += 1;
    return `${qid}:${stage}:${uploadSeq}`;
  }

  async function uploadStage1(qid, t) {
    const item = move(qid, 'uploadStart');
    if (!item) return;
    stage1InFlight += 1;
    const uploadId = newUploadId(qid, 'preview');
    uploadToQid.set(uploadId, qid);
    emit('status', status());
    let reply;
    try {
      reply = await bridge.call('uploadStage1', {
        apiUrl: t.apiUrl,
        eventSlug: t.eventSlug,
        machineId: t.machineId,
        previewFile: item.previewFile,
        slideFile: item.slideFile,
        facesJson: facesForUpload(item, settings),
        localFilename: item.name,
        uploadId,
      });
    } catch (err) {
      reply = { ok: false, error: String(err?.message ?? err) };
    }
    uploadToQid.delete(uploadId);
    stage1InFlight -= 1;
    try {
      if (reply.ok) {
        const photoId = photoIdOf(reply);
        markOnline();
        const up = move(qid, 'uploadOk', { photoId });
        // All three files are written at once; whichever of them a sudden stop leaves behind,
        // start() rebuilds the others from it (the queue item keeps the photo id).
        processed.set(up.key, { name: up.name, path: up.path, photoId, at: now() });
        if (photoId !== null) originals.set(photoId, { path: up.path, sent: false });
        if (printsOn(settings, 'published')) printQueue.add(item);
        await Promise.all([persister.request(FILES.queue), persister.request(FILES.processed), persister.request(FILES.originals)]);
        printQueue.kick();
      } else if (reply.offline) {
        move(qid, 'offline');
        markOffline(reply.error);
      } else if (reply.missingBlob) {
        move(qid, 'missingBlob');
        await persister.request(FILES.queue);
      } else {
        markOnline();
        move(qid, 'uploadFailed', { error: reply.error || 'Sunucu hatası' });
        await persister.request(FILES.queue);
      }
    } finally {
      emit('status', status());
      pump();
    }
  }

  async function uploadOriginal(qid, t) {
    const item = move(qid, 'originalStart');
    if (!item) return;
    originalsInFlight += 1;
    const uploadId = newUploadId(qid, 'original');
    uploadToQid.set(uploadId, qid);
    emit('status', status());
    let reply;
    try {
      reply = await bridge.call('uploadOriginalHighRes', {
        apiUrl: t.apiUrl,
        eventSlug: t.eventSlug,
        machineId: t.machineId,
        photoId: item.photoId,
        localPath: item.path,
        uploadId,
      });
    } catch (err) {
      reply = { ok: false, error: String(err?.message ?? err) };
    }
    uploadToQid.delete(uploadId);
    originalsInFlight -= 1;
    try {
      if (reply.ok) {
        markOnline();
        originals.set(item.photoId, { path: item.path, sent: true });
        move(qid, 'originalOk');
        await Promise.all([persister.request(FILES.originals), persister.request(FILES.queue)]);
      } else if (reply.offline) {
        move(qid, 'offline');
        markOffline(reply.error);
      } else if (await hotFolderGone(item)) {
        move(qid, 'offline'); // one step back, to be sent once the folder is back
      } else {
        move(qid, 'originalFailed', { error: reply.error || 'Yükleme doğrulanamadı' });
        await persister.request(FILES.queue);
      }
    } finally {
      emit('status', status());
      pump();
    }
  }

  // --- the photographer's control: pause, review, print jobs ---------------------------------

  async function setPaused(paused) {
    settings = { ...settings, publishingPaused: Boolean(paused) };
    restoredPaused = false;
    await persister.request(FILES.config);
    emit('status', status());
    pump();
  }

  // Photos already prepared but not approved wait for review once review is turned on.
  function holdUnapprovedForReview() {
    let any = false;
    for (const item of items) {
      if (item.state === 'ready' && !(item.approvedAt > 0) && move(item.qid, 'holdForReview')) any = true;
    }
    if (any) persister.request(FILES.queue);
  }

  // Approves, rejects or restores the photos given, in that order. Returns how many changed.
  async function decide(qids, event) {
    let changed = 0;
    for (const qid of qids) {
      const data = event === 'approve' ? { approvedAt: approvalStamp() } : { rejectedAt: now() };
      const item = move(qid, event, data);
      if (!item) continue;
      changed += 1;
      if (event === 'approve' && printsOn(settings, 'approved')) printQueue.add(item);
    }
    if (!changed) return 0;
    emit('status', status());
    pump();
    await persister.request(FILES.queue);
    printQueue.kick();
    return changed;
  }

  async function retryPrints() {
    if (printQueue.retryFailed()) await persister.request(FILES.queue);
    printQueue.kick();
  }

  function finish(qid) {
    if (move(qid, 'finish')) persister.request(FILES.queue);
  }

  function markOnline() {
    if (net.timer !== null) timers.clearTimeout(net.timer);
    const changed = !net.online;
    Object.assign(net, { online: true, attempt: 0, pausedUntil: 0, timer: null, lastError: '' });
    if (changed) emit('status', status());
  }

  function markOffline(error) {
    net.lastError = error || '';
    if (!net.online && now() < net.pausedUntil) return; // already waiting; other uploads failing with it
    const delay = retryDelayMs(net.attempt, random());
    net.attempt += 1;
    net.online = false;
    net.pausedUntil = now() + delay;
    if (net.timer !== null) timers.clearTimeout(net.timer);
    net.timer = timers.setTimeout(() => {
      net.timer = null;
      emit('status', status());
      pump();
    }, delay);
    emit('status', status());
  }

  // --- user actions ------------------------------------------------------------------------

  async function retry(qid) {
    const item = move(qid, 'retry');
    if (!item) return false;
    await persister.request(FILES.queue);
    emit('status', status());
    pump();
    return true;
  }

  async function retryAllFailed() {
    const failed = items.filter((i) => i.state === 'failed').map((i) => i.qid);
    for (const qid of failed) move(qid, 'retry');
    if (failed.length) {
      await persister.request(FILES.queue);
      emit('status', status());
      pump();
    }
    return failed.length;
  }

  // Tries the web service again now instead of waiting out the delay.
  function retryNow() {
    if (net.online) return;
    net.pausedUntil = 0;
    pump();
  }

  async function print(qid) {
    const item = get(qid);
    if (!item) return { ok: false, error: 'Fotoğraf bulunamadı' };
    const params = { silent: settings.silentPrint };
    if (settings.printer) params.printerName = settings.printer;
    return printPhotoFile(bridge, item, settings.printSource, params);
  }

  // --- events from the native side ---------------------------------------------------------

  bridge.onUploadProgress((uploadId, sent, total) => {
    const qid = uploadToQid.get(uploadId);
    const item = qid && get(qid);
    if (!item || !(total > 0)) return;
    const stage = item.state === 'sendingOriginal' ? 'original' : 'preview';
    const progress = { stage, sent: Math.min(sent, total), total };
    put({ ...item, progress });
    emit('progress', get(qid));
  });

  // --- reading ---------------------------------------------------------------------------

  function counts() {
    const c = { waiting: 0, uploading: 0, done: 0, failed: 0 };
    for (const i of items) {
      const k = counterOf(i.state);
      if (k in c) c[k] += 1;
    }
    return c;
  }

  function controlStatus() {
    let review = 0;
    let rejected = 0;
    for (const i of items) {
      if (i.state === 'review') review += 1;
      else if (i.state === 'rejected') rejected += 1;
    }
    return {
      paused: settings.publishingPaused,
      pausedNotice: publishingNotice(settings, { restoredPaused }),
      review,
      rejected,
      print: settings.autoPrint || printQueue.jobs().length ? printQueue.status() : null,
    };
  }

  function status() {
    const t = target();
    let problem = '';
    if (!t.apiUrl) problem = 'Web servisi adresi ayarlanmadı';
    else if (!t.eventSlug) problem = 'Etkinlik kodu ayarlanmadı';
    else if (!system.machineId) problem = 'İstasyon kimliği alınamadı';
    return {
      online: net.online,
      retryAt: net.online ? 0 : net.pausedUntil,
      netError: net.lastError,
      localService: t.local,
      apiUrl: t.apiUrl,
      eventSlug: t.eventSlug,
      problem,
      hotFolder: settings.hotFolder,
      scanError: lastScanError,
      missingCommands: missingCommandsNotice(missingCommands),
      storage: storage.status(),
      counts: counts(),
      control: controlStatus(),
    };
  }

  return {
    start,
    saveSettings,
    refreshPrinters,
    addFiles,
    retry,
    retryAllFailed,
    retryNow,
    print,
    setPaused,
    approve: (qids) => decide(qids, 'approve'),
    reject: (qids) => decide(qids, 'reject'),
    restore: (qids) => decide(qids, 'restore'),
    retryPrints,
    printJobs: () => printQueue.jobs(),
    // Rows' thumbnails made by the station from a file (Blob or null), while it makes them.
    stationThumbnail: (path, stillWanted) => nativePreparer.thumbnail(path, stillWanted),
    facesUnavailable: () => faceFinder.unavailable(),
    scanOnce,
    pump,
    stop() {
      stopped = true;
      printQueue.stop();
      persister.stop();
      for (const t of [scanTimer, laterTimer, net.timer]) if (t !== null) timers.clearTimeout(t);
    },
    on(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    items: () => items,
    item: get,
    settings: () => settings,
    configStored: () => configStored,
    system: () => system,
    status,
    counts,
    idle: () => preparing === 0 && stage1InFlight === 0 && originalsInFlight === 0 && persister.idle() && printQueue.idle(),
  };
}
