// The schedule: `pump` starts whatever work may start now (two photos in preparing at once, a few
// prepared ahead of the uploads, the uploads within their number), and the back-off while the web
// service cannot be reached (one probe at a time, after growing delays).

import { publishOrder, uploadsAllowed } from '../rules/control.js';
import { retryDelayMs } from '../rules/retry.js';
import { originalHoldUntil } from '../rules/raw_pairs.js';

// Prepared photos kept ready ahead of the uploads while the service answers.
export const READY_AHEAD = 6;
// Two photos in preparing at once: the second one's file is read while the first one is worked on.
export const PREPARING_AT_ONCE = 2;

export function createSchedule(ctx, { prepare, sendUpload, finish }) {
  const { timers, now, random, storage } = ctx;
  const net = { online: true, attempt: 0, pausedUntil: 0, timer: null, lastError: '' };
  let laterTimer = null;

  function pump() {
    if (!ctx.started || ctx.stopped) return;
    const { settings, items, inFlight } = ctx;
    const t = ctx.target();
    const canUpload = Boolean(t.apiUrl && t.eventSlug && ctx.system.machineId);
    const waitingNet = !net.online && now() < net.pausedUntil;
    const limit = net.online ? settings.parallelUploads : 1; // one probe while offline
    const publishing = canUpload && uploadsAllowed(settings);
    let readyCount = 0;
    let nextLater = Infinity;

    const heldRaws = [];
    for (const item of items) {
      if (item.state === 'ready') readyCount += 1;
      else if (item.state === 'waiting' && item.pairHoldUntil > now()) heldRaws.push(item);
    }
    // A RAW waits for its JPEG only while its folder's camera writes pairs.
    if (heldRaws.length) ctx.pairing.release(heldRaws);

    // Preview images cannot be written (a full disk): preparing waits, and is tried again later.
    const holdUntil = storage.prepareHoldUntil();
    if (holdUntil > now()) nextLater = Math.min(nextLater, holdUntil);
    const folderGone = storage.folderMissing(settings.hotFolder);
    for (const item of items) {
      if (ctx.preparing >= PREPARING_AT_ONCE || holdUntil > now()) break;
      if (item.state !== 'waiting') continue;
      // A photo on the hot folder's card waits while the card is out, instead of failing.
      if (folderGone && ctx.inHotFolder(item)) continue;
      // Still being written, or a RAW waiting for its JPEG.
      const notBefore = Math.max(item.notBefore || 0, item.pairHoldUntil || 0);
      if (notBefore > now()) {
        nextLater = Math.min(nextLater, notBefore);
        continue;
      }
      if (net.online && publishing && readyCount >= READY_AHEAD) break;
      prepare(item.qid);
    }

    if (publishing && !waitingNet) {
      const busy = () => inFlight.preview + inFlight.original >= limit;
      for (const item of publishOrder(items)) {
        if (busy()) break;
        sendUpload(item.qid, 'preview', t);
      }
      const originalLimit = Math.max(1, limit - 1);
      for (const item of items) {
        if (busy() || inFlight.original >= originalLimit) break;
        if (item.state !== 'uploaded') continue;
        if (!settings.uploadOriginals || item.photoId === null || ctx.originalSent(item)) {
          finish(item.qid);
          continue;
        }
        // A JPEG whose RAW is to be the original gives its RAW the time to arrive.
        const hold = originalHoldUntil(item, settings);
        if (hold > now()) nextLater = Math.min(nextLater, hold);
        else if (!(folderGone && ctx.inHotFolder(item))) sendUpload(item.qid, 'original', t);
      }
    }

    if (nextLater !== Infinity && laterTimer === null) {
      laterTimer = timers.setTimeout(() => {
        laterTimer = null;
        pump();
      }, Math.max(0, nextLater - now()));
    }
  }

  function markOnline() {
    if (net.timer !== null) timers.clearTimeout(net.timer);
    const changed = !net.online;
    Object.assign(net, { online: true, attempt: 0, pausedUntil: 0, timer: null, lastError: '' });
    if (changed) ctx.emit('status', ctx.status());
  }

  function markOffline(error) {
    net.lastError = error || '';
    if (!net.online && now() < net.pausedUntil) return; // already waiting; other uploads failing with it
    const delay = retryDelayMs(net.attempt, random());
    net.attempt += 1;
    net.online = false;
    net.pausedUntil = now() + delay;
    if (net.timer !== null) timers.clearTimeout(net.timer);
    net.timer = timers.setTimeout(() => {
      net.timer = null;
      ctx.emit('status', ctx.status());
      pump();
    }, delay);
    ctx.emit('status', ctx.status());
  }

  // Tries the web service again now instead of waiting out the delay.
  function retryNow() {
    if (net.online) return;
    net.pausedUntil = 0;
    pump();
  }

  ctx.pump = pump;
  ctx.markOnline = markOnline;
  ctx.markOffline = markOffline;
  ctx.net = net;
  return {
    pump,
    retryNow,
    stop() {
      for (const t of [laterTimer, net.timer]) if (t !== null) timers.clearTimeout(t);
    },
  };
}
