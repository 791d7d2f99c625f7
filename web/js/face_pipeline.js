// The faces of one upright image with face-api, from its RGBA pixels, doing only the work whose
// result is kept. The networks are face-api's own (SSD MobileNet v1, the 68-point landmark net,
// the recognition net); what is done here differs from face-api's
// `detectAllFaces(tensor).withFaceLandmarks().withFaceDescriptors()` only in what it spares, and
// gives the same numbers (the fused detector layers round differently in the last bits: boxes and
// landmarks agree to a ten-thousandth of a pixel, the descriptors are the same):
// - no tensor of the whole image: the detector's 512 x 512 input is computed here from the pixels
//   (the image padded to a square at its bottom or right with black, then resized bilinearly, in
//   float32 as TensorFlow.js does it), and each face's crop is cut from the pixels when it is
//   needed. face-api would keep the image as an int32 tensor and make a float copy of it padded
//   to a square (about 90 MB of WASM memory for a 1600 px preview, never given back);
// - the detector's layers give their memory back as soon as the next layer has used them, and
//   each makes one output instead of three: convolution, offset and clipping in one fused step,
//   the depthwise layers' batch normalisation folded into their filters once (a detector pass
//   then keeps the faces worker's WASM memory about 40 MB lower for good);
// - the detector's boxes are read once for the overlap test (face-api reads all of them again
//   for every pair of boxes it compares);
// - landmarks and descriptors are computed only for the faces that count by size (`keep`), one face
//   at a time as face-api does, so that a group photo needs no more memory than a portrait.
// No DOM, no worker: the faces worker calls it, and node runs it against face-api itself.

const DETECTOR_INPUT = 512;
const OVERLAP_LIMIT = 0.5; // boxes that overlap more than this are the same face
const MAX_DETECTIONS = 100;

// The detector's input: the image padded to a square (black at the bottom or right), resized to
// `size` x `size` bilinearly without aligned corners, RGB as float32. Each step is rounded to
// float32 as TensorFlow.js's resize does, so the values are the same to the bit.
export function detectorInput(rgba, width, height, size = DETECTOR_INPUT) {
  const f = Math.fround;
  const side = Math.max(width, height);
  const scale = f(side / size);
  const x0s = new Int32Array(size);
  const x1s = new Int32Array(size);
  const xls = new Float32Array(size);
  for (let ox = 0; ox < size; ox += 1) {
    const sx = f(ox * scale);
    x0s[ox] = Math.floor(sx);
    x1s[ox] = Math.min(x0s[ox] + 1, side - 1);
    xls[ox] = f(sx - x0s[ox]);
  }
  const out = new Float32Array(size * size * 3);
  const at = (x, y, c) => (x < width && y < height ? rgba[(y * width + x) * 4 + c] : 0);
  let o = 0;
  for (let oy = 0; oy < size; oy += 1) {
    const sy = f(oy * scale);
    const y0 = Math.floor(sy);
    const y1 = Math.min(y0 + 1, side - 1);
    const ly = f(sy - y0);
    for (let ox = 0; ox < size; ox += 1) {
      const x0 = x0s[ox];
      const x1 = x1s[ox];
      const lx = xls[ox];
      for (let c = 0; c < 3; c += 1) {
        const tl = at(x0, y0, c);
        const tr = at(x1, y0, c);
        const bl = at(x0, y1, c);
        const br = at(x1, y1, c);
        const top = f(tl + f(f(tr - tl) * lx));
        const bottom = f(bl + f(f(br - bl) * lx));
        out[o] = f(top + f(f(bottom - top) * ly));
        o += 1;
      }
    }
  }
  return out;
}

// The pixels of `box` ({x, y, width, height}, whole pixels inside the image) as RGB int32 values,
// as a slice of the image's int32 tensor would hold them.
export function cropRgb(rgba, width, box) {
  const out = new Int32Array(box.width * box.height * 3);
  let o = 0;
  for (let y = box.y; y < box.y + box.height; y += 1) {
    let i = (y * width + box.x) * 4;
    for (let x = 0; x < box.width; x += 1, i += 4) {
      out[o] = rgba[i];
      out[o + 1] = rgba[i + 1];
      out[o + 2] = rgba[i + 2];
      o += 3;
    }
  }
  return out;
}

