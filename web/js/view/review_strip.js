// The review strip: photos waiting for approval, a large preview of the current one, keys and
// clicks to approve and reject, and the "Reddedilenler" view to restore rejected photos.
// Only the tiles on screen exist (thousands may wait).

import { syncRows, visibleRange } from '../rules/virtual_list.js';
import { localFileUrl } from '../rules/image_rules.js';
import { nextCurrent, rejectedItems, reviewItems, reviewKeyAction } from '../rules/control.js';

const TILE_WIDTH = 132;
const ROW_HEIGHT = 84;
const KEY_SAMPLES_MAX = 2000;
export function createReviewView({ station, $, thumbFor, toast, scheduleRender }) {
  const section = $('review');
  const strip = $('review-strip');
  const spacer = $('review-spacer');
  const img = $('review-img');
  const caption = $('review-name');
  const tiles = new Map(); // qid -> tile element
  const selected = new Set();
  let current = ''; // qid
  let list = [];
  let position = new Map(); // qid -> index in `list`
  let pendingKey = null; // {kind, at: performance.now()} of the key press whose result is not drawn yet
  const keyMs = []; // {kind, ms, frameMs}: key press -> view updated, for the benchmark (diagnostics)
  // The first moment the page's thread is free again after a frame was drawn: a message posted
  // from the frame's callback is handled once the frame's style, layout and paint are done.
  const frameDone = new MessageChannel();
  const afterFrame = [];
  frameDone.port1.onmessage = () => {
    const now = performance.now();
    for (const fn of afterFrame.splice(0)) fn(now);
  };

  const indexOfCurrent = () => position.get(current) ?? -1;

  function setList(next) {
    list = next;
    position = new Map();
    list.forEach((item, index) => position.set(item.qid, index));
  }

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function makeTile() {
    const tile = document.createElement('div');
    tile.className = 'review-tile';
    tile.innerHTML = `<img class="review-thumb" alt="" decoding="async"><div class="review-tile-name"></div>
      <div class="review-tile-actions"><button class="btn btn-small act-approve" title="Onayla (Enter)">✓</button>
      <button class="btn btn-small act-reject" title="Reddet (Delete)">✕</button></div>`;
    return tile;
  }

  function renderStrip(visibleSet) {
    const count = list.length;
    spacer.style.width = `${count * TILE_WIDTH}px`;
    const { start, end } = visibleRange({ scrollTop: strip.scrollLeft, viewportHeight: strip.clientWidth, rowHeight: TILE_WIDTH, count });
    for (let i = start; i < end; i += 1) visibleSet.add(list[i].qid);
    // Tiles stay with their photos: after an approval the ones behind it move one place to the
    // left with their images as they are, and only the tile coming into view is new.
    syncRows(tiles, { start, end }, {
      keyOf: (i) => list[i].qid,
      make: () => {
        const tile = makeTile();
        strip.appendChild(tile);
        return tile;
      },
      fill: (tile, i) => {
        const left = `${i * TILE_WIDTH}px`;
        if (tile.style.left !== left) tile.style.left = left;
        fillTile(tile, list[i], visibleSet);
      },
    });
  }

  function fillTile(tile, item, visibleSet) {
    if (tile.dataset.qid !== item.qid) {
      tile.dataset.qid = item.qid;
      const name = tile.querySelector('.review-tile-name');
      name.textContent = item.name;
      name.title = item.path;
    }
    const thumb = tile.querySelector('.review-thumb');
    const url = thumbFor(item, visibleSet);
    if (thumb.getAttribute('src') !== url) {
      if (url) thumb.setAttribute('src', url);
      else thumb.removeAttribute('src');
    }
    tile.classList.toggle('current', item.qid === current);
    tile.classList.toggle('selected', selected.has(item.qid));
  }

  // --- the large preview: the stored preview file ---------------------------------------------

  function renderPreview() {
    const index = indexOfCurrent();
    const item = list[index];
    const src = item?.previewFile ? localFileUrl(item.previewFile) : '';
    if (img.getAttribute('src') !== src) {
      if (src) img.setAttribute('src', src);
      else img.removeAttribute('src');
    }
    setText(caption, item ? `${item.name} · ${index + 1} / ${list.length}` : '');
    $('btn-approve').disabled = !item;
    $('btn-reject').disabled = !item;
  }

  // `control`: the station's status().control, when the caller has it already.
  function render(visibleSet, control = station.status().control) {
    setList(reviewItems(station.items()));
    const show = station.settings().approvalMode || list.length > 0 || control.rejected > 0;
    section.hidden = !show;
    for (const qid of selected) if (!position.has(qid)) selected.delete(qid);
    if (!position.has(current)) current = list[0]?.qid ?? '';
    setText($('review-count'), list.length ? `Onay bekleyen: ${list.length}` : 'Onay bekleyen fotoğraf yok');
    setText($('btn-approve-selected'), selected.size ? `Seçilenleri onayla (${selected.size})` : 'Seçilenleri onayla');
    $('btn-approve-selected').disabled = selected.size === 0;
    setText($('btn-rejected'), `Reddedilenler (${control.rejected})`);
    if (show) {
      renderStrip(visibleSet);
      renderPreview();
    }
    if (!$('rejected').hidden) renderRejected(visibleSet);
    if (pendingKey !== null) {
      const { kind, at } = pendingKey;
      const sample = { kind, ms: Math.round((performance.now() - at) * 10) / 10 };
      keyMs.push(sample);
      if (keyMs.length > KEY_SAMPLES_MAX) keyMs.shift();
      afterFrame.push((now) => { sample.frameMs = Math.round((now - at) * 10) / 10; });
      frameDone.port2.postMessage(0);
      pendingKey = null;
    }
  }

  function scrollIntoView(index) {
    const left = index * TILE_WIDTH;
    if (left < strip.scrollLeft) strip.scrollLeft = left;
    else if (left + TILE_WIDTH > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = left + TILE_WIDTH - strip.clientWidth;
  }

  function setCurrent(index, extend) {
    if (!list.length) return;
    const i = Math.min(Math.max(0, index), list.length - 1);
    if (extend) {
      if (current) selected.add(current);
      selected.add(list[i].qid);
    }
    current = list[i].qid;
    scrollIntoView(i);
  }

  // Approves or rejects the given photos; the current one moves to the photo that takes its place.
  function decide(qids, how) {
    if (!qids.length) return;
    const gone = new Set(qids);
    const index = indexOfCurrent();
    const rest = list.filter((i) => !gone.has(i.qid));
    if (gone.has(current)) current = rest[nextCurrent(rest, index)]?.qid ?? '';
    for (const q of qids) selected.delete(q);
    setList(rest);
    const done = how === 'approve' ? station.approve(qids) : station.reject(qids);
    done.catch((err) => toast(String(err?.message ?? err)));
  }

  function approveSelection() {
    const qids = list.filter((i) => selected.has(i.qid)).map((i) => i.qid);
    decide(qids, 'approve');
    if (qids.length) toast(`${qids.length} fotoğraf onaylandı.`);
  }

  strip.addEventListener('keydown', (e) => {
    const action = reviewKeyAction(e);
    if (!action) return;
    e.preventDefault();
    // From the moment the event was made (time spent waiting for the page's thread counts too).
    const at = e.timeStamp > 0 && e.timeStamp <= performance.now() ? e.timeStamp : performance.now();
    pendingKey = { kind: action.kind, at };
    const index = indexOfCurrent();
    switch (action.kind) {
      case 'move':
        setCurrent(index + action.by, action.extend);
        break;
      case 'first':
        setCurrent(0, action.extend);
        break;
      case 'last':
        setCurrent(list.length - 1, action.extend);
        break;
      case 'approve':
        if (current) decide([current], 'approve');
        break;
      case 'reject':
        if (current) decide([current], 'reject');
        break;
      case 'approveSelection':
        approveSelection();
        break;
      case 'selectAll':
        for (const i of list) selected.add(i.qid);
        break;
      case 'toggle':
        if (current && !selected.delete(current)) selected.add(current);
        break;
      case 'offScreen':
        if (current) {
          station.screen.remove(current);
          toast('Fotoğraf ekrandan kaldırıldı: ekran gösterisinde hiç gösterilmeyecek.');
        }
        break;
      default:
        break;
    }
    scheduleRender();
  });

  strip.addEventListener('scroll', scheduleRender, { passive: true });
  strip.addEventListener('click', (e) => {
    const tile = e.target.closest('.review-tile');
    if (!tile) return;
    const qid = tile.dataset.qid;
    if (e.target.closest('.act-approve')) decide([qid], 'approve');
    else if (e.target.closest('.act-reject')) decide([qid], 'reject');
    else if (e.shiftKey || e.ctrlKey) {
      if (!selected.delete(qid)) selected.add(qid);
      current = qid;
    } else current = qid;
    strip.focus();
    scheduleRender();
  });
  $('btn-approve').addEventListener('click', () => { if (current) decide([current], 'approve'); scheduleRender(); });
  $('btn-reject').addEventListener('click', () => { if (current) decide([current], 'reject'); scheduleRender(); });
  $('btn-approve-selected').addEventListener('click', () => { approveSelection(); scheduleRender(); });

  // --- "Reddedilenler" ------------------------------------------------------------------------

  const rejectedList = $('rejected-list');
  const rejectedSpacer = $('rejected-spacer');
  const rows = new Map();

  function renderRejected(visibleSet) {
    const items = rejectedItems(station.items());
    rejectedSpacer.style.height = `${items.length * ROW_HEIGHT}px`;
    $('rejected-empty').hidden = items.length > 0;
    const { start, end } = visibleRange({ scrollTop: rejectedList.scrollTop, viewportHeight: rejectedList.clientHeight, rowHeight: ROW_HEIGHT, count: items.length });
    syncRows(rows, { start, end }, {
      make: (i) => {
        const row = document.createElement('div');
        row.className = 'item';
        row.style.top = `${i * ROW_HEIGHT}px`;
        row.innerHTML = `<img class="thumb" alt=""><div class="meta"><div class="name"></div><div class="state">Reddedildi</div></div>
          <div class="item-actions"><button class="btn btn-small act-restore">Geri al</button></div>`;
        rejectedList.appendChild(row);
        return row;
      },
      fill: (row, i) => {
        const item = items[i];
        visibleSet.add(item.qid);
        row.dataset.qid = item.qid;
        row.querySelector('.name').textContent = item.name;
        const url = thumbFor(item, visibleSet);
        const thumb = row.querySelector('.thumb');
        if (thumb.getAttribute('src') !== url) {
          if (url) thumb.setAttribute('src', url);
          else thumb.removeAttribute('src');
        }
      },
    });
  }

  $('btn-rejected').addEventListener('click', () => {
    $('rejected').hidden = false;
    scheduleRender();
  });
  $('btn-rejected-close').addEventListener('click', () => { $('rejected').hidden = true; });
  $('rejected').addEventListener('keydown', (e) => { if (e.key === 'Escape') $('rejected').hidden = true; });
  rejectedList.addEventListener('scroll', scheduleRender, { passive: true });
  rejectedList.addEventListener('click', async (e) => {
    const row = e.target.closest('.item');
    if (!row || !e.target.closest('.act-restore')) return;
    await station.restore([row.dataset.qid]);
    toast('Fotoğraf onay bekleyenlere geri alındı.');
  });

  return {
    render,
    focus: () => strip.focus(),
    current: () => current,
    keyMs: () => keyMs,
  };
}
