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

// A station older than the command answers every request for it this way.
const unknownCommand = (r) => !r.ok && typeof r.error === 'string' && r.error.startsWith('Bilinmeyen komut');

export function createNativePreparer({
  bridge, enabled = () => true, previewFirst = () => true, clock = () => performance.now(),
}) {
  let absent = false;
  let answered = false; // the station has answered the command (it knows it)
  let thumbnailsAbsent = false; // the station does not know "photoThumbnail"
  let thumbnailTurn = Promise.resolve(); // one thumbnail at a time: preparing keeps its decode turns
  let slidesAbsent = false; // the station does not know "printSlide"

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
      if (unknownCommand(r)) {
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
        if (unknownCommand(r)) thumbnailsAbsent = true;
        return r.ok ? thumbBlob(r.thumbB64) : null;
      });
      thumbnailTurn = made.catch(() => null);
      return made;
    },
    // A photo's slide made again by the station for printing once the stored one is gone
    // ("printSlide"), so that the page never decodes a whole original for a print: {imageB64},
    // {error} when the station refused the photo, or null when the page has to make it (a station
    // without the command, or preparing by the station turned off).
    async printSlide(path) {
      if (slidesAbsent || !enabled()) return null;
      const r = await bridge.call('printSlide', { path });
      if (unknownCommand(r)) {
        slidesAbsent = true;
        return null;
      }
      return r.ok && typeof r.imageB64 === 'string' && r.imageB64 ? { imageB64: r.imageB64 } : { error: r.error || 'Baskı görseli oluşturulamadı' };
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
      if (unknownCommand(r)) absent = true;
      else answered = true;
      return !absent && enabled();
    },
  };
}
