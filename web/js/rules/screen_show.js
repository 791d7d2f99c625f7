// The venue screen's rules without state: which published photos the show gets, in which order,
// and the journal that keeps the show's list across restarts ("screen_show.journal",
// docs/state-files.md).

export const SCREEN_JOURNAL = 'screen_show.journal';
export const SCREEN_FOLDER = 'screen_slides'; // the station's own folder of the show's slides
export const SCREEN_KEPT_MAX = 5000; // entries the page remembers; older ones leave the list

// The show's slides: newest first, at most `recent`, only approved ones in approval mode,
// none taken off the show.
export function screenSlides(entries, settings, appSupportPath) {
  return [...entries]
    .filter((e) => !e.removed && (!settings.approvalMode || e.approved))
    .sort((a, b) => b.at - a.at)
    .slice(0, settings.screenRecent)
    .map((e) => ({ id: e.id, file: `${appSupportPath}/${SCREEN_FOLDER}/${e.id}.jpg`, v: e.v ?? e.at }));
}

// What the show's page is fed besides its slides.
export function screenFeed(entries, settings, appSupportPath, { eventName = '', guestUrl = '' } = {}) {
  return {
    slides: screenSlides(entries, settings, appSupportPath),
    paceMs: Math.round(settings.screenPaceSeconds * 1000),
    corner: settings.screenCorner,
    eventName,
    guestUrl,
  };
}

// The show's list folded from its journal's lines: {k: id, v: entry} puts, {k: id, d: 1} takes
// a photo off the show for good (it stays in the map, marked, so it never comes back).
export function foldScreenJournal(lines) {
  const entries = new Map();
  for (const line of Array.isArray(lines) ? lines : []) {
    if (!line || typeof line.k !== 'string') continue;
    if (line.d) entries.set(line.k, { id: line.k, at: entries.get(line.k)?.at ?? 0, removed: true });
    else if (line.v && typeof line.v === 'object' && Number.isFinite(line.v.at) && !entries.get(line.k)?.removed) {
      entries.set(line.k, { id: line.k, name: String(line.v.name ?? ''), path: String(line.v.path ?? ''),
        at: line.v.at, approved: Boolean(line.v.approved), v: Number.isFinite(line.v.v) ? line.v.v : line.v.at });
    }
  }
  return entries;
}

export function journalLineFor(entry) {
  if (entry.removed) return { k: entry.id, d: 1 };
  return { k: entry.id, v: { name: entry.name, path: entry.path, at: entry.at, approved: entry.approved, v: entry.v } };
}
