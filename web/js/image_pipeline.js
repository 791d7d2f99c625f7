// Makes the images the station sends from one photo file: slide, preview and a small thumbnail,
// upright as the camera's orientation tag says. Runs in the preparing worker, or on the page
// when no worker can start.

import {
  PREVIEW_EDGE, PREVIEW_QUALITY, SLIDE_EDGE, SLIDE_QUALITY, THUMB_EDGE, THUMB_QUALITY,
  bytesToBase64, fitInBox, fitLongEdge, looksComplete,
} from './image_rules.js';

function makeCanvas(width, height) {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
}

function encode(canvas, quality) {
  if (typeof canvas.convertToBlob === 'function') return canvas.convertToBlob({ type: 'image/jpeg', quality });
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('JPEG yapılamadı'))), 'image/jpeg', quality));
}

function scaled(source, sw, sh, edge) {
  const size = fitLongEdge(sw, sh, edge);
  const canvas = makeCanvas(size.width, size.height);
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = true;
  // 'medium' (mipmapped) downscales a 24-megapixel photo about 40 % faster than 'high' on
  // WebKitGTK 2.50 and looks the same at these sizes.
  ctx.imageSmoothingQuality = 'medium';
  ctx.drawImage(source, 0, 0, size.width, size.height);
  return canvas;
}

function previewPixels(canvas) {
  const image = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  return { width: image.width, height: image.height, data: image.data };
}

function release(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

async function blobToBase64(blob) {
  return bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
}

async function decode(buffer) {
  // WebKitGTK applies the EXIF orientation here (checked on 2.50: a tag of 6 turns 300x200 into 200x300).
  return createImageBitmap(new Blob([buffer]), { imageOrientation: 'from-image' });
}

export const NOT_AN_IMAGE = 'Fotoğraf açılamadı (bozuk ya da desteklenmeyen dosya)';

// -> {ok, previewB64, slideB64, thumb, width, height, pixels?} | {ok:false, incomplete:true} | {ok:false, error}
// With `facePixels`, `pixels` holds the preview's own RGBA pixels ({width, height, data}) for the
// faces worker, so that faces need no second decode.
export async function makeImages(buffer, { requireComplete = false, facePixels = false } = {}) {
  if (requireComplete && !looksComplete(new Uint8Array(buffer))) return { ok: false, incomplete: true };
  const timings = {};
  let t = performance.now();
  const lap = (name) => {
    const n = performance.now();
    timings[name] = Math.round(n - t);
    t = n;
  };
  let bitmap;
  try {
    bitmap = await decode(buffer);
  } catch {
    return { ok: false, error: NOT_AN_IMAGE };
  }
  lap('decode');
  const { width, height } = bitmap;
  const slide = scaled(bitmap, width, height, SLIDE_EDGE);
  bitmap.close();
  const slideBlob = await encode(slide, SLIDE_QUALITY);
  lap('slide');
  const preview = scaled(slide, slide.width, slide.height, PREVIEW_EDGE);
  release(slide);
  const previewBlob = await encode(preview, PREVIEW_QUALITY);
  const pixels = facePixels ? previewPixels(preview) : undefined;
  lap('preview');
  const thumbCanvas = scaled(preview, preview.width, preview.height, THUMB_EDGE);
  release(preview);
  const thumb = await encode(thumbCanvas, THUMB_QUALITY);
  release(thumbCanvas);
  lap('thumb');
  const slideB64 = await blobToBase64(slideBlob);
  const previewB64 = await blobToBase64(previewBlob);
  lap('base64');
  return { ok: true, slideB64, previewB64, thumb, width, height, timings, pixels };
}

export async function makeSlide(buffer) {
  const bitmap = await decode(buffer);
  const slide = scaled(bitmap, bitmap.width, bitmap.height, SLIDE_EDGE);
  bitmap.close();
  const blob = await encode(slide, SLIDE_QUALITY);
  release(slide);
  return { ok: true, b64: await blobToBase64(blob) };
}

export async function makeThumb(buffer) {
  const bitmap = await decode(buffer);
  const thumb = scaled(bitmap, bitmap.width, bitmap.height, THUMB_EDGE);
  bitmap.close();
  const blob = await encode(thumb, THUMB_QUALITY);
  release(thumb);
  return { ok: true, thumb: blob };
}

// The photo as large as it is shown on screen (`width` x `height` device pixels at most), decoded,
// for the page to draw as it is: no decoding on the page's thread and no scaling when it is painted.
export async function makeView(buffer, { width, height }) {
  const bitmap = await decode(buffer);
  const size = fitInBox(bitmap.width, bitmap.height, width, height);
  if (!size.width) {
    bitmap.close();
    return { ok: false, error: NOT_AN_IMAGE };
  }
  const canvas = scaled(bitmap, bitmap.width, bitmap.height, Math.max(size.width, size.height));
  bitmap.close();
  const view = typeof canvas.transferToImageBitmap === 'function' ? canvas.transferToImageBitmap() : await createImageBitmap(canvas);
  release(canvas);
  return { ok: true, view };
}

export async function runJob(op, buffer, opts) {
  if (op === 'prepare') return makeImages(buffer, opts);
  if (op === 'slide') return makeSlide(buffer);
  if (op === 'thumb') return makeThumb(buffer);
  if (op === 'view') return makeView(buffer, opts);
  if (op === 'ping') return { ok: true, offscreen: typeof OffscreenCanvas === 'function' };
  return { ok: false, error: `unknown job ${op}` };
}
