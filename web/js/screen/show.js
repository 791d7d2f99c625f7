// The venue screen's page: one photo at a time on black, fitted inside the screen and never
// enlarged past its own size, a 1 s cross-fade between two reused <img> layers, the event's name
// and the guests' QR code in the bottom-right corner. The station's page decides what is shown and
// feeds it through the station (`__qvScreenFeed`); this page tells the station what it showed.
// Keys: Space pauses, Left/Right step.

import { createPlaylist } from './playlist.js';
import { localFileUrl } from '../rules/image_rules.js';
import { QR_LIBRARY, qrModules, drawQr } from '../view/qr_code.js';

export const FADE_MS = 1000;
export const DEFAULT_PACE_MS = 7000;
const STATS_KEPT = 5000;

export function startShow(doc = document, win = window) {
  const layers = [doc.getElementById('layer-a'), doc.getElementById('layer-b')];
  const corner = doc.getElementById('corner');
  const playlist = createPlaylist();
  let front = 0; // the layer on the wall
  let paceMs = DEFAULT_PACE_MS;
  let paused = false;
  let timer = null;
  let busy = false; // a slide is being decoded or faded in
  let again = false; // asked to move on while busy
  let cornerKey = '';
  const stats = { shown: [], failed: [], frameMs: [] };
  win.__qvScreenStats = stats;
  win.__qvScreenState = () => ({ current: playlist.current(), paused, size: playlist.size(), paceMs });

  const handler = win.webkit?.messageHandlers?.qvScreen;
  const tell = (message) => { try { handler?.postMessage(message); } catch { /* the station is gone */ } };
  const keep = (list, value) => { list.push(value); if (list.length > STATS_KEPT) list.shift(); };

  // The next photo `delay` ms from now: a photo stays `paceMs` from the start of its fade.
  function schedule(delay = paceMs) {
    clearTimeout(timer);
    timer = paused ? null : setTimeout(() => advance(() => playlist.next()), delay);
  }

  // Frame times during a cross-fade (requestAnimationFrame deltas), for the benchmarks.
  function watchFrames(until) {
    let last = 0;
    const frame = (t) => {
      if (last) keep(stats.frameMs, t - last);
      last = t;
      if (performance.now() < until) win.requestAnimationFrame(frame);
    };
    win.requestAnimationFrame(frame);
  }

  // Moves on to the slide `pick` gives; one move at a time, a move asked for meanwhile follows it.
  async function advance(pick) {
    if (busy) { again = true; return; }
    busy = true;
    clearTimeout(timer);
    let shown = false;
    try {
      shown = await showNext(pick);
    } finally {
      busy = false;
    }
    if (again) {
      again = false;
      advance(() => playlist.next());
    } else schedule(shown ? Math.max(0, paceMs - FADE_MS) : paceMs);
  }

  // Decodes the slide on the hidden layer and fades it in; a slide that does not decode is skipped
  // (never a broken image on the wall) and the next one is tried, each slide at most once.
  async function showNext(pick) {
    for (let tries = playlist.size() + 1; tries > 0; tries -= 1) {
      const slide = pick();
      if (!slide) break;
      const back = layers[1 - front];
      back.src = `${localFileUrl(slide.file)}&v=${encodeURIComponent(slide.v)}`;
      try {
        await back.decode();
      } catch {
        back.removeAttribute('src');
        playlist.fail(slide);
        keep(stats.failed, { id: slide.id, at: Date.now() });
        tell({ kind: 'failed', id: slide.id });
        pick = () => playlist.next();
        continue;
      }
      back.classList.add('on');
      layers[front].classList.remove('on');
      const gone = layers[front];
      front = 1 - front;
      keep(stats.shown, { id: slide.id, at: Date.now() });
      tell({ kind: 'shown', id: slide.id });
      watchFrames(performance.now() + FADE_MS + 50);
      await new Promise((r) => setTimeout(r, FADE_MS));
      // The faded-out photo's pixels are handed back: a night of photos keeps its memory flat.
      gone.removeAttribute('src');
      return true;
    }
    // Nothing left to show (all taken off, or none approved yet): the wall goes black.
    if (!playlist.has(playlist.current())) await clear();
    return false;
  }

  async function clear() {
    const gone = layers[front];
    if (!gone.hasAttribute('src')) return;
    gone.classList.remove('on');
    await new Promise((r) => setTimeout(r, FADE_MS));
    if (!gone.classList.contains('on')) gone.removeAttribute('src');
  }

  async function showCorner(feed) {
    const key = JSON.stringify([feed.corner, feed.eventName, feed.guestUrl]);
    if (key === cornerKey) return;
    cornerKey = key;
    corner.hidden = !(feed.corner !== false && (feed.eventName || feed.guestUrl));
    doc.getElementById('corner-name').textContent = feed.eventName || '';
    const canvas = doc.getElementById('corner-qr');
    canvas.hidden = !feed.guestUrl;
    if (!feed.guestUrl) return;
    try {
      const { qrcode } = await import(new URL(QR_LIBRARY, new URL('../view/qr_code.js', import.meta.url)).href);
      drawQr(canvas, qrModules(qrcode, new URL(feed.guestUrl).href), 240);
    } catch {
      canvas.hidden = true;
    }
  }

  win.__qvScreenFeed = (feed) => {
    if (!feed || typeof feed !== 'object') return;
    win.__qvScreenLastFeed = feed;
    if (Number.isFinite(feed.paceMs) && feed.paceMs > 0) paceMs = feed.paceMs;
    showCorner(feed);
    const arrived = playlist.update(feed.slides);
    const current = playlist.current();
    // A new photo comes next, at once; so does the first one, and one taken off the wall.
    if ((arrived && !paused) || current === null || !playlist.has(current)) advance(() => playlist.next());
  };

  win.addEventListener('keydown', (e) => {
    if (e.key === ' ') {
      e.preventDefault();
      paused = !paused;
      if (paused) clearTimeout(timer);
      else schedule();
    } else if (e.key === 'ArrowRight') {
      e.preventDefault();
      advance(() => playlist.next());
    } else if (e.key === 'ArrowLeft') {
      e.preventDefault();
      advance(() => playlist.previous());
    }
  });

  tell({ kind: 'ready' });
}
