// Which rows of a long list are on screen: only those (and a few around them) get DOM nodes.

export function visibleRange({ scrollTop, viewportHeight, rowHeight, count, overscan = 4 }) {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const shown = Math.ceil(Math.max(0, viewportHeight) / rowHeight) + 1;
  const start = Math.max(0, Math.min(count - 1, first) - overscan);
  const end = Math.min(count, first + shown + overscan);
  return { start, end: Math.max(start, end) };
}

// Brings a list's nodes in line with the rows on screen. `nodes` (kept by the caller between renders)
// maps a row's key to its node: by default the row's index, so a node shows whatever row sits at
// its place; with `keyOf(index)` (a photo's qid) a node stays with its photo when rows before it come
// or go, and `fill` moves it to its new place instead of the page loading its images again.
// Nodes of rows that left [start, end) are dropped (`drop` takes them out of the page), `make(index)`
// makes one for each row that came into it, and `fill(node, index)` brings every row on screen up to
// date.
export function syncRows(nodes, { start, end }, { make, fill, drop = (node) => node.remove(), keyOf = (index) => index }) {
  const shown = new Map();
  for (let i = start; i < end; i += 1) shown.set(keyOf(i), i);
  for (const [key, node] of nodes) {
    if (!shown.has(key)) {
      drop(node);
      nodes.delete(key);
    }
  }
  for (const [key, i] of shown) {
    let node = nodes.get(key);
    if (!node) {
      node = make(i);
      nodes.set(key, node);
    }
    fill(node, i);
  }
}
