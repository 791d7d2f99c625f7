// Printing: a photo printed when the photographer asks, and automatic printing's queue of jobs
// (print_queue.js), both by the station from the photo's file ("printPhotoFile").

import { layoutParams } from '../rules/print_layout.js';
import { FILES } from '../rules/state_files.js';
import { printPhotoFile } from '../native/print.js';
import { autoPrintsNow, createPrintQueue } from './print_queue.js';

export function createPrinting(ctx) {
  const { bridge, timers, now } = ctx;
  const printQueue = createPrintQueue({
    bridge,
    layout: () => layoutParams(ctx.settings, ctx.readFile),
    settings: () => ctx.settings,
    system: () => ctx.system,
    persist: () => ctx.save(FILES.queue),
    timers,
    now,
    onChange: () => ctx.emit('status', ctx.status()),
  });
  ctx.printQueue = printQueue;

  // Automatic printing of the photo `item` on `event` ('published' or 'approved'), once per photo.
  // The caller writes the queue file, which holds the job and the photo's `autoPrinted`.
  ctx.autoPrint = (item, event) => {
    if (!autoPrintsNow(ctx.settings, event, item)) return;
    printQueue.add(item);
    const current = ctx.get(item.qid);
    if (current) ctx.put({ ...current, autoPrinted: true });
  };

  async function print(qid) {
    const item = ctx.get(qid);
    if (!item) return { ok: false, error: 'Fotoğraf bulunamadı' };
    const params = { silent: ctx.settings.silentPrint };
    if (ctx.settings.printer) params.printerName = ctx.settings.printer;
    return printPhotoFile(bridge, item, ctx.settings.printSource, params);
  }

  async function retryPrints() {
    if (printQueue.retryFailed()) await ctx.save(FILES.queue);
    printQueue.kick();
  }

  return { print, retryPrints };
}
