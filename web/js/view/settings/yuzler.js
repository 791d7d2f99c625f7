// "Ayarlar" › "Yüzler": whether each photo's faces go to the event's web service with it.

import { readChecks, setChecks } from './fields.js';

export const yuzlerSection = {
  id: 'yuzler',
  title: 'Yüzler',
  markup: `
      <div class="field">
        <label class="check"><input type="checkbox" name="sendFaces"> Yüz verisi gönder</label>
        <span class="hint">Misafirler kendi fotoğraflarını bulabilsin diye yüzler bu bilgisayarda bulunur ve yalnızca etkinliğin web servisine gönderilir.</span>
      </div>`,

  fill: ({ form }, s) => setChecks(form, ['sendFaces'], s),
  read: ({ form }) => readChecks(form, ['sendFaces']),
};
