// What the page says about the places it depends on: the storage root's disk (state files and
// preview images that cannot be written) and the hot folder (a card reader pulled, a share gone).
// Nothing here gives up: the station keeps its queue in memory, writes again and looks at the
// folder again, and the warnings go away by themselves once things are back.

// While preview images cannot be written, no photo is prepared for this long (preparing one only
// to throw its images away would keep the machine busy for nothing).
export const BLOB_RETRY_MS = 5000;

export function createStorageWatch({ now = () => Date.now(), onChange = () => {} } = {}) {
  const failing = new Map(); // state file -> the reply of its last failed write
  let blobFailure = null; // the reply of the last failed image write, until one succeeds
  let holdUntil = 0;
  let folder = { path: '', missing: false };

  return {
    saveFailed(file, reply) {
      failing.set(file, reply ?? { ok: false });
      onChange();
    },
    saved(file) {
      if (failing.delete(file)) onChange();
    },
    blobsFailed(reply) {
      blobFailure = reply ?? { ok: false };
      holdUntil = now() + BLOB_RETRY_MS;
      onChange();
    },
    blobsSaved() {
      if (!blobFailure) return;
      blobFailure = null;
      holdUntil = 0;
      onChange();
    },
    // Preparing waits until then (0: it need not wait).
    prepareHoldUntil: () => (blobFailure ? holdUntil : 0),

    // What the last look at the hot folder found.
    folderSeen(path, missing) {
      if (folder.path === path && folder.missing === missing) return;
      folder = { path, missing };
      onChange();
    },
    folderMissing: (path) => folder.missing && folder.path === path,

    status() {
      const replies = [...failing.values(), ...(blobFailure ? [blobFailure] : [])];
      const diskFull = replies.some((r) => r.diskFull === true);
      let message = '';
      if (diskFull) {
        message = 'Disk dolu: yeni durum ve önizlemeler kaydedilemiyor. Kuyruk bellekte tutuluyor; '
          + 'yer açıldığında kendiliğinden kaydedilecek.';
      } else if (failing.size) {
        const [file, reply] = [...failing.entries()][0];
        message = `Durum dosyası kaydedilemedi: ${file}${reply.error ? ` (${reply.error})` : ''}. Yeniden denenecek.`;
      } else if (blobFailure) {
        message = `Önizleme kaydedilemedi${blobFailure.error ? `: ${blobFailure.error}` : ''}. Yeniden denenecek.`;
      }
      return { diskFull, problem: message, hotFolderMissing: folder.missing ? folder.path : '' };
    },
  };
}
