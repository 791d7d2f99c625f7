// The counters, the web service's reach, the banners (trial service, a problem with the settings,
// a station lacking commands, the disk and the hot folder), pause, printing and the watch line.

import { watchText } from '../rules/texts.js';

export function createStatusBar({ $ }) {
  function renderControl(c) {
    const pause = $('btn-pause');
    const label = c.paused ? 'Devam et' : 'Duraklat';
    if (pause.textContent !== label) pause.textContent = label;
    pause.setAttribute('aria-pressed', String(c.paused));
    pause.classList.toggle('btn-primary', c.paused);
    const banner = $('paused-banner');
    banner.hidden = !c.pausedNotice;
    if (banner.textContent !== c.pausedNotice) banner.textContent = c.pausedNotice;
    const print = $('print-status');
    let text = '';
    if (c.print) {
      const p = c.print;
      text = `Otomatik yazdır: ${p.waiting} baskı sırada · ${p.printed} yazdırıldı`;
      if (p.problem) text += ` · ${p.problem}: baskılar bekliyor`;
      if (p.failed) text += ` · ${p.failed} baskı yazdırılamadı`;
      if (p.lastError && !p.problem) text += ` · son hata: ${p.lastError}`;
    }
    print.hidden = !text;
    if (print.textContent !== text) print.textContent = text;
    print.classList.toggle('banner-warn', Boolean(c.print?.problem || c.print?.failed));
    $('btn-retry-prints').hidden = !c.print?.failed;
  }

  // Shows a text in a banner, hidden while the text is empty.
  function banner(id, text) {
    const el = $(id);
    el.hidden = !text;
    if (el.textContent !== text) el.textContent = text;
  }

  function render(st) {
    for (const k of ['waiting', 'uploading', 'done', 'failed']) {
      const el = $(`c-${k}`);
      const v = String(st.counts[k]);
      if (el.textContent !== v) el.textContent = v;
    }
    const net = $('net');
    net.className = `net ${st.online ? 'net-online' : 'net-offline'}`;
    let netText = 'Çevrimiçi';
    if (!st.online) {
      const secs = Math.max(0, Math.ceil((st.retryAt - Date.now()) / 1000));
      netText = secs > 0 ? `Çevrimdışı · ${secs} sn sonra yeniden denenecek` : 'Çevrimdışı · bağlanmaya çalışılıyor';
    }
    if ($('net-text').textContent !== netText) $('net-text').textContent = netText;
    $('net').title = st.netError || '';
    $('btn-retry-now').hidden = st.online;
    $('btn-retry-failed').hidden = st.counts.failed === 0;

    const trial = $('banner');
    trial.hidden = !st.localService;
    if (st.localService) trial.textContent = `Yerel deneme sunucusu kullanılıyor (${st.apiUrl}) · etkinlik kodu: ${st.eventSlug}`;
    const problem = $('problem');
    problem.hidden = !st.problem;
    if (st.problem) problem.textContent = `${st.problem}: fotoğraflar hazırlanıyor ama yüklenmiyor. “Ayarlar”dan düzeltin.`;

    banner('commands-notice', st.missingCommands);
    banner('storage-problem', st.storage.problem);
    renderControl(st.control);

    const watch = $('watch');
    const text = watchText(st);
    if (watch.textContent !== text) watch.textContent = text;
  }

  return { render };
}
