// A face's chip for the recognition network (face format version 2, docs/faces-format.md): the face
// turned, scaled and moved onto the template of its landmarks, 150 x 150 px, read bilinearly. The
// station computes the same chip natively (src/faces/face_chip.cpp); every step here is the same
// arithmetic in the same order, so that both sides describe a face alike. No DOM, no library.

export const CHIP_SIZE = 150;
export const CHIP_PADDING = 0.25;
const MOST_SAMPLES = 16;
// The most samples a side the landmark net's squares are read with (src/faces/face_chip.h).
export const LANDMARK_SQUARE_SAMPLES = 4;

// dlib's mean face at the 33 landmarks the chip is fitted to: [landmark, x, y], x and y fractions of
// the face's square before the margin.
const MEAN_FACE = [
  [27, 0.490127, 0.203352], [28, 0.490127, 0.307009], [29, 0.490127, 0.409805], [30, 0.490127, 0.515625],
  [31, 0.36688, 0.587326], [32, 0.426036, 0.609345], [33, 0.490127, 0.628106], [34, 0.554217, 0.609345],
  [35, 0.613373, 0.587326], [36, 0.121737, 0.216423], [37, 0.187122, 0.178758], [38, 0.265825, 0.179852],
  [39, 0.334606, 0.231733], [40, 0.260918, 0.245099], [41, 0.182743, 0.244077], [42, 0.645647, 0.231733],
  [43, 0.714428, 0.179852], [44, 0.793132, 0.178758], [45, 0.858516, 0.216423], [46, 0.79751, 0.244077],
  [47, 0.719335, 0.245099], [48, 0.254149, 0.780233], [49, 0.340985, 0.745405], [50, 0.428858, 0.727388],
  [51, 0.490127, 0.742578], [52, 0.551395, 0.727388], [53, 0.639268, 0.745405], [54, 0.726104, 0.780233],
  [60, 0.290379, 0.784792], [61, 0.428096, 0.778746], [62, 0.490127, 0.785343], [63, 0.552157, 0.778746],
  [64, 0.689874, 0.784792],
];

// [{landmark, x, y}]: where each template landmark lies on the chip, in its pixels.
export const CHIP_TEMPLATE = MEAN_FACE.map(([landmark, x, y]) => ({
  landmark,
  x: ((CHIP_PADDING + x) / (2 * CHIP_PADDING + 1)) * CHIP_SIZE,
  y: ((CHIP_PADDING + y) / (2 * CHIP_PADDING + 1)) * CHIP_SIZE,
}));

// The similarity {a, b, tx, ty} (x' = a x - b y + tx, y' = b x + a y + ty) taking the points `from`
// closest to `to` by least squares, never mirrored; null when there is none.
export function fitSimilarity(from, to) {
  if (from.length !== to.length || from.length < 2) return null;
  const n = from.length;
  let mfx = 0, mfy = 0, mtx = 0, mty = 0;
  for (let i = 0; i < n; i += 1) {
    mfx += from[i].x;
    mfy += from[i].y;
    mtx += to[i].x;
    mty += to[i].y;
  }
  mfx /= n; mfy /= n; mtx /= n; mty /= n;
  let spread = 0, dot = 0, cross = 0;
  for (let i = 0; i < n; i += 1) {
    const px = from[i].x - mfx, py = from[i].y - mfy;
    const qx = to[i].x - mtx, qy = to[i].y - mty;
    spread += px * px + py * py;
    dot += px * qx + py * qy;
    cross += px * qy - py * qx;
  }
  if (!(spread > 0) || !Number.isFinite(dot) || !Number.isFinite(cross)) return null;
  const a = dot / spread;
  const b = cross / spread;
  return { a, b, tx: mtx - (a * mfx - b * mfy), ty: mty - (b * mfx + a * mfy) };
}

const apply = (t, x, y) => [t.a * x - t.b * y + t.tx, t.b * x + t.a * y + t.ty];

// The transform from chip template coordinates to image pixels for a face's 68 landmarks
// ({x, y} or [x, y] in image pixels); null when they fit none.
export function chipPlacement(landmarks) {
  if (!landmarks || landmarks.length !== 68) return null;
  const px = (p) => (Array.isArray(p) ? p[0] : p.x);
  const py = (p) => (Array.isArray(p) ? p[1] : p.y);
  const to = CHIP_TEMPLATE.map((t) => ({ x: px(landmarks[t.landmark]), y: py(landmarks[t.landmark]) }));
  const fitted = fitSimilarity(CHIP_TEMPLATE, to);
  if (!fitted || !(Math.hypot(fitted.a, fitted.b) > 0) || !Number.isFinite(fitted.tx) || !Number.isFinite(fitted.ty)) return null;
  return fitted;
}

// The square the landmark net is run on a second time (`size` px): the face's box {x, y, width,
// height} made square about its middle, turned as `placement` turns the face so that its eyes are
// level. Crop pixel (u, v) reads the image at the returned transform of (u, v).
export function uprightFaceCrop(box, placement, size) {
  const side = Math.max(box.width, box.height);
  const turn = Math.atan2(placement.b, placement.a);
  const step = side / size;
  const a = Math.cos(turn) * step;
  const b = Math.sin(turn) * step;
  const half = size / 2;
  return { a, b, tx: box.x + box.width / 2 - (a * half - b * half), ty: box.y + box.height / 2 - (b * half + a * half) };
}

