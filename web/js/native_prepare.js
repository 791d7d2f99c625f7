// Preparing by the station itself ("preparePhoto"): it decodes the photo once, makes the slide
// and the preview and stores them as the queue item's blob files, so the photo's bytes never
// travel to the page. A station that does not know the command (or a config that turns it off)
// leaves preparing to the page's worker. Asked with `onPreview`, the station stores the preview
// first and announces it ("__qvPreviewStored") while it still makes the slide.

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

export function createNativePreparer({
  bridge, enabled = () => true, previewFirst = () => true, clock = () => performance.now(),
}) {
  let absent = false;
  let answered = false; // the station has answered the command (it knows it)
  let thumbnailsAbsent = false; // the station does not know "photoThumbnail"
  let thumbnailTurn = Promise.resolve(); // one thumbnail at a time: preparing keeps its decode turns

  return {
    // -> null when the page has to prepare the photo itself; otherwise a result in the page
    // preparer's shape ({ok, incomplete, error, bytes, timings}) with the stored `previewFile` and
    // `slideFile`.
    // `onPreview({qid, previewFile, previewWidth, previewHeight})`: called when the station has stored
    // the preview, before it answers (a station that does not announce it just answers).
    async prepare(item, { onPreview = null } = {}) {
      if (absent || !enabled()) return null;
      const t0 = clock();
      const early = Boolean(onPreview) && previewFirst();
      const off = early ? bridge.onPreviewStored((e) => { if (e.qid === item.qid) onPreview(e); }) : () => {};
      let r;
      try {
        r = await bridge.call('preparePhoto', early ? { path: item.path, qid: item.qid, previewFirst: true } : { path: item.path, qid: item.qid });
      } finally {
        off();
      }
      if (!r.ok && typeof r.error === 'string' && r.error.startsWith('Bilinmeyen komut')) {
        absent = true;
        return null;
      }
      answered = true;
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
    // photo itself, shrunk while it is loaded): a Blob, or null when the station cannot make one
    // (refused, or a station without the command) or it is no longer wanted when its turn comes. One
    // request at a time, so that rows scrolled into view never hold up new photos.
    thumbnail(path, stillWanted = () => true) {
      const made = thumbnailTurn.then(async () => {
        if (thumbnailsAbsent || !enabled() || !stillWanted()) return null;
        const r = await bridge.call('photoThumbnail', { path });
        if (!r.ok && typeof r.error === 'string' && r.error.startsWith('Bilinmeyen komut')) thumbnailsAbsent = true;
        return r.ok ? thumbBlob(r.thumbB64) : null;
      });
      thumbnailTurn = made.catch(() => null);
      return made;
    },
    // Whether rows' thumbnails come from the station (as far as is known yet).
    makesThumbnails: () => !thumbnailsAbsent && enabled(),
    available: () => !absent,
    // Whether photos go to the station now (as far as is known yet).
    usable: () => !absent && enabled(),
    // Whether the station prepares photos, asked before any photo needs it: a request without
    // parameters is refused at once by a station that has the command ("Eksik veri"), and answered
    // "Bilinmeyen komut" by one that does not.
    async canPrepare() {
      if (absent || !enabled()) return false;
      if (answered) return true;
      const r = await bridge.call('preparePhoto', {});
      if (!r.ok && typeof r.error === 'string' && r.error.startsWith('Bilinmeyen komut')) absent = true;
      else answered = true;
      return !absent && enabled();
    },
  };
}
