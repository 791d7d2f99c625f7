// Inner format of the four state files the page keeps through "saveFileState".
// Every file is an object with a `version`; readers also accept what an older page wrote
// (or the native defaults: [] for the queue, {} for the others). Formats: web/README.md.

import { normalizeSettings } from './settings.js';
import { restoreState } from './queue.js';
import { storedFacesJson } from './face_rules.js';

export const FILES = Object.freeze({
  config: 'config.json',
  queue: 'offline_queue.json',
  originals: 'local_originals_map.json',
  processed: 'processed_files.json',
});

export const STATE_VERSION = 3;

// The lists that grow with the session (queue, originals, processed files) are kept as JSON text
// inside their file, from version 2 on. Every write hands the whole file to the native side in one
// message: a single text is one copy, where thousands of small objects are walked one by one on the
// page's thread (with 500 photos queued that walk held the page for tens of milliseconds per write).
const packed = (value) => JSON.stringify(value);
function unpacked(value) {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');
const intOrNull = (v) => (Number.isInteger(v) ? v : null);

// config.json
export function encodeConfig(settings) {
  return { version: STATE_VERSION, ...normalizeSettings(settings) };
}
export function decodeConfig(raw) {
  return normalizeSettings(isObject(raw) ? raw : {});
}

// offline_queue.json: the unfinished items, in queue order.
const QUEUE_FIELDS = ['qid', 'key', 'path', 'name', 'size', 'source', 'state', 'previewFile', 'slideFile', 'facesJson',
  'photoId', 'error', 'failedStage', 'addedAt', 'prepareAttempts', 'approvedAt', 'rejectedAt', 'rawPath', 'rawKey', 'localFilename', 'autoPrinted'];

// One unfinished item as the queue file (and its journal) keep it.
export function encodeQueueItem(item) {
  const rec = {};
  for (const k of QUEUE_FIELDS) {
    if (item[k] !== undefined && item[k] !== null && item[k] !== '') rec[k] = item[k];
  }
  rec.state = restoreState(item.state);
  return rec;
}

// The queue file also holds the print jobs not printed yet (`prints`, JSON text like `items`), so
// that a photo's publishing and its print job are written in one file, at once.
export function encodeQueue(items, prints = []) {
  const out = [];
  for (const item of items) {
    if (item.state !== 'done') out.push(encodeQueueItem(item));
  }
  const file = { version: STATE_VERSION, items: packed(out) };
  if (prints.length) file.prints = packed(prints.map(encodePrintJob));
  return file;
}

export function decodeQueue(raw) {
  const inner = isObject(raw) ? unpacked(raw.items) : undefined;
  const list = Array.isArray(raw) ? raw : Array.isArray(inner) ? inner : [];
  const seen = new Set();
  const items = [];
  for (const r of list) {
    if (!isObject(r) || !str(r.qid) || !str(r.path) || seen.has(r.qid)) continue;
    seen.add(r.qid);
    const name = str(r.name) || r.path.split('/').pop();
    const size = Number.isInteger(r.size) ? r.size : 0;
    items.push({
      qid: r.qid,
      key: str(r.key) || `${r.path}|${name}_${size}`,
      path: r.path,
      name,
      size,
      source: r.source === 'manual' ? 'manual' : 'hot',
      state: restoreState(str(r.state) || 'waiting'),
      previewFile: str(r.previewFile),
      slideFile: str(r.slideFile),
      facesJson: storedFacesJson(r.facesJson) ?? '',
      photoId: intOrNull(r.photoId),
      error: str(r.error),
      failedStage: str(r.failedStage),
      addedAt: Number.isFinite(r.addedAt) ? r.addedAt : 0,
      prepareAttempts: Number.isInteger(r.prepareAttempts) ? r.prepareAttempts : 0,
      approvedAt: Number.isFinite(r.approvedAt) ? r.approvedAt : 0,
      rejectedAt: Number.isFinite(r.rejectedAt) ? r.rejectedAt : 0,
      // A photo shot as RAW + JPEG (raw_pairs.js): its RAW, and the name it carries at the service.
      ...(str(r.rawPath) && str(r.rawKey) ? { rawPath: r.rawPath, rawKey: r.rawKey } : {}),
      ...(str(r.localFilename) ? { localFilename: r.localFilename } : {}),
      // Its automatic print job was made: it is not printed automatically again.
      ...(r.autoPrinted === true ? { autoPrinted: true } : {}),
    });
  }
  return items;
}

const PRINT_FIELDS = ['id', 'qid', 'name', 'path', 'slideFile', 'state', 'addedAt', 'error'];
function encodePrintJob(job) {
  const rec = {};
  for (const k of PRINT_FIELDS) if (job[k] !== undefined && job[k] !== null && job[k] !== '') rec[k] = job[k];
  return rec;
}

// The print jobs of the queue file, in order. A job that was being sent when the station stopped
// stays `sending`: whether its page reached the printer is asked before it is printed again.
export function decodePrintJobs(raw) {
  const inner = isObject(raw) ? unpacked(raw.prints) : undefined;
  const jobs = [];
  const seen = new Set();
  for (const r of Array.isArray(inner) ? inner : []) {
    if (!isObject(r) || !str(r.id) || !str(r.path) || seen.has(r.id)) continue;
    seen.add(r.id);
    jobs.push({
      id: r.id,
      qid: str(r.qid),
      name: str(r.name) || r.path.split('/').pop(),
      path: r.path,
      slideFile: str(r.slideFile),
      state: r.state === 'sending' || r.state === 'failed' ? r.state : 'queued',
      addedAt: Number.isFinite(r.addedAt) ? r.addedAt : 0,
      error: str(r.error),
    });
  }
  return jobs;
}

// local_originals_map.json: photo id -> the original's local path, and whether it reached the service.
export const encodeOriginal = (entry) => ({ path: entry.path, sent: Boolean(entry.sent) });
export function encodeOriginals(map) {
  const originals = {};
  for (const [photoId, entry] of map) originals[String(photoId)] = encodeOriginal(entry);
  return { version: STATE_VERSION, originals: packed(originals) };
}
export function decodeOriginals(raw) {
  const map = new Map();
  if (!isObject(raw)) return map;
  // Entries under `originals` (version 2: as JSON text); a bare object of photo id -> path is read too.
  const inner = unpacked(raw.originals);
  const src = isObject(inner) ? inner : raw;
  for (const [k, v] of Object.entries(src)) {
    const id = Number(k);
    if (!Number.isInteger(id) || k === 'version') continue;
    if (typeof v === 'string') map.set(id, { path: v, sent: false });
    else if (isObject(v) && str(v.path)) map.set(id, { path: v.path, sent: v.sent === true });
  }
  return map;
}

// processed_files.json: files that reached the service (by file key), never taken again.
export function encodeProcessedEntry(rec) {
  const out = { name: rec.name, path: rec.path, at: rec.at };
  if (rec.photoId !== null && rec.photoId !== undefined) out.photoId = rec.photoId;
  if (rec.localFilename) out.localFilename = rec.localFilename;
  if (rec.sameAs) out.sameAs = rec.sameAs;
  return out;
}
export function encodeProcessed(map) {
  const files = {};
  for (const [key, rec] of map) files[key] = encodeProcessedEntry(rec);
  return { version: STATE_VERSION, files: packed(files) };
}
export function decodeProcessed(raw) {
  const map = new Map();
  if (!isObject(raw)) return map;
  const inner = unpacked(raw.files);
  const src = isObject(inner) ? inner : {};
  for (const [key, v] of Object.entries(src)) {
    if (!isObject(v)) continue;
    const path = str(v.path) || key.split('|')[0];
    map.set(key, {
      name: str(v.name) || path.split('/').pop(),
      path,
      photoId: intOrNull(v.photoId),
      at: Number.isFinite(v.at) ? v.at : 0,
      // RAW + JPEG pairs: the name the photo carries at the service, and for a RAW the file key of
      // the photo it belongs to.
      ...(str(v.localFilename) ? { localFilename: v.localFilename } : {}),
      ...(str(v.sameAs) ? { sameAs: v.sameAs } : {}),
    });
  }
  return map;
}

// --- journals -----------------------------------------------------------------------------------
// The queue, the originals map and the processed files each have a journal beside them (the same
// name ending in ".journal"): a change to one entry is appended as one line instead of the whole
// file being written again. A line is {g, k, v} (entry k is now v, as the file holds it) or
// {g, k, d: 1} (entry k is gone). The file's `journalGeneration` (0 when absent) names the lines
// that follow it: lines of an older generation were written before the file was last written
// whole and are already in it.

export const journalName = (file) => file.replace(/\.json$/, '') + '.journal';

// Where each journaled file keeps its entries: the member, and how an entry is found in a list.
const COLLECTIONS = {
  [FILES.queue]: { member: 'items', list: true },
  [FILES.originals]: { member: 'originals', list: false },
  [FILES.processed]: { member: 'files', list: false },
};

// The file's raw value as the native side read it, with the journal's lines applied; decode it as
// before. A bare form (an older page's list or object) stays readable.
export function withJournal(file, raw, lines) {
  const { member, list } = COLLECTIONS[file];
  const generation = isObject(raw) && Number.isInteger(raw.journalGeneration) ? raw.journalGeneration : 0;
  const base = isObject(raw) ? { ...raw } : {};
  let inner = isObject(raw) ? unpacked(raw[member]) : undefined;
  if (list && Array.isArray(raw)) inner = raw;
  if (!list && isObject(raw) && !isObject(inner) && file === FILES.originals) {
    inner = Object.fromEntries(Object.entries(raw).filter(([k]) => k !== 'version' && k !== 'journalGeneration'));
  }
  const entries = new Map();
  if (list) {
    for (const r of Array.isArray(inner) ? inner : []) if (isObject(r) && str(r.qid)) entries.set(r.qid, r);
  } else {
    for (const [k, v] of Object.entries(isObject(inner) ? inner : {})) entries.set(k, v);
  }
  for (const line of Array.isArray(lines) ? lines : []) {
    if (!isObject(line) || typeof line.k !== 'string') continue;
    if ((Number.isInteger(line.g) ? line.g : 0) < generation) continue;
    if (line.d) entries.delete(line.k);
    else if (line.v !== undefined) entries.set(line.k, line.v);
  }
  base[member] = list ? [...entries.values()] : Object.fromEntries(entries);
  return base;
}

// What the page needs to know of a journaled file as it is on disk: its generation and roughly
// how many bytes writing it whole costs.
export function journalBaseline(file, raw) {
  const { member } = COLLECTIONS[file];
  const generation = isObject(raw) && Number.isInteger(raw.journalGeneration) ? raw.journalGeneration : 0;
  const packedText = isObject(raw) ? raw[member] : undefined;
  const snapshotBytes = typeof packedText === 'string' ? packedText.length : JSON.stringify(raw ?? null).length;
  // The native side answers a missing file with an empty default: the first write makes it whole.
  const written = isObject(raw) && 'version' in raw;
  return { generation, snapshotBytes, written };
}