// How much larger than the chip the square of the landmark net's last run is (src/faces/face_chip.h).
export const ALIGNED_CROP_GROWTH = 1.55;

// The square the landmark net is run on a last time (`size` px): the chip's square grown
// ALIGNED_CROP_GROWTH times about its middle, as `placement` puts it on the image (the face already
// upright, at the template's size and place). Crop pixel (u, v) reads the image at the returned
// transform of (u, v).
export function alignedFaceCrop(placement, size) {
  const step = (ALIGNED_CROP_GROWTH * CHIP_SIZE) / size;
  const a = placement.a * step;
  const b = placement.b * step;
  const half = size / 2;
  const [mx, my] = apply(placement, CHIP_SIZE / 2, CHIP_SIZE / 2);
  return { a, b, tx: mx - (a * half - b * half), ty: my - (b * half + a * half) };
}

// The chip's transform from its pixels: the placement with the chip's first and last pixels on the
// template's edges.
export function chipTransform(placement) {
  const stretch = CHIP_SIZE / (CHIP_SIZE - 1);
  return { a: placement.a * stretch, b: placement.b * stretch, tx: placement.tx, ty: placement.ty };
}

// The pixels of an image `width` x `height` that a square of `size` px read through `transform` may
// read: {left, top, width, height} (empty when it lies wholly outside the image).
export function squareRegion(transform, size, width, height) {
  const corners = [[-1, -1], [size, -1], [-1, size], [size, size]].map(([x, y]) => apply(transform, x, y));
  const left = Math.max(0, Math.floor(Math.min(...corners.map((c) => c[0]))));
  const top = Math.max(0, Math.floor(Math.min(...corners.map((c) => c[1]))));
  const right = Math.min(width, Math.ceil(Math.max(...corners.map((c) => c[0]))) + 2);
  const bottom = Math.min(height, Math.ceil(Math.max(...corners.map((c) => c[1]))) + 2);
  return { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}

// `size` x `size` RGB bytes (Uint8Array, rows without padding): pixel (u, v) the image around
// transform(u, v), the mean of n x n bilinear samples over the pixel (n the image pixels one pixel
// spans, rounded up, 1 to `mostSamples`), black where a sample's four neighbours are not all inside the image,
// rounded to bytes halves up. `pixels`: {data (RGBA or RGB bytes), channels (4 or 3), left, top,
// width, height: the part of the image `data` holds; imageWidth, imageHeight: the whole image's size}.
export function sampleSquare(pixels, transform, size, mostSamples = MOST_SAMPLES) {
  const { data, left, top, width, imageWidth, imageHeight } = pixels;
  const channels = pixels.channels ?? 4;
  const out = new Uint8Array(size * size * 3);
  if (imageWidth < 2 || imageHeight < 2 || !(size > 0)) return out;
  const n = Math.min(Math.max(1, mostSamples), Math.max(1, Math.ceil(Math.hypot(transform.a, transform.b))));
  const rowBytes = width * channels;
  const { a, b, tx, ty } = transform;
  // The samples' places within a pixel, (i + 0.5) / n; each point is mapped as `apply` maps it (the
  // same operations in the same order as the station's), only without an array per sample.
  const within = Float64Array.from({ length: n }, (_, i) => (i + 0.5) / n);
  const samples = n * n;
  for (let v = 0; v < size; v += 1) {
    for (let u = 0; u < size; u += 1) {
      let s0 = 0, s1 = 0, s2 = 0;
      for (let j = 0; j < n; j += 1) {
        const cv = v + within[j] - 0.5;
        for (let i = 0; i < n; i += 1) {
          const cu = u + within[i] - 0.5;
          const x = a * cu - b * cv + tx;
          const y = b * cu + a * cv + ty;
          // floor(x) + 1 < imageWidth exactly when x < imageWidth - 1.
          if (!(x >= 0 && y >= 0 && x < imageWidth - 1 && y < imageHeight - 1)) continue;
          const fx = x | 0, fy = y | 0;
          const lx = x - fx, ly = y - fy;
          const t = (fy - top) * rowBytes + (fx - left) * channels;
          const r = t + channels, d = t + rowBytes, e = d + channels;
          let upper = data[t] + (data[r] - data[t]) * lx;
          let lower = data[d] + (data[e] - data[d]) * lx;
          s0 += upper + (lower - upper) * ly;
          upper = data[t + 1] + (data[r + 1] - data[t + 1]) * lx;
          lower = data[d + 1] + (data[e + 1] - data[d + 1]) * lx;
          s1 += upper + (lower - upper) * ly;
          upper = data[t + 2] + (data[r + 2] - data[t + 2]) * lx;
          lower = data[d + 2] + (data[e + 2] - data[d + 2]) * lx;
          s2 += upper + (lower - upper) * ly;
        }
      }
      const o = (v * size + u) * 3;
      out[o] = Math.min(255, Math.max(0, Math.floor(s0 / samples + 0.5)));
      out[o + 1] = Math.min(255, Math.max(0, Math.floor(s1 / samples + 0.5)));
      out[o + 2] = Math.min(255, Math.max(0, Math.floor(s2 / samples + 0.5)));
    }
  }
  return out;
}

// Maps a point of a square read through `transform` to the image: [x, y].
export const onImage = (transform, x, y) => apply(transform, x, y);
