// Fixed rules about photo files and the images made from them.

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
// al"); the station's preparing ("preparePhoto") reads them.
export const HEIC_EXTENSIONS = Object.freeze(['heic', 'heif']);

export function isHeicName(name) {
  return HEIC_EXTENSIONS.includes(extensionOf(name));
}

// Address under which the station serves a local file to the page.
export function localFileUrl(path) {
  return `qvapp://local/__localfile?path=${encodeURIComponent(path)}`;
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
