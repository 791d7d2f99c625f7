// The page: wires the bridge, the workflow and the view together.

import { createBridge, stationPost } from './native/bridge.js';
import { createStation } from './station.js';
import { validateSettings, eventPageUrl } from './rules/settings.js';
import { syncRows, visibleRange } from './rules/virtual_list.js';
import { stateText, progressFraction, watchText } from './rules/texts.js';
import { startDiagnostics } from './station/diagnostics.js';
import { createReviewView } from './view/review_strip.js';
import { isPauseShortcut } from './rules/control.js';
import { showEventQr } from './view/qr_code.js';
import { createAutostart } from './native/autostart.js';
import { createDesktopNotices } from './station/desktop_notices.js';
import { engineRestartNotice } from './rules/engine_notice.js';
import { makeRowThumbnail, rowHasThumbnailSource } from './rules/row_thumbnail.js';

const $ = (id) => document.getElementById(id);
const ROW_HEIGHT = 84;
const THUMB_CACHE_MAX = 240;

const post = stationPost(window);
const bridge = createBridge({ post: post ?? (() => { throw new Error('Köprü yok'); }) });
bridge.install(window);
const station = createStation({ bridge, win: window });
const autostart = createAutostart(bridge);
window.__qvStation = station; // for the end-to-end checks and the console

// --- toast ----------------------------------------------------------------------------------

let toastTimer = 0;
function toast(text, ms = 4500) {
  const el = $('toast');
  el.textContent = text;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, ms);
}

// --- thumbnails: a small cache of object URLs, freed when it grows ---------------------------

const thumbs = new Map(); // qid -> object URL, oldest first
const thumbRequested = new Set();

function rememberThumb(qid, blob) {
  if (!blob) return;
  const old = thumbs.get(qid);
  if (old) URL.revokeObjectURL(old);
  thumbs.delete(qid);
  thumbs.set(qid, URL.createObjectURL(blob));
  while (thumbs.size > THUMB_CACHE_MAX) {
    const [oldest, url] = thumbs.entries().next().value;
    URL.revokeObjectURL(url);
    thumbs.delete(oldest);
    thumbRequested.delete(oldest);
  }
  scheduleRender();
}

function thumbFor(item, visible) {
  const url = thumbs.get(item.qid);
  if (url) {
    thumbs.delete(item.qid); // keep recently shown ones longest
    thumbs.set(item.qid, url);
    return url;
  }
  if (thumbRequested.has(item.qid) || item.state === 'waiting' || item.state === 'preparing') return '';
  if (!rowHasThumbnailSource(item)) return '';
  thumbRequested.add(item.qid);
  makeRowThumbnail(item, { thumbnail: station.stationThumbnail, wanted: () => visible.has(item.qid) })
    .then(({ blob, again }) => {
      if (blob) rememberThumb(item.qid, blob);
      else if (again) thumbRequested.delete(item.qid);
    })
    .catch(() => thumbRequested.delete(item.qid));
  return '';
}

// --- the list: only the rows on screen exist --------------------------------------------------

const list = $('list');
const spacer = $('list-spacer');
const rows = new Map(); // display index -> row element
let renderQueued = false;
let shownQids = new Set();

function scheduleRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    render();
  });
}

function makeRow() {
  const row = document.createElement('div');
  row.className = 'item';
  row.innerHTML = `<img class="thumb" alt="" decoding="async">
    <div class="meta"><div class="name"></div><div class="state"></div><div class="bar"><span></span></div></div>
    <div class="item-actions">
      <button class="btn btn-small act-retry" hidden>Tekrar dene</button>
      <button class="btn btn-small act-print">Yazdır</button>
    </div>`;
  return row;
}

function fillRow(row, item, visible, st) {
  if (row.dataset.qid !== item.qid) {
    row.dataset.qid = item.qid;
    row.querySelector('.name').textContent = item.name;
    row.querySelector('.name').title = item.path;
  }
  const img = row.querySelector('.thumb');
  const url = thumbFor(item, visible);
  if (img.getAttribute('src') !== url) {
    if (url) img.setAttribute('src', url);
    else img.removeAttribute('src');
  }
  const stateEl = row.querySelector('.state');
  const text = stateText(item, { online: st.online, paused: st.control.paused });
  if (stateEl.textContent !== text) {
    stateEl.textContent = text;
    stateEl.title = text;
  }
  const stateClass = `state state-${item.state}`;
  if (stateEl.className !== stateClass) stateEl.className = stateClass;
  const width = `${Math.round(progressFraction(item) * 100)}%`;
  const bar = row.querySelector('.bar > span');
  if (bar.style.width !== width) bar.style.width = width;
  row.querySelector('.act-retry').hidden = item.state !== 'failed';
}

