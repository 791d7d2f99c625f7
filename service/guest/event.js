// The guests' live event page: the event's photos newest first, new ones taken in as they arrive,
// older ones page by page as the guest scrolls, a full-screen viewer, saving, and the selfie search.

import { createPolledGet, Feed, listUrl, PAGE_SIZE, POLL_MS } from './feed.js';

const $ = (id) => document.getElementById(id);
const slug = new URLSearchParams(location.search).get('event_slug') || '';
// The guest link's token opens the event's list, images and search; the service adds it to image addresses.
const token = new URLSearchParams(location.search).get('token') || '';
const endpoint = location.pathname;
const feed = new Feed();
let shown = feed.photos;  // what the viewer steps through: all photos, or the selfie search's
let viewing = -1;

document.title = `${slug} · Etkinlik fotoğrafları`;
$('title').textContent = slug.replace(/[-_]+/g, ' ');

let connectionTrouble = false;  // the message shown is the list's own connection warning

function status(text, warn = false) {
  const el = $('status');
  el.hidden = !text;
  el.textContent = text || '';
  el.classList.toggle('warn', warn);
  connectionTrouble = false;
}

// The list's requests say when they fail and take their warning back when they work again; a
// message of the selfie search stays until the guest acts.
function connection(trouble) {
  if (trouble) {
    status(trouble, true);
    connectionTrouble = true;
  } else if (connectionTrouble) {
    status('');
  }
}

async function getJson(url, options) {
  const r = await fetch(url, options);
  const body = await r.json();
  if (!body || body.ok !== true) throw new Error(body?.error || `HTTP ${r.status}`);
  return body;
}

// The live poll: an unchanged list costs no body.
const getPolled = createPolledGet();

// A tile shows a thumbnail: on a phone (two tiles to a row, about 195 px wide) the 480 px one even at 3x,
// on large screens the one that fills the tile. The preview is fetched only when a tile is opened.
export const TILE_SIZES = '(min-width: 1024px) 20vw, (min-width: 640px) 34vw, 160px';

export function setTileImage(img, photo) {
  const thumbnails = Array.isArray(photo.thumbnails)
    ? photo.thumbnails.filter((t) => t && typeof t.url === 'string' && Number.isSafeInteger(t.size) && t.size > 0)
    : [];
  if (!thumbnails.length) {
    img.src = photo.preview;
    return;
  }
  img.sizes = TILE_SIZES;
  img.srcset = thumbnails.map((t) => `${t.url} ${t.size}w`).join(', ');
  img.src = thumbnails[0].url;
}

function tile(photo, isNew) {
  const li = document.createElement('li');
  li.dataset.id = String(photo.id);
  if (isNew) li.className = 'new';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'tile';
  const img = document.createElement('img');
  img.loading = 'lazy';
  img.decoding = 'async';
  img.alt = `Fotoğraf ${photo.id}`;
  setTileImage(img, photo);
  button.appendChild(img);
  li.appendChild(button);
  return li;
}

export function renderGrid(grid, photos, { prepend = false, isNew = false } = {}) {
  const fragment = document.createDocumentFragment();
  for (const p of photos) fragment.appendChild(tile(p, isNew));
  if (prepend) grid.prepend(fragment);
  else grid.appendChild(fragment);
}

function updateEmpty() {
  $('empty').hidden = feed.photos.length > 0;
}

// The bottom of the list is near the screen: the next older page is due.
function nearBottom() {
  return $('more').getBoundingClientRect().top < window.innerHeight + 800;
}

let loadingOlder = false;
let started = false;  // the first page has come: the live poll may begin
async function loadOlder() {
  if (loadingOlder || !feed.olderLeft) return;
  loadingOlder = true;
  let failed = false;
  try {
    const page = await getJson(listUrl(endpoint, slug, { before: feed.oldestId, token }));
    renderGrid($('grid'), feed.addOlder(page));
    started = true;
    connection('');
  } catch {
    failed = true;
    connection('Fotoğraflar alınamadı, yeniden deneniyor…');
  } finally {
    loadingOlder = false;
    updateEmpty();
  }
  // The observer tells only of changes: a page that did not fill the screen asks for the next itself.
  if (feed.olderLeft) {
    if (failed) setTimeout(loadOlder, POLL_MS);
    else requestAnimationFrame(() => { if (nearBottom()) loadOlder(); });
  }
}

let polling = false;
async function pollNewer() {
  if (polling || !started || document.hidden) return;
  polling = true;
  try {
    let more = true;
    while (more) {
      const page = await getPolled(listUrl(endpoint, slug, { after: feed.newestId ?? 0, limit: PAGE_SIZE, token }));
      const added = feed.addNewer(page);
      renderGrid($('grid'), added, { prepend: true, isNew: true });
      // The photo on screen stays the same one while new ones go in above it.
      if (viewing >= 0 && shown === feed.photos && added.length) {
        viewing += added.length;
        showCurrent();
      }
      more = page.more && added.length > 0;
    }
    connection('');
  } catch {
    connection('Bağlantı kesildi, yeniden deneniyor…');
  } finally {
    polling = false;
    updateEmpty();
  }
}

