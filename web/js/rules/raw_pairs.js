// RAW photos and RAW + JPEG pairs. A camera set to RAW + JPEG writes two files of one photo with
// the same base name into the same folder (IMG_0001.CR3, IMG_0001.JPG): they are one photo. The
// camera's JPEG is its own rendering and is published; the RAW may be its original. A RAW alone
// waits a few seconds for its JPEG, then is published from its own preview. web/README.md
// (*RAW photos*) tells the whole rule.

import { extensionOf } from './image_rules.js';

// The extensions the station reads as RAW ("alsoExtensions" "raw", docs/raw-photos.md).
export const RAW_EXTENSIONS = Object.freeze(['cr2', 'cr3', 'nef', 'nrw', 'arw', 'srf', 'sr2', 'raf', 'orf', 'rw2', 'pef', 'dng',
  '3fr', 'iiq', 'x3f']);
const JPEG_EXTENSIONS = Object.freeze(['jpg', 'jpeg']);

// How long a RAW waits for its JPEG, counted from when the RAW was taken. Cameras write the two
// files of a shot within a second of each other; a card reader or a transfer over the air may
// take a few more.
export const RAW_PAIR_WINDOW_MS = 5000;
// The window's bounds for `rawPairWindowMs` in config.json (a diagnostics setting, not in the form).
export const RAW_PAIR_WINDOW_MAX_MS = 60000;

export const isRawName = (name) => RAW_EXTENSIONS.includes(extensionOf(name));
export const isJpegName = (name) => JPEG_EXTENSIONS.includes(extensionOf(name));

// The key two files of one photo share: their folder and base name (the name without its
// extension), compared as they are written. '' for a file that is neither a RAW nor a JPEG.
export function pairKeyOf(path) {
  const p = String(path);
  const name = p.split('/').pop();
  if (!isRawName(name) && !isJpegName(name)) return '';
  return p.slice(0, p.length - name.length) + name.slice(0, name.lastIndexOf('.'));
}

export function pairWindowMs(settings) {
  const n = settings?.rawPairWindowMs;
  return Number.isInteger(n) && n >= 0 && n <= RAW_PAIR_WINDOW_MAX_MS ? n : RAW_PAIR_WINDOW_MS;
}

// A photo whose own file is a RAW (no JPEG joined it).
export const isRawPhoto = (item) => Boolean(item) && isRawName(item.name);

// What a newly taken file does, given the photo already known for its pair key (`partner`, a
// queue item, or undefined):
//  - 'alone': it is a photo of its own (a RAW then waits for its JPEG);
//  - 'joinAsRaw': a RAW whose JPEG is a photo already: it becomes that photo's RAW;
//  - 'takeOver': a JPEG whose RAW is a photo already: the photo's file becomes the JPEG, it is
//    prepared again from it and published (again, under the name it carries);
//  - 'later': a JPEG whose RAW is being published right now: taken by a later scan;
//  - 'known': a JPEG whose RAW was rejected in review: the photo stays rejected.
export function pairDecision(entry, partner) {
  if (!partner || !entry || partner.path === entry.path) return 'alone';
  if (isRawName(entry.name)) return isJpegName(partner.name) ? 'joinAsRaw' : 'alone';
  if (!isJpegName(entry.name) || !isRawPhoto(partner)) return 'alone';
  if (partner.state === 'uploading' || partner.state === 'sendingOriginal') return 'later';
  if (partner.state === 'rejected') return 'known';
  return 'takeOver';
}

// The photo's name at the web service (`local_filename`): the name it was first published under.
// A RAW published alone keeps its name when its JPEG follows, so that the service replaces the
// photo instead of listing a second one.
export const publishedNameOf = (item) => item.localFilename || item.name;

// Which file goes up as the photo's original: its RAW when it has one and "Orijinal olarak
// gönder" is "RAW", otherwise its own file (a RAW alone is its own original).
export function originalPathOf(item, settings) {
  return settings.sendOriginalAs === 'raw' && item.rawPath ? item.rawPath : item.path;
}

// Until when a RAW taken from the hot folder waits for its JPEG before it is prepared (0: it does
// not wait). Derived from when it was taken, so a restart keeps the same moment.
export function loneRawHoldUntil(item, settings) {
  if (!isRawPhoto(item) || item.source !== 'hot' || item.photoId !== null || item.state !== 'waiting') return 0;
  return (item.addedAt || 0) + pairWindowMs(settings);
}

// Until when a published JPEG's original waits for its RAW (0: it does not wait): only when the
// RAW is to be the original and none has joined the photo yet.
export function originalHoldUntil(item, settings) {
  if (!settings.rawPhotos || settings.sendOriginalAs !== 'raw' || item.rawPath || !isJpegName(item.name)) return 0;
  if (item.source !== 'hot') return 0;
  return (item.addedAt || 0) + pairWindowMs(settings);
}
