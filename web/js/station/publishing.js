// Publishing: a prepared photo goes to the web service in two stages, its preview and slide with
// its faces ("uploadStage1"), then its original ("uploadOriginalHighRes"). Both go through one
// `sendUpload`, which keeps the uploads on their way and their progress; each stage reads its
// answer in its own way.

import { facesForUpload } from '../rules/face_rules.js';
import { FILES } from '../rules/state_files.js';
import { originalPathOf, publishedNameOf } from '../rules/raw_pairs.js';

const photoIdOf = (reply) => {
  for (const k of ['photo_id', 'id', 'photoId']) {
    const n = Number(reply?.[k]);
    if (reply?.[k] !== undefined && reply?.[k] !== null && reply?.[k] !== '' && Number.isInteger(n)) return n;
  }
  return null;
};

export function createPublishing(ctx) {
  const { bridge, now } = ctx;
  const uploadToQid = new Map();
  let uploadSeq = 0;

  const STAGES = {
    preview: {
      start: 'uploadStart',
      cmd: 'uploadStage1',
      params: (item, t) => ({
        apiUrl: t.apiUrl,
        eventSlug: t.eventSlug,
        machineId: t.machineId,
        previewFile: item.previewFile,
        slideFile: item.slideFile,
        facesJson: facesForUpload(item, ctx.settings),
        localFilename: publishedNameOf(item),
      }),
      answered: previewAnswered,
    },
    original: {
      start: 'originalStart',
      cmd: 'uploadOriginalHighRes',
      params: (item, t) => ({
        apiUrl: t.apiUrl,
        eventSlug: t.eventSlug,
        machineId: t.machineId,
        photoId: item.photoId,
        localPath: originalPathOf(item, ctx.settings),
      }),
      answered: originalAnswered,
    },
  };

  // The event's station key goes with both stages when one is set; without it the request is as before.
  const withKey = (params) => (ctx.settings.serviceKey ? { ...params, serviceKey: ctx.settings.serviceKey } : params);

  // One upload of `stage` ('preview' or 'original') for the photo, to the target `t`.
  async function sendUpload(qid, stage, t) {
    const { start, cmd, params, answered } = STAGES[stage];
    const item = ctx.move(qid, start);
    if (!item) return;
    ctx.inFlight[stage] += 1;
    uploadSeq += 1;
    const uploadId = `${qid}:${stage}:${uploadSeq}`;
    uploadToQid.set(uploadId, qid);
    ctx.emit('status', ctx.status());
    if (stage === 'preview') ctx.screen?.keepSlide(item);
    let reply;
    const sent = params(item, t);
    try {
      reply = await bridge.call(cmd, { ...withKey(sent), uploadId });
    } catch (err) {
      reply = { ok: false, error: String(err?.message ?? err) };
    }
    uploadToQid.delete(uploadId);
    ctx.inFlight[stage] -= 1;
    try {
      await answered(qid, item, reply, sent);
    } finally {
      ctx.emit('status', ctx.status());
      ctx.pump();
    }
  }

  async function previewAnswered(qid, item, reply) {
    if (reply.ok) {
      const photoId = photoIdOf(reply);
      ctx.markOnline();
      const up = ctx.move(qid, 'uploadOk', { photoId });
      // All three files are written at once; whichever of them a sudden stop leaves behind,
      // start() rebuilds the others from it (the queue item keeps the photo id).
      ctx.processed.set(up.key, { name: up.name, path: up.path, photoId, at: now(), localFilename: up.localFilename || '' });
      ctx.pairing.recordRaw(up);
      if (photoId !== null) {
        // A RAW that went up as this photo's original before its JPEG took it over is not sent again.
        const original = originalPathOf(up, ctx.settings);
        const before = ctx.originals.get(photoId);
        const rawSent = Boolean(before?.sent && before.path === original && original === up.rawPath);
        ctx.originals.set(photoId, { path: original, sent: rawSent });
      }
      // A photo published again (its JPEG took its RAW's place) was printed when it was first published.
      ctx.autoPrint(item, 'published');
      ctx.screen?.published({ ...item, ...up }); // on the venue screen next, not waited for
      await Promise.all([ctx.save(FILES.queue), ctx.save(FILES.processed), ctx.save(FILES.originals)]);
      ctx.printQueue.kick();
    } else if (reply.offline) {
      ctx.move(qid, 'offline');
      ctx.markOffline(reply.error);
    } else if (reply.missingBlob) {
      ctx.move(qid, 'missingBlob');
      await ctx.save(FILES.queue);
    } else {
      ctx.markOnline();
      ctx.move(qid, 'uploadFailed', { error: reply.error || 'Sunucu hatası' });
      await ctx.save(FILES.queue);
    }
  }

  async function originalAnswered(qid, item, reply, sent) {
    if (reply.ok) {
      ctx.markOnline();
      ctx.originals.set(item.photoId, { path: sent.localPath, sent: true });
      const done = ctx.move(qid, 'originalOk');
      // Its RAW arrived while the JPEG went up, and the RAW is to be the original: it follows.
      if (done && originalPathOf(done, ctx.settings) !== sent.localPath) ctx.move(qid, 'resendOriginal');
      await Promise.all([ctx.save(FILES.originals), ctx.save(FILES.queue)]);
    } else if (reply.offline) {
      ctx.move(qid, 'offline');
      ctx.markOffline(reply.error);
    } else if (await ctx.hotFolderGone(item)) {
      ctx.move(qid, 'offline'); // one step back, to be sent once the folder is back
    } else {
      ctx.move(qid, 'originalFailed', { error: reply.error || 'Yükleme doğrulanamadı' });
      await ctx.save(FILES.queue);
    }
  }

  bridge.onUploadProgress((uploadId, sent, total) => {
    const qid = uploadToQid.get(uploadId);
    const item = qid && ctx.get(qid);
    if (!item || !(total > 0)) return;
    const stage = item.state === 'sendingOriginal' ? 'original' : 'preview';
    const progress = { stage, sent: Math.min(sent, total), total };
    ctx.put({ ...item, progress });
    ctx.emit('progress', ctx.get(qid));
  });

  // The photo's whole upload is over.
  function finish(qid) {
    if (ctx.move(qid, 'finish')) ctx.save(FILES.queue);
  }

  // The photo's original went up already, as the file it would send now.
  ctx.originalSent = (item) => {
    const rec = ctx.originals.get(item.photoId);
    return Boolean(rec?.sent && item.rawPath && rec.path === item.rawPath && originalPathOf(item, ctx.settings) === item.rawPath);
  };

  return { sendUpload, finish };
}