// Overlap (intersection over union) of boxes i and j of `b` ([ymin, xmin, ymax, xmax] each, flat).
function overlap(b, i, j) {
  const yminI = Math.min(b[4 * i], b[4 * i + 2]);
  const xminI = Math.min(b[4 * i + 1], b[4 * i + 3]);
  const ymaxI = Math.max(b[4 * i], b[4 * i + 2]);
  const xmaxI = Math.max(b[4 * i + 1], b[4 * i + 3]);
  const yminJ = Math.min(b[4 * j], b[4 * j + 2]);
  const xminJ = Math.min(b[4 * j + 1], b[4 * j + 3]);
  const ymaxJ = Math.max(b[4 * j], b[4 * j + 2]);
  const xmaxJ = Math.max(b[4 * j + 1], b[4 * j + 3]);
  const areaI = (ymaxI - yminI) * (xmaxI - xminI);
  const areaJ = (ymaxJ - yminJ) * (xmaxJ - xminJ);
  if (areaI <= 0 || areaJ <= 0) return 0;
  const inter = Math.max(Math.min(ymaxI, ymaxJ) - Math.max(yminI, yminJ), 0)
    * Math.max(Math.min(xmaxI, xmaxJ) - Math.max(xminI, xminJ), 0);
  return inter / (areaI + areaJ - inter);
}

// Greedy suppression, best score first: a box is kept unless it overlaps a kept one by more than
// OVERLAP_LIMIT. Same order and the same tests as face-api's, so the same boxes are kept.
export function suppress(boxes, scores, minScore, maxCount = MAX_DETECTIONS) {
  const candidates = [];
  for (let i = 0; i < scores.length; i += 1) if (scores[i] > minScore) candidates.push({ score: scores[i], index: i });
  candidates.sort((a, b) => b.score - a.score);
  const kept = [];
  const limit = Math.min(maxCount, scores.length);
  for (const c of candidates) {
    if (kept.length >= limit) break;
    let score = c.score;
    for (let j = kept.length - 1; j >= 0; j -= 1) {
      const iou = overlap(boxes, c.index, kept[j]);
      if (iou === 0) continue;
      if (iou > OVERLAP_LIMIT) score = 0;
      if (score <= minScore) break;
    }
    if (score === c.score) kept.push(c.index);
  }
  return kept;
}

// A depthwise layer's batch normalisation folded into its filter and an offset, made once per layer
// and kept with face-api's weights: scale / sqrt(variance + epsilon) multiplies the filter of each
// channel, and offset - mean * that is added after the convolution.
const folds = new WeakMap();
function foldedBatchNorm(tf, p, epsilon) {
  let folded = folds.get(p);
  if (!folded) {
    folded = tf.tidy(() => {
      const k = tf.div(p.batch_norm_scale, tf.sqrt(tf.add(p.batch_norm_variance, epsilon)));
      return { filter: tf.mul(p.filters, tf.reshape(k, [1, 1, -1, 1])), bias: tf.sub(p.batch_norm_offset, tf.mul(p.batch_norm_mean, k)) };
    });
    tf.keep(folded.filter);
    tf.keep(folded.bias);
    folds.set(p, folded);
  }
  return folded;
}

