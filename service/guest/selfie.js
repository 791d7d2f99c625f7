// "Kendini bul": the guest's selfie becomes a face descriptor in this browser, with the same face
// library and models as the station; only the 128 numbers go to the service, never the photo. One
// descriptor for each face format version the event's photos hold (docs/faces-format.md): version 2
// on the face's chip (face_chip.js), version 1 as face-api describes a face itself.

import { CHIP_SIZE, LANDMARK_SQUARE_SAMPLES, alignedFaceCrop, chipPlacement, chipTransform, onImage, sampleSquare, squareRegion, uprightFaceCrop } from './face_chip.js';

// The landmark net's input size (face-api's 68-point net).
const LANDMARK_INPUT = 112;

const FACE_FOLDER = new URL('./face/', import.meta.url);
// The station reads faces off its 1600-pixel previews: the selfie is brought to the same size.
const LONG_EDGE = 1600;
const MIN_SCORE = 0.5;
// A face smaller than this share of the photo's long edge is too small to match reliably.
const MIN_FACE_SHARE = 0.015;

export const TEXTS = Object.freeze({
  noLibrary: 'Yüz tanıma bu tarayıcıda yüklenemedi. Bağlantını kontrol edip sayfayı yenile ya da başka bir tarayıcı dene.',
  notImage: 'Seçilen dosya bir fotoğraf olarak açılamadı.',
  noFace: 'Fotoğrafta yüz bulunamadı. Yüzünün net ve aydınlık göründüğü bir fotoğraf seç.',
  severalFaces: 'Fotoğrafta birden fazla yüz var. Yalnızca senin yüzünün göründüğü bir fotoğraf seç.',
  searchFailed: 'Arama yapılamadı. Bağlantını kontrol edip yeniden dene.',
});

let library;

// Loads the library, its WebAssembly back end and the three models once.
export function loadLibrary() {
  library ??= (async () => {
    const faceapi = await import(new URL('face-api/face-api.esm.js', FACE_FOLDER).href);
    faceapi.tf.setWasmPaths(new URL('tfjs-backend-wasm/', FACE_FOLDER).href);
    await faceapi.tf.setBackend('wasm');
    await faceapi.tf.ready();
    const models = new URL('face-api/model', FACE_FOLDER).href;
    await Promise.all([
      faceapi.nets.ssdMobilenetv1.loadFromUri(models),
      faceapi.nets.faceLandmark68Net.loadFromUri(models),
      faceapi.nets.faceRecognitionNet.loadFromUri(models),
    ]);
    return faceapi;
  })();
  library.catch(() => { library = undefined; });
  return library;
}

