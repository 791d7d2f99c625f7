// Settle detection for the hot folder: a file is taken only when a scan reports the same
// signature (name and size) for its path as the scan before it, so a photo that is still
// being copied is not read half-written. A file the station announced as written and closed, or
// as moved into the folder, is taken sooner: by the first scan at least ANNOUNCED_SETTLE_MS after
// the announcement that still reports the announced signature; one the station says is whole
// ("complete") is taken at once.

export const ANNOUNCED_SETTLE_MS = 250;
// Files of this size or less are never photos (the scan leaves them out).
const SMALLEST_IGNORED_SIZE = 4096;

export function createSettleTracker({ now = () => Date.now(), announcedSettleMs = ANNOUNCED_SETTLE_MS } = {}) {
  let previous = new Map(); // path -> sig from the last scan
  let announced = new Map(); // path -> {sig, at} of a close or move not yet confirmed by a scan

  // event: a hot-folder event {name, path, event, size, sig[, mtime]} from the station. Returns the
  // file's entry {name, path, size, mtime, sig} when the station says the file is whole ("complete":
  // its writer closed it, or it was moved in): that file is taken at once. Otherwise null.
  function announce(event) {
    if (!event || typeof event.path !== 'string') return null;
    if (event.event === 'complete') {
      if (typeof event.name !== 'string' || typeof event.sig !== 'string' || !event.sig) return null;
      if (!Number.isInteger(event.size) || event.size <= SMALLEST_IGNORED_SIZE) return null;
      announced.delete(event.path);
      const mtime = Number.isInteger(event.mtime) ? event.mtime : 0;
      return { name: event.name, path: event.path, size: event.size, mtime, sig: event.sig };
    }
    if ((event.event === 'closed' || event.event === 'movedIn') && typeof event.sig === 'string' && event.sig) {
      announced.set(event.path, { sig: event.sig, at: now() });
    } else if (event.event === 'changed' || event.event === 'deleted') {
      // Written again (or gone) after its announcement: wait for the next close, or two scans.
      announced.delete(event.path);
    }
    return null;
  }

  // When the next scan can confirm an announced file (ms on the `now` clock); null when none waits.
  function nextDue() {
    let due = null;
    for (const a of announced.values()) if (due === null || a.at + announcedSettleMs < due) due = a.at + announcedSettleMs;
    return due;
  }

  // files: hot-folder entries {name, path, size, mtime, sig} of one scan.
  // Returns the entries whose sig did not change since the previous scan.
  function observe(files) {
    const current = new Map();
    const settled = [];
    const t = now();
    for (const f of files) {
      if (!f || typeof f.path !== 'string' || typeof f.sig !== 'string') continue;
      current.set(f.path, f.sig);
      const a = announced.get(f.path);
      if (previous.get(f.path) === f.sig) {
        settled.push(f);
        announced.delete(f.path);
      } else if (a && a.sig === f.sig && t - a.at >= announcedSettleMs) {
        settled.push(f);
        announced.delete(f.path);
      } else if (a && a.sig !== f.sig) {
        announced.delete(f.path); // it changed since it was announced: the two-scan rule decides
      }
    }
    // An announced file the scan does not list is gone, or too small to be a photo.
    for (const [path, a] of announced) if (!current.has(path) && t - a.at >= announcedSettleMs) announced.delete(path);
    previous = current;
    return settled;
  }

  return {
    observe,
    announce,
    nextDue,
    reset() {
      previous = new Map();
      announced = new Map();
    },
  };
}

// Identity of a photo file across scans, drops, picks and restarts: its path and its signature.
export function fileKey(entry) {
  const sig = typeof entry.sig === 'string' ? entry.sig : `${entry.name}_${entry.size}`;
  return `${entry.path}|${sig}`;
}
