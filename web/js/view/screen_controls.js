// The venue screen's controls in the station's window: "Ekran gösterisi" in the toolbar (and
// Ctrl+Shift+E) opens and closes the show; its corner shows the event's name and the guests' QR
// code, the same address "QR kodu" shows.

import { isScreenShortcut } from '../rules/control.js';

export function createScreenControls({ station, eventPageUrl, $, toast, scheduleRender }) {
  const button = $('btn-screen');
  const screen = station.screen;

  screen.setCorner(async () => {
    const st = station.status();
    let guestUrl = '';
    try { guestUrl = await eventPageUrl(); } catch { guestUrl = ''; }
    return { eventName: station.settings().eventName || st.eventSlug || '', guestUrl };
  });

  function show(open) {
    button.setAttribute('aria-pressed', String(open));
    button.classList.toggle('btn-on', open);
  }

  async function toggle() {
    if (!screen.available()) return;
    const r = await screen.setOpen(!screen.isOpen());
    if (!r.ok) toast(r.error || 'Ekran gösterisi açılamadı.');
    else if (screen.isOpen() && !r.fullscreen) {
      toast('Ekran gösterisi bir pencerede açıldı: pencereyi salondaki ekrana taşıyıp F11 ile tam ekran yapın.');
    }
  }

  button.addEventListener('click', toggle);
  window.addEventListener('keydown', (e) => {
    if (!isScreenShortcut(e)) return;
    e.preventDefault();
    toggle();
  });

  station.on((kind, detail) => {
    if (kind === 'screen') show(detail.open);
    if (kind === 'screen' || kind === 'screenEvent') scheduleRender();
  });

  return {
    // Shown once the station says it can drive a screen.
    started() { button.hidden = !screen.available(); show(screen.isOpen()); },
  };
}
