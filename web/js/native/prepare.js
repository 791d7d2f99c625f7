// Preparing by the station ("preparePhoto"): it decodes the photo once, makes the slide and the
// preview and stores them as the queue item's blob files, so the photo's bytes never travel to the
// page. Asked with `onPreview`, the station stores the preview first and announces it
// ("__qvPreviewStored") while it still makes the slide. Rows' thumbnails come from the station too
// ("photoThumbnail").

// The list's thumbnail the station made (base64 JPEG) as a Blob; null when it sent none.
export function thumbBlob(b64) {
  if (typeof b64 !== 'string' || !b64) return null;
  let text;
  try {
    text = atob(b64);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return new Blob([bytes], { type: 'image/jpeg' });
}

export function createNativePreparer({ bridge, clock = () => performance.now() }) {
  let thumbnailTurn = Promise.resolve(); // one thumbnail at a time: preparing keeps its decode turns

  return {
    // -> {ok, incomplete, diskFull, error} or {ok: true, previewFile, slideFile, bytes, thumb, timings}.
    // `onPreview({qid, previewFile, previewWidth, previewHeight})`: called when the station has stored
    // the preview, before it answers.
    async prepare(item, { onPreview = null } = {}) {
      const t0 = clock();
      const off = onPreview ? bridge.onPreviewStored((e) => { if (e.qid === item.qid) onPreview(e); }) : () => {};
      let r;
      try {
        r = await bridge.call('preparePhoto', onPreview ? { path: item.path, qid: item.qid, previewFirst: true } : { path: item.path, qid: item.qid });
      } finally {
        off();
      }
      if (!r.ok) {
        return { ok: false, incomplete: r.incomplete === true, diskFull: r.diskFull === true, error: r.error || 'Fotoğraf hazırlanamadı' };
      }
      return {
        ok: true,
        previewFile: r.previewFile,
        slideFile: r.slideFile,
        bytes: r.fileBytes,
        thumb: thumbBlob(r.thumbB64),
        timings: { total: Math.round(clock() - t0) },
      };
    },
    // A row's thumbnail made by the station from an image file ("photoThumbnail": the preview, or the
    // photo itself, shrunk while it is loaded): a Blob, or null when the station refused or it is no
    // longer wanted when its turn comes. One request at a time, so that rows scrolled into view never
    // hold up new photos.
    thumbnail(path, stillWanted = () => true) {
      const made = thumbnailTurn.then(async () => {
        if (!stillWanted()) return null;
        const r = await bridge.call('photoThumbnail', { path });
        return r.ok ? thumbBlob(r.thumbB64) : null;
      });
      thumbnailTurn = made.catch(() => null);
      return made;
    },
  };
}
