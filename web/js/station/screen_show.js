// The venue screen from the station's side: the station's page decides what the show shows and
// feeds it through the station ("screenShowFeed"); the show's page only shows. A photo's slide is
// kept in the show's folder as its upload starts (a hard link: nothing copied, nothing waited
// for), it joins the show once published, and "Ekrandan kaldır" takes it off for good. A slide
// the show could not load is made again from the original while the original is there.

import { FILES } from '../rules/state_files.js';
import { foldScreenJournal, journalLineFor, screenFeed, SCREEN_JOURNAL, SCREEN_KEPT_MAX } from '../rules/screen_show.js';

export const SCREEN_COMMANDS = ['listMonitors', 'openScreenShow', 'closeScreenShow', 'screenShowFeed',
  'keepScreenSlide', 'dropScreenSlide'];

export function createScreenShow(ctx) {
  const { bridge, now } = ctx;
  let entries = new Map();
  let open = false;
  let corner = async () => ({ eventName: '', guestUrl: '' }); // the view says how (the guest link)
  const remade = new Set(); // made again once this session: a broken original is not tried forever
  const available = () => SCREEN_COMMANDS.every((cmd) => ctx.capabilities?.has(cmd));

  async function restore() {
    if (!available()) return;
    const r = await bridge.call('readStateJournal', { file: SCREEN_JOURNAL });
    entries = foldScreenJournal(r.ok ? r.lines : []);
    if (ctx.settings.screenShowOpen) await setOpen(true, { remember: false });
  }

  const record = (entry) => bridge.call('appendStateJournal', { file: SCREEN_JOURNAL, lines: [journalLineFor(entry)] });

  function trim() {
    if (entries.size <= SCREEN_KEPT_MAX) return;
    const oldest = [...entries.values()].filter((e) => !e.removed).sort((a, b) => a.at - b.at);
    for (const e of oldest.slice(0, entries.size - SCREEN_KEPT_MAX)) entries.delete(e.id);
  }

  // The corner's texts as last known: the guest link may need the web service, and the show never
  // waits for the network; the show is fed again when they change.
  let cornerNow = { eventName: '', guestUrl: '' };
  let cornerAsked = false;
  function refreshCorner() {
    if (cornerAsked) return;
    cornerAsked = true;
    Promise.resolve().then(corner).then((next) => {
      cornerAsked = false;
      if (next.eventName === cornerNow.eventName && next.guestUrl === cornerNow.guestUrl) return;
      cornerNow = next;
      feed();
    }, () => { cornerAsked = false; });
  }

  async function feed() {
    if (!available()) return;
    refreshCorner();
    await bridge.call('screenShowFeed', { feed: screenFeed(entries.values(), ctx.settings, ctx.system.appSupportPath, cornerNow) });
  }

  // Before the upload is asked for: the station links the slide at once, so the upload's success
  // (which removes the queue's blob) can never come first. Not waited for.
  function keepSlide(item) {
    if (!available() || !item.slideFile || entries.get(item.qid)?.removed) return;
    bridge.call('keepScreenSlide', { id: item.qid, slideFile: item.slideFile });
  }

  async function published(item) {
    if (!available() || entries.get(item.qid)?.removed) return;
    const entry = { id: item.qid, name: item.name, path: item.path, at: now(), approved: Boolean(item.approvedAt) };
    entry.v = entry.at;
    entries.set(entry.id, entry);
    trim();
    await feed();
    await record(entry);
  }

  async function remove(qid) {
    const entry = { ...(entries.get(qid) ?? { id: qid, at: now() }), removed: true };
    entries.set(qid, entry);
    await feed();
    await Promise.all([record(entry), bridge.call('dropScreenSlide', { id: qid })]);
  }

  // The show could not load a slide: made again from the original, once, when it is still there.
  async function slideFailed(id) {
    const entry = entries.get(id);
    if (!entry || entry.removed || !entry.path || remade.has(id)) return;
    remade.add(id);
    const made = await bridge.call('preparePhoto', { path: entry.path, qid: `screen-${id}` });
    if (!made.ok) return;
    const kept = await bridge.call('keepScreenSlide', { id, slideFile: made.slideFile, release: true });
    if (!kept.ok) return;
    entry.v = now();
    await feed();
    await record(entry);
  }

  async function setOpen(wanted, { remember = true } = {}) {
    if (!available()) return { ok: false, error: 'Bu istasyon sürümünde ekran gösterisi yok.' };
    const r = wanted ? await bridge.call('openScreenShow', { monitor: ctx.settings.screenMonitor })
      : await bridge.call('closeScreenShow');
    open = wanted && r.ok;
    if (wanted && r.ok) await feed();
    if (remember && ctx.settings.screenShowOpen !== open) {
      ctx.settings = { ...ctx.settings, screenShowOpen: open };
      await ctx.save(FILES.config);
    }
    ctx.emit('screen', { open });
    return r;
  }

  bridge.onScreenEvent?.((event) => {
    if (event.kind === 'failed') slideFailed(event.id);
    else if (event.kind === 'closed') {
      open = false;
      ctx.settings = { ...ctx.settings, screenShowOpen: false };
      ctx.save(FILES.config);
      ctx.emit('screen', { open });
    }
    ctx.emit('screenEvent', event);
  });

  return {
    restore, keepSlide, published, remove, feed, setOpen,
    isOpen: () => open,
    available,
    onShow: (id) => Boolean(entries.get(id) && !entries.get(id).removed),
    removedFromShow: (id) => Boolean(entries.get(id)?.removed),
    setCorner(fn) { corner = fn; },
  };
}