// SSD MobileNet v1's forward pass with face-api's weights and the same operations in the same
// order as face-api's `forwardInput` (each layer's three steps fused into one), but each layer's
// output is released as soon as the next layer has used it: face-api keeps all of them until the end (about 100 MB at 512 px), and WASM memory
// once grown is never given back. -> {boxes: [n, 4] (ymin, xmin, ymax, xmax), scores: [n]} tensors.
function detectorForward(faceapi, input) {
  const { tf } = faceapi;
  const { mobilenetv1: backbone, prediction_layer: head, output_layer: output } = faceapi.nets.ssdMobilenetv1.params;
  const epsilon = 0.0010000000474974513;
  // Convolution, offset and clipping in one step: a layer holds its input and its output only (at
  // 256 x 256 x 64 floats, 16 MB).
  const pointwise = (x, p, strides) => tf.fused.conv2d({
    x, filter: p.filters, strides, pad: 'same', bias: p.batch_norm_offset, activation: 'relu6',
  });
  const depthwise = (x, p, strides) => {
    const folded = foldedBatchNorm(tf, p, epsilon);
    return tf.fused.depthwiseConv2d({ x, filter: folded.filter, strides, pad: 'same', bias: folded.bias, activation: 'relu6' });
  };
  const conv = (x, p) => tf.add(tf.conv2d(x, p.filters, [1, 1], 'same'), p.bias);
  const predict = (x, p) => tf.tidy(() => ({
    box: tf.reshape(conv(x, p.box_encoding_predictor), [1, -1, 1, 4]),
    cls: tf.reshape(conv(x, p.class_predictor), [1, -1, 3]),
  }));
  const predictions = [];
  let out = tf.tidy(() => pointwise(tf.sub(tf.div(input, 127.5), 1), backbone.conv_0, [2, 2]));
  let conv11 = null;
  try {
    for (let i = 1; i <= 13; i += 1) {
      const p = backbone[`conv_${i}`];
      const strides = [2, 4, 6, 12].includes(i) ? [2, 2] : [1, 1];
      const d = depthwise(out, p.depthwise_conv, strides);
      if (out !== conv11) out.dispose();
      out = pointwise(d, p.pointwise_conv, [1, 1]);
      d.dispose();
      if (i === 11) conv11 = out;
    }
    predictions.push(predict(conv11, head.box_predictor_0), predict(out, head.box_predictor_1));
    conv11.dispose();
    for (let i = 0; i < 8; i += 1) {
      const next = pointwise(out, head[`conv_${i}`], i % 2 ? [2, 2] : [1, 1]);
      out.dispose();
      out = next;
      if (i % 2) predictions.push(predict(out, head[`box_predictor_${(i + 3) / 2}`]));
    }
    return tf.tidy(() => {
      // Anchors and box encodings -> corners; the class scores' second column -> face scores.
      const anchors = tf.unstack(tf.transpose(tf.reshape(output.extra_dim, [-1, 4]), [1, 0]));
      const codes = tf.unstack(tf.transpose(tf.reshape(tf.concat(predictions.map((q) => q.box), 1), [-1, 4]), [1, 0]));
      const sizes = [tf.sub(anchors[2], anchors[0]), tf.sub(anchors[3], anchors[1])];
      const centers = [tf.add(anchors[0], tf.div(sizes[0], 2)), tf.add(anchors[1], tf.div(sizes[1], 2))];
      const half0 = tf.div(tf.mul(tf.exp(tf.div(codes[2], 5)), sizes[0]), 2);
      const mid0 = tf.add(tf.mul(tf.div(codes[0], 10), sizes[0]), centers[0]);
      const half1 = tf.div(tf.mul(tf.exp(tf.div(codes[3], 5)), sizes[1]), 2);
      const mid1 = tf.add(tf.mul(tf.div(codes[1], 10), sizes[1]), centers[1]);
      const boxes = tf.transpose(tf.stack([tf.sub(mid0, half0), tf.sub(mid1, half1), tf.add(mid0, half0), tf.add(mid1, half1)]), [1, 0]);
      const classes = tf.concat(predictions.map((q) => q.cls), 1);
      const scores = tf.reshape(tf.slice(tf.sigmoid(tf.slice(classes, [0, 0, 1], [-1, -1, -1])), [0, 0, 0], [-1, -1, 1]), [-1]);
      return { boxes, scores };
    });
  } finally {
    for (const t of [out, conv11]) if (t && !t.isDisposed) t.dispose();
    for (const q of predictions) tf.dispose([q.box, q.cls]);
  }
}

// The face boxes the detector finds: [FaceDetection] in pixels of the image (face-api's class).
async function detect(faceapi, rgba, width, height, minScore) {
  const { tf } = faceapi;
  const input = tf.tensor4d(detectorInput(rgba, width, height), [1, DETECTOR_INPUT, DETECTOR_INPUT, 3], 'float32');
  let out;
  try {
    out = detectorForward(faceapi, input);
  } finally {
    input.dispose();
  }
  let b;
  let s;
  try {
    [b, s] = await Promise.all([out.boxes.data(), out.scores.data()]);
  } finally {
    tf.dispose([out.boxes, out.scores]);
  }
  // Boxes are fractions of the padded square: as fractions of the image they grow by the padding.
  const scale = DETECTOR_INPUT / Math.max(width, height);
  const padX = DETECTOR_INPUT / Math.round(width * scale);
  const padY = DETECTOR_INPUT / Math.round(height * scale);
  return suppress(b, Array.from(s), minScore).map((i) => {
    const top = Math.max(0, b[4 * i]) * padY;
    const bottom = Math.min(1, b[4 * i + 2]) * padY;
    const left = Math.max(0, b[4 * i + 1]) * padX;
    const right = Math.min(1, b[4 * i + 3]) * padX;
    return new faceapi.FaceDetection(s[i], new faceapi.Rect(left, top, right - left, bottom - top), { width, height });
  });
}

