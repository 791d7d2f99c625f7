// The event's photos as the guest's page holds them: newest first, without doubles, grown at the
// top by the live poll and at the bottom page by page. No DOM here.

export const PAGE_SIZE = 30;
// The live poll asks for newer photos this often while the page is visible.
export const POLL_MS = 4000;

// The address of one list request on the same endpoint as the page, with the event's guest token when
// the page's own address carries one.
export function listUrl(endpoint, slug, { before, after, limit = PAGE_SIZE, token = '' } = {}) {
  const query = new URLSearchParams({ action: 'event_photos', event_slug: slug, limit: String(limit) });
  if (after !== undefined) query.set('after', String(after));
  else if (before !== undefined) query.set('before', String(before));
  if (token) query.set('token', token);
  return `${endpoint}?${query}`;
}

// A GET of the live poll that keeps its last answer and tag: asked again with it, an unchanged list
// comes back as an empty 304, so a page left open for hours costs one small request per interval.
// Resolves to the answer's body (the kept one for a 304); rejects when the request or the answer fails.
export function createPolledGet(fetchFn = (...args) => fetch(...args)) {
  let last = null;  // {url, etag, body}
  return async (url) => {
    const known = last?.url === url ? last : null;
    const r = await fetchFn(url, known ? { headers: { 'If-None-Match': known.etag } } : undefined);
    if (r.status === 304 && known) return known.body;
    const body = await r.json();
    if (!body || body.ok !== true) throw new Error(body?.error || `HTTP ${r.status}`);
    const etag = r.headers.get('ETag');
    last = etag ? { url, etag, body } : null;
    return body;
  };
}

export class Feed {
  constructor() {
    this.photos = [];      // newest first
    this.olderLeft = true; // the service has photos older than the last one held
    this.ids = new Set();
  }

  get newestId() { return this.photos.length ? this.photos[0].id : undefined; }
  get oldestId() { return this.photos.length ? this.photos[this.photos.length - 1].id : undefined; }

  // A page of older photos (newest first), as "before" or the first request answers it. Returns the
  // photos that were new to the feed.
  addOlder(page) {
    const added = page.photos.filter((p) => Feed.usable(p) && !this.ids.has(p.id));
    for (const p of added) this.ids.add(p.id);
    this.photos.push(...added);
    this.olderLeft = Boolean(page.more);
    return added;
  }

  // A page of newer photos (oldest first), as "after" answers it. Returns the new photos, newest first.
  addNewer(page) {
    const added = page.photos.filter((p) => Feed.usable(p) && !this.ids.has(p.id)).reverse();
    for (const p of added) this.ids.add(p.id);
    this.photos.unshift(...added);
    return added;
  }

  indexOf(id) { return this.photos.findIndex((p) => p.id === id); }

  // Lets go of all but the newest `count` photos (a page left open all night holds a bounded list);
  // the ones let go count as older photos left at the service.
  keepNewest(count) {
    if (this.photos.length <= count) return;
    for (const p of this.photos.splice(count)) this.ids.delete(p.id);
    this.olderLeft = true;
  }

  static usable(p) {
    return p && Number.isSafeInteger(p.id) && p.id > 0 && typeof p.preview === 'string' && typeof p.slide === 'string';
  }
}
