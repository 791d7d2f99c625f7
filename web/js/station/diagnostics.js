// Measurements for the benchmarks, on only when "config.json" says `"diagnostics": true`: the
// round trip of a trivial bridge request (a scan without a folder, answered at once by the
// dispatcher) twice a second, how late its timer fired (the page's thread was busy), how long
// each photo took to prepare, and when each photo reached each state. Written every few seconds
// to "diagnostics.json" in the storage root, the measurements as JSON text in its `detail`.

// The states whose first arrival is kept per photo, as wall-clock milliseconds.
const TIMELINE_STATES = ['waiting', 'preparing', 'ready', 'uploading', 'uploaded', 'done', 'failed'];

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

export function startDiagnostics({
  bridge, station, timers = globalThis, clock = () => performance.now(), wallClock = () => Date.now(),
  pingMs = 500, writeMs = 5000, firstRowShown = () => 0, extra = () => ({}),
}) {
  const roundTrips = [];
  const roundTripAt = [];
  const timerLate = [];
  const prepares = [];
  // Face steps: counts and times only (no face data is ever written here).
  const faceRuns = [];
  const faceOutcomes = { ok: 0, failed: 0, timeout: 0, unavailable: 0 };
  const timeline = new Map(); // qid -> {name, <state>: wall-clock ms of its first arrival}
  let stopped = false;
  let due = clock();

  async function ping() {
    if (stopped) return;
    const t0 = clock();
    timerLate.push(Math.max(0, t0 - due));
    const at = wallClock();
    await bridge.call('scanHotFolder', { path: '' });
    roundTrips.push(clock() - t0);
    roundTripAt.push(at);
    due = clock() + pingMs;
    timers.setTimeout(ping, pingMs);
  }

  // Every change of what the page says about the disk and the hot folder, with its time.
  const storageLog = [];
  let lastStorage = '';
  const off = station.on((kind, detail) => {
    if (kind === 'status' && detail?.storage) {
      const text = JSON.stringify([detail.storage.problem, detail.storage.hotFolderMissing]);
      if (text !== lastStorage) {
        lastStorage = text;
        storageLog.push({ at: wallClock(), problem: detail.storage.problem, hotFolderMissing: detail.storage.hotFolderMissing });
      }
    }
    if (kind === 'prepared' && detail.timings) prepares.push({ name: detail.name, ...detail.timings });
    if (kind === 'faces') {
      faceRuns.push({ name: detail.name, outcome: detail.outcome, ms: detail.ms, count: detail.count });
      faceOutcomes[detail.outcome] = (faceOutcomes[detail.outcome] ?? 0) + 1;
    }
    if (kind === 'item' && TIMELINE_STATES.includes(detail.state)) {
      let t = timeline.get(detail.qid);
      if (!t) {
        t = { name: detail.name };
        timeline.set(detail.qid, t);
      }
      t[detail.state] ??= wallClock();
    }
  });

  async function write() {
    if (stopped) return;
    const writtenAt = Date.now();
    const detail = {
      writtenAt,
      roundTripMs: summarize(roundTrips),
      roundTripSamples: roundTrips.map((v) => Math.round(v * 10) / 10),
      roundTripAt: [...roundTripAt],
      timerLateMs: summarize(timerLate),
      timerLateSamples: timerLate.map((v) => Math.round(v)),
      prepareMs: prepares,
      facesMs: summarize(faceRuns.filter((r) => r.outcome === 'ok').map((r) => r.ms)),
      faceRuns,
      faceOutcomes: { ...faceOutcomes },
      facesUnavailable: station.facesUnavailable?.() ?? '',
      timeline: Object.fromEntries(timeline),
      counts: station.counts(),
      pageStartedAt: Math.round(globalThis.performance?.timeOrigin ?? 0),
      firstRowShownAt: firstRowShown(),
      storageLog,
      visibility: globalThis.document?.visibilityState ?? '',
      ...extra(),
    };
    // The samples go as one JSON text: posting thousands of numbers as separate values held the
    // page's thread for up to 130 ms per write late in a long run, and the writes showed up in the
    // very round trips they record.
    await bridge.call('saveFileState', {
      file: 'diagnostics.json',
      data: { version: 2, writtenAt, detail: JSON.stringify(detail) },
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
