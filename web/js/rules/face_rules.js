// The faces of a photo as the station sends them ("facesJson" with "uploadStage1"): which faces
// count, in which order, and the JSON text made of them. No DOM, no library: the faces worker
// hands over what the detector found, in pixels of the upright preview.

export const NO_FACES = '[]';
// Written into every face; a service compares descriptors only between faces of the same version
// (docs/faces-format.md). The station computes version 2 (faces aligned onto a template before
// they are described); a "findFaces" reply that names no version came from version 1.
export const FACE_FORMAT_VERSION = 2;
export const FIRST_FACE_FORMAT_VERSION = 1;
// A face whose box is smaller than this share of the photo's long edge (on both sides) is left out:
// at 1600 px that is 24 px, below which the descriptor no longer tells people apart.
export const FACE_MIN_SIZE = 0.015;
// The detector's score under which a box is not taken for a face.
export const FACE_MIN_SCORE = 0.5;
export const FACE_MAX = 64;
// A photo's face step that takes longer than this is given up: the photo goes on with no faces.
// About a second on an idle 2-core machine; the margin is for a machine busy with much else.
export const FACE_TIME_LIMIT_MS = 120000;

// Decimals kept: fractions of the image (a thousandth of a pixel at 1600 px is not kept).
const FRACTION_DECIMALS = 4;
const SCORE_DECIMALS = 3;
const DESCRIPTOR_DECIMALS = 5;
export const DESCRIPTOR_LENGTH = 128;

// The five landmarks, as seen in the image: left eye, right eye, nose tip, left and right mouth
// corner. Eyes are the middle of their six points of the 68-point scheme.
const FIVE_POINTS = [
  [36, 37, 38, 39, 40, 41],
  [42, 43, 44, 45, 46, 47],
  [30],
  [48],
  [54],
];

export function roundTo(value, decimals) {
  const f = 10 ** decimals;
  const r = Math.round(value * f) / f;
  return Object.is(r, -0) ? 0 : r;
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));
const pointX = (p) => (Array.isArray(p) ? p[0] : p.x);
const pointY = (p) => (Array.isArray(p) ? p[1] : p.y);

// The 68 landmark points (objects {x, y} or pairs, in pixels) -> the five points, in pixels.
export function fivePoints(points68) {
  if (!points68 || points68.length !== 68) return null;
  return FIVE_POINTS.map((group) => {
    let x = 0;
    let y = 0;
    for (const i of group) {
      x += pointX(points68[i]);
      y += pointY(points68[i]);
    }
    return [x / group.length, y / group.length];
  });
}

function usable(face) {
  const b = face?.box;
  if (!b || ![b.x, b.y, b.width, b.height, face.score].every(Number.isFinite)) return false;
  if (!(b.width > 0 && b.height > 0)) return false;
  const d = face.descriptor;
  if (!d || d.length !== DESCRIPTOR_LENGTH) return false;
  for (let i = 0; i < d.length; i += 1) if (!Number.isFinite(d[i])) return false;
  return Boolean(fivePoints(face.landmarks)?.every(([x, y]) => Number.isFinite(x) && Number.isFinite(y)));
}

// Whether a face's box ({width, height} in pixels of an image `width` x `height`) is large enough
// to count. Asked before landmarks and descriptors are computed, so none are computed in vain.
export function bigEnough(box, { width, height }) {
  return Math.max(box.width, box.height) >= FACE_MIN_SIZE * Math.max(width, height);
}

// Which of the detector's faces count, largest first (ties: higher score first), at most FACE_MAX.
// `found`: [{box: {x, y, width, height}, score, landmarks: 68 points, descriptor: 128 numbers}] in
// pixels of an image `width` x `height`.
export function selectFaces(found, size) {
  return (found ?? [])
    .filter((f) => usable(f) && f.score >= FACE_MIN_SCORE && bigEnough(f.box, size))
    .sort((a, b) => b.box.width * b.box.height - a.box.width * a.box.height || b.score - a.score)
    .slice(0, FACE_MAX);
}

// One face in its sent form: fractions of the image, rounded; `version` the descriptor's.
export function faceRecord(face, { width, height }, version = FACE_FORMAT_VERSION) {
  const x0 = clamp01(face.box.x / width);
  const y0 = clamp01(face.box.y / height);
  const x1 = clamp01((face.box.x + face.box.width) / width);
  const y1 = clamp01((face.box.y + face.box.height) / height);
  const frac = (v) => roundTo(v, FRACTION_DECIMALS);
  return {
    v: version,
    box: [frac(x0), frac(y0), frac(x1 - x0), frac(y1 - y0)],
    score: roundTo(face.score, SCORE_DECIMALS),
    landmarks: fivePoints(face.landmarks).map(([x, y]) => [frac(clamp01(x / width)), frac(clamp01(y / height))]),
    descriptor: Array.from(face.descriptor, (d) => roundTo(d, DESCRIPTOR_DECIMALS)),
  };
}

// The "facesJson" text for what the detector found, descriptors of format `version`; "[]" when no
// face counts.
export function facesJson(found, size, version = FACE_FORMAT_VERSION) {
  if (!(size?.width > 0 && size?.height > 0)) return NO_FACES;
  return JSON.stringify(selectFaces(found, size).map((f) => faceRecord(f, size, version)));
}

// A stored "facesJson" that can be sent: JSON text of a list; anything else is no value.
export function storedFacesJson(value) {
  if (typeof value !== 'string') return null;
  try {
    return Array.isArray(JSON.parse(value)) ? value : null;
  } catch {
    return null;
  }
}

// What "uploadStage1" sends for a queued photo: its faces when face data is on and they were
// found; otherwise "[]" (face data off, faces not computed, or the face step failed).
export function facesForUpload(item, settings) {
  if (!settings?.sendFaces) return NO_FACES;
  return storedFacesJson(item?.facesJson) ?? NO_FACES;
}

// Euclidean distance of two descriptors (how a service compares faces of one format version).
export function descriptorDistance(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += (a[i] - b[i]) ** 2;
  return Math.sqrt(sum);
}
