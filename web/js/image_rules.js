// Fixed rules about photo files and the images made from them.

export const PREVIEW_EDGE = 1600;
export const SLIDE_EDGE = 2560;
export const THUMB_EDGE = 160;
export const PREVIEW_QUALITY = 0.82;
export const SLIDE_QUALITY = 0.86;
export const THUMB_QUALITY = 0.7;

const PHOTO_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'webp']);

export function extensionOf(name) {
  const base = String(name).split('/').pop();
  const dot = base.lastIndexOf('.');
  return dot < 0 ? '' : base.slice(dot + 1).toLowerCase();
}

export function isPhotoName(name) {
  return PHOTO_EXTENSIONS.has(extensionOf(name));
}

// iPhone photos (HEIC/HEIF): the hot folder takes them only when asked ("HEIC/HEIF fotoğraflarını da
// al"), and only the station's own preparing ("preparePhoto") reads them: WebKit decodes neither.
export const STATION_ONLY_EXTENSIONS = Object.freeze(['heic', 'heif']);

export function needsStationPreparing(name) {
  return STATION_ONLY_EXTENSIONS.includes(extensionOf(name));
}

// The files a row's thumbnail may be made from, first to try first: the stored preview, then the
// original (a preview's file is gone once the photo is published) unless the page cannot decode it.
export function thumbnailSources(previewFile, item) {
  return [previewFile, needsStationPreparing(item.name) ? '' : item.path].filter(Boolean);
}

// Size that fits a long edge of `edge` pixels, keeping the aspect ratio; never enlarges.
export function fitLongEdge(width, height, edge) {
  if (!(width > 0 && height > 0)) return { width: 0, height: 0 };
  const scale = Math.min(1, edge / Math.max(width, height));
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

// Size that fits inside a box of `boxWidth` x `boxHeight` pixels, keeping the aspect ratio; never
// enlarges.
export function fitInBox(width, height, boxWidth, boxHeight) {
  if (!(width > 0 && height > 0 && boxWidth > 0 && boxHeight > 0)) return { width: 0, height: 0 };
  const scale = Math.min(1, boxWidth / width, boxHeight / height);
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

// Address under which the station serves a local file to the page.
export function localFileUrl(path) {
  return `qvapp://local/__localfile?path=${encodeURIComponent(path)}`;
}

// Whether the bytes hold a whole image file rather than the start of one that is still being
// written: a JPEG ends with its end-of-image marker (padding after it is allowed), a PNG with its
// IEND chunk, a WebP's RIFF header states the file's length.
export function looksComplete(bytes) {
  const n = bytes.length;
  if (n < 16) return false;
  if (bytes[0] === 0xff && bytes[1] === 0xd8) {
    let end = n;
    while (end > 2 && (bytes[end - 1] === 0x00 || bytes[end - 1] === 0xff)) end -= 1;
    return bytes[end - 2] === 0xff && bytes[end - 1] === 0xd9;
  }
  if (bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) {
    const iend = [0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82];
    return iend.every((b, i) => bytes[n - 8 + i] === b);
  }
  if (bytes[0] === 0x52 && bytes[1] === 0x49 && bytes[2] === 0x46 && bytes[3] === 0x46) {
    const riffSize = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24);
    return n >= (riffSize >>> 0) + 8;
  }
  // An unknown layout: let the decoder decide.
  return true;
}

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

// Standard base64 with "=" padding and no white space, as the native side decodes it strictly.
export function bytesToBase64(bytes) {
  if (typeof btoa === 'function') {
    let out = '';
    const CHUNK = 3 * 10240;
    for (let i = 0; i < bytes.length; i += CHUNK) {
      out += btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK)));
    }
    // Chunks of a multiple of 3 bytes concatenate into one valid text.
    return out;
  }
  let out = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += B64[v >> 18] + B64[(v >> 12) & 63] + B64[(v >> 6) & 63] + B64[v & 63];
  }
  if (i < bytes.length) {
    const v = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8);
    out += B64[v >> 18] + B64[(v >> 12) & 63] + (i + 1 < bytes.length ? B64[(v >> 6) & 63] : '=') + '=';
  }
  return out;
}
