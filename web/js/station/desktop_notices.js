// Notices on the desktop for trouble the photographer should hear about while the window is behind
// another one: the web service unreachable for a minute, photos that failed, a disk nearly full.
// One notice per condition, raised once when it begins (again when what it says changes) and
// withdrawn when it clears. The native side shows a notice only while the window is not active
// ("showNotification", "withdrawNotification"); the free space comes from "getDiskSpace".

export const OFFLINE_NOTICE_AFTER_MS = 60_000;
export const CHECK_EVERY_MS = 5_000;
export const DISK_CHECK_EVERY_MS = 60_000;
// Nearly full below 1 GiB free (a few hundred photos' originals and previews); clear again only
// above 1.5 GiB, so that a disk hovering at the line does not raise the notice again and again.
export const DISK_LOW_BYTES = 1024 ** 3;
export const DISK_CLEAR_BYTES = 1.5 * 1024 ** 3;

const GB = 1024 ** 3;
const MB = 1024 ** 2;

export function sizeText(bytes) {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1).replace('.', ',')} GB`;
  return `${Math.max(0, Math.round(bytes / MB))} MB`;
}

// Which folders are low on space: path -> free bytes, with the line depending on whether the
// folder was low before (wasLow: Set of paths).
export function lowDisks(space, wasLow) {
  const low = new Map();
  for (const [path, free] of space) {
    if (!Number.isFinite(free)) continue;
    if (free < DISK_LOW_BYTES || (wasLow.has(path) && free < DISK_CLEAR_BYTES)) low.set(path, free);
  }
  return low;
}

// The notices that should be up now: id -> { title, body }.
//   status: the station's status(); offlineSince: when it was first seen offline (0: online);
//   low: lowDisks()'s result.
export function noticesFor({ status, offlineSince, now, low }) {
  const out = new Map();
  if (!status.online && offlineSince && now - offlineSince >= OFFLINE_NOTICE_AFTER_MS) {
    const minutes = Math.floor((now - offlineSince) / 60_000);
    out.set('offline', {
      title: 'Web servisine ulaşılamıyor',
      body: `Fotoğraflar ${minutes === 1 ? 'bir dakikadır' : `${minutes} dakikadır`} gönderilemiyor. `
        + 'İstasyon hazırlamayı sürdürüyor, bağlantı gelince hepsini gönderecek.',
    });
  }
  const failed = status.counts?.failed ?? 0;
  if (failed > 0) {
    out.set('failed', {
      title: failed === 1 ? 'Bir fotoğraf gönderilemedi' : `${failed} fotoğraf gönderilemedi`,
      body: 'Listede hatalı olarak duruyor: “Tekrar dene” ile yeniden gönderebilirsiniz.',
    });
  }
  if (low.size) {
    const parts = [...low].map(([path, free]) => `${path}: ${sizeText(free)} boş`);
    out.set('disk', {
      title: 'Disk dolmak üzere',
      body: `${parts.join(' · ')}. Yer açın: disk dolunca fotoğraflar kaydedilemez.`,
    });
  }
  return out;
}

// Keeps the desktop's notices in step with the station. `folders()` names the folders whose disks
// are watched (the storage root, the hot folder).
export function createDesktopNotices({ bridge, station, folders, timers = globalThis, now = Date.now }) {
  const shown = new Map(); // id -> the text last asked for
  let offlineSince = 0;
  let space = new Map(); // path -> free bytes
  let low = new Map();
  let lastDiskCheck = -Infinity;
  let timer = null;
  let stopped = false;
  let busy = false;

  async function checkDisks() {
    const next = new Map();
    for (const path of new Set(folders().filter(Boolean))) {
      const r = await bridge.call('getDiskSpace', { path });
      if (r.ok === true && Number.isFinite(r.freeBytes)) next.set(path, r.freeBytes);
    }
    space = next;
    low = lowDisks(space, new Set(low.keys()));
  }

  async function update() {
    if (busy || stopped) return;
    busy = true;
    try {
      const status = station.status();
      const t = now();
      if (status.online) offlineSince = 0;
      else if (!offlineSince) offlineSince = t;
      if (t - lastDiskCheck >= DISK_CHECK_EVERY_MS) {
        lastDiskCheck = t;
        await checkDisks();
      }
      const want = noticesFor({ status, offlineSince, now: t, low });
      for (const [id, notice] of want) {
        const key = `${notice.title}\n${notice.body}`;
        // The offline notice's minutes move on by themselves: it is not raised again for that.
        if (shown.has(id) && (id === 'offline' || shown.get(id) === key)) continue;
        shown.set(id, key);
        await bridge.call('showNotification', { id, ...notice });
      }
      for (const id of [...shown.keys()]) {
        if (want.has(id)) continue;
        shown.delete(id);
        await bridge.call('withdrawNotification', { id });
      }
    } finally {
      busy = false;
    }
  }

  function tick() {
    timer = null;
    update().finally(() => {
      if (!stopped) timer = timers.setTimeout(tick, CHECK_EVERY_MS);
    });
  }

  return {
    start() {
      stopped = false;
      if (timer === null) tick();
    },
    stop() {
      stopped = true;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
    update,
    shown: () => new Map(shown),
  };
}
