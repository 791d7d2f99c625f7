// "Ayarlar": the settings form, one section after another (view/settings/), filled from the station's
// settings, checked (rules/settings.js) and saved. A new setting goes into the section it belongs to; a
// new section is one more module in SECTIONS: {id, title, markup, fill(ctx, settings), read(ctx) ->
// its members of the settings, and optionally wire(ctx) for its buttons and afterSave(ctx) -> {ok, error}
// for what is not a stored setting}.

import { validateSettings } from '../rules/settings.js';
import { baskiSection } from './settings/baski.js';
import { klasorSection } from './settings/klasor.js';
import { servisSection } from './settings/servis.js';
import { yayinSection } from './settings/yayin.js';
import { yuzlerSection } from './settings/yuzler.js';
import { ekranSection } from './settings/ekran.js';

export const SECTIONS = Object.freeze([servisSection, klasorSection, yayinSection, baskiSection, yuzlerSection, ekranSection]);

function renderSections(container) {
  for (const section of SECTIONS) {
    const set = document.createElement('fieldset');
    set.className = 'settings-section';
    set.dataset.section = section.id;
    const legend = document.createElement('legend');
    legend.textContent = section.title;
    set.appendChild(legend);
    set.insertAdjacentHTML('beforeend', section.markup);
    container.appendChild(set);
  }
}

export function createSettingsDialog({ station, bridge, autostart, $, toast }) {
  const form = $('settings-form');
  const dialog = $('settings');
  renderSections($('settings-sections'));
  const ctx = { form, station, bridge, autostart, $, toast };

  function showErrors(errors) {
    for (const el of form.querySelectorAll('.error')) el.textContent = errors[el.dataset.for] ?? '';
    for (const input of form.querySelectorAll('input[name]')) input.classList.toggle('invalid', Boolean(errors[input.name]));
  }

  function open() {
    const s = station.settings();
    for (const section of SECTIONS) section.fill(ctx, s);
    showErrors({});
    dialog.hidden = false;
    form.elements.apiUrl.focus();
  }

  const readForm = () => Object.assign({}, ...SECTIONS.map((section) => section.read(ctx)));

  $('btn-settings').addEventListener('click', open);
  $('btn-settings-cancel').addEventListener('click', () => { dialog.hidden = true; });
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') dialog.hidden = true;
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
    dialog.hidden = true;
    const problems = [];
    for (const section of SECTIONS) {
      const done = section.afterSave ? await section.afterSave(ctx) : { ok: true };
      if (!done.ok) problems.push(done.error);
    }
    toast(['Ayarlar kaydedildi.', ...problems].join(' '));
  });

  for (const section of SECTIONS) section.wire?.(ctx);

  return {
    isOpen: () => !dialog.hidden,
    // A folder dropped on the window while the dialog is open goes into its hot folder field.
    setHotFolder: (folder) => { form.elements.hotFolder.value = folder; },
  };
}
