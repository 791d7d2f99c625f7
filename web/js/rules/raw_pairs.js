// RAW photos and RAW + JPEG pairs. A camera set to RAW + JPEG writes two files of one photo with
// the same base name into the same folder (IMG_0001.CR3, IMG_0001.JPG): they are one photo. The
// camera's JPEG is its own rendering and is published; the RAW may be its original. A RAW alone
// waits a few seconds for its JPEG, then is published from its own preview, unless its folder's
// camera writes RAW files alone (rawOnlyFolders): then it is published at once. web/README.md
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

// The folder of a file, as pair keys hold it: the path up to its last "/", included.
export const folderOf = (path) => String(path).slice(0, String(path).lastIndexOf('/') + 1);

const NO_FOLDERS = new Set();

// The hot-folder folders whose camera writes RAW files without JPEGs, as the session's photos show
// at `now` (the queue's items and the published photos read back at start). A folder's newest photo
// (by `addedAt`) that tells one way or the other decides:
//  - a JPEG with its RAW (`rawPath`) tells that the camera writes pairs;
//  - a RAW still alone once its window is over, or published alone (its folder did not wait, or
//    its window was over), tells that it writes RAW files alone.
// A RAW alone within its window and not published tells nothing yet, nor does a JPEG alone (its RAW may follow, or the
// camera writes JPEG only). A folder whose photos tell nothing counts as writing pairs, so its first
// RAW waits the window; the first JPEG that finds its RAW makes a folder one of pairs again.
export function rawOnlyFolders(items, settings, now) {
  const window = pairWindowMs(settings);
  const newest = new Map(); // folder -> { at, rawOnly } of the newest photo that tells
  for (const item of items) {
    if (item.source !== 'hot') continue;
    const at = item.addedAt || 0;
    let rawOnly;
    if (item.rawPath && isJpegName(item.name)) rawOnly = false;
    else if (isRawPhoto(item) && (at + window <= now || item.photoId !== null)) rawOnly = true;
    else continue;
    const folder = folderOf(item.path);
    const seen = newest.get(folder);
    if (!seen || at >= seen.at) newest.set(folder, { at, rawOnly });
  }
  const folders = new Set();
  for (const [folder, { rawOnly }] of newest) if (rawOnly) folders.add(folder);
  return folders;
}

// Until when a RAW taken from the hot folder waits for its JPEG before it is prepared (0: it does
// not wait). Derived from when it was taken, so a restart keeps the same moment; a RAW in a folder
// of `rawOnly` (rawOnlyFolders) does not wait.
export function loneRawHoldUntil(item, settings, rawOnly = NO_FOLDERS) {
  if (!isRawPhoto(item) || item.source !== 'hot' || item.photoId !== null || item.state !== 'waiting') return 0;
  if (rawOnly.has(folderOf(item.path))) return 0;
  return (item.addedAt || 0) + pairWindowMs(settings);
}

// Until when a published JPEG's original waits for its RAW (0: it does not wait): only when the
// RAW is to be the original and none has joined the photo yet.
export function originalHoldUntil(item, settings) {
  if (!settings.rawPhotos || settings.sendOriginalAs !== 'raw' || item.rawPath || !isJpegName(item.name)) return 0;
  if (item.source !== 'hot') return 0;
  return (item.addedAt || 0) + pairWindowMs(settings);
}