let firstRowShownAt = 0; // when the list first showed a photo (for the diagnostics)

function render() {
  const st = station.status();
  const items = station.items();
  const count = items.length;
  if (count > 0 && !firstRowShownAt) firstRowShownAt = Date.now();
  spacer.style.height = `${count * ROW_HEIGHT}px`;
  $('list-empty').hidden = count > 0;
  const { start, end } = visibleRange({ scrollTop: list.scrollTop, viewportHeight: list.clientHeight, rowHeight: ROW_HEIGHT, count });
  const visible = new Set();
  for (let i = start; i < end; i += 1) visible.add(items[count - 1 - i].qid); // newest on top
  shownQids = visible;
  syncRows(rows, { start, end }, {
    make: (i) => {
      const row = makeRow();
      row.style.top = `${i * ROW_HEIGHT}px`;
      list.appendChild(row);
      return row;
    },
    fill: (row, i) => fillRow(row, items[count - 1 - i], visible, st),
  });
  review.render(new Set(), st.control);
  renderStatus(st);
}

list.addEventListener('scroll', scheduleRender, { passive: true });
window.addEventListener('resize', scheduleRender);

list.addEventListener('click', async (e) => {
  const row = e.target.closest('.item');
  if (!row) return;
  const qid = row.dataset.qid;
  if (e.target.closest('.act-retry')) {
    await station.retry(qid);
  } else if (e.target.closest('.act-print')) {
    const btn = e.target.closest('.act-print');
    btn.disabled = true;
    toast('Yazdırılıyor…');
    const r = await station.print(qid);
    btn.disabled = false;
    if (r.ok) toast('Baskı yazıcıya gönderildi.');
    else toast(r.error ? `Yazdırılamadı: ${r.error}` : 'Baskı iptal edildi ya da yazdırılamadı.');
  }
});

// --- status: counters, online state, banners ------------------------------------------------

function renderStatus(st = station.status()) {
  for (const k of ['waiting', 'uploading', 'done', 'failed']) {
    const el = $(`c-${k}`);
    const v = String(st.counts[k]);
    if (el.textContent !== v) el.textContent = v;
  }
  const net = $('net');
  net.className = `net ${st.online ? 'net-online' : 'net-offline'}`;
  let netText = 'Çevrimiçi';
  if (!st.online) {
    const secs = Math.max(0, Math.ceil((st.retryAt - Date.now()) / 1000));
    netText = secs > 0 ? `Çevrimdışı · ${secs} sn sonra yeniden denenecek` : 'Çevrimdışı · bağlanmaya çalışılıyor';
  }
  if ($('net-text').textContent !== netText) $('net-text').textContent = netText;
  $('net').title = st.netError || '';
  $('btn-retry-now').hidden = st.online;
  $('btn-retry-failed').hidden = st.counts.failed === 0;

  const banner = $('banner');
  banner.hidden = !st.localService;
  if (st.localService) banner.textContent = `Yerel deneme sunucusu kullanılıyor (${st.apiUrl}) · etkinlik kodu: ${st.eventSlug}`;
  const problem = $('problem');
  problem.hidden = !st.problem;
  if (st.problem) problem.textContent = `${st.problem}: fotoğraflar hazırlanıyor ama yüklenmiyor. “Ayarlar”dan düzeltin.`;

  const commandsNotice = $('commands-notice');
  commandsNotice.hidden = !st.missingCommands;
  if (commandsNotice.textContent !== st.missingCommands) commandsNotice.textContent = st.missingCommands;

  const storageProblem = $('storage-problem');
  storageProblem.hidden = !st.storage.problem;
  if (storageProblem.textContent !== st.storage.problem) storageProblem.textContent = st.storage.problem;
  renderControl(st.control);

  const watch = $('watch');
  const text = watchText(st);
  if (watch.textContent !== text) watch.textContent = text;
}

// --- pause, review, print status --------------------------------------------------------------

const review = createReviewView({ station, $, thumbFor, toast: (t) => toast(t), scheduleRender });

