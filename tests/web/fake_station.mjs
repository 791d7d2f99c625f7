// Stands in for the native side and the web service so the page's workflow can run under node,
// where no WebKit, native bridge or upload session exists. It answers the bridge commands with
// the reply shapes the native side uses; the end-to-end test runs the same workflow against the
// real station and the reference service.

import { createBridge } from '../../web/js/native/bridge.js';
import { createStation } from '../../web/js/station.js';
import { withJournal } from '../../web/js/rules/state_files.js';

export function fakeTimers() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) {
      seq += 1;
      timers.set(seq, { at: now + Math.max(0, ms || 0), fn, seq });
      return seq;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending: () => timers.size,
    // Runs every timer due up to now + ms, in time order, letting promises settle in between.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        await turns();
        let next = null;
        for (const t of timers.values()) if (t.at <= end && (!next || t.at < next.at || (t.at === next.at && t.seq < next.seq))) next = t;
        if (!next) break;
        timers.delete(next.seq);
        now = next.at;
        next.fn();
      }
      now = end;
      await turns();
    },
  };
}

export async function turns(n = 40) {
  for (let i = 0; i < n; i += 1) await new Promise((r) => setImmediate(r));
}

const JPEG_TAIL = 'complete';
// The photo extensions the station's scan and folder events report, and the ones a request may add
// with `alsoExtensions`, as the native side reads them.
const PHOTO_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp'];
const EXTRA_EXTENSIONS = ['heic', 'heif'];
// "raw" in `alsoExtensions` adds the cameras' RAW extensions (docs/raw-photos.md).
const RAW_EXTENSIONS = ['cr2', 'cr3', 'nef', 'nrw', 'arw', 'srf', 'sr2', 'raf', 'orf', 'rw2', 'pef', 'dng', '3fr', 'iiq', 'x3f'];
const extensionOf = (name) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');
function reportedBy(alsoExtensions) {
  const list = Array.isArray(alsoExtensions) ? alsoExtensions : [];
  const extra = [...list.filter((e) => EXTRA_EXTENSIONS.includes(e)), ...(list.includes('raw') ? RAW_EXTENSIONS : [])];
  return (name) => PHOTO_EXTENSIONS.includes(extensionOf(name)) || extra.includes(extensionOf(name));
}
const DISK_FULL = Object.freeze({ ok: false, error: 'Disk dolu', diskFull: true });
// The reference service's answer to an upload without the event's station key (docs/web-service.md).
export const UNAUTHORIZED_ANSWER = '{"ok":false,"error":"Yetkisiz istasyon: servis anahtarını kontrol edin"}';
// An upload's station key as recorded: only when the request carried the member.
const keyOf = (m) => ('serviceKey' in m ? { serviceKey: m.serviceKey } : {});

// The size of every preview the fake station stores, as "preparePhoto" announces it and
// "findFaces" answers it.
export const FAKE_PREVIEW = Object.freeze({ width: 1600, height: 1067 });

// A face as the station's "findFaces" answers it (pixels of the upright preview): a box of `size` x
// 1.2 `size` at (x, y), 68 landmarks inside it, and a descriptor of 128 numbers made from `seed`.
export function fakeFace({ x, y, size, score = 0.9, seed = 1 }) {
  const height = size * 1.2;
  return {
    box: { x, y, width: size, height },
    score,
    landmarks: Array.from({ length: 68 }, (_, i) => [x + (size * ((i % 8) + 0.5)) / 8, y + (height * (Math.floor(i / 8) + 0.5)) / 9]),
    descriptor: Array.from({ length: 128 }, (_, i) => Math.round(Math.sin(seed * 31 + i) * 20000) / 100000),
  };
}

// The one face the fake station finds in a photo's preview unless a test sets others: placed and
// made from the photo's name, so that every photo has faces of its own.
export function stationFacesOf(name) {
  let seed = 0;
  for (const ch of name) seed = (seed * 31 + ch.charCodeAt(0)) % 9973;
  return [fakeFace({ x: 100 + (seed % 500), y: 80 + (seed % 300), size: 150 + (seed % 100), score: 0.95, seed })];
}

