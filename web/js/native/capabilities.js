// What the station can do: the names of the commands it handles, as "getSystemState" reports them
// in `commands` when the page starts. The page asks nothing else to find out.

// Every command the page sends. A station without one of them does not run the page's work: the
// page names what is missing instead of doing part of the work some other way.
export const PAGE_COMMANDS = Object.freeze([
  'getSystemState', 'saveFileState', 'appendStateJournal', 'readStateJournal', 'clearStateJournal',
  'refreshPrinters', 'pickFolder', 'pickPhotos', 'createSampleHotFolder', 'openExternal', 'openFolder',
  'scanHotFolder', 'watchHotFolder', 'hotFolderState', 'preparePhoto', 'photoThumbnail', 'findFaces',
  'uploadStage1', 'uploadOriginalHighRes', 'printPhotoFile', 'printerState',
  'getAutostart', 'setAutostart', 'getDiskSpace', 'showNotification', 'withdrawNotification',
]);

// -> {has(cmd), missing()}: from the reply of "getSystemState" (a reply without the list names
// no commands).
export function readCapabilities(systemState, needed = PAGE_COMMANDS) {
  const list = Array.isArray(systemState?.commands) ? systemState.commands : [];
  const names = new Set(list.filter((c) => typeof c === 'string'));
  return {
    has: (cmd) => names.has(cmd),
    missing: () => needed.filter((cmd) => !names.has(cmd)),
  };
}

// The page's one notice about a station that lacks commands, or '' when none is missing.
export function missingCommandsNotice(missing) {
  if (!missing.length) return '';
  return `Bu istasyon sürümü sayfanın kullandığı komutları tanımıyor: ${missing.join(', ')}. `
    + 'Fotoğraflar alınmıyor; istasyonu güncelleyin.';
}
