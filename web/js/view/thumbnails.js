// The rows' thumbnails: a small cache of object URLs, freed when it grows; a row on screen without
// one asks the station for it (photoThumbnail).

import { makeRowThumbnail, rowHasThumbnailSource } from '../rules/row_thumbnail.js';

const THUMB_CACHE_MAX = 240;

export function createThumbnails({ station, scheduleRender }) {
  const thumbs = new Map(); // qid -> object URL, oldest first
  const requested = new Set();

  function remember(qid, blob) {
    if (!blob) return;
    const old = thumbs.get(qid);
    if (old) URL.revokeObjectURL(old);
    thumbs.delete(qid);
    thumbs.set(qid, URL.createObjectURL(blob));
    while (thumbs.size > THUMB_CACHE_MAX) {
      const [oldest, url] = thumbs.entries().next().value;
      URL.revokeObjectURL(url);
      thumbs.delete(oldest);
      requested.delete(oldest);
    }
    scheduleRender();
  }

  // The row's thumbnail address, or '' while there is none (it is asked for then, while the row is
  // among `visible`, the qids on screen).
  function thumbFor(item, visible) {
    const url = thumbs.get(item.qid);
    if (url) {
      thumbs.delete(item.qid); // keep recently shown ones longest
      thumbs.set(item.qid, url);
      return url;
    }
    if (requested.has(item.qid) || item.state === 'waiting' || item.state === 'preparing') return '';
    if (!rowHasThumbnailSource(item)) return '';
    requested.add(item.qid);
    makeRowThumbnail(item, { thumbnail: station.stationThumbnail, wanted: () => visible.has(item.qid) })
      .then(({ blob, again }) => {
        if (blob) remember(item.qid, blob);
        else if (again) requested.delete(item.qid);
      })
      .catch(() => requested.delete(item.qid));
    return '';
  }

  return { remember, thumbFor };
}