// --- viewer -------------------------------------------------------------------------------------

function openViewer(list, index) {
  shown = list;
  viewing = index;
  $('viewer').hidden = false;
  showCurrent();
}

function showCurrent() {
  const photo = shown[viewing];
  if (!photo) return;
  $('viewer-img').src = photo.preview;
  $('viewer-img').alt = `Fotoğraf ${photo.id}`;
  $('viewer-save').href = photo.download || photo.slide;
  $('viewer-save').setAttribute('download', `${slug}-${photo.id}.jpg`);
  $('viewer-prev').disabled = viewing <= 0;
  $('viewer-next').disabled = viewing >= shown.length - 1 && !(shown === feed.photos && feed.olderLeft);
  // The next photo is fetched while this one is looked at.
  const next = shown[viewing + 1];
  if (next) new Image().src = next.preview;
}

async function step(delta) {
  if (viewing < 0) return;
  let target = viewing + delta;
  if (target >= shown.length && shown === feed.photos && feed.olderLeft) await loadOlder();
  target = Math.max(0, Math.min(shown.length - 1, target));
  if (target !== viewing) {
    viewing = target;
    showCurrent();
  }
}

function closeViewer() {
  $('viewer').hidden = true;
  $('viewer-img').removeAttribute('src');
  viewing = -1;
}

function onTileClick(list) {
  return (event) => {
    const li = event.target.closest('li[data-id]');
    if (!li) return;
    const index = list().findIndex((p) => p.id === Number(li.dataset.id));
    if (index >= 0) openViewer(list(), index);
  };
}

$('grid').addEventListener('click', onTileClick(() => feed.photos));
$('viewer-prev').addEventListener('click', () => step(-1));
$('viewer-next').addEventListener('click', () => step(1));
$('viewer-close').addEventListener('click', closeViewer);
document.addEventListener('keydown', (event) => {
  if ($('viewer').hidden) return;
  if (event.key === 'ArrowLeft') step(-1);
  else if (event.key === 'ArrowRight') step(1);
  else if (event.key === 'Escape') closeViewer();
});
let touchX = null;
$('viewer').addEventListener('touchstart', (e) => { touchX = e.touches.length === 1 ? e.touches[0].clientX : null; }, { passive: true });
$('viewer').addEventListener('touchend', (e) => {
  if (touchX === null) return;
  const dx = e.changedTouches[0].clientX - touchX;
  touchX = null;
  if (Math.abs(dx) > 50) step(dx < 0 ? 1 : -1);
}, { passive: true });

// --- selfie search ------------------------------------------------------------------------------

let found = [];
$('found-grid').addEventListener('click', onTileClick(() => found));
$('btn-found-close').addEventListener('click', () => { $('found').hidden = true; });

export function showFound(photos) {
  found = photos;
  $('found-grid').textContent = '';
  renderGrid($('found-grid'), photos);
  $('found').hidden = false;
  $('found').scrollIntoView({ behavior: 'smooth' });
}

$('btn-find').addEventListener('click', () => $('selfie').click());
$('selfie').addEventListener('change', async () => {
  const file = $('selfie').files?.[0];
  $('selfie').value = '';
  if (!file) return;
  $('btn-find').disabled = true;
  // An earlier search's photos go: they may be someone else's.
  $('found').hidden = true;
  status('Yüzün aranıyor… Fotoğrafın telefonundan çıkmaz.');
  try {
    const { findMe } = await import('./selfie.js');
    const result = await findMe(file, { endpoint, slug, token });
    if (result.error) {
      status(result.error, true);
    } else if (!result.photos.length) {
      status('Bu etkinliğin fotoğraflarında seni bulamadık. Yüzünün net göründüğü başka bir fotoğraf dene.');
    } else {
      status(`${result.photos.length} fotoğrafta seni bulduk.`);
      showFound(result.photos);
    }
  } catch {
    status('Yüz tanıma bu tarayıcıda yüklenemedi. Bağlantını kontrol edip sayfayı yenile ya da başka bir tarayıcı dene.', true);
  } finally {
    $('btn-find').disabled = false;
  }
});

// --- start --------------------------------------------------------------------------------------

new IntersectionObserver((entries) => {
  if (entries.some((e) => e.isIntersecting)) loadOlder();
}, { rootMargin: '800px' }).observe($('more'));

// A phone that lost the network keeps what it shows; back online, it takes in what came meanwhile at
// once and asks again for the pictures that could not come.
function retryBrokenImages() {
  for (const img of document.querySelectorAll('.grid img, #viewer-img')) {
    if (!img.complete || img.naturalWidth > 0 || !img.getAttribute('src')) continue;
    if (img.srcset) img.srcset = img.srcset;
    img.src = img.getAttribute('src');
  }
}
window.addEventListener('offline', () => connection('Bağlantı kesildi, yeniden deneniyor…'));
window.addEventListener('online', () => {
  retryBrokenImages();
  pollNewer();
  if (!started) loadOlder();
});

document.addEventListener('visibilitychange', () => { if (!document.hidden) pollNewer(); });
setInterval(pollNewer, POLL_MS);
loadOlder();
