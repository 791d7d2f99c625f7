// The life of one photo in the upload queue, as a table of states and events.
//
// waiting -> preparing -> ready -> uploading -> uploaded -> sendingOriginal -> done
// Preview and slide are made while preparing; "uploadStage1" publishes them (uploading);
// the original follows (sendingOriginal) when originals are uploaded, otherwise the item is done
// once its preview is up. A lost connection sends an item back one step; a service error parks it
// in failed until the user retries. A hot-folder file that changes before it is published (it was
// still being written) is prepared again from its new content.
// A photo shot as RAW + JPEG whose RAW came first takes its JPEG as its file (takeJpeg, in any state
// but the ones in flight and rejected): it is prepared again from the JPEG and published again
// under the name it carries (raw_pairs.js).
// With review before publishing, a prepared photo waits in review until the photographer
// approves it (back to ready, stamped with the order of approval) or rejects it (rejected: never
// uploaded, kept so that it can be restored to review).

export const STATES = Object.freeze(['waiting', 'preparing', 'ready', 'uploading', 'uploaded', 'sendingOriginal', 'done', 'failed',
  'review', 'rejected']);

const TABLE = {
  waiting: { prepareStart: 'preparing', fail: 'failed', fileChanged: 'waiting', takeJpeg: 'waiting' },
  preparing: { prepared: 'ready', prepareLater: 'waiting', prepareFailed: 'failed' },
  ready: { uploadStart: 'uploading', fileChanged: 'waiting', holdForReview: 'review', takeJpeg: 'waiting' },
  review: { approve: 'ready', reject: 'rejected', fileChanged: 'waiting', takeJpeg: 'waiting' },
  rejected: { restore: 'review' },
  uploading: { uploadOk: 'uploaded', offline: 'ready', missingBlob: 'waiting', uploadFailed: 'failed' },
  uploaded: { originalStart: 'sendingOriginal', finish: 'done', takeJpeg: 'waiting' },
  sendingOriginal: { originalOk: 'done', offline: 'uploaded', originalFailed: 'failed' },
  done: { resendOriginal: 'uploaded', takeJpeg: 'waiting' },
  failed: { retry: null, takeJpeg: 'waiting' },
};

// Work in flight does not survive a restart: it starts again from the last settled state.
export function restoreState(state) {
  switch (state) {
    case 'preparing':
      return 'waiting';
    case 'uploading':
      return 'ready';
    case 'sendingOriginal':
      return 'uploaded';
    default:
      return STATES.includes(state) ? state : 'waiting';
  }
}

function retryTarget(item) {
  if (item.failedStage === 'original' && item.photoId !== null) return 'uploaded';
  if (item.failedStage === 'upload' && item.previewFile) return 'ready';
  return 'waiting';
}

export function canApply(item, event) {
  return Object.prototype.hasOwnProperty.call(TABLE[item.state] ?? {}, event);
}

// Returns a new item; the old one is left unchanged. Throws on an event the state does not take.
export function applyEvent(item, event, data = {}) {
  if (!canApply(item, event)) throw new Error(`queue: ${event} in state ${item.state}`);
  const next = { ...item, state: event === 'retry' ? retryTarget(item) : TABLE[item.state][event] };
  switch (event) {
    case 'prepareStart':
      next.prepareAttempts = (item.prepareAttempts ?? 0) + 1;
      next.pairHoldUntil = 0;
      break;
    case 'prepared':
      next.previewFile = data.previewFile;
      next.slideFile = data.slideFile;
      next.facesJson = data.facesJson ?? '';
      next.error = '';
      break;
    case 'uploadOk':
      next.photoId = data.photoId;
      next.previewFile = '';
      next.slideFile = '';
      next.facesJson = ''; // sent: the faces are kept nowhere else
      next.error = '';
      break;
    case 'fileChanged':
      next.approvedAt = 0; // what was approved is not what the file holds now
      next.size = data.size;
      next.key = data.key;
      next.previewFile = '';
      next.slideFile = '';
      next.facesJson = '';
      break;
    case 'takeJpeg':
      for (const k of ['path', 'name', 'key', 'size', 'rawPath', 'rawKey', 'localFilename']) next[k] = data[k];
      next.previewFile = '';
      next.slideFile = '';
      next.facesJson = '';
      next.approvedAt = 0;
      next.prepareAttempts = 0;
      next.error = '';
      next.failedStage = '';
      next.notBefore = 0;
      next.pairHoldUntil = 0; // the JPEG is here: nothing more to wait for
      break;
    case 'missingBlob':
      next.previewFile = '';
      next.slideFile = '';
      next.facesJson = '';
      break;
    case 'fail':
    case 'prepareFailed':
      next.error = data.error ?? '';
      next.failedStage = 'prepare';
      break;
    case 'uploadFailed':
      next.error = data.error ?? '';
      next.failedStage = 'upload';
      break;
    case 'originalFailed':
      next.error = data.error ?? '';
      next.failedStage = 'original';
      break;
    case 'approve':
      next.approvedAt = data.approvedAt;
      break;
    case 'reject':
      next.rejectedAt = data.rejectedAt;
      break;
    case 'restore':
      next.rejectedAt = 0;
      break;
    case 'retry':
      next.error = '';
      next.failedStage = '';
      if (next.state === 'waiting') next.prepareAttempts = 0;
      break;
    default:
      break;
  }
  if (event !== 'uploadStart' && event !== 'originalStart') next.progress = null;
  return next;
}

// Which counter an item belongs to.
export function counterOf(state) {
  if (state === 'done') return 'done';
  if (state === 'failed') return 'failed';
  if (state === 'uploading' || state === 'sendingOriginal') return 'uploading';
  if (state === 'rejected') return 'rejected';
  return 'waiting';
}

let qidCounter = 0;
// Queue ids become blob file names: letters, digits and "-" only. Time and a random part keep
// them apart across restarts, the counter within one page.
export function newQid(now = Date.now(), rand = Math.random) {
  qidCounter += 1;
  const r = Math.floor(rand() * 36 ** 4).toString(36).padStart(4, '0');
  return `q${now.toString(36)}-${qidCounter.toString(36)}${r}`;
}

export function newItem({ path, name, size, key, source }, now = Date.now()) {
  return {
    qid: newQid(now),
    key,
    path,
    name: name || path.split('/').pop(),
    size: Number.isInteger(size) ? size : 0,
    source,
    state: 'waiting',
    previewFile: '',
    slideFile: '',
    facesJson: '', // "facesJson" once prepared with face data on (face_rules.js)
    photoId: null,
    error: '',
    failedStage: '',
    addedAt: now,
    prepareAttempts: 0,
    approvedAt: 0,
    rejectedAt: 0,
    progress: null,
  };
}
