// The venue screen for a TV's browser: the event's slides one at a time on black, fitted inside the
// screen (never past their own pixels), a 1 s cross-fade between two reused <img> layers, new photos taken in by the guests' page's
// live poll and shown next, and in the bottom-right corner the event's name above the QR code of the
// guests' page. No controls; Space pauses, Left/Right step.

import { createPolledGet, Feed, listUrl, PAGE_SIZE, POLL_MS } from './feed.js';
import { createShow, eventName, FADE_MS, fitSize, guestPageUrl, RECENT, screenOptions } from './show.js';

// The station's own QR module (copied beside the service at build time, with the library it loads and
// the station show's stylesheet, which this page shares: the same look on both screens).
const QR_MODULE = './station/js/view/qr_code.js';
const FIRST_PAGE = 100;  // the list's largest page: the first 200 photos come in two requests

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
const slug = query.get('event_slug') || '';
// The screen's address carries the event's guest token like the guest link: it goes on to the list
// (whose image addresses carry it) and into the QR code.
const token = query.get('token') || '';
const endpoint = location.pathname;
const options = screenOptions(location.search);
const title = document.querySelector('meta[name="qv-event-title"]')?.content || '';

const feed = new Feed();
const show = createShow({ recent: RECENT });
const getList = createPolledGet();
const layers = [$('layer-a'), $('layer-b')];
let front = 0;         // the layer on the wall
let paused = false;
let timer = null;
let busy = false;      // a slide is being loaded or faded in
let again = null;      // the step asked for while busy
let started = false;   // the first pages have come: the live poll may begin
let shownAt = 0;       // when the photo on the wall began to fade in: the pace counts from then

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function schedule() {
  clearTimeout(timer);
  const wait = Math.max(0, options.paceMs - (performance.now() - shownAt));
  timer = paused ? null : setTimeout(() => advance(() => show.next()), wait);
}

function place(img) {
  const size = fitSize({ width: img.naturalWidth, height: img.naturalHeight },
    { width: window.innerWidth, height: window.innerHeight }, window.devicePixelRatio);
  if (!size) return;
  img.style.width = `${size.width}px`;
  img.style.height = `${size.height}px`;
}

// Loads the photo `pick` gives on the hidden layer and fades it in. A slide that does not load is
// skipped (never a broken image on the wall) and the next one is tried, each at most once.
async function advance(pick) {
  if (busy) {
    again = pick;
    return;
  }
  busy = true;
  clearTimeout(timer);
  try {
    for (let tries = show.size() + 1; tries > 0; tries -= 1) {
      const photo = pick();
      if (!photo || String(photo.id) === layers[front].dataset.id) break;  // none, or already on the wall
      const back = layers[1 - front];
      back.src = photo.slide;
      try {
        await back.decode();
      } catch {
        back.removeAttribute('src');
        show.fail(photo);
        pick = () => show.next();
        continue;
      }
      place(back);
      back.dataset.id = String(photo.id);
      back.classList.add('on');
      shownAt = performance.now();
      const gone = layers[front];
      gone.classList.remove('on');
      front = 1 - front;
      await sleep(FADE_MS);
      // The faded-out photo's pixels are handed back: a night of photos keeps the memory flat.
      gone.removeAttribute('src');
      delete gone.dataset.id;
      break;
    }
  } finally {
    busy = false;
  }
  if (again) {
    const next = again;
    again = null;
    advance(next);
  } else {
    schedule();
  }
}

// The newest photos, up to the show's count, newest first; tried again until they come.
async function loadFirst() {
  try {
    while (feed.photos.length < RECENT && feed.olderLeft) {
      const page = await getList(listUrl(endpoint, slug, { before: feed.oldestId, limit: FIRST_PAGE, token }));
      show.addOlder(feed.addOlder(page));
    }
  } catch {
    setTimeout(loadFirst, POLL_MS);
    return;
  }
  started = true;
  advance(() => show.next());
}

let polling = false;
async function pollNewer() {
  if (polling || !started || document.hidden) return;
  polling = true;
  let arrived = false;
  try {
    let more = true;
    while (more) {
      const page = await getList(listUrl(endpoint, slug, { after: feed.newestId ?? 0, limit: PAGE_SIZE, token }));
      const added = feed.addNewer(page);
      if (show.arrive(added)) arrived = true;
      more = page.more && added.length > 0;
    }
  } catch {
    // The show goes on with what it has; the next poll asks again.
  } finally {
    feed.keepNewest(RECENT);
    polling = false;
  }
  if (arrived && !paused) advance(() => show.next());
}

async function showCorner() {
  if (!options.corner) return;
  const name = eventName(title, slug);
  $('corner-name').textContent = name;
  $('corner').hidden = false;
  try {
    const module = new URL(QR_MODULE, import.meta.url);
    const { QR_LIBRARY, qrModules, drawQr } = await import(module.href);
    const { qrcode } = await import(new URL(QR_LIBRARY, module).href);
    const canvas = $('corner-qr');
    const url = guestPageUrl(location.origin, endpoint, slug, token);
    drawQr(canvas, qrModules(qrcode, url), 240);
    canvas.hidden = false;
  } catch {
    // Without its library the corner shows the name alone.
    if (!name) $('corner').hidden = true;
  }
}

// A TV's browser may dim or sleep a screen nobody touches: the show asks it not to, where it may
// (a secure context: https or this computer), and again each time the page is shown.
async function keepAwake() {
  try {
    if (!document.hidden) await navigator.wakeLock?.request('screen');
  } catch {
    // Not granted: the screen's own settings decide.
  }
}

window.addEventListener('keydown', (event) => {
  if (event.key === ' ') {
    event.preventDefault();
    paused = !paused;
    if (paused) clearTimeout(timer);
    else schedule();
  } else if (event.key === 'ArrowRight') {
    event.preventDefault();
    advance(() => show.next());
  } else if (event.key === 'ArrowLeft') {
    event.preventDefault();
    advance(() => show.previous());
  }
});
window.addEventListener('resize', () => place(layers[front]));
window.addEventListener('online', pollNewer);
document.addEventListener('visibilitychange', () => {
  if (document.hidden) return;
  keepAwake();
  pollNewer();
});

keepAwake();
showCorner();
setInterval(pollNewer, POLL_MS);
loadFirst();
