import { test } from 'node:test';
import assert from 'node:assert/strict';
import { qrcode } from '../../../web/node_modules/qrcode-generator/dist/qrcode.mjs';
import { qrModules, drawQr } from '../../../web/js/view/qr_code.js';

// The three finder patterns: 7x7 dark rings with a dark 3x3 centre, in three corners.
function hasFinder(modules, top, left) {
  for (let r = 0; r < 7; r += 1) {
    for (let c = 0; c < 7; c += 1) {
      const ring = r === 0 || r === 6 || c === 0 || c === 6;
      const centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
      if (modules[top + r][left + c] !== (ring || centre)) return false;
    }
  }
  return true;
}

test('the code of an address is a square QR symbol of the smallest version that holds it', () => {
  // Bytes a version holds at medium error correction: 1: 14, 3: 42, 5: 84, 6: 106.
  const table = [
    ['https://o.co/e', 21],
    ['https://ornek.com/e/dugun-2026', 29],
    ['http://127.0.0.1:47800/api.php?action=event_page&event_slug=deneme', 37],
    [`https://ornek.com/api/upload.php?action=event_page&event_slug=${'a'.repeat(40)}`, 41],
  ];
  for (const [text, size] of table) {
    const modules = qrModules(qrcode, text);
    assert.equal(modules.length, size, text);
    assert.ok(modules.every((row) => row.length === size));
    assert.ok(hasFinder(modules, 0, 0) && hasFinder(modules, 0, size - 7) && hasFinder(modules, size - 7, 0), text);
    assert.ok(!hasFinder(modules, size - 7, size - 7), text);
  }
});

test('the drawing uses whole pixels per module and a quiet zone of four modules', () => {
  const rects = [];
  const canvas = { getContext: () => ({ set fillStyle(v) { this.style = v; }, get fillStyle() { return this.style; },
    fillRect(x, y, w, h) { rects.push({ x, y, w, h, style: this.style }); } }) };
  const modules = qrModules(qrcode, 'https://o.co/e');
  drawQr(canvas, modules, 500);
  const scale = Math.floor(500 / (21 + 8));
  assert.equal(canvas.width, (21 + 8) * scale);
  assert.equal(canvas.height, canvas.width);
  assert.deepEqual(rects[0], { x: 0, y: 0, w: canvas.width, h: canvas.width, style: '#ffffff' });
  const dark = rects.slice(1);
  assert.equal(dark.length, modules.flat().filter(Boolean).length);
  assert.ok(dark.every((r) => r.style === '#000000' && r.w === scale && r.x >= 4 * scale && r.y >= 4 * scale));
  assert.ok(dark.every((r) => r.x + r.w <= canvas.width - 4 * scale && r.y + r.h <= canvas.width - 4 * scale));
});

test('an address only this computer can open is told apart from one guests can reach', async () => {
  const { onlyOnThisComputer } = await import('../../../web/js/view/qr_code.js');
  const cases = [
    ['http://127.0.0.1:47800/api.php?action=event_page&event_slug=deneme', true],
    ['http://127.1.2.3/api.php', true],
    ['http://localhost:8080/e/deneme', true],
    ['http://LOCALHOST/e', true],
    ['http://station.localhost/e', true],
    ['http://[::1]:47800/api.php', true],
    ['https://foto.example.com/api.php?action=event_page&event_slug=deneme', false],
    ['http://192.168.1.20:47800/api.php', false],
    ['http://127.example.com/e', false],
    ['http://localhost.example.com/e', false],
  ];
  for (const [url, local] of cases) assert.equal(onlyOnThisComputer(url), local, url);
});
