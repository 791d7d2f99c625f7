// The station's workflow without any DOM, as a list of stages sharing one context (station/): the
// session restored from the state files, photos taken in from the hot folder, prepared, published
// and printed on a schedule that survives lost connections, the photographer's review, and the
// status the page shows. The page's view listens to it.

import { decodeConfig, FILES } from './rules/state_files.js';
import { normalizeSettings } from './rules/settings.js';
import { readCapabilities } from './native/capabilities.js';
import { readLocalFile } from './native/local_file.js';
import { createContext } from './station/context.js';
import { createStatus } from './station/status.js';
import { createStateFiles, createRestore } from './station/restore.js';
import { createPrinting } from './station/printing.js';
import { createIntake, SCAN_INTERVAL_MS } from './station/intake.js';
import { createPairing } from './station/pairing.js';
import { createPreparing } from './station/preparing.js';
import { createPublishing } from './station/publishing.js';
import { createReview } from './station/review.js';
import { createSchedule } from './station/schedule.js';
import { createScreenShow } from './station/screen_show.js';

export { SCAN_INTERVAL_MS } from './station/intake.js';
export { INCOMPLETE_MAX_ATTEMPTS, INCOMPLETE_RETRY_MS } from './station/preparing.js';
export { PREPARING_AT_ONCE, READY_AHEAD } from './station/schedule.js';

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
  const ctx = createContext({ bridge, timers, now, random, win, scanIntervalMs, readFile });
  ctx.missingCommands = []; // commands the page needs that the station does not report
  const { status, counts } = createStatus(ctx);
  createStateFiles(ctx);
  const printing = createPrinting(ctx);
  const restoring = createRestore(ctx);
  createPairing(ctx);
  const intake = createIntake(ctx);
  const preparing = createPreparing(ctx);
  const publishing = createPublishing(ctx);
  const review = createReview(ctx);
  const screen = createScreenShow(ctx);
  ctx.screen = screen;
  const schedule = createSchedule(ctx, { prepare: preparing.prepare, sendUpload: publishing.sendUpload, finish: publishing.finish });

  // The work runs once the session is read back: the folder watched and scanned, photos prepared
  // and sent, prints printed.
  function run() {
    intake.watchFolder();
    intake.scheduleScan(0);
    schedule.pump();
    ctx.printQueue.kick();
  }

  async function start() {
    const st = await bridge.call('getSystemState');
    ctx.system = {
      machineId: String(st.machineId ?? ''),
      machineName: String(st.machineName ?? ''),
      printers: Array.isArray(st.printers) ? st.printers.filter((p) => typeof p === 'string') : [],
      defaultPrinter: typeof st.defaultPrinter === 'string' ? st.defaultPrinter : '',
      appSupportPath: String(st.appSupportPath ?? ''),
    };
    ctx.settings = decodeConfig(st.config);
    ctx.configStored = Boolean(st.config && typeof st.config === 'object' && 'version' in st.config);
    // A station without a command the page needs: the page says which, and takes no photos.
    ctx.capabilities = readCapabilities(st);
    ctx.missingCommands = ctx.capabilities.missing();
    if (ctx.missingCommands.length) {
      ctx.emit('status', status());
      return status();
    }
    const queued = await restoring.restore(st);
    review.restored(queued);
    ctx.started = true;
    if (ctx.settings.uploadOriginals) restoring.requeueUnsentOriginals();
    ctx.emit('reset', null);
    ctx.emit('status', status());
    run();
    screen.restore();
    return status();
  }

  async function saveSettings(next) {
    const before = ctx.settings;
    ctx.settings = normalizeSettings(next);
    if (ctx.settings.hotFolder !== before.hotFolder) ctx.settle.reset();
    await ctx.save(FILES.config);
    if (ctx.settings.uploadOriginals && !before.uploadOriginals) restoring.requeueUnsentOriginals();
    if (ctx.settings.approvalMode && !before.approvalMode) review.holdUnapprovedForReview();
    if (screen.isOpen()) {
      if (ctx.settings.screenMonitor !== before.screenMonitor) await screen.setOpen(true);
      else await screen.feed();
    }
    ctx.emit('status', status());
    run();
  }

  async function refreshPrinters() {
    const r = await bridge.call('refreshPrinters');
    if (r.ok) {
      ctx.system.printers = Array.isArray(r.printers) ? r.printers.filter((p) => typeof p === 'string') : [];
      ctx.system.defaultPrinter = typeof r.defaultPrinter === 'string' ? r.defaultPrinter : '';
      ctx.emit('status', status());
    }
    return ctx.system.printers;
  }

  return {
    start,
    saveSettings,
    refreshPrinters,
    addFiles: intake.addFiles,
    retry: review.retry,
    retryAllFailed: review.retryAllFailed,
    retryNow: schedule.retryNow,
    print: printing.print,
    setPaused: review.setPaused,
    approve: (qids) => review.decide(qids, 'approve'),
    reject: (qids) => review.decide(qids, 'reject'),
    restore: (qids) => review.decide(qids, 'restore'),
    retryPrints: printing.retryPrints,
    // The venue screen: open or close it, take a photo off it, what is on it.
    screen,
    printJobs: () => ctx.printQueue.jobs(),
    // Rows' thumbnails made by the station from a file (Blob or null), while it makes them.
    stationThumbnail: preparing.thumbnail,
    facesUnavailable: preparing.facesUnavailable,
    scanOnce: intake.scanOnce,
    pump: schedule.pump,
    stop() {
      ctx.stopped = true;
      ctx.printQueue.stop();
      ctx.persister.stop();
      intake.stop();
      schedule.stop();
    },
    on: ctx.on,
    items: () => ctx.items,
    item: ctx.get,
    settings: () => ctx.settings,
    configStored: () => ctx.configStored,
    system: () => ctx.system,
    // Whether the station handles `cmd` (a command the page can do without, such as "fetchGuestLink").
    hasCommand: (cmd) => Boolean(ctx.capabilities?.has(cmd)),
    status,
    counts,
    idle: () => ctx.preparing === 0 && ctx.inFlight.preview === 0 && ctx.inFlight.original === 0
      && ctx.persister.idle() && ctx.printQueue.idle(),
  };
}
