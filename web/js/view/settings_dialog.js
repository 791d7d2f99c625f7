// "Ayarlar": the settings form, filled from the station's settings, checked and saved; the folder,
// sample folder, logo and printer buttons inside it; starting with the session ("autostart").

import { validateSettings } from '../rules/settings.js';

export function createSettingsDialog({ station, bridge, autostart, $, toast }) {
  const form = $('settings-form');
  const dialog = $('settings');

  function fillPrinters(selected) {
    const sys = station.system();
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

  function showErrors(errors) {
    for (const el of form.querySelectorAll('.error')) el.textContent = errors[el.dataset.for] ?? '';
    for (const input of form.querySelectorAll('input[name]')) input.classList.toggle('invalid', Boolean(errors[input.name]));
  }

  const checkRadio = (name, value) => {
    for (const r of form.querySelectorAll(`input[name=${name}]`)) r.checked = r.value === value;
  };
  const checkedRadio = (name, fallback) => form.querySelector(`input[name=${name}]:checked`)?.value ?? fallback;

  function open() {
    const s = station.settings();
    for (const k of ['apiUrl', 'eventSlug', 'eventUrl', 'serviceKey', 'hotFolder']) form.elements[k].value = s[k];
    form.elements.silentPrint.checked = s.silentPrint;
    form.elements.approvalMode.checked = s.approvalMode;
    form.elements.autoPrint.checked = s.autoPrint;
    for (const k of ['eventName', 'eventDate', 'printLogo']) form.elements[k].value = s[k];
    checkRadio('autoPrintWhen', s.autoPrintWhen);
    checkRadio('printLayout', s.printLayout);
    form.elements.uploadOriginals.checked = s.uploadOriginals;
    form.elements.sendFaces.checked = s.sendFaces;
    form.elements.heicPhotos.checked = s.heicPhotos;
    form.elements.parallelUploads.value = String(s.parallelUploads);
    checkRadio('printSource', s.printSource);
    $('hint-apiUrl').textContent = window.__qvDefaultApiUrl
      ? `Boş bırakılırsa yerel deneme sunucusu kullanılır: ${window.__qvDefaultApiUrl}`
      : 'Fotoğrafların yükleneceği web servisinin adresi.';
    fillPrinters(s.printer);
    showErrors({});
    const startBox = form.elements.autostart;
    startBox.disabled = true;
    autostart.read().then((on) => {
      startBox.checked = on === true;
      startBox.disabled = on === null;
    });
    dialog.hidden = false;
    form.elements.apiUrl.focus();
  }

  function readForm() {
    return {
      apiUrl: form.elements.apiUrl.value,
      eventSlug: form.elements.eventSlug.value,
      eventUrl: form.elements.eventUrl.value,
      serviceKey: form.elements.serviceKey.value,
      hotFolder: form.elements.hotFolder.value,
      printer: form.elements.printer.value,
      silentPrint: form.elements.silentPrint.checked,
      printSource: checkedRadio('printSource', 'slide'),
      uploadOriginals: form.elements.uploadOriginals.checked,
      sendFaces: form.elements.sendFaces.checked,
      heicPhotos: form.elements.heicPhotos.checked,
      parallelUploads: form.elements.parallelUploads.value === '' ? '' : Number(form.elements.parallelUploads.value),
      approvalMode: form.elements.approvalMode.checked,
      autoPrint: form.elements.autoPrint.checked,
      autoPrintWhen: checkedRadio('autoPrintWhen', 'published'),
      printLayout: checkedRadio('printLayout', 'fit'),
      eventName: form.elements.eventName.value,
      eventDate: form.elements.eventDate.value,
      printLogo: form.elements.printLogo.value,
    };
  }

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
    const startBox = form.elements.autostart;
    const started = startBox.disabled ? { ok: true } : await autostart.set(startBox.checked);
    toast(started.ok ? 'Ayarlar kaydedildi.' : `Ayarlar kaydedildi. ${started.error}`);
  });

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

  $('btn-pick-logo').addEventListener('click', async () => {
    const r = await bridge.call('pickPhotos');
    if (r.ok && Array.isArray(r.items) && r.items[0]?.path) form.elements.printLogo.value = r.items[0].path;
  });

  $('btn-refresh-printers').addEventListener('click', async () => {
    const selected = form.elements.printer.value;
    await station.refreshPrinters();
    fillPrinters(selected);
  });

  return {
    isOpen: () => !dialog.hidden,
    // A folder dropped on the window while the dialog is open goes into its hot folder field.
    setHotFolder: (folder) => { form.elements.hotFolder.value = folder; },
  };
}
