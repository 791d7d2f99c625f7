// Where a queue row's thumbnail comes from: the station makes it ("photoThumbnail") from the stored
// preview, or from the photo once the preview is gone (published, or the station started again),
// shrinking the file while loading it.

// The files a row's thumbnail may be made from, first to try first.
function thumbnailSources(item) {
  return [item.previewFile, item.path].filter(Boolean);
}

// Whether a row can have a thumbnail at all.
export function rowHasThumbnailSource(item) {
  return thumbnailSources(item).length > 0;
}

// -> { blob, again }: the thumbnail (null when none was made) and whether it may be asked for again
// later (the row went off screen). What the station refuses is not asked for again.
// `thumbnail(path, wanted)` resolves to a Blob or null; `wanted()` says whether the row is still on screen.
export async function makeRowThumbnail(item, { thumbnail, wanted }) {
  for (const path of thumbnailSources(item)) {
    if (!wanted()) return { blob: null, again: true };
    const blob = await thumbnail(path, wanted);
    if (blob) return { blob, again: false };
  }
  return { blob: null, again: !wanted() };
}
