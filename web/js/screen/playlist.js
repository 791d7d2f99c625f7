// The venue screen's order, without DOM: newest first; a slide that arrives while the show runs is
// shown next (the newest arrival first); otherwise the show cycles through the slides it was fed
// (the station's page sends the last N, newest first). A slide that could not be shown is left
// out until the feed brings it again in another version (made again from its original).

export function createPlaylist() {
  let slides = []; // [{id, file, v}] newest first, as fed
  let seen = new Set(); // ids fed before: only the others are arrivals
  let arrivals = []; // ids to show before the cycle goes on, newest first
  let failed = new Map(); // id -> version that failed
  let currentId = null;
  let lastIndex = -1; // where the current slide stood, for a current slide that has gone
  let fed = false;

  const usable = (s) => failed.get(s.id) !== s.v;
  const indexOf = (id) => slides.findIndex((s) => s.id === id);

  // Takes the feed's slides; answers whether a new slide arrived (one to show at once).
  function update(list) {
    const next = (Array.isArray(list) ? list : [])
      .filter((s) => s && typeof s.id === 'string' && typeof s.file === 'string')
      .map((s) => ({ id: s.id, file: s.file, v: s.v ?? 0 }));
    const fresh = fed ? next.filter((s) => !seen.has(s.id)).map((s) => s.id) : [];
    slides = next;
    const ids = new Set(next.map((s) => s.id));
    arrivals = [...fresh, ...arrivals.filter((id) => ids.has(id) && !fresh.includes(id))];
    for (const id of failed.keys()) if (!ids.has(id)) failed.delete(id);
    seen = new Set([...(seen.size > 4 * (next.length + 50) ? [] : seen), ...ids]);
    fed = true;
    return fresh.length > 0;
  }

  function take(index) {
    const slide = slides[index];
    currentId = slide.id;
    lastIndex = index;
    return slide;
  }

  // The slide after the current one (arrivals first); null when there is none to show.
  function next() {
    while (arrivals.length) {
      const i = indexOf(arrivals.shift());
      if (i >= 0 && usable(slides[i])) return take(i);
    }
    return step(1);
  }

  // One step through the cycle, forwards (1) or back (-1), skipping slides that failed.
  function step(direction) {
    const n = slides.length;
    if (!n) return null;
    let i = indexOf(currentId);
    if (i < 0 && currentId === null) i = direction > 0 ? -1 : 0; // the first: the newest
    else if (i < 0) i = direction > 0 ? lastIndex - 1 : lastIndex; // the current one went: go on from its place
    for (let k = 0; k < n; k += 1) {
      i = (((i + direction) % n) + n) % n;
      if (usable(slides[i])) return take(i);
    }
    return null;
  }

  return {
    update,
    next,
    previous: () => step(-1),
    // The slide could not be shown in this version.
    fail(slide) { failed.set(slide.id, slide.v); },
    has: (id) => indexOf(id) >= 0,
    current: () => currentId,
    size: () => slides.length,
    pendingArrivals: () => arrivals.length,
  };
}
