// "Ayarlar" › "Klasör": the hot folder (picked, dropped or a sample one) and which photos it brings in
// (HEIC/HEIF, RAW).

import { readChecks, readTexts, setChecks, setTexts } from './fields.js';

export const klasorSection = {
  id: 'klasor',
  title: 'Klasör',
  markup: `
      <div class="field">
        <span class="field-label">Hot folder (canlı çekim klasörü)</span>
        <div class="row">
          <input name="hotFolder" autocomplete="off" placeholder="/home/fotograf/Canli_Cekim">
          <button type="button" id="btn-pick-folder" class="btn">Klasör seç</button>
          <button type="button" id="btn-sample-folder" class="btn">Örnek klasör oluştur</button>
        </div>
        <span class="hint">Bir klasörü pencereye sürükleyerek de seçebilirsiniz.</span>
        <span class="error" data-for="hotFolder"></span>
      </div>

      <div class="field">
        <label class="check"><input type="checkbox" name="heicPhotos"> HEIC/HEIF fotoğraflarını da al</label>
        <span class="hint">iPhone fotoğrafları (.heic, .heif) hot folder'dan da alınır; istasyon onları JPEG önizleme ve slayta çevirir, orijinali olduğu gibi yükler.</span>
      </div>

      <div class="field">
        <label class="check"><input type="checkbox" name="rawPhotos"> RAW fotoğraflarını da al</label>
        <span class="hint">Fotoğraf makinelerinin RAW dosyaları (.CR3, .NEF, .ARW, .DNG, …) da alınır. Aynı adlı RAW ve JPEG tek fotoğraftır: makinenin JPEG'i yayınlanır; JPEG'i gelmeyen RAW birkaç saniye sonra kendi önizlemesiyle yayınlanır.</span>
      </div>`,

  fill({ form }, s) {
    setTexts(form, ['hotFolder'], s);
    setChecks(form, ['heicPhotos', 'rawPhotos'], s);
  },

  read: ({ form }) => ({ ...readTexts(form, ['hotFolder']), ...readChecks(form, ['heicPhotos', 'rawPhotos']) }),

  wire({ form, bridge, $, toast }) {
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
  },
};
