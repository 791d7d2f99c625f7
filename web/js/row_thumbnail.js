// Where a queue row's thumbnail comes from. A station that makes thumbnails ("photoThumbnail") makes
// it from the stored preview, or from the photo once the preview is gone (published, or the station
// started again): it shrinks the file while loading it, and the page's worker, tens of megabytes in
// the web process, never starts for a row. With a station that does not, the page's worker makes it
// from the same files, except from a photo it cannot decode (HEIC/HEIF).

import { thumbnailSources } from './image_rules.js';

// The files a row's thumbnail may be made from by the station, first to try first.
function stationSources(item) {
  return [item.previewFile, item.path].filter(Boolean);
}

// Whether a row can have a thumbnail at all.
export function rowHasThumbnailSource(item) {
  return stationSources(item).length > 0;
}

// -> { blob, again }: the thumbnail (null when none was made) and whether it may be asked for again
// later (the page could not read its files now, or the row went off screen). What the station refuses
// is not asked for again.
// `station.makesThumbnails()`; `station.thumbnail(path, wanted)` and `pageThumbnail(paths, wanted)`
// resolve to a Blob or null; `wanted()` says whether the row is still on screen.
export async function makeRowThumbnail(item, { station, pageThumbnail, wanted }) {
  for (const path of stationSources(item)) {
    if (!station.makesThumbnails()) break;
    if (!wanted()) return { blob: null, again: true };
    const blob = await station.thumbnail(path, wanted);
    if (blob) return { blob, again: false };
  }
  if (station.makesThumbnails()) return { blob: null, again: !wanted() };
  const sources = thumbnailSources(item.previewFile, item);
  const blob = sources.length ? await pageThumbnail(sources, wanted) : null;
  return { blob, again: !blob && sources.length > 0 };
}
