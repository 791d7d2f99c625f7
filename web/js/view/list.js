// The queue's list: only the rows on screen exist, newest on top; each row's thumbnail, name,
// state and progress, and its "Tekrar dene" and "Yazdır" buttons.

import { syncRows, visibleRange } from '../rules/virtual_list.js';
import { stateText, progressFraction } from '../rules/texts.js';

const ROW_HEIGHT = 84;

export function createListView({ station, $, thumbFor, toast }) {
  const list = $('list');
  const spacer = $('list-spacer');
  const rows = new Map(); // display index -> row element
  let shownQids = new Set();
  let firstRowShownAt = 0; // when the list first showed a photo (for the diagnostics)

  function makeRow() {
    const row = document.createElement('div');
    row.className = 'item';
    row.innerHTML = `<img class="thumb" alt="" decoding="async">
    <div class="meta"><div class="name"></div><div class="state"></div><div class="bar"><span></span></div></div>
    <div class="item-actions">
      <button class="btn btn-small act-retry" hidden>Tekrar dene</button>
      <button class="btn btn-small act-print">Yazdır</button>
      <button class="btn btn-small act-unscreen" hidden>Ekrandan kaldır</button>
    </div>`;
    return row;
  }

  function fillRow(row, item, visible, st) {
    if (row.dataset.qid !== item.qid) {
      row.dataset.qid = item.qid;
      row.querySelector('.name').textContent = item.name;
      row.querySelector('.name').title = item.path;
    }
    const img = row.querySelector('.thumb');
    const url = thumbFor(item, visible);
    if (img.getAttribute('src') !== url) {
      if (url) img.setAttribute('src', url);
      else img.removeAttribute('src');
    }
    const stateEl = row.querySelector('.state');
    const text = stateText(item, { online: st.online, paused: st.control.paused });
    if (stateEl.textContent !== text) {
      stateEl.textContent = text;
      stateEl.title = text;
    }
    const stateClass = `state state-${item.state}`;
    if (stateEl.className !== stateClass) stateEl.className = stateClass;
    const width = `${Math.round(progressFraction(item) * 100)}%`;
    const bar = row.querySelector('.bar > span');
    if (bar.style.width !== width) bar.style.width = width;
    row.querySelector('.act-retry').hidden = item.state !== 'failed';
    row.querySelector('.act-unscreen').hidden = !station.screen.onShow(item.qid);
  }

  function render(st) {
    const items = station.items();
    const count = items.length;
    if (count > 0 && !firstRowShownAt) firstRowShownAt = Date.now();
    spacer.style.height = `${count * ROW_HEIGHT}px`;
    $('list-empty').hidden = count > 0;
    const { start, end } = visibleRange({ scrollTop: list.scrollTop, viewportHeight: list.clientHeight, rowHeight: ROW_HEIGHT, count });
    const visible = new Set();
    for (let i = start; i < end; i += 1) visible.add(items[count - 1 - i].qid); // newest on top
    shownQids = visible;
    syncRows(rows, { start, end }, {
      make: (i) => {
        const row = makeRow();
        row.style.top = `${i * ROW_HEIGHT}px`;
        list.appendChild(row);
        return row;
      },
      fill: (row, i) => fillRow(row, items[count - 1 - i], visible, st),
    });
  }

  list.addEventListener('click', async (e) => {
    const row = e.target.closest('.item');
    if (!row) return;
    const qid = row.dataset.qid;
    if (e.target.closest('.act-retry')) {
      await station.retry(qid);
    } else if (e.target.closest('.act-unscreen')) {
      await station.screen.remove(qid);
      toast('Fotoğraf ekrandan kaldırıldı.');
    } else if (e.target.closest('.act-print')) {
      const btn = e.target.closest('.act-print');
      btn.disabled = true;
      toast('Yazdırılıyor…');
      const r = await station.print(qid);
      btn.disabled = false;
      if (r.ok) toast('Baskı yazıcıya gönderildi.');
      else toast(r.error ? `Yazdırılamadı: ${r.error}` : 'Baskı iptal edildi ya da yazdırılamadı.');
    }
  });

  return {
    element: list,
    render,
    shows: (qid) => shownQids.has(qid),
    firstRowShownAt: () => firstRowShownAt,
  };
}