function renderControl(c) {
  const pause = $('btn-pause');
  const label = c.paused ? 'Devam et' : 'Duraklat';
  if (pause.textContent !== label) pause.textContent = label;
  pause.setAttribute('aria-pressed', String(c.paused));
  pause.classList.toggle('btn-primary', c.paused);
  const banner = $('paused-banner');
  banner.hidden = !c.pausedNotice;
  if (banner.textContent !== c.pausedNotice) banner.textContent = c.pausedNotice;
  const print = $('print-status');
  let text = '';
  if (c.print) {
    const p = c.print;
    text = `Otomatik yazdır: ${p.waiting} baskı sırada · ${p.printed} yazdırıldı`;
    if (p.problem) text += ` · ${p.problem}: baskılar bekliyor`;
    if (p.failed) text += ` · ${p.failed} baskı yazdırılamadı`;
    if (p.lastError && !p.problem) text += ` · son hata: ${p.lastError}`;
  }
  print.hidden = !text;
  if (print.textContent !== text) print.textContent = text;
  print.classList.toggle('banner-warn', Boolean(c.print?.problem || c.print?.failed));
  $('btn-retry-prints').hidden = !c.print?.failed;
}

async function togglePause() {
  const paused = !station.settings().publishingPaused;
  await station.setPaused(paused);
  toast(paused ? 'Yayın duraklatıldı: fotoğraflar hazırlanıyor ama yüklenmiyor.' : 'Yayın sürdürülüyor.');
}

$('btn-pause').addEventListener('click', togglePause);
$('btn-retry-prints').addEventListener('click', () => station.retryPrints());
window.addEventListener('keydown', (e) => {
  if (isPauseShortcut(e)) {
    e.preventDefault();
    togglePause();
    return;
  }
  const typing = e.target.closest?.('input, select, textarea, [contenteditable]');
  if (!typing && !e.ctrlKey && !e.altKey && (e.key === 'r' || e.key === 'R') && !$('review').hidden) {
    e.preventDefault();
    review.focus();
  }
});

// The offline countdown needs a tick even when nothing else changes.
setInterval(() => {
  if (!station.status().online) renderStatus();
}, 1000);

station.on((kind, detail) => {
  if (kind === 'thumb') rememberThumb(detail.qid, detail.blob);
  else if (kind === 'facesUnavailable') showFacesUnavailable(detail.error);
  else if (kind === 'error') toast(detail.message);
  // An upload's progress shows only in its row: one not on screen changes nothing to draw (an
  // upload reports its progress many times a second; the render would go over every photo each time).
  if (kind === 'progress' && !shownQids.has(detail?.qid)) return;
  scheduleRender();
});

// Face data: when the station cannot load its face models, photos go on without faces and the page
// says so once, for as long as it runs.
function showFacesUnavailable(error) {
  const notice = $('faces-notice');
  notice.textContent = `Yüz tanıma yüklenemedi (${error}): fotoğraflar yüz verisi olmadan gönderiliyor.`;
  notice.hidden = false;
}

// --- toolbar ----------------------------------------------------------------------------------

async function addEntries(files, how) {
  const { added, known } = await station.addFiles(files, 'manual');
  let text = added ? `${added} fotoğraf kuyruğa eklendi.` : 'Yeni fotoğraf eklenmedi.';
  if (known) text += ` ${known} fotoğraf zaten kuyrukta ya da yüklenmiş.`;
  toast(`${how}: ${text}`);
}

$('btn-add').addEventListener('click', async () => {
  const r = await bridge.call('pickPhotos');
  if (r.ok && Array.isArray(r.items) && r.items.length) await addEntries(r.items, 'Seçilen fotoğraflar');
});

$('btn-open-folder').addEventListener('click', async () => {
  const folder = station.settings().hotFolder;
  if (!folder) {
    toast('Önce bir hot folder seçin.');
    return;
  }
  await bridge.call('openFolder', { path: folder });
});

function currentEventPageUrl() {
  const st = station.status();
  return eventPageUrl({ ...station.settings(), eventSlug: st.eventSlug }, st.apiUrl);
}

$('btn-event').addEventListener('click', async () => {
  const url = currentEventPageUrl();
  if (!url) {
    toast('Etkinlik sayfası için web servisi adresi ve etkinlik kodu gerekli.');
    return;
  }
  const r = await bridge.call('openExternal', { url });
  if (!r.ok) toast('Etkinlik sayfası açılamadı.');
});

