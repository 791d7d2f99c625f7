// "Ayarlar" › "Ekran": the venue screen: which monitor the show goes to, its pace, how many of the
// latest photos it cycles through, and the corner with the event's name and QR code.

import { readChecks, setChecks } from './fields.js';

export const ekranSection = {
  id: 'ekran',
  title: 'Ekran',
  markup: `
      <div class="field">
        <label for="f-screenMonitor">Gösteri ekranı</label>
        <select id="f-screenMonitor" name="screenMonitor"><option value="">İstasyonun olmadığı ekran</option></select>
        <span class="hint">Ekran gösterisi bu ekranda tam ekran açılır. Tek ekranda taşınabilir bir pencere olarak açılır.</span>
      </div>
      <div class="field">
        <label for="f-screenPaceSeconds">Fotoğraf başına süre (saniye)</label>
        <input id="f-screenPaceSeconds" name="screenPaceSeconds" type="number" min="0.2" max="600" step="0.1">
        <span class="error" data-for="screenPaceSeconds"></span>
      </div>
      <div class="field">
        <label for="f-screenRecent">Gösterilen son fotoğraf sayısı</label>
        <input id="f-screenRecent" name="screenRecent" type="number" min="1" max="5000" step="1">
        <span class="error" data-for="screenRecent"></span>
      </div>
      <div class="field">
        <label class="check"><input type="checkbox" name="screenCorner"> Köşede etkinlik adı ve QR kodu</label>
      </div>`,

  fill({ form, bridge, station }, s) {
    form.elements.screenPaceSeconds.value = s.screenPaceSeconds;
    form.elements.screenRecent.value = s.screenRecent;
    setChecks(form, ['screenCorner'], s);
    const select = form.elements.screenMonitor;
    const keep = (id) => {
      if (id && ![...select.options].some((o) => o.value === id)) select.add(new Option(`${id} (bağlı değil)`, id));
      select.value = id;
    };
    keep(s.screenMonitor);
    if (!station.hasCommand('listMonitors')) return;
    bridge.call('listMonitors', { monitor: s.screenMonitor }).then((r) => {
      if (!r.ok) return;
      const chosen = select.value;
      while (select.options.length > 1) select.remove(1);
      for (const m of r.monitors) select.add(new Option(m.station ? `${m.label}, istasyon` : m.label, m.id));
      keep(chosen);
    });
  },

  read({ form }) {
    const number = (name) => (form.elements[name].value === '' ? undefined : Number(form.elements[name].value));
    return {
      screenMonitor: form.elements.screenMonitor.value,
      screenPaceSeconds: number('screenPaceSeconds'),
      screenRecent: number('screenRecent'),
      ...readChecks(form, ['screenCorner']),
    };
  },
};
