import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStation, SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { autoPrintsNow, printJobName, printerProblem, printsOn, PRINTER_RETRY_MS } from '../../../web/js/station/print_queue.js';
import { normalizeSettings } from '../../../web/js/rules/settings.js';
import { caption, layoutParams } from '../../../web/js/rules/print_layout.js';
import { bootStation, fakeNative, fakeTimers } from '../fake_station.mjs';

const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', uploadOriginals: false, parallelUploads: 1, autoPrint: true, printer: 'Foto' };

const boot = (native, config = CONFIG) => bootStation(native, config, { now: (t) => 1e12 + t, keepStoredConfig: true, settle: false });

async function restart(native, station) {
  native.kill();
  station.stop();
  return boot(native, null);
}

const printed = (native) => native.state.prints.map((p) => Buffer.from(p.imageB64, 'base64').toString().split(':').pop());
const queueFile = (native) => {
  const f = JSON.parse(native.state.files.get('offline_queue.json'));
  return typeof f.prints === 'string' ? JSON.parse(f.prints) : [];
};

function addPhotos(native, names) {
  for (const n of names) native.addHotFile(n, 7000);
}

test('when a photo becomes a print job', () => {
  const cases = [
    { autoPrint: false, autoPrintWhen: 'published', event: 'published', want: false },
    { autoPrint: true, autoPrintWhen: 'published', event: 'published', want: true },
    { autoPrint: true, autoPrintWhen: 'published', event: 'approved', want: false },
    { autoPrint: true, autoPrintWhen: 'approved', event: 'approved', want: true },
    { autoPrint: true, autoPrintWhen: 'approved', event: 'published', want: false },
  ];
  for (const c of cases) assert.equal(printsOn(normalizeSettings(c), c.event), c.want, JSON.stringify(c));
  // Once per photo, whatever its RAW and JPEG do.
  const approved = normalizeSettings({ autoPrint: true, autoPrintWhen: 'approved' });
  const published = normalizeSettings({ autoPrint: true, autoPrintWhen: 'published' });
  const photos = [
    ['a photo not printed yet', approved, 'approved', { photoId: null }, true],
    ['approved again after its job was made', approved, 'approved', { photoId: null, autoPrinted: true }, false],
    ['approved again once published', approved, 'approved', { photoId: 5 }, false],
    ['published for the first time', published, 'published', { photoId: null }, true],
    ['published again (its JPEG took its RAW\'s place)', published, 'published', { photoId: 5 }, false],
    ['another event than the setting\'s', published, 'approved', { photoId: null }, false],
  ];
  for (const [what, settings, event, item, want] of photos) assert.equal(autoPrintsNow(settings, event, item), want, what);
});

test('what holds the print jobs back', () => {
  const cases = [
    { printer: '', state: null, want: /Yazıcı seçilmedi/ },
    { printer: 'Foto', state: { ok: true, exists: false }, want: /Yazıcı bulunamadı: Foto/ },
    { printer: 'Foto', state: { ok: true, exists: true, state: 'stopped', accepting: true, reason: 'paused' }, want: /Yazıcı durdurulmuş: Foto \(paused\)/ },
    { printer: 'Foto', state: { ok: true, exists: true, state: 'idle', accepting: false }, want: /Yazıcı durdurulmuş/ },
    { printer: 'Foto', state: { ok: false }, want: /durumu alınamadı/ },
    { printer: 'Foto', state: { ok: true, exists: true, state: 'printing', accepting: true }, want: /^$/ },
  ];
  for (const c of cases) assert.match(printerProblem(c.printer, c.state), c.want, JSON.stringify(c));
});

test('every published photo is printed silently on the chosen printer, one job at a time, in order', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg', 'B.jpg', 'C.jpg']);
  native.state.holdPrints = true;
  const { station, timers } = await boot(native, { ...CONFIG, printLayout: 'framed', eventName: 'Ayşe & Mehmet', eventDate: '17 Aralık 2026', printLogo: '/logo/studio.png' });
  await timers.advance(SCAN_INTERVAL_MS * 6);
  assert.equal(native.state.heldPrints.length, 1, 'one job at the printer at a time');
  for (let i = 0; i < 3; i += 1) {
    native.state.heldPrints.shift()();
    await timers.advance(10);
  }
  assert.deepEqual(printed(native), ['A.jpg', 'B.jpg', 'C.jpg']);
  const logo = Buffer.from('original:studio.png').toString('base64');
  assert.deepEqual(native.state.prints.map((p) => [p.layout, p.captionTitle, p.captionDate, p.logoB64]),
    [1, 2, 3].map(() => ['framed', 'Ayşe & Mehmet', '17 Aralık 2026', logo]), 'each page is laid out');
  assert.ok(native.state.prints.every((p) => p.silent === true && p.printerName === 'Foto'));
  assert.equal(new Set(native.state.prints.map((p) => p.jobName)).size, 3, 'each job has a name of its own');
  assert.deepEqual(queueFile(native), [], 'printed jobs leave the queue file');
  assert.equal(station.status().control.print.printed, 3);
  station.stop();
});

