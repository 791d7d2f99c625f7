// RAW + JPEG pairs as files are taken in (rules/raw_pairs.js): a RAW whose JPEG is a photo already
// becomes that photo's RAW; a JPEG whose RAW is a photo already becomes that photo's file; a RAW
// alone waits for its JPEG, unless its folder's camera writes RAW files alone. What pairs are known lives in the queue items (`rawPath`, `rawKey`,
// `localFilename`) and in the processed files (`sameAs`, `localFilename`), so a restart keeps it.

import { fileKey } from '../rules/settle.js';
import { FILES } from '../rules/state_files.js';
import { loneRawHoldUntil, pairDecision, pairKeyOf, publishedNameOf, rawOnlyFolders } from '../rules/raw_pairs.js';

export function createPairing(ctx) {
  const { now } = ctx;

  const partnerOf = (entry) => {
    const key = pairKeyOf(entry.path);
    return key ? ctx.get(ctx.pairIndex.get(key)) : undefined;
  };

  // A published photo's RAW is a processed file of its own, recorded as the same photo.
  function recordRaw(item) {
    if (!item.rawKey || item.photoId === null) return false;
    ctx.processed.set(item.rawKey, {
      name: item.rawPath.split('/').pop(), path: item.rawPath, photoId: item.photoId, at: now(), sameAs: item.key,
    });
    return true;
  }

  // The RAW `entry` joins the photo of its JPEG, `photo`.
  async function joinAsRaw(entry, photo) {
    const raw = { rawPath: entry.path, rawKey: fileKey(entry) };
    const rawChanged = photo.rawKey && photo.rawKey !== raw.rawKey;
    const next = ctx.put({ ...photo, ...raw });
    ctx.emit('item', next);
    const saves = [];
    if (recordRaw(next)) saves.push(ctx.save(FILES.processed));
    // Sent already with the JPEG as its original: the RAW goes up now, when it is to be the original.
    const { settings } = ctx;
    if (settings.uploadOriginals && settings.sendOriginalAs === 'raw' && next.state === 'done' && next.photoId !== null) {
      const sent = ctx.originals.get(next.photoId);
      if (!sent || sent.path !== next.rawPath || rawChanged) ctx.move(next.qid, 'resendOriginal');
    }
    await Promise.all(saves);
  }

  // The JPEG `entry` becomes the file of the photo its RAW made, `photo`.
  function takeOver(entry, photo) {
    const data = {
      path: entry.path,
      name: entry.name,
      key: fileKey(entry),
      size: Number.isInteger(entry.size) ? entry.size : 0,
      rawPath: photo.path,
      rawKey: photo.key,
      // Published under the RAW's name already: the service knows the photo by it.
      localFilename: photo.photoId !== null ? publishedNameOf(photo) : photo.localFilename || '',
    };
    if (photo.state === 'preparing') {
      // Preparing sees that the file changed and prepares the photo again from the JPEG.
      ctx.emit('item', ctx.put({ ...photo, ...data, pairHoldUntil: 0 }));
    } else {
      ctx.move(photo.qid, 'takeJpeg', data);
    }
  }

  // Applies the pairing rule to a file about to be taken: 'alone' (the caller makes it a photo),
  // 'joined' (it is part of a photo now), 'later' or 'known' (not taken now). The queue file is
  // written by the caller once for all the files it took.
  async function take(entry) {
    const photo = partnerOf(entry);
    const decision = pairDecision(entry, photo);
    if (decision === 'joinAsRaw') await joinAsRaw(entry, photo);
    else if (decision === 'takeOver') takeOver(entry, photo);
    else return decision;
    return 'joined';
  }

  // A new photo: a RAW from the hot folder waits for its JPEG; a file rewritten after it was
  // published keeps the name and the RAW its photo had.
  function newPhoto(item) {
    const before = ctx.get(ctx.pathIndex.get(item.path));
    const inherited = before && before.path === item.path
      ? { localFilename: before.localFilename || '', rawPath: before.rawPath || '', rawKey: before.rawKey || '' }
      : {};
    const next = { ...item, ...inherited };
    next.pairHoldUntil = loneRawHoldUntil(next, ctx.settings);
    return next;
  }

  // Photos read back at start: a RAW still waiting for its JPEG waits until the same moment.
  function restored(items) {
    for (const q of items) {
      const hold = loneRawHoldUntil(q, ctx.settings);
      if (hold) ctx.put({ ...ctx.get(q.qid), pairHoldUntil: hold });
    }
  }

  // RAWs waiting for their JPEGs (`held`) in a folder whose camera writes RAW files alone, as the
  // photos show now, wait no longer. Nothing is stored: the rule reads the photos again each time.
  function release(held) {
    const rawOnly = rawOnlyFolders(ctx.items, ctx.settings, now());
    if (!rawOnly.size) return;
    for (const item of held) {
      if (loneRawHoldUntil(item, ctx.settings, rawOnly) === 0) ctx.emit('item', ctx.put({ ...item, pairHoldUntil: 0 }));
    }
  }

  ctx.pairing = { take, newPhoto, restored, recordRaw, release };
  return ctx.pairing;
}
