// Where a queue row's thumbnail comes from. The page's worker makes it from the stored preview, or
// from the original when the page can decode it; a photo the page cannot decode (HEIC/HEIF) whose
// preview is gone gets one made by the station from the photo file.

import { needsStationPreparing, thumbnailSources } from './image_rules.js';

// Whether a row can have a thumbnail at all.
export function rowHasThumbnailSource(item) {
  return thumbnailSources(item.previewFile, item).length > 0 || needsStationPreparing(item.name);
}

// -> { blob, again }: the thumbnail (null when none was made) and whether it may be asked for again
// later (nothing was tried, or the row was off screen). What the station refuses is not asked again.
// `pageThumbnail(sources, wanted)` and `stationThumbnail(item, wanted)` resolve to a Blob or null;
// `wanted()` says whether the row is still on screen.
export async function makeRowThumbnail(item, { pageThumbnail, stationThumbnail, wanted }) {
  const sources = thumbnailSources(item.previewFile, item);
  const blob = sources.length ? await pageThumbnail(sources, wanted) : null;
  if (blob || !needsStationPreparing(item.name)) return { blob, again: !blob };
  if (!wanted()) return { blob: null, again: true };
  const made = await stationThumbnail(item, wanted);
  return { blob: made, again: !made && !wanted() };
}