test('the station prints from the photo\'s file: no image passes through the page', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg', 'B.jpg']);
  const { station, timers } = await boot(native, { ...CONFIG, printLayout: 'framed', eventName: 'Düğün' });
  await timers.advance(SCAN_INTERVAL_MS * 6);
  const sent = native.state.prints.map((p) => Buffer.from(p.imageB64, 'base64').toString());
  // Published: the stored slides left with the upload, so the station makes them again.
  assert.deepEqual(sent, ['slide made again:A.jpg', 'slide made again:B.jpg']);
  const asked = native.state.printFileRequests.filter((r) => r.path);
  assert.deepEqual(asked.map((r) => [r.path, r.source, r.printerName, r.silent, r.layout, r.captionTitle]),
    [['/hot/A.jpg', 'slide', 'Foto', true, 'framed', 'Düğün'], ['/hot/B.jpg', 'slide', 'Foto', true, 'framed', 'Düğün']]);
  assert.ok(asked.every((r) => !('imageB64' in r) && /^\/data\/Quorvel\/queue_blobs\/.+_slide\.jpg$/.test(r.slideFile)));
  assert.equal(new Set(asked.map((r) => r.jobName)).size, 2);
  // A photo the station cannot read is answered with the reason.
  native.state.hot.delete('/hot/A.jpg');
  native.state.prints.length = 0;
  const a = station.items().find((i) => i.name === 'A.jpg');
  assert.deepEqual(await station.print(a.qid), { ok: false, error: 'Fotoğraf dosyası bulunamadı: /hot/A.jpg', imageError: true });
  station.stop();
});

test('the automatic print of a photo the station cannot read is parked with the reason, the next one prints', async () => {
  const native = fakeNative();
  native.state.holdPrints = true;
  addPhotos(native, ['A.jpg', 'B.jpg']);
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 6);
  assert.equal(native.state.heldPrints.length, 1);
  native.state.hot.delete('/hot/B.jpg'); // taken away before its turn at the printer
  native.state.heldPrints.shift()();
  await timers.advance(10);
  assert.deepEqual(printed(native), ['A.jpg']);
  const jobs = queueFile(native);
  assert.deepEqual(jobs.map((j) => [j.name, j.state, j.error]), [['B.jpg', 'failed', 'Fotoğraf dosyası bulunamadı: /hot/B.jpg']]);
  assert.match(station.status().control.print.lastError, /^B\.jpg: Fotoğraf dosyası bulunamadı/);
  station.stop();
});

test('printing on approval: approved photos print in the order approved, rejected ones never', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg', 'B.jpg', 'C.jpg']);
  const { station, timers } = await boot(native, { ...CONFIG, approvalMode: true, autoPrintWhen: 'approved' });
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(printed(native), []);
  const q = (n) => station.items().find((i) => i.name === n).qid;
  await station.approve([q('C.jpg'), q('A.jpg')]);
  await station.reject([q('B.jpg')]);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(printed(native), ['C.jpg', 'A.jpg']);
  station.stop();
});

test('a station stopped while a page was sent prints it once: not twice, not never', async () => {
  const cases = [
    { what: 'the printer took the page before the stop', reached: true },
    { what: 'the page never reached the printer', reached: false },
  ];
  for (const c of cases) {
    const native = fakeNative();
    addPhotos(native, ['A.jpg', 'B.jpg', 'C.jpg']);
    native.state.holdPrints = true;
    let { station, timers } = await boot(native);
    await timers.advance(SCAN_INTERVAL_MS * 6);
    native.state.heldPrints.shift()(); // A printed
    await timers.advance(10);
    assert.equal(native.state.heldPrints.length, 1, c.what);
    assert.deepEqual(queueFile(native).map((j) => [j.name, j.state]), [['B.jpg', 'sending'], ['C.jpg', 'queued']], 'marked before it is sent');
    if (c.reached) native.state.heldPrints.shift()(); // B reaches the printer, its answer is lost with the page
    native.kill();
    station.stop();

    native.state.holdPrints = false;
    ({ station, timers } = await boot(native, null));
    await timers.advance(SCAN_INTERVAL_MS * 3);
    assert.deepEqual(printed(native), ['A.jpg', 'B.jpg', 'C.jpg'], c.what);
    assert.deepEqual(queueFile(native), [], c.what);
    station.stop();
  }
});

