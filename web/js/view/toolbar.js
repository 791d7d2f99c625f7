// The toolbar's buttons (add photos, open the hot folder, the event's page and its QR code, try
// again) and what is dropped on the window from the file manager.

import { eventPageUrl } from '../rules/settings.js';
import { showEventQr } from './qr_code.js';

export function createToolbar({ station, bridge, guestLink, settingsDialog, $, toast }) {
  async function addEntries(files, how) {
    const { added, known } = await station.addFiles(files, 'manual');
    let text = added ? `${added} fotoğraf kuyruğa eklendi.` : 'Yeni fotoğraf eklenmedi.';
    if (known) text += ` ${known} fotoğraf zaten kuyrukta ya da yüklenmiş.`;
    toast(`${how}: ${text}`);
  }

  $('btn-add').addEventListener('click', async () => {
    // With "RAW fotoğraflarını da al" on the chooser shows the cameras' RAW files too.
    const r = await bridge.call('pickPhotos', station.settings().rawPhotos ? { alsoExtensions: ['raw'] } : {});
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

  // The event's page for guests: with a station key and no address of the photographer's own, the
  // guest link the web service gives the station (asked once); otherwise the address as before.
  async function currentEventPageUrl() {
    const st = station.status();
    const settings = { ...station.settings(), eventSlug: st.eventSlug };
    const token = settings.eventUrl ? '' : await guestLink.tokenFor({ ...settings, apiUrl: st.apiUrl });
    return eventPageUrl(settings, st.apiUrl, token);
  }

  $('btn-event').addEventListener('click', async () => {
    const url = await currentEventPageUrl();
    if (!url) {
      toast('Etkinlik sayfası için web servisi adresi ve etkinlik kodu gerekli.');
      return;
    }
    const r = await bridge.call('openExternal', { url });
    if (!r.ok) toast('Etkinlik sayfası açılamadı.');
  });

  $('btn-qr').addEventListener('click', async () => {
    const url = await currentEventPageUrl();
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

  bridge.onFinderDrop(async ({ folders, files }) => {
    if (folders.length) {
      const folder = folders[0];
      if (settingsDialog.isOpen()) {
        settingsDialog.setHotFolder(folder);
      } else if (confirm(`“${folder}” hot folder olarak izlensin mi?`)) {
        await station.saveSettings({ ...station.settings(), hotFolder: folder });
        toast(`Hot folder: ${folder}`);
      }
    }
    if (files.length) await addEntries(files, 'Sürüklenen fotoğraflar');
    else if (!folders.length) toast('Sürüklenenler arasında fotoğraf yok (JPEG, PNG ya da WebP).');
  });

  return { currentEventPageUrl };
}
