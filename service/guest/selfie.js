// "Kendini bul": the guest's selfie becomes a face descriptor in this browser, with the same face
// library and models as the station; only the 128 numbers go to the service, never the photo.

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

// The faces in an image the size the station reads faces at, each with its descriptor.
export async function facesIn(faceapi, canvas) {
  const minSize = MIN_FACE_SHARE * Math.max(canvas.width, canvas.height);
  return (await faceapi
    .detectAllFaces(canvas, new faceapi.SsdMobilenetv1Options({ minConfidence: MIN_SCORE }))
    .withFaceLandmarks()
    .withFaceDescriptors())
    .filter((f) => Math.min(f.detection.box.width, f.detection.box.height) >= minSize);
}

// The descriptor of the one face in `file`, or an error text for the guest.
export async function selfieDescriptor(file) {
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
  const faces = await facesIn(faceapi, canvas);
  if (faces.length === 0) return { error: TEXTS.noFace };
  if (faces.length > 1) return { error: TEXTS.severalFaces };
  return { descriptor: Array.from(faces[0].descriptor, (v) => Math.round(v * 1e5) / 1e5) };
}

// Finds the event's photos that hold the face in `file`. Answers {photos} or {error}.
export async function findMe(file, { endpoint, slug, token = '' }) {
  const { descriptor, error } = await selfieDescriptor(file);
  if (error) return { error };
  try {
    const query = new URLSearchParams({ action: 'find_faces', event_slug: slug });
    if (token) query.set('token', token);
    const r = await fetch(`${endpoint}?${query}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(descriptor),
    });
    const body = await r.json();
    if (!body || body.ok !== true || !Array.isArray(body.photos)) return { error: TEXTS.searchFailed };
    return { photos: body.photos };
  } catch {
    return { error: TEXTS.searchFailed };
  }
}