// The int32 tensor of the image's part under `rect` (face-api's FaceDetection or Rect), cut as
// face-api cuts it: clipped to the image, whole pixels; null when nothing of it is inside.
function crop(faceapi, rgba, width, height, rect) {
  const box = (rect instanceof faceapi.FaceDetection ? rect.forSize(width, height).box : rect).clipAtImageBorders(width, height);
  if (!(box.width > 0 && box.height > 0)) return null;
  return faceapi.tf.tensor3d(cropRgb(rgba, width, box), [box.height, box.width, 3], 'int32');
}

// `run` on each face's crop in turn, as face-api runs its networks (one face per call): a network's
// activations grow with the faces given to it at once (about 11 MB per face for the recognition
// net), and the WASM memory they grow never shrinks, so a group photo of twenty would keep the
// faces worker hundreds of MB larger for the rest of its life. -> [result | null] in `rects`' order.
async function eachFace(faceapi, rgba, width, height, rects, run) {
  const results = [];
  for (const rect of rects) {
    const t = crop(faceapi, rgba, width, height, rect);
    if (!t) {
      results.push(null);
      continue;
    }
    try {
      results.push((await run([t]))[0]);
    } finally {
      t.dispose();
    }
  }
  return results;
}

// -> [{box: {x, y, width, height}, score, landmarks: 68 {x, y}, descriptor: Float32Array(128)}] in
// pixels of the image, for the faces the detector scores at least `minScore` and `keep(box)`
// accepts. `pixels`: {width, height, data: RGBA bytes}.
export async function facesInPixels(faceapi, { width, height, data }, { minScore, keep = () => true }) {
  const rgba = data instanceof Uint8Array || data instanceof Uint8ClampedArray ? data : new Uint8Array(data.buffer ?? data);
  const detections = (await detect(faceapi, rgba, width, height, minScore)).filter((d) => keep(d.box));
  if (!detections.length) return [];
  const marks = await eachFace(faceapi, rgba, width, height, detections,
    (faces) => faceapi.nets.faceLandmark68Net.detectLandmarks(faces));
  const withMarks = [];
  detections.forEach((d, i) => {
    if (marks[i]) withMarks.push(faceapi.extendWithFaceLandmarks(faceapi.extendWithFaceDetection({}, d), marks[i]));
  });
  const aligned = withMarks.map((f) => f.landmarks.align(null, { useDlibAlignment: true }));
  const descriptors = await eachFace(faceapi, rgba, width, height, aligned,
    (faces) => faceapi.nets.faceRecognitionNet.computeFaceDescriptor(faces));
  const found = [];
  withMarks.forEach((f, i) => {
    if (!descriptors[i]) return;
    found.push({ box: f.detection.box, score: f.detection.score, landmarks: f.landmarks.positions, descriptor: descriptors[i] });
  });
  return found;
}

// Runs the landmark and recognition networks once on one blank face each. The faces worker does
// this before its first photo in any case: what a network's first use keeps for good (its
// operations' set-up) then lies below the detector's large activations, which each photo frees and
// takes again in one piece; when the detector comes first, the WASM memory (which never shrinks)
// settles about 40 MB higher. Leaves no tensor behind.
export async function warmUpFaceNets(faceapi) {
  const { tf } = faceapi;
  const mark = tf.zeros([112, 112, 3], 'int32');
  const face = tf.zeros([150, 150, 3], 'int32');
  try {
    await faceapi.nets.faceLandmark68Net.detectLandmarks([mark]);
    await faceapi.nets.faceRecognitionNet.computeFaceDescriptor([face]);
  } finally {
    tf.dispose([mark, face]);
  }
}

// Runs the three networks once on blank input, so that the first photo finds them ready: the WASM
// backend sets up each operation (and the engine compiles its code to the faster tier) on first use,
// which otherwise lands on the first photo's time. The detector always sees 512 x 512, whatever the
// image. Leaves no tensor behind.
export async function warmUp(faceapi) {
  await warmUpFaceNets(faceapi);
  await facesInPixels(faceapi, { width: 1, height: 1, data: new Uint8Array(4) }, { minScore: 1 });
}
