// "Ayarlar" › "Yayın": how photos are published (approval, originals and which file of a RAW + JPEG
// pair is the original, parallel uploads) and starting
// the station with the session ("autostart", applied after the settings are saved).

import { readChecks, readRadio, setChecks, setRadio } from './fields.js';

const CHECKS = ['approvalMode', 'uploadOriginals'];

export const yayinSection = {
  id: 'yayin',
  title: 'Yayın',
  markup: `
      <div class="field">
        <label class="check"><input type="checkbox" name="approvalMode"> Onaylı yayın (hazırlanan fotoğraflar onaylanınca yüklenir)</label>
      </div>

      <div class="field">
        <label class="check"><input type="checkbox" name="uploadOriginals"> Orijinal dosyaları da yükle (yüksek çözünürlük)</label>
        <span class="field-label">Orijinal olarak gönder</span>
        <div class="row radios">
          <label class="check"><input type="radio" name="sendOriginalAs" value="jpeg"> JPEG</label>
          <label class="check"><input type="radio" name="sendOriginalAs" value="raw"> RAW</label>
        </div>
        <span class="hint">RAW + JPEG çekilen fotoğrafta orijinal olarak hangisinin yükleneceği; yalnızca RAW çekilmişse RAW yüklenir.</span>
      </div>

      <label class="field">
        <span class="field-label">Aynı anda yükleme sayısı (1–6)</span>
        <input name="parallelUploads" type="number" min="1" max="6" step="1">
        <span class="error" data-for="parallelUploads"></span>
      </label>

      <div class="field">
        <label class="check"><input type="checkbox" name="autostart"> Oturum açılınca başlat</label>
      </div>`,

  fill({ form, autostart }, s) {
    setChecks(form, CHECKS, s);
    setRadio(form, 'sendOriginalAs', s.sendOriginalAs);
    form.elements.parallelUploads.value = String(s.parallelUploads);
    const startBox = form.elements.autostart;
    startBox.disabled = true;
    autostart.read().then((on) => {
      startBox.checked = on === true;
      startBox.disabled = on === null;
    });
  },

  read({ form }) {
    const parallel = form.elements.parallelUploads.value;
    return {
      ...readChecks(form, CHECKS),
      sendOriginalAs: readRadio(form, 'sendOriginalAs', 'jpeg'),
      parallelUploads: parallel === '' ? '' : Number(parallel),
    };
  },

  // Starting with the session is the desktop's, not a stored setting: set once the rest is saved.
  async afterSave({ form, autostart }) {
    const startBox = form.elements.autostart;
    return startBox.disabled ? { ok: true } : autostart.set(startBox.checked);
  },
};