$('btn-qr').addEventListener('click', async () => {
  const url = currentEventPageUrl();
  if (!url) toast('QR kodu için web servisi adresi ve etkinlik kodu gerekli.');
  else if (!(await showEventQr(document, url))) toast('QR kodu oluşturulamadı: QR kütüphanesi yüklenemedi.');
});
$('btn-qr-close').addEventListener('click', () => { $('qr').hidden = true; });
$('qr').addEventListener('keydown', (e) => { if (e.key === 'Escape') $('qr').hidden = true; });

$('btn-retry-failed').addEventListener('click', async () => {
  const n = await station.retryAllFailed();
  if (n) toast(`${n} fotoğraf yeniden denenecek.`);
});

$('btn-retry-now').addEventListener('click', () => station.retryNow());

// --- settings -----------------------------------------------------------------------------------

const form = $('settings-form');

function fillPrinters(selected) {
  const sys = station.system();
  const select = form.elements.printer;
  select.textContent = '';
  const def = document.createElement('option');
  def.value = '';
  def.textContent = sys.defaultPrinter ? `Varsayılan yazıcı (${sys.defaultPrinter})` : 'Varsayılan yazıcı';
  select.appendChild(def);
  const names = [...sys.printers];
  if (selected && !names.includes(selected)) names.push(selected);
  for (const name of names) {
    const opt = document.createElement('option');
    opt.value = name;
    opt.textContent = sys.printers.includes(name) ? name : `${name} (bulunamadı)`;
    select.appendChild(opt);
  }
  select.value = selected || '';
}

function showErrors(errors) {
  for (const el of form.querySelectorAll('.error')) el.textContent = errors[el.dataset.for] ?? '';
  for (const input of form.querySelectorAll('input[name]')) input.classList.toggle('invalid', Boolean(errors[input.name]));
}

function openSettings() {
  const s = station.settings();
  for (const k of ['apiUrl', 'eventSlug', 'eventUrl', 'hotFolder']) form.elements[k].value = s[k];
  form.elements.silentPrint.checked = s.silentPrint;
  form.elements.approvalMode.checked = s.approvalMode;
  form.elements.autoPrint.checked = s.autoPrint;
  for (const k of ['eventName', 'eventDate', 'printLogo']) form.elements[k].value = s[k];
  for (const r of form.querySelectorAll('input[name=autoPrintWhen]')) r.checked = r.value === s.autoPrintWhen;
  for (const r of form.querySelectorAll('input[name=printLayout]')) r.checked = r.value === s.printLayout;
  form.elements.uploadOriginals.checked = s.uploadOriginals;
  form.elements.sendFaces.checked = s.sendFaces;
  form.elements.heicPhotos.checked = s.heicPhotos;
  form.elements.parallelUploads.value = String(s.parallelUploads);
  for (const r of form.querySelectorAll('input[name=printSource]')) r.checked = r.value === s.printSource;
  $('hint-apiUrl').textContent = window.__qvDefaultApiUrl
    ? `Boş bırakılırsa yerel deneme sunucusu kullanılır: ${window.__qvDefaultApiUrl}`
    : 'Fotoğrafların yükleneceği web servisinin adresi.';
  fillPrinters(s.printer);
  showErrors({});
  const startBox = form.elements.autostart;
  startBox.disabled = true;
  autostart.read().then((on) => {
    startBox.checked = on === true;
    startBox.disabled = on === null;
  });
  $('settings').hidden = false;
  form.elements.apiUrl.focus();
}

function readForm() {
  return {
    apiUrl: form.elements.apiUrl.value,
    eventSlug: form.elements.eventSlug.value,
    eventUrl: form.elements.eventUrl.value,
    hotFolder: form.elements.hotFolder.value,
    printer: form.elements.printer.value,
    silentPrint: form.elements.silentPrint.checked,
    printSource: form.querySelector('input[name=printSource]:checked')?.value ?? 'slide',
    uploadOriginals: form.elements.uploadOriginals.checked,
    sendFaces: form.elements.sendFaces.checked,
    heicPhotos: form.elements.heicPhotos.checked,
    parallelUploads: form.elements.parallelUploads.value === '' ? '' : Number(form.elements.parallelUploads.value),
    approvalMode: form.elements.approvalMode.checked,
    autoPrint: form.elements.autoPrint.checked,
    autoPrintWhen: form.querySelector('input[name=autoPrintWhen]:checked')?.value ?? 'published',
    printLayout: form.querySelector('input[name=printLayout]:checked')?.value ?? 'fit',
    eventName: form.elements.eventName.value,
    eventDate: form.elements.eventDate.value,
    printLogo: form.elements.printLogo.value,
  };
}

