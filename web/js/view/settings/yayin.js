// "Ayarlar" › "Yayın": how photos are published (approval, originals, parallel uploads) and starting
// the station with the session ("autostart", applied after the settings are saved).

import { readChecks, setChecks } from './fields.js';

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
    return { ...readChecks(form, CHECKS), parallelUploads: parallel === '' ? '' : Number(parallel) };
  },

  // Starting with the session is the desktop's, not a stored setting: set once the rest is saved.
  async afterSave({ form, autostart }) {
    const startBox = form.elements.autostart;
    return startBox.disabled ? { ok: true } : autostart.set(startBox.checked);
  },
};
