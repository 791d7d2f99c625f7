// Run at the start of the guests' event page by both event page benchmarks (WebKitGTK and chromium):
// records the first frame in which every tile on screen shows its image (and at least 8 tiles are
// there), in milliseconds since the navigation began.
(() => {
  const check = () => {
    const tiles = [...document.querySelectorAll('#grid li')].filter((li) => {
      const r = li.getBoundingClientRect();
      return r.bottom > 0 && r.top < innerHeight;
    });
    const imgs = tiles.map((li) => li.querySelector('img'));
    if (tiles.length >= 8 && imgs.every((img) => img && img.complete && img.naturalWidth > 0)) {
      window.__firstScreenMs = performance.now();
      window.__firstScreenTiles = tiles.length;
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
})();
