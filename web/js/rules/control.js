// The photographer's hold on publishing: a pause, a review before publishing, and the order in
// which photos go out. Plain rules; the station applies them.
//
// Paused: photos are still taken in and prepared, nothing is uploaded (neither previews nor
// originals). Review ("Onaylı yayın"): a prepared photo waits in review until it is approved or
// rejected; approved photos go out in the order they were approved, before photos that never
// needed approval (those keep their queue order).

// Where a freshly prepared photo goes: to review when review is on and it was not approved yet
// (a photo prepared again after its blobs were lost keeps its approval).
export function afterPrepared(item, settings) {
  return settings.approvalMode && !(item.approvedAt > 0) ? 'review' : 'ready';
}

export function uploadsAllowed(settings) {
  return !settings.publishingPaused;
}

// Photos in `ready`, in the order they are to be published.
export function publishOrder(items) {
  const ready = [];
  for (const item of items) if (item.state === 'ready') ready.push(item);
  const stamp = (i) => (i.approvedAt > 0 ? i.approvedAt : Infinity);
  return ready
    .map((item, index) => ({ item, index }))
    .sort((a, b) => stamp(a.item) - stamp(b.item) || a.index - b.index)
    .map((e) => e.item);
}

// Approval stamps: strictly increasing, also across restarts (they start from the clock and
// from the largest stamp in the restored queue).
export function createApprovalClock(now, items = []) {
  let last = 0;
  for (const i of items) if (i.approvedAt > last) last = i.approvedAt;
  return () => {
    last = Math.max(last + 1, now());
    return last;
  };
}

// The review strip: the photos waiting for a decision, oldest first.
export const reviewItems = (items) => items.filter((i) => i.state === 'review');
// "Reddedilenler": the rejected photos, most recently rejected first.
export const rejectedItems = (items) => items
  .filter((i) => i.state === 'rejected')
  .sort((a, b) => (b.rejectedAt || 0) - (a.rejectedAt || 0));

// What the page says about publishing, or '' when it runs normally.
export function publishingNotice(settings, { restoredPaused = false } = {}) {
  if (!settings.publishingPaused) return '';
  return restoredPaused
    ? 'Yayın duraklatılmış durumda (istasyon yeniden başlatılmadan önce duraklatılmıştı): fotoğraflar alınıp hazırlanıyor ama yüklenmiyor. Sürdürmek için “Devam et”e basın.'
    : 'Yayın duraklatıldı: fotoğraflar alınıp hazırlanıyor ama yüklenmiyor. Sürdürmek için “Devam et”e basın.';
}

// Which item is current in the review strip after the current one left it (approved, rejected):
// the one that took its place, else the one before it, else none.
export function nextCurrent(list, index) {
  if (!list.length) return -1;
  return Math.min(Math.max(0, index), list.length - 1);
}

// The places around the current one (`index` of `count`) from `before` places back to `after` places
// ahead, as [start, end): the review strip keeps the large previews of these photos ready, so that
// a move or a decision shows the next one at once.
export function placesAround(index, count, before, after) {
  if (!(count > 0) || index < 0) return { start: 0, end: 0 };
  const at = Math.min(index, count - 1);
  return { start: Math.max(0, at - before), end: Math.min(count, at + after + 1) };
}

// What a key does in the review strip, or null for a key it leaves alone.
export function reviewKeyAction({ key, shiftKey = false, ctrlKey = false, metaKey = false }) {
  const ctrl = ctrlKey || metaKey;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return { kind: 'move', by: 1, extend: shiftKey };
    case 'ArrowLeft':
    case 'ArrowUp':
      return { kind: 'move', by: -1, extend: shiftKey };
    case 'Home':
      return { kind: 'first', extend: shiftKey };
    case 'End':
      return { kind: 'last', extend: shiftKey };
    case 'Enter':
      return { kind: ctrl ? 'approveSelection' : 'approve' };
    case 'Delete':
    case 'Backspace':
      return { kind: 'reject' };
    case ' ':
      return { kind: 'toggle' };
    case 'a':
    case 'A':
      return ctrl ? { kind: 'selectAll' } : null;
    case 'e':
    case 'E':
      return ctrl ? null : { kind: 'offScreen' }; // "Ekrandan kaldır"
    default:
      return null;
  }
}

// The page-wide shortcut for pausing and resuming publishing: Ctrl+Shift+P.
export const isScreenShortcut = ({ key, ctrlKey = false, shiftKey = false }) => ctrlKey && shiftKey && (key === 'E' || key === 'e');

export const isPauseShortcut = ({ key, ctrlKey = false, shiftKey = false }) => ctrlKey && shiftKey && (key === 'P' || key === 'p');
