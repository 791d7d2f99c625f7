// Measurements for the benchmarks, on only when "config.json" says `"diagnostics": true`: the
// round trip of a trivial bridge request (a scan without a folder, answered at once by the
// dispatcher) twice a second, and how long each photo took to prepare. Written every few seconds
// to "diagnostics.json" in the storage root.

export function percentile(sorted, p) {
  if (!sorted.length) return 0;
  const idx = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[idx];
}

export function summarize(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const round = (v) => Math.round(v * 10) / 10;
  return {
    count: sorted.length,
    p50: round(percentile(sorted, 50)),
    p95: round(percentile(sorted, 95)),
    p99: round(percentile(sorted, 99)),
    max: round(sorted.length ? sorted[sorted.length - 1] : 0),
  };
}

export function startDiagnostics({ bridge, station, preparer = null, timers = globalThis, clock = () => performance.now(), pingMs = 500, writeMs = 5000 }) {
  const roundTrips = [];
  const prepares = [];
  let stopped = false;

  async function ping() {
    if (stopped) return;
    const t0 = clock();
    await bridge.call('scanHotFolder', { path: '' });
    roundTrips.push(clock() - t0);
    timers.setTimeout(ping, pingMs);
  }

  const off = station.on((kind, detail) => {
    if (kind === 'prepared' && detail.timings) prepares.push({ name: detail.name, ...detail.timings });
  });

  async function write() {
    if (stopped) return;
    await bridge.call('saveFileState', {
      file: 'diagnostics.json',
      data: {
        version: 1,
        writtenAt: Date.now(),
        roundTripMs: summarize(roundTrips),
        roundTripSamples: roundTrips.map((v) => Math.round(v * 10) / 10),
        prepareMs: prepares,
        counts: station.counts(),
        visibility: globalThis.document?.visibilityState ?? '',
        preparesInWorker: preparer ? await preparer.usesWorker() : null,
      },
    });
    timers.setTimeout(write, writeMs);
  }

  ping();
  timers.setTimeout(write, writeMs);
  return () => {
    stopped = true;
    off();
  };
}