// The shipped station: it answers every command and reports them all in "getSystemState"'s
// `commands`. `without`: commands this station does not have (unknown to it, and not reported).
export function fakeNative({ without = [] } = {}) {
  const state = {
    watching: '', // the folder "watchHotFolder" asked for
    watchRequests: [], // the "watchHotFolder" requests themselves
    unwatchable: false, // "watchHotFolder" answers that the folder cannot be watched
    scanRequests: [], // the "scanHotFolder" requests that named a folder
    nativePrepares: [], // paths "preparePhoto" was asked for
    prepareRequests: [], // the "preparePhoto" requests themselves
    announcePreviews: true, // "previewFirst" announces the stored preview (false: a station that ignores it)
    thumbs: true, // "preparePhoto" answers the list's thumbnail too (`thumbB64`: "thumb:" + the photo's name)
    onPrepare: null, // called with each "preparePhoto" request before the file is read (e.g. to let it grow)
    holdPrepares: false, // "preparePhoto" replies wait in heldPrepares until released
    heldPrepares: [],
    thumbnailRequests: [], // paths "photoThumbnail" was asked for
    holdThumbnails: false, // "photoThumbnail" replies wait in heldThumbnails until released
    printFileRequests: [], // the "printPhotoFile" requests
    filesRead: [], // local files the page read through the station's local-file address
    faceRequests: [], // the "findFaces" requests' parameters, the empty question included
    // photo name -> what "findFaces" answers for its preview: a list of faces (pixels of FAKE_PREVIEW),
    // a whole reply (a failure), or 'never' (no reply at all). Absent: stationFacesOf(name).
    faceReplies: new Map(),
    faceModelsMissing: false, // "findFaces" cannot load its models: every photo is answered `facesUnavailable`
    heldThumbnails: [],
    files: new Map(), // state file name -> JSON text
    journals: new Map(), // journal file name -> its lines, as JSON texts
    written: [], // every write to the storage root: {file, bytes}
    diskFull: false, // every write to the storage root fails as on a full disk
    missingFolders: new Set(), // hot folders that are not there (a card reader pulled)
    hot: new Map(), // path -> {name, size, complete}
    blobs: new Map(), // blob path -> base64 text
    service: 'up', // 'up' | 'down' | 'error'
    stationKey: '', // the event's station key the service wants ('' : none); a wrong one is refused as the service refuses it
    serviceError: '{"ok":false,"error":"disk full"}',
    previews: [], // {localFilename, eventSlug, machineId, preview, slide}
    originals: [], // {photoId, localPath}
    prints: [],
    // The print system: its printers' state, and every job it took (its history, by job name).
    printers: { PDF: { state: 'idle', accepting: true, reason: '' }, Foto: { state: 'idle', accepting: true, reason: '' } },
    holdPrints: false,
    heldPrints: [],
    progressEvents: 0,
    nextPhotoId: 100,
    hold: false,
    held: [],
    inFlight: 0,
    maxInFlight: 0,
    dead: false,
    notices: [], // showNotification / withdrawNotification requests, in order
    diskFree: new Map(), // folder -> free bytes (default: plenty)
    autostart: false, // the session's autostart entry ("getAutostart", "setAutostart")
  };
  let bridge = null;

  const reply = (reqId, payload) => setImmediate(() => {
    if (!state.dead) bridge.handleReply(reqId, payload);
  });

  const read = (name, dflt) => {
    const text = state.files.get(name);
    if (text === undefined) return dflt;
    const v = JSON.parse(text);
    return v !== null && typeof v === 'object' ? v : dflt;
  };

  function upload(msg, work) {
    state.inFlight += 1;
    state.maxInFlight = Math.max(state.maxInFlight, state.inFlight);
    const run = () => {
      if (state.dead) return;
      state.inFlight -= 1;
      if (msg.uploadId) {
        state.progressEvents += 1;
        bridge.handleProgress(msg.uploadId, 50, 100);
      }
      if (state.service === 'down') {
        reply(msg.reqId, { ok: false, offline: true, error: 'Could not connect to server' });
        return;
      }
      reply(msg.reqId, work());
    };
    if (state.hold) state.held.push(run);
    else setImmediate(run);
  }

  const commands = {
    getSystemState: () => ({
      ok: true,
      commands: Object.keys(commands),
      machineId: 'TEST-MACHINE',
      machineName: 'Test (Linux)',
      printers: ['PDF', 'Foto'],
      defaultPrinter: 'PDF',
      appSupportPath: '/data/Quorvel',
      config: read('config.json', {}),
      offlineQueue: read('offline_queue.json', []),
      originalsMap: read('local_originals_map.json', {}),
      processedFiles: read('processed_files.json', {}),
    }),
    saveFileState: (m) => {
      if (state.diskFull) return DISK_FULL;
      const text = JSON.stringify(m.data, null, 2);
      state.files.set(m.file, text);
      state.written.push({ file: m.file, bytes: Buffer.byteLength(text) });
      return { ok: true };
    },
    appendStateJournal: (m) => {
      if (state.diskFull) return DISK_FULL;
      const lines = m.lines.map((l) => JSON.stringify(l));
      state.journals.set(m.file, [...(state.journals.get(m.file) ?? []), ...lines]);
      state.written.push({ file: m.file, bytes: lines.reduce((n, l) => n + Buffer.byteLength(l) + 1, 0) });
      return { ok: true };
    },
    readStateJournal: (m) => {
      const lines = state.journals.get(m.file) ?? [];
      return { ok: true, lines: lines.map((l) => JSON.parse(l)), skipped: 0, bytes: lines.reduce((n, l) => n + l.length + 1, 0) };
    },
    clearStateJournal: (m) => {
      state.journals.delete(m.file);
      return { ok: true };
    },
    hotFolderState: (m) => ({ ok: true, state: state.missingFolders.has(m.path) ? 'missing' : 'present' }),
    refreshPrinters: () => ({ ok: true, printers: ['PDF'], defaultPrinter: 'PDF' }),
    scanHotFolder: (m) => {
      if (m.path) state.scanRequests.push(m);
      if (state.missingFolders.has(m.path)) return { ok: true, files: [] };
      const reported = reportedBy(m.alsoExtensions);
      const files = [...state.hot.entries()]
        .filter(([p, f]) => p.startsWith(`${m.path}/`) && reported(f.name))
        .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
        .map(([path, f]) => ({ name: f.name, path, size: f.size, mtime: 1, sig: `${f.name}_${f.size}` }));
      return { ok: true, files };
    },
    saveQueueBlobs: (m) => {
      if (state.diskFull) return DISK_FULL;
      const previewFile = `/data/Quorvel/queue_blobs/${m.qid}_prev.jpg`;
      const slideFile = `/data/Quorvel/queue_blobs/${m.qid}_slide.jpg`;
      state.blobs.set(previewFile, m.previewB64);
      state.blobs.set(slideFile, m.slideB64);
      return { ok: true, previewFile, slideFile, previewBytes: 1, slideBytes: 1, totalPayloadBytes: 2 };
    },
    uploadStage1: (m) => {
      upload(m, () => {
        if (!state.blobs.has(m.previewFile) || !state.blobs.has(m.slideFile)) {
          return { ok: false, missingBlob: true, error: 'Önbellek dosyası okunamadı' };
        }
        if (state.service === 'error') return { ok: false, error: state.serviceError };
        if (state.stationKey && m.serviceKey !== state.stationKey) return { ok: false, error: UNAUTHORIZED_ANSWER };
        const preview = state.blobs.get(m.previewFile);
        state.blobs.delete(m.previewFile);
        state.blobs.delete(m.slideFile);
        // The same photo sent again (the same station, event and file name) keeps its id, as the
        // service's rule says (docs/web-service.md).
        const same = state.previews.find((p) => p.localFilename === m.localFilename && p.eventSlug === m.eventSlug && p.machineId === m.machineId);
        let photoId = same?.photoId;
        if (photoId === undefined) {
          state.nextPhotoId += 1;
          photoId = state.nextPhotoId;
        }
        state.previews.push({ localFilename: m.localFilename, eventSlug: m.eventSlug, machineId: m.machineId, facesJson: m.facesJson, preview, photoId, ...keyOf(m) });
        return { ok: true, photo_id: photoId, id: photoId, uploadedBytes: 10 };
      });
      return undefined;
    },
    uploadOriginalHighRes: (m) => {
      upload(m, () => {
        if (!state.hot.has(m.localPath)) return { ok: false, error: `Yerel orijinal dosya diskte bulunamadı: ${m.localPath}` };
        if (state.service === 'error') return { ok: false, error: 'Yükleme doğrulanamadı' };
        if (state.stationKey && m.serviceKey !== state.stationKey) return { ok: false, error: 'Yükleme doğrulanamadı' };
        state.originals.push({ photoId: m.photoId, localPath: m.localPath, ...keyOf(m) });
        return { ok: true, uploadedBytes: 10 };
      });
      return undefined;
    },
    printPhoto: (m) => {
      const run = () => {
        state.prints.push(m);
        reply(m.reqId, { ok: true });
      };
      if (state.holdPrints) state.heldPrints.push(run);
      else run();
      return undefined;
    },
    printerState: (m) => {
      const p = state.printers[m.printerName];
      const out = { ok: true, exists: Boolean(p), state: p?.state ?? '', accepting: p?.accepting ?? false, reason: p?.reason ?? '' };
      if (typeof m.jobName === 'string') out.jobFound = state.prints.some((j) => j.jobName === m.jobName);
      return out;
    },
    pickPhotos: () => ({ ok: false }),
    pickFolder: () => ({ ok: false }),
    createSampleHotFolder: () => ({ ok: true, path: '/home/t/Desktop/Quorvel_Canli_Cekim_Klasoru', copied: 3 }),
    openFolder: (m) => ({ ok: Boolean(m.path) }),
    openExternal: (m) => ({ ok: Boolean(m.url) }),
    showNotification: (m) => {
      state.notices.push({ cmd: 'show', id: m.id, title: m.title, body: m.body });
      return { ok: true, shown: true };
    },
    withdrawNotification: (m) => {
      state.notices.push({ cmd: 'withdraw', id: m.id });
      return { ok: true };
    },
    getAutostart: () => ({ ok: true, enabled: state.autostart }),
    setAutostart: (m) => {
      state.autostart = m.enabled === true;
      return { ok: true, enabled: state.autostart };
    },
    getDiskSpace: (m) => ({ ok: true, freeBytes: state.diskFree.get(m.path) ?? 200 * 1024 ** 3, totalBytes: 500 * 1024 ** 3 }),
  };
  {
    commands.watchHotFolder = (m) => {
      state.watchRequests.push(m);
      if (state.unwatchable) return { ok: true, watching: false };
      state.watching = m.path;
      return { ok: true, watching: Boolean(m.path) };
    };
    commands.preparePhoto = (m) => {
      if (typeof m.path !== 'string' || !m.path || typeof m.qid !== 'string' || !m.qid) return { ok: false, error: 'Eksik veri' };
      state.nativePrepares.push(m.path);
      state.prepareRequests.push(m);
      state.onPrepare?.(m);
      const f = state.hot.get(m.path);
      if (!f) return { ok: false, error: `Fotoğraf dosyası bulunamadı: ${m.path}` };
      if (!f.complete) return { ok: false, incomplete: true, error: 'Fotoğraf dosyası henüz tamamlanmadı' };
      if (state.diskFull) return DISK_FULL;
      const b64 = Buffer.from(`${f.name}:${f.size}:${JPEG_TAIL}`).toString('base64');
      const previewFile = `/data/Quorvel/queue_blobs/${m.qid}_prev.jpg`;
      const slideFile = `/data/Quorvel/queue_blobs/${m.qid}_slide.jpg`;
      state.blobs.set(previewFile, b64);
      if (m.previewFirst === true && state.announcePreviews) {
        bridge.handlePreviewStored({ qid: m.qid, previewFile, previewWidth: FAKE_PREVIEW.width, previewHeight: FAKE_PREVIEW.height });
      }
      state.blobs.set(slideFile, b64);
      const payload = { ok: true, previewFile, slideFile, previewBytes: 1, slideBytes: 1, totalPayloadBytes: 2, fileBytes: f.size };
      if (state.thumbs) payload.thumbB64 = Buffer.from(`thumb:${f.name}`).toString('base64');
      if (!state.holdPrepares) return payload;
      state.heldPrepares.push(() => reply(m.reqId, payload));
      return undefined;
    };
  }

  {
    commands.photoThumbnail = (m) => {
      if (typeof m.path !== 'string' || !m.path.startsWith('/')) return { ok: false, error: 'Eksik veri' };
      state.thumbnailRequests.push(m.path);
      const f = state.hot.get(m.path);
      if (!f) return { ok: false, error: `Fotoğraf dosyası bulunamadı: ${m.path}` };
      const payload = { ok: true, thumbB64: Buffer.from(`thumb:${f.name}`).toString('base64'), width: 160, height: 107 };
      if (!state.holdThumbnails) return payload;
      state.heldThumbnails.push(() => reply(m.reqId, payload));
      return undefined;
    };
    // Prints as "printPhoto" does, with the image the station would read or make: recorded in
    // `prints` with an `imageB64` naming it ("stored slide:", "slide made again:" or "original:"
    // and the photo's name).
    commands.printPhotoFile = (m) => {
      if (typeof m.path !== 'string' || !m.path.startsWith('/')) return { ok: false, error: 'Eksik veri' };
      state.printFileRequests.push(m);
      const f = state.hot.get(m.path);
      if (!f) return { ok: false, error: `Fotoğraf dosyası bulunamadı: ${m.path}`, imageError: true };
      let image = 'slide made again';
      if (m.source === 'original') image = 'original';
      else if (m.slideFile && state.blobs.has(m.slideFile)) image = 'stored slide';
      return commands.printPhoto({ ...m, imageB64: Buffer.from(`${image}:${f.name}`).toString('base64') });
    };
  }

  // "findFaces" answers what the test set for the photo whose stored preview is asked for, as set,
  // whatever `minScore` and `minSize` say: which faces count (face_rules.js) is the page's to decide.
  {
    const share = (v) => v === undefined || (typeof v === 'number' && v >= 0 && v <= 1);
    commands.findFaces = (m) => {
      const { reqId, cmd, ...params } = m;
      state.faceRequests.push(params);
      if (typeof m.path !== 'string' || !m.path.startsWith('/') || !share(m.minScore) || !share(m.minSize)) {
        return { ok: false, error: 'Eksik veri' };
      }
      if (state.faceModelsMissing) return { ok: false, error: 'Yüz modelleri yüklenemedi', facesUnavailable: true };
      const blob = state.blobs.get(m.path);
      if (blob === undefined) return { ok: false, error: `Fotoğraf dosyası bulunamadı: ${m.path}` };
      const name = Buffer.from(blob, 'base64').toString().split(':')[0];
      const set = state.faceReplies.get(name) ?? stationFacesOf(name);
      if (set === 'never') return undefined;
      return Array.isArray(set) ? { ok: true, version: 2, ...FAKE_PREVIEW, faces: set, ms: 30 } : set;
    };
  }

  for (const cmd of without) delete commands[cmd];

  function connect() {
    state.dead = false;
    bridge = createBridge({
      post: (msg) => {
        if (state.dead) return;
        const handler = commands[msg.cmd];
        if (!handler) {
          reply(msg.reqId, { ok: false, error: `Bilinmeyen komut: ${msg.cmd}` });
          return;
        }
        const payload = handler(msg);
        if (payload !== undefined) reply(msg.reqId, payload);
      },
    });
    return bridge;
  }

  return {
    state,
    connect,
    // The station process dies: replies still on their way are lost, uploads held never finish.
    kill() {
      state.dead = true;
      state.held = [];
      state.heldPrints = [];
      state.inFlight = 0;
    },
    release() {
      const runs = state.held;
      state.held = [];
      for (const r of runs) r();
    },
    addHotFile(name, size, { complete = true, folder = '/hot' } = {}) {
      state.hot.set(`${folder}/${name}`, { name, size, complete });
    },
    removeHotFile(name, folder = '/hot') {
      state.hot.delete(`${folder}/${name}`);
    },
    // The station's notification of a change in the watched folder, as its hook receives it.
    folderEvent(name, event, folder = '/hot') {
      if (state.watching !== folder || !reportedBy(state.watchRequests.at(-1)?.alsoExtensions)(name)) return;
      const f = state.hot.get(`${folder}/${name}`);
      const size = event === 'deleted' || !f ? 0 : f.size;
      bridge.handleHotFolderEvent({ name, path: `${folder}/${name}`, event, size, sig: size ? `${name}_${size}` : '' });
    },
    // A state file as the page reads it back: with its journal's lines applied, and its lists
    // (kept as JSON text inside the file) parsed.
    json: (name) => {
      let file = JSON.parse(state.files.get(name) ?? 'null');
      const journal = state.journals.get(name.replace(/\.json$/, '.journal'));
      if (journal?.length || (file && 'journalGeneration' in file)) {
        file = withJournal(name, file, (journal ?? []).map((l) => JSON.parse(l)));
      }
      for (const k of ['items', 'files', 'originals']) {
        if (typeof file?.[k] === 'string') file[k] = JSON.parse(file[k]);
      }
      return file;
    },
  };
}

// The page's station started on `native` with `config` as its stored config.json, its first
// timers run: what a test of the workflow starts from.
// The page's station started on `native` with `config` as its stored config.json (`keepStoredConfig`:
// only when none is stored yet, as after a restart; null: none written), its first timers run
// (`settle`): what a test of the workflow starts from. `now` maps the fake timers' clock to the
// station's; `win` is the page's window (the trial service's address).
export async function bootStation(native, config, {
  now = (t) => t, win = {}, keepStoredConfig = false, settle = true,
} = {}) {
  if (config && !(keepStoredConfig && native.state.files.has('config.json'))) {
    native.state.files.set('config.json', JSON.stringify(config));
  }
  const timers = fakeTimers();
  const bridge = native.connect();
  const station = createStation({ bridge, timers, now: () => now(timers.now()), random: () => 0, win, readFile: fakeReadFile(native) });
  await station.start();
  if (settle) await timers.advance(0);
  return { station, timers, bridge };
}

// The print logo's bytes as the station serves a local file: a text naming the file.
export function fakeReadFile(native) {
  return async (path) => {
    native.state.filesRead.push(path);
    return Buffer.from(`original:${path.split('/').pop()}`).toString('base64');
  };
}
