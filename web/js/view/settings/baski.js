// "Ayarlar" › "Baskı": the printer and how photos are printed, by hand and automatically (with the
// framed layout's event name, date and logo).

import { readChecks, readRadio, readTexts, setChecks, setRadio, setTexts } from './fields.js';

const CHECKS = ['silentPrint', 'autoPrint'];
const TEXTS = ['eventName', 'eventDate', 'printLogo'];
const RADIOS = { printSource: 'slide', autoPrintWhen: 'published', printLayout: 'fit' };

function fillPrinters(form, sys, selected) {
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

export const baskiSection = {
  id: 'baski',
  title: 'Baskı',
  markup: `
      <div class="field">
        <span class="field-label">Yazıcı</span>
        <div class="row">
          <select name="printer"></select>
          <button type="button" id="btn-refresh-printers" class="btn">Yazıcıları yenile</button>
        </div>
        <label class="check"><input type="checkbox" name="silentPrint"> Sessiz yazdır (yazdırma penceresi açılmasın)</label>
        <div class="row radios">
          <label class="check"><input type="radio" name="printSource" value="slide"> Slayt görselini yazdır</label>
          <label class="check"><input type="radio" name="printSource" value="original"> Orijinal dosyayı yazdır</label>
        </div>
      </div>

      <div class="field">
        <label class="check"><input type="checkbox" name="autoPrint"> Otomatik yazdır (seçili yazıcıda, sessizce, sırayla)</label>
        <div class="row radios">
          <label class="check"><input type="radio" name="autoPrintWhen" value="published"> Yayınlananları</label>
          <label class="check"><input type="radio" name="autoPrintWhen" value="approved"> Onaylananları</label>
        </div>
        <div class="row radios">
          <label class="check"><input type="radio" name="printLayout" value="fit"> Yalnızca fotoğraf (sayfaya ortalanmış)</label>
          <label class="check"><input type="radio" name="printLayout" value="framed"> Çerçeveli: etkinlik adı, tarih ve logo ile</label>
        </div>
        <div class="row">
          <input name="eventName" autocomplete="off" placeholder="Etkinlik adı (ör. Ayşe &amp; Mehmet)">
          <input name="eventDate" autocomplete="off" placeholder="Tarih (boşsa baskı günü)">
        </div>
        <div class="row">
          <input name="printLogo" autocomplete="off" placeholder="Logo dosyası (isteğe bağlı)">
          <button type="button" id="btn-pick-logo" class="btn">Logo seç</button>
        </div>
      </div>`,

  fill({ form, station }, s) {
    setChecks(form, CHECKS, s);
    setTexts(form, TEXTS, s);
    for (const name of Object.keys(RADIOS)) setRadio(form, name, s[name]);
    fillPrinters(form, station.system(), s.printer);
  },

  read({ form }) {
    const radios = Object.fromEntries(Object.entries(RADIOS).map(([name, fallback]) => [name, readRadio(form, name, fallback)]));
    return { printer: form.elements.printer.value, ...readChecks(form, CHECKS), ...readTexts(form, TEXTS), ...radios };
  },

  wire({ form, bridge, station, $ }) {
    $('btn-pick-logo').addEventListener('click', async () => {
      const r = await bridge.call('pickPhotos');
      if (r.ok && Array.isArray(r.items) && r.items[0]?.path) form.elements.printLogo.value = r.items[0].path;
    });
    $('btn-refresh-printers').addEventListener('click', async () => {
      const selected = form.elements.printer.value;
      await station.refreshPrinters();
      fillPrinters(form, station.system(), selected);
    });
  },
};