$('btn-settings').addEventListener('click', openSettings);
$('btn-settings-cancel').addEventListener('click', () => { $('settings').hidden = true; });
$('settings').addEventListener('keydown', (e) => {
  if (e.key === 'Escape') $('settings').hidden = true;
});

form.addEventListener('submit', async (e) => {
  e.preventDefault();
  const { ok, errors, value } = validateSettings({ ...station.settings(), ...readForm() });
  showErrors(errors);
  if (!ok) {
    form.querySelector('input.invalid')?.focus();
    return;
  }
  await station.saveSettings(value);
  $('settings').hidden = true;
  const startBox = form.elements.autostart;
  const started = startBox.disabled ? { ok: true } : await autostart.set(startBox.checked);
  toast(started.ok ? 'Ayarlar kaydedildi.' : `Ayarlar kaydedildi. ${started.error}`);
});

$('btn-pick-folder').addEventListener('click', async () => {
  const r = await bridge.call('pickFolder');
  if (r.ok && r.path) form.elements.hotFolder.value = r.path;
});

$('btn-sample-folder').addEventListener('click', async () => {
  const r = await bridge.call('createSampleHotFolder');
  if (r.ok && r.path) {
    form.elements.hotFolder.value = r.path;
    toast(`Örnek klasör hazır: ${r.path} (${r.copied} örnek fotoğraf kopyalandı).`);
  }
});

$('btn-pick-logo').addEventListener('click', async () => {
  const r = await bridge.call('pickPhotos');
  if (r.ok && Array.isArray(r.items) && r.items[0]?.path) form.elements.printLogo.value = r.items[0].path;
});

$('btn-refresh-printers').addEventListener('click', async () => {
  const selected = form.elements.printer.value;
  await station.refreshPrinters();
  fillPrinters(selected);
});

// --- drops from the file manager --------------------------------------------------------------

bridge.onFinderDrop(async ({ folders, files }) => {
  if (folders.length) {
    const folder = folders[0];
    if (!$('settings').hidden) {
      form.elements.hotFolder.value = folder;
    } else if (confirm(`“${folder}” hot folder olarak izlensin mi?`)) {
      await station.saveSettings({ ...station.settings(), hotFolder: folder });
      toast(`Hot folder: ${folder}`);
    }
  }
  if (files.length) await addEntries(files, 'Sürüklenen fotoğraflar');
  else if (!folders.length) toast('Sürüklenenler arasında fotoğraf yok (JPEG, PNG ya da WebP).');
});

// --- start ------------------------------------------------------------------------------------

function showEngineRestartNotice() {
  const text = engineRestartNotice(location.search);
  if (!text) return;
  const el = $('engine-notice');
  el.textContent = `${text} (kapatmak için tıklayın)`;
  el.hidden = false;
  el.addEventListener('click', () => { el.hidden = true; }, { once: true });
}

async function main() {
  showEngineRestartNotice();
  if (!post) {
    $('problem').hidden = false;
    $('problem').textContent = 'Bu sayfa Quorvel Station uygulamasının içinde çalışır.';
    return;
  }
  const st = await station.start();
  const sys = station.system();
  $('machine').textContent = sys.machineName ? `${sys.machineName}` : '';
  if (st.missingCommands) {
    render();
    return;
  }
  // A new station with the local trial service: watch the sample folder at once, no set-up needed.
  if (!station.configStored() && !st.hotFolder && st.localService) {
    const r = await bridge.call('createSampleHotFolder');
    if (r.ok && r.path) {
      await station.saveSettings({ ...station.settings(), hotFolder: r.path });
      toast(`Deneme için örnek klasör izleniyor: ${r.path}`);
    }
  }
  if (station.settings().diagnostics) startDiagnostics({ bridge, station, firstRowShown: () => firstRowShownAt, extra: () => ({ reviewKeyMs: review.keyMs() }) });
  createDesktopNotices({
    bridge, station, folders: () => [station.system().appSupportPath, station.settings().hotFolder],
  }).start();
  render();
}

main().catch((err) => {
  $('problem').hidden = false;
  $('problem').textContent = `Başlatılamadı: ${err?.message ?? err}`;
});
