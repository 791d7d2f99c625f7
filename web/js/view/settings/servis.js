// "Ayarlar" › "Servis": the event's web service, its event code, station key and guests' page.

import { readTexts, setTexts } from './fields.js';

const TEXTS = ['apiUrl', 'eventSlug', 'serviceKey', 'eventUrl'];

export const servisSection = {
  id: 'servis',
  title: 'Servis',
  markup: `
      <label class="field">
        <span class="field-label">Web servisi adresi</span>
        <input name="apiUrl" type="url" autocomplete="off" placeholder="https://ornek.com/api/upload.php">
        <span class="hint" id="hint-apiUrl">Boş bırakılırsa yerel deneme sunucusu kullanılır (çalışıyorsa).</span>
        <span class="error" data-for="apiUrl"></span>
      </label>

      <label class="field">
        <span class="field-label">Etkinlik kodu</span>
        <input name="eventSlug" autocomplete="off" placeholder="ayse-ve-mehmet-2026">
        <span class="error" data-for="eventSlug"></span>
      </label>

      <label class="field">
        <span class="field-label">Servis anahtarı</span>
        <input name="serviceKey" type="password" autocomplete="off" spellcheck="false" placeholder="Etkinliğin istasyon anahtarı">
        <span class="hint">Web servisi etkinliği anahtarla oluşturduysa verdiği istasyon anahtarı; gizli tutulur.</span>
      </label>

      <label class="field">
        <span class="field-label">Etkinlik sayfası adresi (isteğe bağlı)</span>
        <input name="eventUrl" type="url" autocomplete="off" placeholder="https://ornek.com/etkinlik/ayse-ve-mehmet-2026">
        <span class="error" data-for="eventUrl"></span>
      </label>`,

  fill({ form, $ }, s) {
    setTexts(form, TEXTS, s);
    $('hint-apiUrl').textContent = window.__qvDefaultApiUrl
      ? `Boş bırakılırsa yerel deneme sunucusu kullanılır: ${window.__qvDefaultApiUrl}`
      : 'Fotoğrafların yükleneceği web servisinin adresi.';
  },

  read: ({ form }) => readTexts(form, TEXTS),
};