export async function uprightCanvas(file) {
  const bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
  const scale = Math.min(1, LONG_EDGE / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  return canvas;
}

// The faces in an image the size the station reads faces at, each with its 68 landmarks. `pixels`:
// the image as a tensor (face-api then cuts its faces out of the tensor at whole pixels, as the
// station does; from a canvas it would draw them at fractions of a pixel, resampled by the browser).
export async function facesIn(faceapi, pixels) {
  const [height, width] = pixels.shape;
  const minSize = MIN_FACE_SHARE * Math.max(width, height);
  return (await faceapi
    .detectAllFaces(pixels, new faceapi.SsdMobilenetv1Options({ minConfidence: MIN_SCORE }))
    .withFaceLandmarks())
    .filter((f) => Math.min(f.detection.box.width, f.detection.box.height) >= minSize);
}

// The versions a search sends descriptors of, newest first: those the service names, else the newest.
const KNOWN_VERSIONS = [2, 1];
export const searchVersions = (held) => {
  const wanted = KNOWN_VERSIONS.filter((v) => Array.isArray(held) && held.includes(v));
  return wanted.length ? wanted : [KNOWN_VERSIONS[0]];
};

// A face's descriptor of format `version` (Float32Array of 128), from the image it was found in
// (`pixels` its tensor, `canvas` the same pixels).
export async function faceDescriptor(faceapi, { canvas, pixels }, face, version) {
  if (version === 1) {
    const [cut] = await faceapi.extractFaceTensors(pixels, [face.landmarks.align(null, { useDlibAlignment: true })]);
    try {
      return await faceapi.nets.faceRecognitionNet.computeFaceDescriptor(cut);
    } finally {
      cut.dispose();
    }
  }
  const first = chipPlacement(face.landmarks.positions);
  if (!first) return null;
  // Landmarks once more on the box turned upright, then once more on the face at the template's size
  // and place, as the station does; the chip on the last run's points.
  const landmarksThrough = async (crop) => {
    const marks = await withTensor(faceapi, readSquare(canvas, crop, LANDMARK_INPUT, LANDMARK_SQUARE_SAMPLES), LANDMARK_INPUT,
      (t) => faceapi.nets.faceLandmark68Net.detectLandmarks(t));
    return marks.positions.map((p) => onImage(crop, p.x, p.y));
  };
  const second = chipPlacement(await landmarksThrough(uprightFaceCrop(face.detection.box, first, LANDMARK_INPUT)));
  if (!second) return null;
  const placement = chipPlacement(await landmarksThrough(alignedFaceCrop(second, LANDMARK_INPUT)));
  if (!placement) return null;
  return withTensor(faceapi, readSquare(canvas, chipTransform(placement), CHIP_SIZE), CHIP_SIZE,
    (t) => faceapi.nets.faceRecognitionNet.computeFaceDescriptor(t));
}

// A square of `size` px of the canvas read through `transform` (face_chip.js).
function readSquare(canvas, transform, size, mostSamples) {
  const region = squareRegion(transform, size, canvas.width, canvas.height);
  if (!(region.width > 0 && region.height > 0)) return new Uint8Array(size * size * 3);
  const { data } = canvas.getContext('2d').getImageData(region.left, region.top, region.width, region.height);
  return sampleSquare({ ...region, data, channels: 4, imageWidth: canvas.width, imageHeight: canvas.height }, transform, size, mostSamples);
}

async function withTensor(faceapi, bytes, size, use) {
  const input = faceapi.tf.tensor3d(bytes, [size, size, 3], 'int32');
  try {
    return await use(input);
  } finally {
    input.dispose();
  }
}

const rounded = (d) => Array.from(d, (v) => Math.round(v * 1e5) / 1e5);

// The descriptors of the one face in `file`, {descriptors: {version: [128 numbers]}}, one for each
// of `versions`; or an error text for the guest.
export async function selfieDescriptors(file, versions = [KNOWN_VERSIONS[0]]) {
  let faceapi;
  try {
    faceapi = await loadLibrary();
  } catch {
    return { error: TEXTS.noLibrary };
  }
  let canvas;
  try {
    canvas = await uprightCanvas(file);
  } catch {
    return { error: TEXTS.notImage };
  }
  const pixels = faceapi.tf.browser.fromPixels(canvas);
  try {
    const faces = await facesIn(faceapi, pixels);
    if (faces.length === 0) return { error: TEXTS.noFace };
    if (faces.length > 1) return { error: TEXTS.severalFaces };
    const descriptors = {};
    for (const v of versions) {
      const d = await faceDescriptor(faceapi, { canvas, pixels }, faces[0], v);
      if (!d) return { error: TEXTS.noFace };
      descriptors[v] = rounded(d);
    }
    return { descriptors };
  } finally {
    pixels.dispose();
  }
}

// The descriptor of the one face in `file` in the newest format, or an error text for the guest.
export async function selfieDescriptor(file, version = KNOWN_VERSIONS[0]) {
  const { descriptors, error } = await selfieDescriptors(file, [version]);
  return error ? { error } : { descriptor: descriptors[version] };
}

async function postJson(url, body) {
  const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}

// Finds the event's photos that hold the face in `file`. Answers {photos} or {error}.
export async function findMe(file, { endpoint, slug, token = '' }) {
  const query = (action, extra = {}) => {
    const q = new URLSearchParams({ action, event_slug: slug, ...extra });
    if (token) q.set('token', token);
    return `${endpoint}?${q}`;
  };
  // Which face versions the event holds, asked as the search starts (the photo list says it).
  let held;
  try {
    const list = await (await fetch(query('event_photos', { limit: '1' }))).json();
    if (!list || list.ok !== true) return { error: TEXTS.searchFailed };
    held = list.face_versions;
  } catch {
    return { error: TEXTS.searchFailed };
  }
  const versions = searchVersions(held);
  const { descriptors, error } = await selfieDescriptors(file, versions);
  if (error) return { error };
  try {
    const photos = [];
    const seen = new Set();
    for (const v of versions) {
      const body = await postJson(query('find_faces', { v: String(v) }), descriptors[v]);
      if (!body || body.ok !== true || !Array.isArray(body.photos)) return { error: TEXTS.searchFailed };
      for (const p of body.photos) {
        if (seen.has(p?.id)) continue;
        seen.add(p?.id);
        photos.push(p);
      }
    }
    return { photos };
  } catch {
    return { error: TEXTS.searchFailed };
  }
}
