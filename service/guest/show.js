// The venue screen's rules, without DOM: the order of the show, the size a slide is shown at, and
// the screen's options from its address.
//
// Order: newest first. A photo that arrives while the show runs is shown next (the newest arrival
// first); otherwise the show cycles through the newest `recent` photos, newest first. A slide that
// could not be loaded is skipped, and tried again once `retryMs` have passed (a network that was gone
// may be back).

export const FADE_MS = 1000;
export const DEFAULT_PACE_S = 7;
export const PACE_RANGE_S = [1, 3600];
export const RECENT = 200;
export const RETRY_MS = 60000;

// `?pace=S` (seconds, 1 to 3600, decimals allowed; otherwise 7) and `?corner=0` (no corner).
export function screenOptions(search) {
  const query = new URLSearchParams(search);
  const text = query.get('pace');
  const pace = text !== null && /^\d+(\.\d+)?$/.test(text.trim()) ? Number(text) : NaN;
  const inRange = pace >= PACE_RANGE_S[0] && pace <= PACE_RANGE_S[1];
  return {
    paceMs: Math.round((inRange ? pace : DEFAULT_PACE_S) * 1000),
    corner: query.get('corner') !== '0',
  };
}

// The size in CSS pixels of a slide of `natural` pixels on a screen of `screen` CSS pixels at
// `pixelRatio` device pixels each: inside the screen, its proportions kept, never more device pixels
// than it has.
export function fitSize(natural, screen, pixelRatio = 1) {
  if (!(natural.width > 0 && natural.height > 0 && screen.width > 0 && screen.height > 0)) return null;
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  const scale = Math.min(screen.width / natural.width, screen.height / natural.height, 1 / ratio);
  return { width: natural.width * scale, height: natural.height * scale };
}

// The event's guests' page on the same endpoint as the screen, with the screen's guest token.
export function guestPageUrl(origin, endpoint, slug, token = '') {
  const query = new URLSearchParams({ action: 'event_page', event_slug: slug });
  if (token) query.set('token', token);
  return `${origin}${endpoint}?${query}`;
}

// The name the corner shows: the event's title, or its code with dashes as spaces.
export function eventName(title, slug) {
  return title.trim() || slug.replace(/[-_]+/g, ' ').trim();
}

// The show's list of photos ({id, slide}, newest first) and its place in it.
export function createShow({ recent = RECENT, retryMs = RETRY_MS } = {}) {
  let photos = [];
  let arrivals = [];            // ids to show before the cycle goes on, newest first
  const failedAt = new Map();   // id -> when its slide last failed to load
  let currentId = null;
  let lastIndex = 0;            // where the current photo stood, for a current photo that has gone

  const indexOf = (id) => photos.findIndex((p) => p.id === id);
  const usable = (p, now) => !(failedAt.get(p.id) > now - retryMs);

  function keep() {
    photos.splice(recent);
    const held = new Set(photos.map((p) => p.id));
    arrivals = arrivals.filter((id) => held.has(id));
    for (const id of failedAt.keys()) if (!held.has(id)) failedAt.delete(id);
  }

  function take(index) {
    currentId = photos[index].id;
    lastIndex = index;
    return photos[index];
  }

  // One step through the cycle, forwards (1) or back (-1), past slides that failed lately.
  function step(direction, now) {
    const n = photos.length;
    if (!n) return null;
    let i = indexOf(currentId);
    if (i < 0) i = direction > 0 ? lastIndex - 1 : lastIndex;
    for (let k = 0; k < n; k += 1) {
      i = (((i + direction) % n) + n) % n;
      if (usable(photos[i], now)) return take(i);
    }
    return null;
  }

  return {
    // Older photos than those held (the first pages), newest first.
    addOlder(list) {
      const ids = new Set(photos.map((p) => p.id));
      photos.push(...list.filter((p) => !ids.has(p.id)));
      keep();
    },
    // Photos that arrived while the show runs, newest first: they come next.
    arrive(list) {
      const ids = new Set(photos.map((p) => p.id));
      const fresh = list.filter((p) => !ids.has(p.id));
      photos.unshift(...fresh);
      arrivals = [...fresh.map((p) => p.id), ...arrivals];
      keep();
      return fresh.length > 0;
    },
    // The photo to show next (arrivals first); null when there is none that may be tried.
    next(now = Date.now()) {
      while (arrivals.length) {
        const i = indexOf(arrivals.shift());
        if (i >= 0 && usable(photos[i], now)) return take(i);
      }
      return step(1, now);
    },
    previous: (now = Date.now()) => step(-1, now),
    fail(photo, now = Date.now()) { failedAt.set(photo.id, now); },
    current: () => currentId,
    size: () => photos.length,
    ids: () => photos.map((p) => p.id),
  };
}
