// The page's side of the native bridge: one promise per request, matched by reqId,
// plus the events the native side pushes (upload progress, files dropped on the window, changes
// in the watched hot folder).

export function createBridge({ post, idPrefix } = {}) {
  const pending = new Map();
  const progressListeners = new Set();
  const dropListeners = new Set();
  const folderListeners = new Set();
  const previewListeners = new Set();
  const screenListeners = new Set();
  const prefix = idPrefix ?? `r${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}-`;
  let counter = 0;

  function nextId() {
    counter += 1;
    return prefix + counter;
  }

  // Resolves with the native reply payload; rejects only when the message cannot be posted at all.
  function call(cmd, params = {}) {
    const reqId = nextId();
    return new Promise((resolve, reject) => {
      pending.set(reqId, resolve);
      try {
        post({ ...params, reqId, cmd });
      } catch (err) {
        pending.delete(reqId);
        reject(err);
      }
    });
  }

  function handleReply(reqId, payload) {
    const resolve = pending.get(reqId);
    if (!resolve) return false; // a reply nobody waits for (e.g. from before a reload)
    pending.delete(reqId);
    resolve(payload && typeof payload === 'object' ? payload : { ok: false });
    return true;
  }

  function handleProgress(uploadId, sent, total) {
    for (const fn of progressListeners) fn(String(uploadId), Number(sent), Number(total));
  }

  function handleDrop(payload) {
    const folders = Array.isArray(payload?.folders) ? payload.folders.filter((f) => typeof f === 'string') : [];
    const files = Array.isArray(payload?.files) ? payload.files.filter((f) => f && typeof f.path === 'string') : [];
    for (const fn of dropListeners) fn({ folders, files });
  }

  function handleHotFolderEvent(event) {
    if (!event || typeof event.path !== 'string' || typeof event.event !== 'string') return;
    for (const fn of folderListeners) fn(event);
  }

  function handlePreviewStored(event) {
    if (!event || typeof event.qid !== 'string' || typeof event.previewFile !== 'string') return;
    for (const fn of previewListeners) fn(event);
  }

  // What the venue screen did ({kind: "shown" | "failed", id}) or what became of its window
  // ({kind: "closed"}, {kind: "monitor", monitor}).
  function handleScreenEvent(event) {
    if (!event || typeof event.kind !== 'string') return;
    for (const fn of screenListeners) fn(event);
  }

  return {
    call,
    handleScreenEvent,
    handleReply,
    handleProgress,
    handleDrop,
    handleHotFolderEvent,
    handlePreviewStored,
    pendingCount: () => pending.size,
    onUploadProgress(fn) {
      progressListeners.add(fn);
      return () => progressListeners.delete(fn);
    },
    onFinderDrop(fn) {
      dropListeners.add(fn);
      return () => dropListeners.delete(fn);
    },
    onHotFolderEvent(fn) {
      folderListeners.add(fn);
      return () => folderListeners.delete(fn);
    },
    onScreenEvent(fn) {
      screenListeners.add(fn);
      return () => screenListeners.delete(fn);
    },
    onPreviewStored(fn) {
      previewListeners.add(fn);
      return () => previewListeners.delete(fn);
    },
    // Hooks the native side calls by name.
    install(target) {
      target.__qvNativeReply = handleReply;
      target.__qvUploadProgress = handleProgress;
      target.__qvHandleFinderDrop = handleDrop;
      target.__qvHotFolderEvent = handleHotFolderEvent;
      target.__qvPreviewStored = handlePreviewStored;
      target.__qvScreenEvent = handleScreenEvent;
    },
  };
}

// The station's transport: the "qvNative" script message handler, when the page runs inside the station.
export function stationPost(win) {
  const handler = win?.webkit?.messageHandlers?.qvNative;
  if (!handler) return null;
  return (message) => handler.postMessage(message);
}
