// What the page shows about the station: the counters, the web service's reach, what is missing
// from the settings or the station, the disk and the hot folder, pause, review and printing.

import { counterOf } from '../rules/queue.js';
import { publishingNotice } from '../rules/control.js';
import { missingCommandsNotice } from '../native/capabilities.js';

export function createStatus(ctx) {
  function counts() {
    const c = { waiting: 0, uploading: 0, done: 0, failed: 0 };
    for (const i of ctx.items) {
      const k = counterOf(i.state);
      if (k in c) c[k] += 1;
    }
    return c;
  }

  function controlStatus() {
    let review = 0;
    let rejected = 0;
    for (const i of ctx.items) {
      if (i.state === 'review') review += 1;
      else if (i.state === 'rejected') rejected += 1;
    }
    const { settings, printQueue } = ctx;
    return {
      paused: settings.publishingPaused,
      pausedNotice: publishingNotice(settings, { restoredPaused: ctx.restoredPaused() }),
      review,
      rejected,
      print: settings.autoPrint || printQueue.jobs().length ? printQueue.status() : null,
    };
  }

  function status() {
    const t = ctx.target();
    const { net, settings } = ctx;
    let problem = '';
    if (!t.apiUrl) problem = 'Web servisi adresi ayarlanmadı';
    else if (!t.eventSlug) problem = 'Etkinlik kodu ayarlanmadı';
    else if (!ctx.system.machineId) problem = 'İstasyon kimliği alınamadı';
    return {
      online: net.online,
      retryAt: net.online ? 0 : net.pausedUntil,
      netError: net.lastError,
      localService: t.local,
      apiUrl: t.apiUrl,
      eventSlug: t.eventSlug,
      problem,
      hotFolder: settings.hotFolder,
      scanError: ctx.scanError(),
      missingCommands: missingCommandsNotice(ctx.missingCommands),
      storage: ctx.storage.status(),
      counts: counts(),
      control: controlStatus(),
    };
  }

  ctx.status = status;
  return { status, counts };
}