test('queued jobs survive a restart and print after it, in order', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg', 'B.jpg']);
  native.state.printers.Foto = undefined; // no such printer yet: the jobs wait
  let { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.deepEqual(queueFile(native).map((j) => [j.name, j.state]), [['A.jpg', 'queued'], ['B.jpg', 'queued']]);
  ({ station, timers } = await restart(native, station));
  native.state.printers.Foto = { state: 'idle', accepting: true, reason: '' };
  await timers.advance(PRINTER_RETRY_MS * 2);
  assert.deepEqual(printed(native), ['A.jpg', 'B.jpg']);
  station.stop();
});

test('a missing or stopped printer: a clear status, jobs wait, nothing lost', async () => {
  const native = fakeNative();
  addPhotos(native, ['A.jpg', 'B.jpg']);
  native.state.printers.Foto = { state: 'stopped', accepting: false, reason: 'paused' };
  const { station, timers } = await boot(native);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.match(station.status().control.print.problem, /Yazıcı durdurulmuş: Foto/);
  assert.equal(station.status().control.print.waiting, 2);
  await timers.advance(PRINTER_RETRY_MS * 5);
  assert.deepEqual(printed(native), [], 'nothing sent to a stopped printer');

  delete native.state.printers.Foto;
  await timers.advance(PRINTER_RETRY_MS);
  assert.match(station.status().control.print.problem, /Yazıcı bulunamadı: Foto/);

  native.state.printers.Foto = { state: 'idle', accepting: true, reason: '' };
  await timers.advance(PRINTER_RETRY_MS);
  assert.deepEqual(printed(native), ['A.jpg', 'B.jpg']);
  assert.equal(station.status().control.print.problem, '');
  station.stop();
});

test('a photo that cannot be read for printing is parked with its reason; the others print; "retry" prints it once it is back', async () => {
  const native = fakeNative();
  native.state.holdPrints = true;
  addPhotos(native, ['A.jpg', 'B.jpg']);
  const { station, timers } = await boot(native, { ...CONFIG, printSource: 'original' });
  await timers.advance(SCAN_INTERVAL_MS * 6);
  native.state.hot.delete('/hot/B.jpg'); // a card pulled before B's turn
  native.state.holdPrints = false;
  while (native.state.heldPrints.length) native.state.heldPrints.shift()();
  await timers.advance(10);
  assert.equal(station.status().control.print.failed, 1);
  assert.deepEqual(queueFile(native).map((j) => [j.name, j.state, j.error]), [['B.jpg', 'failed', 'Fotoğraf dosyası bulunamadı: /hot/B.jpg']]);
  assert.deepEqual(printed(native), ['A.jpg']);
  addPhotos(native, ['B.jpg']);
  await station.retryPrints();
  await timers.advance(10);
  assert.deepEqual(printed(native), ['A.jpg', 'B.jpg']);
  assert.equal(station.status().control.print.failed, 0);
  station.stop();
});

test('print job names are unique and found again by name', () => {
  const a = printJobName({ id: 'q1-abc' });
  assert.equal(a, 'Quorvel q1-abc');
  assert.notEqual(a, printJobName({ id: 'q1-abd' }));
});

test('the framed layout\'s words and logo', async () => {
  const day = new Date(2026, 11, 17);
  const readLogo = async (path) => {
    if (path === '/gone.png') throw new Error('yok');
    return `b64 of ${path}`;
  };
  const cases = [
    { settings: { printLayout: 'fit', eventName: 'X' }, want: {} },
    { settings: { printLayout: 'framed', eventName: 'Ayşe & Mehmet', eventDate: '1 Mayıs', eventSlug: 'a' }, want: { layout: 'framed', captionTitle: 'Ayşe & Mehmet', captionDate: '1 Mayıs' } },
    { settings: { printLayout: 'framed', eventSlug: 'dugun-2026' }, want: { layout: 'framed', captionTitle: 'dugun-2026', captionDate: caption({}, day).date } },
    { settings: { printLayout: 'framed', eventName: 'E', eventDate: 'D', printLogo: '/l.png' }, want: { layout: 'framed', captionTitle: 'E', captionDate: 'D', logoB64: 'b64 of /l.png' } },
    { settings: { printLayout: 'framed', eventName: 'E', eventDate: 'D', printLogo: '/gone.png' }, want: { layout: 'framed', captionTitle: 'E', captionDate: 'D' } },
  ];
  for (const c of cases) assert.deepEqual(await layoutParams(normalizeSettings(c.settings), readLogo, day), c.want, JSON.stringify(c.settings));
  assert.match(caption({}, day).date, /2026/);
});
