// Preparing: the station decodes each photo once and stores its slide and preview ("preparePhoto");
// with face data on, the station finds the faces in the stored preview ("findFaces"), starting on
// the preview it announces before it has made the slide. Six ways a photo comes out of it: ready
// (or held for review), its file still growing or cut off (tried again a little later, failed once
// the waits run out), no room for its images or its hot folder gone (it waits), or failed.

import { afterPrepared } from '../rules/control.js';
import { NO_FACES } from '../rules/face_rules.js';
import { FILES } from '../rules/state_files.js';
import { createNativePreparer } from '../native/prepare.js';
import { createStationFaces } from '../native/faces.js';

// A hot-folder file that still looks cut off is looked at again this often, this many times,
// before it is prepared as it is.
export const INCOMPLETE_RETRY_MS = 2000;
export const INCOMPLETE_MAX_ATTEMPTS = 30;

export function createPreparing(ctx) {
  const { bridge, timers, now, storage } = ctx;
  const nativePreparer = createNativePreparer({ bridge });
  const faceFinder = createStationFaces({
    bridge, timers, clock: now, onUnavailable: (error) => ctx.emit('facesUnavailable', { error }),
  });

  // A failure, or a photo sent back to wait: the queue file and the view hear of it.
  const fail = async (qid, error) => {
    ctx.move(qid, 'prepareFailed', { error });
    await ctx.save(FILES.queue);
  };

  async function prepare(qid) {
    const item = ctx.move(qid, 'prepareStart');
    if (!item) return;
    ctx.preparing += 1;
    try {
      const requireComplete = item.source === 'hot' && item.prepareAttempts <= INCOMPLETE_MAX_ATTEMPTS;
      const wantFaces = ctx.settings.sendFaces;
      // Faces start on the preview the station stored while it still makes the slide.
      let early = null;
      const onPreview = (e) => { early ??= findFaces(qid, item.name, e.previewFile); };
      const r = await nativePreparer.prepare(item, wantFaces ? { onPreview } : {});
      const current = ctx.get(qid);
      // Its JPEG took the photo over meanwhile (pairing.js): prepared again, from the JPEG.
      const switched = current.path !== item.path;
      const resized = !switched && current.source === 'hot' && Number.isInteger(r.bytes) && r.bytes !== current.size;
      if (resized) ctx.followResizedFile(qid, r.bytes);
      if (switched) {
        ctx.move(qid, 'prepareLater');
        return;
      }
      if (r.incomplete && !requireComplete && !resized) {
        // Still cut off after every wait: the station never publishes a half-grey photo.
        await fail(qid, r.error || 'Fotoğraf dosyası henüz tamamlanmadı');
        return;
      }
      if (r.incomplete || resized) {
        const later = ctx.move(qid, 'prepareLater');
        if (later) ctx.put({ ...later, notBefore: now() + INCOMPLETE_RETRY_MS });
        if (resized) await ctx.save(FILES.queue);
        return;
      }
      if (!r.ok && r.diskFull) {
        // No room for its images: the photo waits in the queue and is prepared again later.
        storage.blobsFailed(r);
        ctx.move(qid, 'prepareLater');
        return;
      }
      if (!r.ok && await ctx.hotFolderGone(item)) {
        ctx.move(qid, 'prepareLater');
        return;
      }
      if (!r.ok) {
        await fail(qid, r.error || 'Fotoğraf hazırlanamadı');
        return;
      }
      storage.blobsSaved();
      const facesJson = wantFaces ? await (early ?? findFaces(qid, item.name, r.previewFile)) : '';
      let next = ctx.move(qid, 'prepared', { previewFile: r.previewFile, slideFile: r.slideFile, facesJson });
      if (next && afterPrepared(next, ctx.settings) === 'review') next = ctx.move(qid, 'holdForReview');
      if (next) ctx.put({ ...next, notBefore: 0 });
      // The upload starts first; the row's thumbnail, the diagnostics and the queue file follow it.
      ctx.pump();
      if (r.thumb) ctx.emit('thumb', { qid, blob: r.thumb });
      ctx.emit('prepared', { qid, name: item.name, timings: r.timings });
      await ctx.save(FILES.queue);
    } catch (err) {
      ctx.move(qid, 'prepareFailed', { error: String(err?.message ?? err) });
    } finally {
      ctx.preparing -= 1;
      ctx.emit('status', ctx.status());
      ctx.pump();
    }
  }

  // The faces of a prepared photo as "facesJson"; a failure or a time-out gives "[]" (never an error).
  async function findFaces(qid, name, previewFile) {
    let f;
    try {
      f = await faceFinder.find({ previewFile });
    } catch (err) {
      f = { facesJson: NO_FACES, outcome: 'failed', ms: 0, count: 0 };
    }
    ctx.emit('faces', { qid, name, outcome: f.outcome, ms: f.ms, count: f.count });
    return f.facesJson;
  }

  return {
    prepare,
    // Rows' thumbnails made by the station from a file (Blob or null), one at a time.
    thumbnail: (path, stillWanted) => nativePreparer.thumbnail(path, stillWanted),
    facesUnavailable: () => faceFinder.unavailable(),
  };
}
