// The page: wires the bridge, the station's workflow and the views together, and starts them.

import { createBridge, stationPost } from './native/bridge.js';
import { createAutostart } from './native/autostart.js';
import { createGuestLink } from './native/guest_link.js';
import { createStation } from './station.js';
import { startDiagnostics } from './station/diagnostics.js';
import { createDesktopNotices } from './station/desktop_notices.js';
import { isPauseShortcut } from './rules/control.js';
import { engineRestartNotice } from './rules/engine_notice.js';
import { createToast } from './view/toast.js';
import { createThumbnails } from './view/thumbnails.js';
import { createListView } from './view/list.js';
import { createStatusBar } from './view/status_bar.js';
import { createReviewView } from './view/review_strip.js';
import { createSettingsDialog } from './view/settings_dialog.js';
import { createToolbar } from './view/toolbar.js';
import { createScreenControls } from './view/screen_controls.js';

const $ = (id) => document.getElementById(id);

const post = stationPost(window);
const bridge = createBridge({ post: post ?? (() => { throw new Error('Köprü yok'); }) });
bridge.install(window);
const station = createStation({ bridge, win: window });
const autostart = createAutostart(bridge);
window.__qvStation = station; // for the end-to-end checks and the console

const toast = createToast($);
let renderQueued = false;
function scheduleRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    render();
  });
}

const thumbnails = createThumbnails({ station, scheduleRender });
const list = createListView({ station, $, thumbFor: thumbnails.thumbFor, toast });
const statusBar = createStatusBar({ $ });
const review = createReviewView({ station, $, thumbFor: thumbnails.thumbFor, toast: (t) => toast(t), scheduleRender });
const settingsDialog = createSettingsDialog({ station, bridge, autostart, $, toast });
const guestLink = createGuestLink({ bridge, has: (cmd) => station.hasCommand(cmd) });
const toolbar = createToolbar({ station, bridge, guestLink, settingsDialog, $, toast });
const screenControls = createScreenControls({ station, eventPageUrl: toolbar.currentEventPageUrl, $, toast, scheduleRender });

function render() {
  const st = station.status();
  list.render(st);
  review.render(new Set(), st.control);
  statusBar.render(st);
}

list.element.addEventListener('scroll', scheduleRender, { passive: true });
window.addEventListener('resize', scheduleRender);

// --- pause and review keys ---------------------------------------------------------------------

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
  if (!station.status().online) statusBar.render(station.status());
}, 1000);

// Face data: when the station cannot load its face models, photos go on without faces and the page
// says so once, for as long as it runs.
function showFacesUnavailable(error) {
  const notice = $('faces-notice');
  notice.textContent = `Yüz tanıma yüklenemedi (${error}): fotoğraflar yüz verisi olmadan gönderiliyor.`;
  notice.hidden = false;
}

station.on((kind, detail) => {
  if (kind === 'thumb') thumbnails.remember(detail.qid, detail.blob);
  else if (kind === 'facesUnavailable') showFacesUnavailable(detail.error);
  else if (kind === 'error') toast(detail.message);
  // An upload's progress shows only in its row: one not on screen changes nothing to draw (an
  // upload reports its progress many times a second; the render would go over every photo each time).
  if (kind === 'progress' && !list.shows(detail?.qid)) return;
  scheduleRender();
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
  screenControls.started();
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
  // With a station key the guest link is asked for now, so that "QR kodu" and the screen's corner have it
  // at hand; a service that cannot be reached yet is asked again when it is needed.
  toolbar.currentEventPageUrl().catch(() => {});
  if (station.settings().diagnostics) {
    startDiagnostics({ bridge, station, firstRowShown: list.firstRowShownAt, extra: () => ({ reviewKeyMs: review.keyMs() }) });
  }
  createDesktopNotices({
    bridge, station, folders: () => [station.system().appSupportPath, station.settings().hotFolder],
  }).start();
  render();
}

main().catch((err) => {
  $('problem').hidden = false;
  $('problem').textContent = `Başlatılamadı: ${err?.message ?? err}`;
});
