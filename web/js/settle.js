// Settle detection for the hot folder: a file is taken only when a scan reports the same
// signature (name and size) for its path as the scan before it, so a photo that is still
// being copied is not read half-written.

export function createSettleTracker() {
  let previous = new Map(); // path -> sig from the last scan

  // files: hot-folder entries {name, path, size, mtime, sig} of one scan.
  // Returns the entries whose sig did not change since the previous scan.
  function observe(files) {
    const current = new Map();
    const settled = [];
    for (const f of files) {
      if (!f || typeof f.path !== 'string' || typeof f.sig !== 'string') continue;
      current.set(f.path, f.sig);
      if (previous.get(f.path) === f.sig) settled.push(f);
    }
    previous = current;
    return settled;
  }

  return {
    observe,
    reset() {
      previous = new Map();
    },
  };
}

// Identity of a photo file across scans, drops, picks and restarts: its path and its signature.
export function fileKey(entry) {
  const sig = typeof entry.sig === 'string' ? entry.sig : `${entry.name}_${entry.size}`;
  return `${entry.path}|${sig}`;
}
