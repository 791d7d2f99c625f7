// Automatic printing ("Otomatik yazdır"): every published (or every approved) photo becomes a print
// job; jobs go to the printer one at a time, in the order they were made.
//
// A job is written into the queue file before it is sent, marked `sending`, and removed once the
// printer took it. A station stopped in between finds a `sending` job at start and asks the print
// system whether a job of that name exists: if so the page was printed and the job is done,
// otherwise it is printed (again). So a page is printed once, never twice and never not at all.
// A missing or stopped printer holds the jobs, with a status saying why, and is asked again.

import { printPhotoFile } from '../native/print.js';

export const PRINTER_RETRY_MS = 5000;
export const PRINT_FAILED_RETRY_MS = 10000;

// Name of the job at the print system: unique per job, found again after a restart.
export const printJobName = (job) => `Quorvel ${job.id}`;

export function newPrintJob(item, now) {
  return {
    id: `${item.qid}-${now.toString(36)}`,
    qid: item.qid,
    name: item.name,
    path: item.path,
    slideFile: item.slideFile || '',
    state: 'queued',
    addedAt: now,
    error: '',
  };
}

// Does this change of a photo make a print job? `event` is 'published' or 'approved'.
export function printsOn(settings, event) {
  return settings.autoPrint && settings.autoPrintWhen === event;
}

// Does this change of the photo `item` (as it stood then) make its print job? A photo is printed
// automatically once: not again when it is published again (its JPEG took its RAW's place), nor
// when it is approved again after its job was made (`autoPrinted`: its JPEG took the place of its
// approved RAW, which is then approved anew).
export function autoPrintsNow(settings, event, item) {
  return printsOn(settings, event) && item.photoId === null && !item.autoPrinted;
}

// The printer that jobs go to: the chosen one, else the system's default.
export const printerFor = (settings, system) => settings.printer || system.defaultPrinter || '';

// What holds the jobs back, in Turkish, or '' when the printer can take them.
export function printerProblem(printer, state) {
  if (!printer) return 'Yazıcı seçilmedi ve varsayılan yazıcı yok';
  if (!state || state.ok !== true) return `Yazıcının durumu alınamadı: ${printer}`;
  if (!state.exists) return `Yazıcı bulunamadı: ${printer}`;
  if (state.state === 'stopped' || state.accepting === false) {
    return `Yazıcı durdurulmuş: ${printer}${state.reason ? ` (${state.reason})` : ''}`;
  }
  return '';
}

// The runner. `persist()` writes the queue file (it holds the jobs) and settles after the write.
// The station prints each job from the photo's file ("printPhotoFile").
export function createPrintQueue({
  bridge, layout = async () => ({}), settings, system, persist,
  timers = globalThis, now = () => Date.now(), onChange = () => {},
}) {
  let jobs = [];
  let running = false;
  let stopped = false;
  let timer = null;
  let status = { problem: '', lastError: '', printed: 0 };

  const setStatus = (patch) => {
    status = { ...status, ...patch };
    onChange(status);
  };

  function later(ms) {
    if (stopped || timer !== null) return;
    timer = timers.setTimeout(() => {
      timer = null;
      kick();
    }, ms);
  }

  function remove(job) {
    jobs = jobs.filter((j) => j.id !== job.id);
  }

  function update(job, patch) {
    const next = { ...job, ...patch };
    jobs = jobs.map((j) => (j.id === job.id ? next : j));
    return next;
  }

  async function runOne(job, printer) {
    const state = await bridge.call('printerState', job.state === 'sending'
      ? { printerName: printer, jobName: printJobName(job) } : { printerName: printer });
    if (job.state === 'sending' && state.ok && state.jobFound === true) {
      remove(job); // reached the printer before the station stopped
      await persist();
      setStatus({ printed: status.printed + 1 });
      return true;
    }
    const problem = printerProblem(printer, state);
    if (problem) {
      setStatus({ problem });
      later(PRINTER_RETRY_MS);
      return false;
    }
    if (status.problem) setStatus({ problem: '' });
    const source = settings().printSource;
    let extra;
    // The photo cannot be read or drawn: the job is parked with the reason, the rest go on.
    const park = async (current, error) => {
      update(current, { state: 'failed', error });
      await persist();
      setStatus({ lastError: `${job.name}: ${error}` });
      return true;
    };
    try {
      extra = await layout(job);
    } catch (err) {
      return park(job, String(err?.message ?? err));
    }
    const sending = update(job, { state: 'sending', error: '' });
    await persist();
    const params = { ...extra, silent: true, printerName: printer, jobName: printJobName(sending) };
    let reply;
    try {
      reply = await printPhotoFile(bridge, sending, source, params);
    } catch (err) {
      reply = { ok: false, error: String(err?.message ?? err) };
    }
    // The station could not read or make the image: nothing went to the printer.
    if (!reply.ok && reply.imageError) return park(sending, reply.error || 'Baskı görseli oluşturulamadı');
    if (reply.ok) {
      remove(sending);
      await persist();
      setStatus({ printed: status.printed + 1, lastError: '' });
      return true;
    }
    update(sending, { state: 'queued', error: reply.error || 'Yazdırılamadı' });
    await persist();
    setStatus({ lastError: `${job.name}: ${reply.error || 'Yazdırılamadı'}` });
    later(PRINT_FAILED_RETRY_MS);
    return false;
  }

  async function kick() {
    if (running || stopped) return;
    running = true;
    try {
      for (;;) {
        const job = jobs.find((j) => j.state !== 'failed');
        if (!job || stopped) break;
        const printer = printerFor(settings(), system());
        if (!(await runOne(job, printer))) break;
      }
    } catch (err) {
      setStatus({ lastError: String(err?.message ?? err) });
      later(PRINT_FAILED_RETRY_MS);
    } finally {
      running = false;
    }
  }

  return {
    restore(list) {
      jobs = list.slice();
    },
    // Adds a job for the photo unless one is waiting for it already; the caller writes the queue file.
    add(item) {
      if (jobs.some((j) => j.qid === item.qid && j.state !== 'failed')) return null;
      const job = newPrintJob(item, now());
      jobs.push(job);
      return job;
    },
    retryFailed() {
      let any = false;
      jobs = jobs.map((j) => {
        if (j.state !== 'failed') return j;
        any = true;
        return { ...j, state: 'queued', error: '' };
      });
      return any;
    },
    kick,
    jobs: () => jobs,
    status: () => ({ ...status, waiting: jobs.filter((j) => j.state !== 'failed').length, failed: jobs.filter((j) => j.state === 'failed').length }),
    idle: () => !running,
    stop() {
      stopped = true;
      if (timer !== null) timers.clearTimeout(timer);
    },
  };
}
